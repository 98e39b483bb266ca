// ApplicationServices as far as this system uses it: the Process Manager, and
// Core Graphics where this layer has it, as on macOS.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#if __has_include(<CoreGraphics/CoreGraphics.h>)
#include <CoreGraphics/CoreGraphics.h>
#endif
#include <ApplicationServices/MacTypes.h>
#include <ApplicationServices/Processes.h>
#include <libc/AssertReport.h>
#include <gnustep/AppKitVersion.h>
