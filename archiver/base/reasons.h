// Why the last failing file call failed, as a text to follow the file's name
// in a "cannot open" or "cannot create" line.
#pragma once

// The reason of dos_last_error(), e.g. " (permission denied)"; empty when
// the layer gave none.
const char* failure_reason();
