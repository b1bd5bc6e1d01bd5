// The one Settings record of the run.
#include "archiver/base/settings.h"

Settings settings;
