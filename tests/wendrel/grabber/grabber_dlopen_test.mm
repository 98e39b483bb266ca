// libwendrel exports no function: its classes and its NSObject category are
// reached by name once the library is loaded, as the managed application does.
// This program does not link libwendrel.
#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <objc/runtime.h>

TEST(WendrelLoad, ClassesAreFoundByNameAfterDlopen) {
  NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
  EXPECT_EQ(NSClassFromString(@"WNInvocationGrabber"), Nil);
  EXPECT_FALSE([NSObject instancesRespondToSelector:sel_registerName("grab")]);

  void *handle = dlopen(WENDREL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();

  Class byName = NSClassFromString(@"WNInvocationGrabber");
  ASSERT_NE(byName, Nil);
  EXPECT_EQ(byName, (Class)objc_getClass("WNInvocationGrabber"));
  EXPECT_EQ(class_getSuperclass(byName), [NSObject class]);

  // Every object answers the category once the library is in.
  for (const char *name : {"grab", "invokeAfter:", "nextRunloop", "inBackground", "onMainAsync:"})
    EXPECT_TRUE([@"any object" respondsToSelector:sel_registerName(name)]) << name;

  // A grabber made through the category, and one made by name, capture.
  NSMutableArray *target = [NSMutableArray array];
  id grabber = [target performSelector:sel_registerName("grab")];
  EXPECT_TRUE([grabber isKindOfClass:byName]);
  [grabber addObject:@"deferred"];
  EXPECT_EQ([target count], 0u);
  [grabber performSelector:sel_registerName("invoke")];
  EXPECT_EQ([target count], 1u);

  id made = [[byName alloc] performSelector:sel_registerName("initWithObject:") withObject:target];
  [made addObject:@"again"];
  [made performSelector:sel_registerName("invoke")];
  EXPECT_EQ([target count], 2u);
  [made release];
  [pool drain];
}
