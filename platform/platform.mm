// Common part of the platform layer.
#import <Foundation/Foundation.h>
