#import "grabber_support.h"
#include <MNSupport/MainLoop.h>

#include <objc/runtime.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

std::atomic<int> gCountedDeallocs{0};

@implementation Counted
- (void)takeObject:(id)obj {
}
- (void)dealloc {
  gCountedDeallocs++;
  [super dealloc];
}
@end

@implementation Recorder
- (int)calls {
  return __atomic_load_n(&calls_, __ATOMIC_SEQ_CST);
}
- (BOOL)ranOnMain {
  return __atomic_load_n(&ranOnMain_, __ATOMIC_SEQ_CST) != 0;
}
- (void)noteRun {
  __atomic_store_n(&ranOnMain_, [NSThread isMainThread] ? 1 : 0, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&calls_, 1, __ATOMIC_SEQ_CST);
}
- (void)noteInt:(int)i object:(id)obj {
  lastInt = i;
  [obj retain];
  [lastObject release];
  lastObject = obj;
  [self noteRun];
}
- (void)noteCString:(const char *)s {
  snprintf(lastCString, sizeof lastCString, "%s", s ? s : "(null)");
  [self noteRun];
}
- (int)twice:(int)x {
  [self noteRun];
  return 2 * x;
}
- (void)raiseNamed:(NSString *)name {
  [self noteRun];
  NSException *e = [NSException exceptionWithName:name reason:@"raised on purpose" userInfo:nil];
  [e retain];
  [lastRaised release];
  lastRaised = e;
  [e raise];
}
- (void)throwObject:(id)obj {
  [self noteRun];
  @throw obj;
}
- (void)autoreleaseCountedAndRaise {
  [self noteRun];
  [[[Counted alloc] init] autorelease];
  [NSException raise:@"WNTestRaise" format:@"after an autorelease"];
}
- (void)dealloc {
  [lastObject release];
  [lastRaised release];
  [super dealloc];
}
@end

namespace {
std::atomic<void *> watchedGrabber{nullptr};
std::atomic<bool> watchedGone{false};
IMP grabberDealloc = nullptr;

void countingDealloc(id self, SEL cmd) {
  void *expected = (void *)self;
  if (watchedGrabber.compare_exchange_strong(expected, nullptr)) watchedGone = true;
  ((void (*)(id, SEL))grabberDealloc)(self, cmd);
}
}  // namespace

void watchGrabberDealloc(id grabber) {
  // The first watch wraps the class's dealloc, on the main thread.
  if (grabberDealloc == nullptr) {
    Method dealloc = class_getInstanceMethod([WNInvocationGrabber class], @selector(dealloc));
    grabberDealloc = method_getImplementation(dealloc);
    method_setImplementation(dealloc, (IMP)countingDealloc);
  }
  watchedGone = false;
  watchedGrabber = (void *)grabber;
}

bool watchedGrabberGone() { return watchedGone; }

@implementation WNInvocationGrabber (Probe)
- (int)probeFrameCount {
  return frameCount;
}
- (void)probeSetFrameCount:(int)count {
  frameCount = count;
}
- (const char *)probeFrame:(int)index {
  return frameStrings ? frameStrings[index] : NULL;
}
@end

CapturedOutput::CapturedOutput() {
  fflush(stdout);
  fflush(stderr);
  outFile_ = tmpfile();
  errFile_ = tmpfile();
  savedOut_ = dup(1);
  savedErr_ = dup(2);
  dup2(fileno(outFile_), 1);
  dup2(fileno(errFile_), 2);
}

CapturedOutput::~CapturedOutput() { finish(); }

static std::string readAll(FILE *f) {
  std::string text;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

void CapturedOutput::finish() {
  if (savedOut_ < 0) return;
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut_, 1);
  dup2(savedErr_, 2);
  close(savedOut_);
  close(savedErr_);
  savedOut_ = savedErr_ = -1;
  out_ = readAll(outFile_);
  err_ = readAll(errFile_);
  fclose(outFile_);
  fclose(errFile_);
}

bool runLoopUntil(const std::function<bool()> &done, NSString *mode, double timeoutSeconds) {
  return mnsupport::PumpMainLoopUntil(done, timeoutSeconds, mode);
}

void runLoopFor(double seconds, NSString *mode) { mnsupport::PumpMainLoopFor(seconds, mode); }

bool waitUntil(const std::function<bool()> &done, double timeoutSeconds) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
