// Small helpers shared by the ownership tests.
#pragma once
#import <Foundation/Foundation.h>
#include <gtest/gtest.h>

// Objects equal by isEqual:, or both nil.
#define EXPECT_NSEQ(expected, actual)                                               \
  do {                                                                              \
    id e_ = (expected), a_ = (actual);                                              \
    EXPECT_TRUE((e_ == nil && a_ == nil) || [e_ isEqual:a_]) << "expected " <<      \
        [[e_ description] UTF8String] << ", got " << [[a_ description] UTF8String]; \
  } while (0)
