// The ZIP builder under its former name; new tests include
// tests/support/zip_build.h.
#pragma once

#include "tests/support/zip_build.h"
