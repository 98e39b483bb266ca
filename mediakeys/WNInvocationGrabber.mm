#import "WNInvocationGrabber.h"

#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>

@implementation WNInvocationGrabber

@synthesize object = _object;
@synthesize invocation = _invocation;
@synthesize backgroundAfterForward;
@synthesize onMainAfterForward;
@synthesize waitUntilDone;

// Kept as a frame of its own: the report skips exactly three saved frames.
- (id)initWithObject:(id)obj __attribute__((disable_tail_calls)) {
  return [self initWithObject:obj stacktraceSaving:YES];
}

- (id)initWithObject:(id)obj stacktraceSaving:(BOOL)saveStack {
  self = [super init];
  self.object = obj;
  if (saveStack) [self saveBacktrace];
  return self;
}

- (void)dealloc {
  free(frameStrings);
  frameStrings = NULL;
  self.object = nil;
  self.invocation = nil;
  [super dealloc];
}

- (void)runInBackground {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  @try {
    [self invoke];
  } @catch (id thrown) {
    // The thrown object is usually autoreleased into this very pool: keep it
    // alive past the drain, or the rethrow would hand on a freed object. The
    // thread has no pool left to balance that reference in, so it stays.
    [thrown retain];
    [pool drain];
    @throw thrown;
  }
  [pool drain];
}

- (void)forwardInvocation:(NSInvocation *)anInvocation {
  [anInvocation retainArguments];
  [anInvocation setTarget:_object];
  self.invocation = anInvocation;
  if (self.backgroundAfterForward) {
    [NSThread detachNewThreadSelector:@selector(runInBackground) toTarget:self withObject:nil];
  } else if (self.onMainAfterForward) {
    [self performSelectorOnMainThread:@selector(invoke)
                           withObject:nil
                        waitUntilDone:self.waitUntilDone];
  }
}

- (NSMethodSignature *)methodSignatureForSelector:(SEL)aSelector {
  NSMethodSignature *signature = [super methodSignatureForSelector:aSelector];
  if (signature == nil) signature = [_object methodSignatureForSelector:aSelector];
  return signature;
}

- (void)invoke {
  @try {
    [_invocation invoke];
  } @catch (NSException *exception) {
    NSLog(@"WNInvocationGrabber's target raised %@:\n\t%@\nInvocation was originally scheduled at:",
          [exception name], exception);
    [self printBacktrace];
    printf("\n");
    // The re-raise may end the process; the report must not stay in the buffer.
    fflush(stdout);
    [exception raise];
  }
  self.invocation = nil;
  self.object = nil;
}

- (void)saveBacktrace {
  void *frames[128];
  int count = backtrace(frames, 128);
  // A second save replaces the first; the old block would otherwise leak.
  free(frameStrings);
  frameCount = count;
  frameStrings = backtrace_symbols(frames, count);
}

- (void)printBacktrace {
  if (frameStrings == NULL) return;
  // Frames 0-2 are this grabber's own making (saveBacktrace and the two
  // initializers); the caller starts at 3.
  for (int i = 3; i < frameCount && frameStrings[i] != NULL; i++) printf("%s\n", frameStrings[i]);
}

@end

@implementation NSObject (WNInvocationGrabbing)

- (id)grab {
  return [[[WNInvocationGrabber alloc] initWithObject:self] autorelease];
}

- (id)invokeAfter:(NSTimeInterval)seconds {
  id grabber = [self grab];
  [NSTimer scheduledTimerWithTimeInterval:seconds
                                   target:grabber
                                 selector:@selector(invoke)
                                 userInfo:nil
                                  repeats:NO];
  return grabber;
}

// A frame of its own in the saved stack, like the other category messages.
- (id)nextRunloop __attribute__((disable_tail_calls)) {
  return [self invokeAfter:0];
}

- (id)inBackground {
  WNInvocationGrabber *grabber = [self grab];
  grabber.backgroundAfterForward = YES;
  return grabber;
}

- (id)onMainAsync:(BOOL)async {
  WNInvocationGrabber *grabber = [self grab];
  grabber.onMainAfterForward = YES;
  grabber.waitUntilDone = !async;
  return grabber;
}

@end
