// The option pass, the combination check and the argument pass.
#include "archiver/run/options.h"

#include "archiver/base/console_out.h"
#include "archiver/base/errors.h"
#include "archiver/base/settings.h"
#include "archiver/listing/listing.h"
#include "archiver/passes/finish.h"
#include "archiver/passes/load.h"
#include "archiver/passes/post.h"
#include "archiver/passes/update.h"
#include "archiver/select/match.h"
#include "archiver/select/scan.h"
#include "archiver/select/sort.h"
#include "archiver/select/specs.h"
#include "archiver/store/buffers.h"
#include "archiver/store/records.h"
#include "common/password.h"
#include "messages.h"
#include "platform/dos.h"

namespace {

// Each row: an option bit and the bits that may not be given with it.
struct ConflictRow {
    uint16_t bit;
    uint16_t conflicts;
};
constexpr ConflictRow kConflicts[] = {
    {kOptA, kOptD | kOptF | kOptI | kOptU | kOptV},
    {kOptD, kOptA | kOptE | kOptF | kOptI | kOptM | kOptP | kOptR | kOptU | kOptV},
    {kOptF, kOptA | kOptD | kOptI | kOptU | kOptV},
    {kOptI, kOptA | kOptD | kOptF | kOptM | kOptU | kOptV},
    {kOptM, kOptD | kOptI | kOptV},
    {kOptP, kOptD | kOptV},
    {kOptR, kOptD | kOptV},
    {kOptU, kOptA | kOptD | kOptF | kOptI | kOptV},
    {kOptV, kOptA | kOptB | kOptD | kOptE | kOptF | kOptI | kOptM | kOptP | kOptR | kOptU},
    {kOptE, kOptD | kOptV},
    {kOptB, kOptV},
};

// The option letters by mask bit, for the line that names a conflict.
constexpr char kLetterOfBit[] = "adfimpruvebz";

char letter_of(uint16_t bit) {
    for (int i = 0; i < 12; ++i)
        if (bit == (1u << i)) return kLetterOfBit[i];
    return '?';
}

// One line saying what was wrong with the command line, then the usage text
// (exit code 16).  The line has no heading: a usage exit is not an error
// exit and has nothing to clean up.
[[noreturn]] void usage_because(const char* first, const std::string& second, const char* third,
                                const std::string& fourth, const char* fifth = "") {
    end_line();
    put_text(first);
    put_escaped(second);
    put_text(third);
    put_escaped(fourth);
    put_line(fifth);
    show_usage();
}

// An unknown character of the option argument `typed` (as it was given, before
// upper-casing) at position `at`.
[[noreturn]] void unknown_letter(const char* lead_in, const std::string& typed, size_t at) {
    usage_because(lead_in, typed.substr(at, 1), msg_usage_letter_in, typed);
}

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
void parse_listing(const std::string& arg, const std::string& typed, size_t i) {
    settings.list_mode = true;
    settings.option_mask |= kOptV;
    for (; i < arg.size(); ++i) {
        switch (arg[i]) {
            case 'N': settings.list_order = 1; break;
            case 'D': settings.list_order = 2; break;
            case 'S': settings.list_order = 3; break;
            case 'R': settings.list_order = 4; break;
            case 'T': settings.list_technical = true; break;
            default: unknown_letter(msg_usage_list_letter, typed, i);
        }
    }
}

// A letter that sets its bit in the option mask and turns its mode on.
void take_mode(uint16_t bit, bool& mode) {
    settings.option_mask |= bit;
    mode = true;
}

void parse_option_argument(std::string& arg) {
    const std::string typed = arg;
    upper_case(arg);
    size_t i = 1;
    while (i < arg.size()) {
        char c = arg[i++];
        switch (c) {
            case 'A': settings.option_mask |= kOptA; break;
            case 'B':
                settings.option_mask |= kOptB;
                settings.temp_archive_dir_given = true;
                if (i < arg.size()) settings.temp_archive_dir = typed.substr(i);
                return;
            case 'D': take_mode(kOptD, settings.delete_mode); break;
            case 'E': i = parse_reduce(arg, i); break;
            case 'F': take_mode(kOptF, settings.freshen_mode); break;
            case 'I': take_mode(kOptI, settings.archive_bit_mode); break;
            case 'L': show_info();
            case 'M': take_mode(kOptM, settings.move_mode); break;
            case 'O': settings.date_archive = true; break;
            case 'P': take_mode(kOptP, settings.store_paths); break;
            case 'R': take_mode(kOptR, settings.recurse); break;
            case 'U': take_mode(kOptU, settings.update_mode); break;
            case 'V': parse_listing(arg, typed, i); return;
            case 'Z': take_mode(kOptZ, settings.comment_mode); break;
            default: unknown_letter(msg_usage_letter, typed, i - 1);
        }
    }
}

}  // namespace

bool is_option_argument(const std::string& arg) {
    return !arg.empty() && (arg[0] == '-' || arg[0] == settings.switch_char);
}

void check_combinations(uint16_t mask) {
    for (const ConflictRow& row : kConflicts) {
        uint16_t clash = mask & row.conflicts;
        if (!(mask & row.bit) || !clash) continue;
        uint16_t other = clash & static_cast<uint16_t>(-clash);  // the lowest conflicting bit
        usage_because(msg_usage_options, std::string(1, letter_of(row.bit)), msg_usage_and,
                      std::string(1, letter_of(other)), msg_usage_together);
    }
}

namespace {

// --encrypt and --password-file FILE (or --password-file=FILE): taken out
// of the arguments, as FILE is no archive or specification.  The password
// is read once the options are known to go together.
void take_encryption_options(std::vector<std::string>& args, bool& ask, std::string& file) {
    std::vector<std::string> rest;
    static const std::string kFileOption = "--password-file";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--encrypt") {
            ask = true;
        } else if (arg == kFileOption) {
            if (i + 1 == args.size()) usage_because(msg_usage_needs_file, kFileOption, msg_usage_needs_name, "");
            file = args[++i];
        } else if (arg.rfind(kFileOption + "=", 0) == 0) {
            file = arg.substr(kFileOption.size() + 1);
        } else {
            rest.push_back(arg);
        }
    }
    args.swap(rest);
}

void read_password(bool ask, const std::string& file) {
    if (!ask && file.empty()) return;
    if (settings.delete_mode || settings.list_mode)
        usage_because(msg_usage_encrypt_with, settings.delete_mode ? "-d" : "-v", "", "");
    std::string why;
    // The sign-on line goes out before the question.
    if (file.empty()) console_flush();
    bool ok =
        file.empty() ? ask_password(true, settings.password, why) : read_password_file(file, settings.password, why);
    if (!ok) {
        static std::string reason;
        reason = file.empty() ? why : file + ": " + why;
        error_exit_named(msg_password_failed, reason.c_str(), exit_usage);
    }
    settings.encrypt = true;
}

}  // namespace

void parse_options(std::vector<std::string>& args) {
    bool ask = false;
    std::string password_file;
    take_encryption_options(args, ask, password_file);
    for (std::string& arg : args) {
        // The two long options every Linux program answers; the sign-on line
        // already printed is the version line.
        if (arg == "--help") {
            show_display_block(usage_text);
            dos_exit(exit_ok);
        }
        if (arg == "--version") dos_exit(exit_ok);
        if (is_option_argument(arg)) parse_option_argument(arg);
    }
    check_combinations(settings.option_mask);
    read_password(ask, password_file);
}

namespace {

// An archive name ending in a separator would make an archive with the
// hidden name ".ZIP" inside that directory: refused, as DOS could not create
// it.  The usual way there is -b with its directory in the next argument,
// and then a directory named without the separator is refused too: it was
// meant for -b.  (Otherwise a directory without the extension is no matter:
// the archive is the name with the extension, beside it; a name that is a
// directory once it has its extension is refused when it is opened.)
void refuse_directory_archive(const std::string& name) {
    if (name.empty()) return;
    bool bare_b = settings.temp_archive_dir_given && settings.temp_archive_dir.empty();
    bool directory = name.back() == '/';
    if (!directory && bare_b) {
        int attributes = dos_get_attributes(name.c_str());
        directory = attributes >= 0 && (attributes & kAttrDirectory);
    }
    if (!directory) return;
    error_exit_named(name.c_str(), bare_b ? msg_archive_is_dir_b : msg_archive_is_dir, exit_cannot_create);
}

// A specification that found no file at all: a warning naming it, with a
// hint when it names a directory.
void warn_nothing_found(const std::string& spec) {
    std::string dir = spec;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    int attributes = dos_get_attributes(dir.c_str());
    put_warning_heading();
    if (attributes >= 0 && (attributes & kAttrDirectory)) {
        put_escaped(spec);
        put_text(msg_spec_is_directory);
        put_escaped(dir);
        put_line(msg_spec_all_files);
    } else {
        put_text(msg_no_file_matches);
        put_escaped(spec);
        end_line();
    }
}

// -d: a warning for each specification that matches no entry.
void warn_unmatched_deletions() {
    for (const SpecRecord* spec = spec_list; spec; spec = spec->next) {
        bool matched = false;
        for (uint16_t i = 0; i < entry_table.count && entry_table.slots && !matched; ++i)
            matched = entry_matches_spec(entry_table.slots[i], spec);
        if (!matched) {
            put_warning_heading();
            put_text(msg_no_entry_matches);
            put_escaped(spec->typed);
            end_line();
        }
    }
}

}  // namespace

void process_arguments(std::vector<std::string>& args) {
    int spec_count = 0;
    bool have_archive = false;
    for (std::string& arg : args) {
        if (is_option_argument(arg)) continue;
        // Paths stay as typed: on Linux another case names another file.
        forward_slashes(arg);
        if (arg[0] == '@') {
            spec_count += read_list_file(arg.substr(1));
        } else if (!have_archive) {
            have_archive = true;
            refuse_directory_archive(arg);
            settings.archive_name = archive_name_for(arg);
            open_archive();
        } else {
            add_spec(arg);
            ++spec_count;
        }
    }
    if (!have_archive) {
        if (args.empty()) show_usage();
        usage_because(msg_usage_no_archive, "", "", "");
    }
    if (spec_count == 0) {
        if (settings.delete_mode) error_exit_plain(msg_nothing_to_delete, exit_nothing_to_do);
        constexpr uint16_t kTakesFiles = kOptA | kOptF | kOptI | kOptM | kOptU;
        if (!settings.comment_mode || (settings.option_mask & kTakesFiles)) add_spec(msg_default_spec);
    }
    if (settings.list_mode) list_archive();
    if (settings.delete_mode) warn_unmatched_deletions();
    if (!settings.delete_mode) {
        if (entry_table.slots) sort_table(entry_table.slots, entry_table.slots + entry_table.count, compare_by_name);
        restore_spec_order();
        memory_exit_code = exit_no_memory_new_file;
        for (SpecRecord* spec = spec_list; spec; spec = spec->next) {
            uint32_t found_before = scan_found_count;
            std::string dir = split_spec(spec->typed);
            exact_name = exact_typed_name(spec);
            scan_directory(dir);
            if (scan_found_count == found_before) warn_nothing_found(spec->typed);
        }
        memory_exit_code = exit_no_memory_spec;
        if (replace_count == 0 && new_file_count == 0) {
            if (settings.move_mode) {
                if (settings.comment_mode) {
                    update_comment_in_place();
                } else {
                    clean_up_files();
                    check_still_loaded();
                }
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

void end_if_nothing_stored(uint32_t loaded) {
    if (settings.delete_mode || settings.comment_mode || stored_file_count != 0) return;
    if (settings.move_mode) {
        clean_up_files();
        post_process(loaded);
        dos_exit(exit_ok);
    }
    error_exit_plain(msg_nothing_stored, exit_nothing_to_do);
}
