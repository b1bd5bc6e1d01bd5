// Error exits, the allocation wrapper, the usage and information exits,
// the clean-up of the run's files and the Ctrl-Break handler.
#pragma once

#include <cstddef>
#include <string>

// Exit codes that name the situation.
enum ExitCode : int {
    exit_ok = 0,
    exit_cannot_create = 1,
    exit_too_short = 2,
    exit_no_end_record = 3,
    exit_no_memory_end_record = 4,
    exit_no_memory_entry = 5,
    exit_no_memory_table = 6,
    exit_no_memory_new_file = 7,
    exit_no_memory_dir = 8,
    exit_no_memory_buffers = 9,
    exit_no_memory_work_area = 10,
    exit_no_memory_spec = 11,
    exit_nothing_to_do = 12,
    exit_cannot_open = 13,
    exit_write_failed = 14,
    exit_access_denied = 15,
    exit_usage = 16,
    exit_zip64_archive = 17,
    exit_bad_comment = 18,  // a -z comment that readers would take for the archive's end, or one too long
    exit_bad_archive = 51,
};

// An error exit met by a thread that compresses a file ahead of the writer
// (defer_error_exits set): thrown there, and the run ends with it when the
// writer reaches that file, at the same point of the output as it would
// have without such threads.
struct DeferredExit {
    std::string first, second, third;
    int code;
};
extern thread_local constinit bool defer_error_exits;
// Run first by clean_up_files when set: stops the threads that compress
// ahead of the writer and deletes the files they made.
extern void (*stop_compression_threads)();

[[noreturn]] void error_exit(const char* first, const char* second, const char* third, int code);
[[noreturn]] void error_exit_named(const char* message, const char* subject, int code);
[[noreturn]] void error_exit_plain(const char* message, int code);
void* alloc_or_exit(size_t size, int code);
// The exit code that names what is being built when an allocation made by
// the standard library (a name, a path, a directory's listing) fails: the
// stage of the run sets it.  out_of_memory, the new-handler, ends the run
// with it.
extern int memory_exit_code;
[[noreturn]] void out_of_memory();
[[noreturn]] void show_usage();
[[noreturn]] void show_info();
[[noreturn]] void usage_exit();

// Set when there was no archive and this run is to make it: a break then
// says that none was made (else that the archive is left as it was).
extern bool making_new_archive;

// Set while a -b copy-back replaces the old archive: clean-up then does nothing.
extern bool copy_back_active;
// Called once the archive is changed for good: the new archive has taken
// its name, or its comment is being rewritten in place; and by -m and -i
// before they touch the stored files.  From then on a break (SIGINT,
// SIGTERM, SIGHUP) no longer ends the run: the run does what it still owes
// (the directory commit, the deletions, the attribute changes) and ends
// with its own exit code, and the first such break is told on the console.
void hold_breaks();
// The error state as at the start of the program.
void reset_errors();
// Returns 1 (keep running) while copy_back_active is set, else closes and
// deletes the run's own files and returns 0.
int clean_up_files();
// What clean_up_files runs after stop_compression_threads to close and
// delete the run's own files.  Their slots belong to the buffers module,
// which sets this as the program starts (it lives in a room above this one).
extern void (*discard_run_files)();
// The Ctrl-Break handler given to the platform layer.
bool on_break();
