#include <gnustep/AppKitVersion.h>

double MNAppKitVersionNumber = NSAppKitVersionNumber10_14;
