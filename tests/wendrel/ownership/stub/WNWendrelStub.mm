#import "WNWendrel.h"
#import "WNWendrelAppSwitching.h"

@implementation WNWendrel
- (id)initWithDelegate:(id)delegate {
  if ((self = [super init])) {
    _delegate = delegate;
    [self setUpAppSwitching];
  }
  return self;
}

- (void)dealloc {
  [self tearDownAppSwitching];
  [super dealloc];
}

- (BOOL)shouldInterceptMediaKeyEvents {
  @synchronized(self) {
    return _shouldInterceptMediaKeyEvents;
  }
}

- (void)setShouldInterceptMediaKeyEvents:(BOOL)should {
  @synchronized(self) {
    _shouldInterceptMediaKeyEvents = should;
  }
}
@end
