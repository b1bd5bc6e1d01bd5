// Writing extracted entries below a target directory, safely: every
// directory on the way is opened component by component without following a
// symbolic link, a file is written under a temporary name beside its place
// and takes its name only once its data proved sound, and an existing file is
// replaced only when asked.
#pragma once

#include <cstdint>
#include <string>

#include "unhoard/names.h"

enum class PlaceStatus {
    ok,
    refused,  // not written for safety or because it exists (see `why`)
    failed,   // the system refused (see `why`)
};

struct Placed {
    PlaceStatus status = PlaceStatus::ok;
    std::string why;  // with ok: what could not be done, the data being in place (a mode)
};

// Opens the directory of `path` below `root` (a directory descriptor),
// creating missing directories; with `whole` the last component is a
// directory too.  The descriptor goes to `dir_fd`.
Placed open_directories(int root, const SafePath& path, bool whole, int& dir_fd);

struct OutputFile {
    int dir_fd = -1;   // the directory it goes in (owned)
    int fd = -1;       // the temporary file
    std::string name;  // its final name
    std::string temp;  // its temporary name
};

// Checks that `name` may be written in `dir_fd` (taking over the descriptor)
// and creates its temporary file.
Placed begin_file(int dir_fd, const std::string& name, bool overwrite, OutputFile& out);
// Writes all the bytes; false with errno set.
bool write_all(int fd, const uint8_t* data, size_t size);
// Gives the file the DOS date and time and, when `mode` is not negative,
// those permission bits; closes it and moves it to its name.  A mode that
// the file system refuses (FAT) leaves the file in place, said in `why`.
Placed finish_file(OutputFile& out, uint16_t dos_date, uint16_t dos_time, int mode, bool overwrite);
// Gives the directory at `path` below `root` (opened as open_directories
// does, never through a symbolic link) the DOS date and time and, when
// `mode` is not negative, those permission bits.
Placed set_directory_times(int root, const SafePath& path, uint16_t dos_date, uint16_t dos_time, int mode);
// Removes the temporary file (its entry failed).
void discard_file(OutputFile& out);

// Removes the temporary file being written, if any, and exits with `code`:
// the handler of SIGINT, SIGTERM and SIGHUP.
void install_interrupt_cleanup();
