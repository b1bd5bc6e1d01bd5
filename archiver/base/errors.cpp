// Error exits, the allocation wrapper, the usage exits, the clean-up of the
// run's own files and the Ctrl-Break handler.
#include "archiver/base/errors.h"

#include <cstdlib>
#include <new>

#include "archiver/base/console_out.h"
#include "messages.h"
#include "platform/dos.h"

bool copy_back_active = false;
namespace {
bool breaks_held = false;  // see hold_breaks
bool break_told = false;   // the held break was told on the console
}  // namespace
thread_local constinit bool defer_error_exits = false;
void (*stop_compression_threads)() = nullptr;
void (*discard_run_files)() = nullptr;

void error_exit(const char* first, const char* second, const char* third, int code) {
    if (defer_error_exits) throw DeferredExit{first, second, third, code};
    clean_up_files();
    end_line();
    put_text(msg_program_name);
    // The texts name files and archives: never control characters as such.
    put_escaped(first);
    put_escaped(second);
    put_escaped(third);
    end_line();
    dos_exit(code);
}

void error_exit_named(const char* message, const char* subject, int code) {
    error_exit(message, subject, msg_empty, code);
}

void error_exit_plain(const char* message, int code) { error_exit(message, msg_empty, msg_empty, code); }

void* alloc_or_exit(size_t size, int code) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) error_exit_plain(msg_no_memory, code);
    return p;
}

int memory_exit_code = exit_no_memory_spec;
bool making_new_archive = false;

void reset_errors() {
    copy_back_active = false;
    breaks_held = false;
    break_told = false;
    defer_error_exits = false;
    stop_compression_threads = nullptr;
    memory_exit_code = exit_no_memory_spec;
    making_new_archive = false;
}

void out_of_memory() {
    // A failure while reporting is not reported again (a helper thread only
    // hands the exit over: the main thread still reports its own failures).
    if (!defer_error_exits) std::set_new_handler(nullptr);
    error_exit_plain(msg_no_memory, memory_exit_code);
}

void usage_exit() {
    show_display_block(closing_text);
    dos_exit(exit_usage);
}

void show_usage() {
    show_display_block(usage_text);
    usage_exit();
}

void show_info() {
    show_display_block(info_text);
    usage_exit();
}

int clean_up_files() {
    if (copy_back_active) return 1;
    if (stop_compression_threads) stop_compression_threads();
    if (discard_run_files) discard_run_files();
    return 0;
}

void hold_breaks() { breaks_held = true; }

bool on_break() {
    if (breaks_held) {
        // Too late to leave the old archive: the run is completed instead.
        if (!break_told) {
            break_told = true;
            end_line();
            put_text(msg_program_name);
            put_line(msg_break_held);
        }
        return true;
    }
    // A second break while the clean-up runs lets the clean-up finish.
    static bool cleaning = false;
    if (cleaning) return true;
    cleaning = true;
    bool go_on = clean_up_files() == 1;
    cleaning = false;
    if (!go_on) {
        // The run ends here: its line is ended and the user told that the
        // archive is as it was.
        keep_part_done();
        end_line();
        put_text(msg_program_name);
        put_line(making_new_archive ? msg_interrupted_new : msg_interrupted_kept);
    }
    return go_on;
}
