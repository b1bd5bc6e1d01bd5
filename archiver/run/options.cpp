// The option pass, the combination check and the argument pass.
#include "archiver/run/options.h"

#include "archiver/listing/listing.h"
#include "archiver/run/errors.h"
#include "archiver/run/settings.h"
#include "archiver/select/scan.h"
#include "archiver/select/sort.h"
#include "archiver/select/specs.h"
#include "archiver/store/buffers.h"
#include "archiver/store/finish.h"
#include "archiver/store/load.h"
#include "archiver/store/post.h"
#include "archiver/store/records.h"
#include "messages.h"
#include "platform/dos.h"


namespace {

// Each row: an option bit and the bits that may not be given with it.
struct ConflictRow {
    uint16_t bit;
    uint16_t conflicts;
};
constexpr ConflictRow kConflicts[] = {
    {kOptA, 0x18E}, {kOptD, 0x3FD}, {kOptF, 0x18B}, {kOptI, 0x197}, {kOptM, 0x10A}, {kOptP, 0x102},
    {kOptR, 0x102}, {kOptU, 0x10F}, {kOptV, 0x6FF}, {kOptE, 0x102}, {kOptB, 0x100},
};

// The -e rule; `i` is the position after the E, returned past what it used.
size_t parse_reduce(const std::string& arg, size_t i) {
    settings.reduce_requested = true;
    settings.option_mask |= kOptE;
    char kind = 'B';
    if (i < arg.size() && (arg[i] == 'A' || arg[i] == 'B' || arg[i] == 'X')) {
        kind = arg[i++];
        if (kind == 'X') settings.trial_text = true;
    }
    int factor;
    if (i < arg.size() && arg[i] >= '1' && arg[i] <= '4') {
        factor = arg[i++] - '0';
    } else {
        factor = settings.trial_text ? 4 : 3;
    }
    if (settings.trial_text) {
        settings.reduce_factor_text = factor;
        settings.reduce_factor_binary = factor;
    } else if (kind == 'A') {
        settings.reduce_factor_text = factor;
    } else {
        settings.reduce_factor_binary = factor;
    }
    return i;
}

// The -v rule: every further character is a listing letter.
void parse_listing(const std::string& arg, size_t i) {
    settings.list_mode = true;
    settings.option_mask |= kOptV;
    for (; i < arg.size(); ++i) {
        switch (arg[i]) {
            case 'N': settings.list_order = 1; break;
            case 'D': settings.list_order = 2; break;
            case 'S': settings.list_order = 3; break;
            case 'R': settings.list_order = 4; break;
            case 'T': settings.list_technical = true; break;
            default: show_usage();
        }
    }
}

void parse_option_argument(std::string& arg) {
    upper_case(arg);
    size_t i = 1;
    while (i < arg.size()) {
        char c = arg[i++];
        switch (c) {
            case 'A': settings.option_mask |= kOptA; break;
            case 'B':
                settings.option_mask |= kOptB;
                settings.temp_archive_dir_given = true;
                if (i < arg.size()) settings.temp_archive_dir = arg.substr(i);
                return;
            case 'D': settings.option_mask |= kOptD; settings.delete_mode = true; break;
            case 'E': i = parse_reduce(arg, i); break;
            case 'F': settings.option_mask |= kOptF; settings.freshen_mode = true; break;
            case 'I': settings.option_mask |= kOptI; settings.archive_bit_mode = true; break;
            case 'L': show_info();
            case 'M': settings.option_mask |= kOptM; settings.move_mode = true; break;
            case 'O': settings.date_archive = true; break;
            case 'P': settings.option_mask |= kOptP; settings.store_paths = true; break;
            case 'R': settings.option_mask |= kOptR; settings.recurse = true; break;
            case 'U': settings.option_mask |= kOptU; settings.update_mode = true; break;
            case 'V': parse_listing(arg, i); return;
            case 'Z': settings.option_mask |= kOptZ; settings.comment_mode = true; break;
            default: show_usage();
        }
    }
}

}  // namespace

bool is_option_argument(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || arg[0] == settings.switch_char);
}

void check_combinations(uint16_t mask) {
    for (const ConflictRow& row : kConflicts)
        if ((mask & row.bit) && (mask & row.conflicts)) show_usage();
}

void parse_options(std::vector<std::string>& args) {
    for (std::string& arg : args)
        if (is_option_argument(arg)) parse_option_argument(arg);
    check_combinations(settings.option_mask);
}

void process_arguments(std::vector<std::string>& args) {
    int spec_count = 0;
    bool have_archive = false;
    for (std::string& arg : args) {
        if (is_option_argument(arg)) continue;
        upper_case(arg);
        forward_slashes(arg);
        if (arg[0] == '@') {
            spec_count += read_list_file(arg.substr(1));
        } else if (!have_archive) {
            have_archive = true;
            settings.archive_name = with_default_extension(arg);
            open_archive();
        } else {
            add_spec(arg);
            ++spec_count;
        }
    }
    if (!have_archive) show_usage();
    if (spec_count == 0) {
        if (settings.delete_mode) error_exit_plain(msg_nothing_to_delete, exit_nothing_to_do);
        constexpr uint16_t kTakesFiles = kOptA | kOptF | kOptI | kOptM | kOptU;
        if (!settings.comment_mode || (settings.option_mask & kTakesFiles)) add_spec(msg_default_spec);
    }
    if (settings.list_mode) list_archive();
    if (!settings.delete_mode) {
        if (entry_table.slots) sort_table(entry_table.slots, entry_table.slots + entry_table.count, compare_by_name);
        restore_spec_order();
        memory_exit_code = exit_no_memory_new_file;
        for (SpecRecord* spec = spec_list; spec; spec = spec->next) scan_directory(split_spec(spec->text));
        memory_exit_code = exit_no_memory_spec;
        if (replace_count == 0 && new_file_count == 0) {
            if (settings.move_mode) {
                if (settings.comment_mode)
                    update_comment_in_place();
                else
                    clean_up_files();
                post_process(entry_table.count);
                dos_exit(exit_ok);
            }
            if (settings.comment_mode) {
                update_comment_in_place();
                dos_exit(exit_ok);
            }
            error_exit_plain(msg_nothing_to_do, exit_nothing_to_do);
        }
    }
    if (settings.comment_mode) read_comment();
}
