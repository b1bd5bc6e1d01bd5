// Starting the write-back of what was written to a file, so that the commit
// at the end of a run (dos_commit) finds little left to write.
#include <fcntl.h>

#include "platform/dos_internal.h"

void dos_start_write_back(int handle, uint64_t offset, uint64_t count) {
    layer_enter();
    // Only a hint: a file system or a file that can't take it is left to
    // the commit.
    sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
}
