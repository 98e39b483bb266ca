// Small fixtures shared by the grabber tests: a target that records what it
// was sent, an object that counts its deallocations, captured output and a
// main run loop that turns until something happened.
#pragma once
#import <Foundation/Foundation.h>

#import "WNInvocationGrabber.h"

#include <atomic>
#include <functional>
#include <string>

extern std::atomic<int> gCountedDeallocs;

// Object equality for gtest, with both sides in the message.
#define EXPECT_NSEQ(a, b)                \
  EXPECT_TRUE([(id)(a) isEqual:(id)(b)]) \
      << [[(id)(a) description] UTF8String] << " vs " << [[(id)(b) description] UTF8String]

// Counts its deallocations in gCountedDeallocs.
@interface Counted : NSObject
- (void)takeObject:(id)obj;
@end

// Plain fields (alloc zeroes them); calls and ranOnMain are read from other
// threads through the accessors below.
@interface Recorder : NSObject {
 @public
  int calls_;
  int ranOnMain_;
  int lastInt;
  id lastObject;            // retained
  NSException *lastRaised;  // retained: what raiseNamed: raised last
  char lastCString[64];
}
- (int)calls;
- (BOOL)ranOnMain;
- (void)noteRun;
- (void)noteInt:(int)i object:(id)obj;
- (void)noteCString:(const char *)s;
- (int)twice:(int)x;
- (void)raiseNamed:(NSString *)name;
- (void)throwObject:(id)obj;
- (void)autoreleaseCountedAndRaise;
@end

// Declared, so the compiler knows its types, but implemented by no class.
@interface NSObject (NobodyImplements)
- (void)messageNobodyAnswers;
- (NSRect)rectNobodyAnswers;    // returned through memory
- (NSPoint)pointNobodyAnswers;  // returned in registers
@end

// Watches one grabber for its deallocation (on whatever thread it happens).
void watchGrabberDealloc(id grabber);
bool watchedGrabberGone();

// Reaches the saved frames of a grabber.
@interface WNInvocationGrabber (Probe)
- (int)probeFrameCount;
- (void)probeSetFrameCount:(int)count;
- (const char *)probeFrame:(int)index;
@end

// Redirects standard output and standard error into files until finish().
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  void finish();
  const std::string &out() const { return out_; }
  const std::string &err() const { return err_; }

 private:
  int savedOut_ = -1, savedErr_ = -1;
  FILE *outFile_ = nullptr, *errFile_ = nullptr;
  std::string out_, err_;
};

// Runs the current thread's run loop in `mode` until done() or the timeout.
bool runLoopUntil(const std::function<bool()> &done, NSString *mode = NSDefaultRunLoopMode,
                  double timeoutSeconds = 20.0);
// Turns the current thread's run loop in `mode` for about `seconds`.
void runLoopFor(double seconds, NSString *mode = NSDefaultRunLoopMode);
// Waits, without running any run loop, until done() or the timeout.
bool waitUntil(const std::function<bool()> &done, double timeoutSeconds = 20.0);
