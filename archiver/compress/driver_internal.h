// What the one-thread path (compress_file.cpp) and the helper pool
// (parallel.cpp) share: the record of one file on its way into the archive,
// and the three steps that take it there (driver.cpp).  open_file and compress_opened read only the
// file and its record and may run on a helper thread; finish_file shows the
// progress line and writes the entry, on the main thread and in the order
// of the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archiver/base/errors.h"
#include "archiver/compress/contract.h"
#include "archiver/store/buffers.h"
#include "platform/dos.h"
#include "platform/dos_identity.h"

struct EntryRecord;

// A piece of what a helper's compressor showed: a status word, or other text.
struct ShownPiece {
    const char* status = nullptr;
    std::string text;
};

// One file on its way into the archive.  The first part of the work (open
// the file, compress it) reads only the file and this record and may run on
// a helper thread; the second part (its progress line, its entry) runs on
// the main thread in the order of the entries.
struct FileWork {
    EntryRecord* entry = nullptr;
    size_t index = 0;  // among the run's files
    std::string path;
    uint32_t size = 0;
    int handle = -1;
    // Set when the file could not be opened: why.
    const char* open_failure = nullptr;
    DosError open_error = dos_ok;
    bool too_large = false;
    DosFileState opened_state;
    bool state_known = false;
    // The opening gave the file's size (it is a regular file with storage).
    bool sized = false;
    // The compressor's result and what it read.
    CompressionResult result;
    bool read_failed = false;
    uint64_t total_read = 0;
    // The whole file was read in one piece and only shrink ran on it: a
    // stored entry takes the bytes the CRC was taken of, not a second read.
    bool whole_in_memory = false;
    // The bytes read so far, for the part done shown on a terminal.
    WorkDone work;
    // On a helper thread: the text the compressor showed, the spool's
    // contents and its overflow file, and an error exit met on the way.
    std::vector<ShownPiece> words;
    size_t words_shown = 0;
    std::vector<uint8_t> spool;
    FileSlot spool_file{-1, {}};
    bool exit_deferred = false;
    DeferredExit deferred;
    // On a helper thread, for a file to be stored whole from memory: its
    // bytes (the helper's thread_io.copy_buffer is its own and goes on to the next
    // file).  At most one thread_io.copy_buffer, like the spool's contents.
    std::vector<uint8_t> whole;
    // 0 taken or waiting, 1 opened (open_failure, too_large and the state
    // are known), 2 done.
    int stage = 0;
};

// Opens the file and checks that the format can hold it.
void open_file(FileWork& w);
// Compresses the opened file into the spool.  On a helper thread
// (`helper`), the spool's contents and file (or the file itself, when it is
// stored from memory) move into the record and every other file the
// compressor made is closed, so that the thread can go on with the next
// file.
void compress_opened(FileWork& w, bool helper);
// The progress line and the entry of a file whose compression is done (or,
// without helpers, is done here): in the order of the entries.  With
// `helped`, await_compression waits for a helper's result first.
EntryRecord* finish_file(FileWork& w, bool helped, void (*await_compression)(FileWork&));
