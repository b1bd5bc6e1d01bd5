// unhoard: tests, lists and extracts ZIP archives of every method hoardex
// writes (stored, shrunk, reduced) and of imploded and deflated entries.
#include <getopt.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/password.h"
#include "unhoard/archive_name.h"
#include "unhoard/entry_data.h"
#include "unhoard/extract.h"
#include "unhoard/run.h"

namespace {

const char kUsage[] =
    "Usage: unhoard [-o] [-K] [-d DIR] ARCHIVE [NAME...]  extract (all entries, or those named)\n"
    "       unhoard -t ARCHIVE...                          test every entry\n"
    "       unhoard -l ARCHIVE [NAME...]                   list\n"
    "       unhoard -p ARCHIVE [NAME...]                   write the data to standard output\n"
    "Options:\n"
    "  -t, --test          decode every entry and check its size and CRC-32\n"
    "  -l, --list          list the entries\n"
    "  -p, --pipe          write the entries' data to standard output\n"
    "  -d, --directory DIR extract below DIR (made when missing) instead of the current directory\n"
    "  -o, --overwrite     replace files that exist\n"
    "  -K, --keep-special-bits\n"
    "                      restore the set-user-ID, set-group-ID and sticky bits of Unix entries\n"
    "  --password-file FILE\n"
    "                      the password of encrypted entries: FILE's first line (without it,\n"
    "                      the password is asked on the terminal at the first encrypted entry)\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "ARCHIVE is found as hoardex finds it: any case, .zip or .ZIP added to a name without one.\n"
    "NAMEs are entry names or patterns, case ignored, as hoardex -d takes them, or shell patterns.\n"
    "Methods: stored, shrunk, reduced (1-4), imploded, deflated; each also encrypted\n"
    "with the traditional ZIP encryption.\n"
    "Exit codes: 0 all sound; 1 an entry skipped (unsafe name, existing file, symbolic link);\n"
    "2 a NAME matched nothing; 3 an unsupported method; 4 damaged data; 5 a write failed;\n"
    "6 an archive unreadable; 7 an encrypted entry not read (wrong password, or none);\n"
    "10 bad usage.  The highest one met is returned.\n";

// Returns the exit code itself, so that main can report and leave in one statement. The message
// goes to standard error.
int usage_error(const char* what) {
    std::fprintf(stderr, "unhoard: %s\nTry 'unhoard --help' for more information.\n", what);
    return kExitUsage;
}

}  // namespace

// The whole command line is read and checked before an archive is opened, so a usage error touches
// no file. One mode then runs, and its code becomes the exit status.
int main(int argc, char** argv) {
    static const option longs[] = {
        {"test", no_argument, nullptr, 't'},
        {"list", no_argument, nullptr, 'l'},
        {"pipe", no_argument, nullptr, 'p'},
        {"directory", required_argument, nullptr, 'd'},
        {"overwrite", no_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"keep-special-bits", no_argument, nullptr, 'K'},
        {"password-file", required_argument, nullptr, 'P'},
        {nullptr, 0, nullptr, 0},
    };
    // 'x' stands for extraction, which no option names: it is what remains when none of -t, -l and
    // -p is given.
    char mode = 'x';
    bool directory_given = false;
    RunOptions o;
    // Keeps getopt_long from printing its own messages, since the cases below word them.
    opterr = 0;
    int c;
    // The leading '+' ends option parsing at the first plain argument, so in "unhoard a.zip -x"
    // the "-x" is a NAME. The ':' after it makes a missing argument come back as ':' instead of
    // '?'. 'P' is absent from the letters because --password-file has no short form.
    while ((c = getopt_long(argc, argv, "+:tlpd:ohKV", longs, nullptr)) != -1) {
        switch (c) {
            case 't':
            case 'l':
            case 'p':
                // The same mode given twice is accepted; "-t -l" is refused.
                if (mode != 'x' && mode != c) return usage_error("-t, -l and -p exclude each other");
                mode = static_cast<char>(c);
                break;
            case 'd':
                o.directory = optarg;
                directory_given = true;
                break;
            case 'o': o.overwrite = true; break;
            case 'K': o.special_bits = true; break;
            // The file is read during parsing, so an unreadable one ends the run before work
            // starts on an archive.
            case 'P': {
                std::string password, why;
                if (!read_password_file(optarg, password, why)) {
                    std::fprintf(stderr, "unhoard: %s: %s\n", optarg, why.c_str());
                    return kExitUsage;
                }
                set_password(password);
                break;
            }
            case 'h': std::fputs(kUsage, stdout); return kExitOk;
            case 'V': std::puts("unhoard " HOARDEX_VERSION); return kExitOk;
            case ':': return usage_error("an option needs an argument");
            default: {
                // For an unknown letter getopt_long leaves it in optopt; for an unknown long
                // option optopt is 0, and the word itself is the argument just passed, argv[optind
                // - 1].
                std::string what = optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                                          : std::string("unknown option ") + argv[optind - 1];
                return usage_error(what.c_str());
            }
        }
    }
    if (optind >= argc) return usage_error("no archive named");
    if (mode != 'x' && (directory_given || o.overwrite || o.special_bits))
        return usage_error("-d, -o and -K go with extraction only");
    allow_password_question();
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE instead of
    // killing the process, so pipe_archive can report it and return its own code.
    signal(SIGPIPE, SIG_IGN);
    int code = kExitOk;
    if (mode == 't') {
        // A bad archive does not stop the ones after it, and the highest code wins: results 4, 0
        // and 1 give 4.
        for (int i = optind; i < argc; ++i) code = std::max(code, test_archive(find_archive(argv[i])));
        return code;
    }
    std::string archive = find_archive(argv[optind]);
    // What follows the archive becomes the names; with nothing there the list is empty, which
    // selects every entry.
    o.names.assign(argv + optind + 1, argv + argc);
    if (mode == 'l') return list_archive(archive, o);
    if (mode == 'p') return pipe_archive(archive, o);
    // Installed for extraction only, the one mode that creates temporary files.
    install_interrupt_cleanup();
    return extract_archive(archive, o);
}
