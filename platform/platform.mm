// Common part of the platform layer: the frameworks live in their folders.
#import <Foundation/Foundation.h>
