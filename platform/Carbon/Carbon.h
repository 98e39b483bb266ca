// Carbon as far as this system uses it: ApplicationServices and the Event
// Manager's application events.
#pragma once
#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/CarbonEvents.h>
