// hoardex: start-up and the order of the run.
#include <new>
#include <string>
#include <vector>

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/settings.h"
#include "archiver/passes/finish.h"
#include "archiver/passes/post.h"
#include "archiver/passes/update.h"
#include "archiver/run/options.h"
#include "messages.h"
#include "platform/dos.h"

// Runs the program as one fixed sequence of stages that share the global settings and tables
// rather than passing results along. Platform hooks and defaults come first, since option parsing
// reads them. The argument stage may end the process itself, so the update and finishing stages
// run only when an archive must be rewritten.
int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);  // the standard library's allocations end the run as ours do
    unscramble_first_block();
    dos_install_break(on_break);
    dos_set_exit_hook(console_flush);
    unsigned version = dos_version();
    settings.shared_read_mode = version >= kDosVersion30 ? (kOpenRead | kShareDenyWrite) : kOpenRead;
    settings.switch_char = dos_switch_char();
    unscramble_second_block();

    std::vector<std::string> args(argv + 1, argv + argc);
    // Only recognised as the first argument, and removed here because parse_options would reject
    // '#' as an unknown letter.
    if (!args.empty() && args[0].size() >= 2 && args[0][0] == '-' && args[0][1] == '#') {
        // The alternative output is opened, not created: it must exist.
        settings.output_handle = dos_open(msg_alternative_output, kOpenWrite);
        args.erase(args.begin());
    }
    show_display_block(sign_on_text);

    const char* dir = dos_getenv(msg_temp_variable);
    if (dir && *dir) {
        std::string value = dir;
        for (char& c : value)
            if (c == '\\') c = '/';
        // For example, C:\TMP becomes C:/TMP/.
        if (!value.empty() && value.back() != '/') value += '/';
        settings.temp_dir = value;
    } else if (version >= kDosVersion30) {
        settings.temp_dir = msg_default_temp_dir;
    }

    parse_options(args);
    process_arguments(args);
    memory_exit_code = exit_no_memory_buffers;
    uint32_t loaded = update_pass();
    // Must precede finish_archive: it ends the run if no file was stored, unless deleting or
    // changing the comment.
    end_if_nothing_stored(loaded);
    finish_archive();
    if (settings.move_mode || settings.archive_bit_mode) post_process(loaded);
    dos_exit(exit_ok);
}
