#include <ApplicationServices/AppKitVersion.h>

double MNAppKitVersionNumber = NSAppKitVersionNumber10_14;
