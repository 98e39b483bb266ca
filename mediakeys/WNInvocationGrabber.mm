// Not built yet.
#import <Foundation/Foundation.h>
