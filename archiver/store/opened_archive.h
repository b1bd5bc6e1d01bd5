// The archive as loading found it (OpenedArchive): filled by the load pass,
// read by the scan (which never adds the archive itself), the update pass
// and finishing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos.h"

// The archive as open_archive and load_end_record found it.
struct OpenedArchive {
    bool is_new = false;  // it did not exist and was created in its final place
    int attributes = 0;
    uint64_t size = 0;
    uint64_t end_record_offset = 0;
    uint64_t directory_start = 0;  // where the central directory was found
    // Where the first central header starts and the furthest one ends.
    uint64_t headers_start = 0;
    uint64_t headers_end = 0;
    std::string file_name;  // the bare name as the directory lists it
    // Bytes in front of the archive that its offsets leave out (a stub put
    // in front without adjusting them); the loaded entries' offsets include
    // them.
    uint64_t shift = 0;
    // The file the archive's name leads to once symbolic links are followed:
    // the new archive is built beside it and takes its name, so a link stays
    // a link.
    std::string target;
    // The old archive's mode, owner and group, which the new archive keeps.
    DosOwner owner;
    // The file loaded as it was when opened: the new archive replaces only
    // that file, unchanged.
    DosArchiveState loaded;
};
extern OpenedArchive archive;
// No archive opened, as at the start of the program.
void reset_archive();
