// The run's open files (FileSlot), its three I/O buffers carved from one
// block, the compressed-data spool that overflows into a temporary file,
// temporary files, and the thin read/write/seek operations with their
// error exits.
//
// The state is kept in four records by owner and lifetime:
//   run_files     the main thread's archive and new archive, the archive's
//                 read position and the temporary-name letter;
//   temp_files    each thread's spool, aside and intermediate files;
//   thread_io     each thread's I/O buffers, work area and work buffer, and
//                 whether its last read failed;
//   buffer_sizes  the sizes allocate_buffers chose, which helper threads
//                 take for their own buffers.
// reset_buffers returns all of them to their state at program start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One open (or not yet opened) file of the run.
struct FileSlot {
    int handle = 0;        // 0 = never opened, -1 = closed or not in use
    std::string path;      // the path by which it was created or opened (a work
                           // file without a name: its directory, or the name
                           // it had for a moment; a temporary archive without
                           // a name: the name it is to get)
    bool unnamed = false;  // no name on disk: closing the file deletes it
};

// The main thread's files.
struct RunFiles {
    FileSlot archive_slot;  // the archive named on the command line
    FileSlot output_slot;   // the new archive (temporary, or the archive itself when new)
    // The archive read position, kept by archive_seek and archive_read.
    uint64_t archive_position = 0;
    char temp_letter = 'A';  // the DOS 2 temporary-name letter
};
extern RunFiles run_files;
// Closes the archive and the new archive if open and forgets them, the
// read-ahead and the write-back with them.
void reset_run_files();

// The temporary files of one thread.
struct TempFiles {
    FileSlot spool_slot;         // the spool's overflow file
    FileSlot aside_slot;         // a finished spool set aside during the text trial
    FileSlot intermediate_slot;  // the reduce compressor's intermediate stream
};
extern thread_local TempFiles temp_files;
// Closes the calling thread's temporary files if open (without deleting
// them) and forgets them.
void reset_temp_files();

inline bool slot_open(const FileSlot& s) { return s.handle != 0 && s.handle != -1; }

// A buffer with an optional fill count.
struct IoBuffer {
    uint8_t* start = nullptr;
    size_t size = 0;
    size_t fill = 0;
};
constexpr size_t kWorkBufferSize = 41224;

// The buffers of one thread.
struct ThreadIo {
    IoBuffer output_buffer;
    IoBuffer spool_buffer;
    IoBuffer copy_buffer;  // no fill count; its size is copy_size
    size_t copy_size = 0;
    uint8_t* io_block = nullptr;  // the block the three buffers are carved from
    // The compressors' work area (65,536 bytes with reduce, else 40,976) and
    // the shared 41,224-byte work buffer.
    uint8_t* work_area = nullptr;
    uint8_t work_buffer[kWorkBufferSize] = {};
    // Set by a failing read_bytes, cleared by one that does not fail.
    bool last_read_failed = false;
};
extern thread_local constinit ThreadIo thread_io;
// Frees the main thread's I/O block and work area (those allocate_buffers
// made) and forgets its buffers.
void reset_thread_io();

// What allocate_buffers chose.
struct BufferSizes {
    size_t work_area_size = 0;
    unsigned io_block_paragraphs = 0;  // the I/O block's size in 16-byte paragraphs
};
extern BufferSizes buffer_sizes;

// Allocates work_area and the I/O block (once per run, before any entry is written).
void allocate_buffers();
// Gives the calling thread (one that compresses files beside the main
// thread) its own work area (work_area_size bytes) and I/O buffers, carved
// from an I/O block of io_block_paragraphs as the main thread's are.  The
// caller owns both blocks.
void adopt_thread_buffers(uint8_t* work, uint8_t* io);
// Splits an I/O block of `paragraphs` 16-byte paragraphs into the three
// buffers by the size rules (every buffer a multiple of 2,048 bytes,
// output >= spool >= copy).  Used by allocate_buffers and by tests.
void allocate_buffers_of(unsigned paragraphs);

void write_checked(FileSlot& slot, const void* memory, size_t count);
void out_write(const void* memory, size_t count);
void flush_output();
uint64_t out_position();
// out_position as a 32-bit archive offset; an archive that would pass 4 GB
// ends the run (the old archive is untouched).
uint32_t out_offset32();
// Takes back everything written to the output from `position` on (an entry
// whose file turned out not to match what was read is left out this way).
void out_truncate(uint64_t position);
void spool_write(const void* memory, size_t count);

// The name of a temporary file beside `path`: its extension replaced by the
// temporary extension.
std::string temp_name_for(const std::string& path);
void create_file(FileSlot& slot);
// Creates a work file in the temporary directory, without a name where the
// system allows it (a killed run leaves nothing there), else under a unique
// name.  Exit code 1 on failure.
void create_temp(FileSlot& slot);
// Creates the slot's path as a new file, never writing through a file or a
// symbolic link that is already there; when the name is taken, a unique name
// in the same directory is made instead.  Exit code 1 on failure.
void create_exclusive(FileSlot& slot);
// Makes the file that is to get the name slot.path once it is complete
// without a name where the file system allows it (a kill until then leaves
// nothing), otherwise under that name as create_exclusive does.
void create_unnamed_beside(FileSlot& slot);
// Gives such a file its name (slot.path, or a unique one beside it when
// another file has that name); exits with code 1 when it can't be given.
void give_name(FileSlot& slot);
void discard_file(FileSlot& slot);
void close_temp(FileSlot& slot);
void close_handle(int handle);

// Thin reads: the count read, 0 at end of file or on error.  A failing read
// also sets thread_io.last_read_failed, so callers that must tell an error
// from the end of a file can.
size_t read_bytes(int handle, void* memory, size_t count);
int read_byte(int handle);
// One write: the count written, 0 on error.  A count of 0 returns 0 at once.
size_t write_bytes(int handle, const void* memory, size_t count);
// Seeks from kSeekStart, kSeekCurrent or kSeekEnd (platform/dos.h).
int64_t seek_handle(int handle, int64_t offset, int origin);

int64_t archive_seek(int64_t offset, int origin);
size_t archive_read(void* memory, size_t count);
// One byte of the archive through a read-ahead buffer, or -1 at the end.
int archive_read_byte();
// Copies `count` bytes of the archive from offset `from` to the output,
// after everything written to it so far, in the kernel where it can.  The
// copy is made when anything else is written to the output, or flushed: a
// copy that begins where the waiting one ends joins it.  An archive that
// ends before the bytes (or fails to read) is damaged: the run ends there.
// Only the output's position (out_position) counts the copy before it is
// made; the archive's read position is the caller's in between.
void archive_copy_later(uint64_t from, uint64_t count);

// Every record of this module as at the start of the program: the files
// closed, the main thread's buffers freed.
void reset_buffers();
