// The one Settings record of the run.
#include "archiver/run/settings.h"

Settings settings;
