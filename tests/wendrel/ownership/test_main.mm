// Tests run on the main thread with a pool of their own, and death tests
// re-run the binary rather than fork a process that has threads.
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  NSAutoreleasePool *pool = [NSAutoreleasePool new];
  [NSThread currentThread];  // makes this thread GNUstep's main thread
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int result = RUN_ALL_TESTS();
  [pool release];
  return result;
}
