// The command line: option letters, their following characters, the
// combination check, -# and the usage and information exits.
#include "archiver/run/options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archiver/base/settings.h"
#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

// The option parser is checked at two levels. Accepted command lines go through parse, which calls
// parse_options in this process and hands back a copy of the global settings for the test to
// compare. Lines that must be refused end the process, so they run in a death-test child.
// Conflicts between letters, the usage and information texts and list files are checked by running
// the whole program with run_hoardex in a scratch directory and judging its exit code and output.
QUICK_TESTS();

namespace {

// parse_options writes into the global settings, so they are put back to defaults before the call
// and again after it; otherwise letters from one test would show up in the next. Pass just
// arguments the parser accepts: a refused one ends the whole test program.
Settings parse(std::vector<std::string> args) {
    settings = Settings{};
    parse_options(args);
    Settings result = settings;
    settings = Settings{};
    return result;
}

// Does not return. An accepted line ends the child with 0, so a test that expects 16 fails when
// the parser lets a bad letter through.
void parse_in_child(std::vector<std::string> args) {
    settings = Settings{};
    settings.output_handle = -1;
    parse_options(args);
    std::exit(0);
}

TEST(OptionLetters, ReduceRule) {
    Settings s = parse({"-e"});
    EXPECT_TRUE(s.reduce_requested);
    EXPECT_EQ(s.reduce_factor_binary, 3);
    EXPECT_EQ(s.reduce_factor_text, 0);
    EXPECT_FALSE(s.trial_text);

    // Each side is set by its own letter, so two arguments are needed to give both a factor.
    s = parse({"-ea3", "-eb3"});
    EXPECT_EQ(s.reduce_factor_text, 3);
    EXPECT_EQ(s.reduce_factor_binary, 3);

    s = parse({"-ex"});
    EXPECT_TRUE(s.trial_text);
    EXPECT_EQ(s.reduce_factor_text, 4);
    EXPECT_EQ(s.reduce_factor_binary, 4);

    // trial_text stays set for the rest of the command line.
    s = parse({"-ex", "-ea2"});
    // The binary factor becomes 2 as well, not the 4 that -ex gave it: while trial_text is set,
    // -ea2 changes both factors.
    EXPECT_EQ(s.reduce_factor_text, 2);
    EXPECT_EQ(s.reduce_factor_binary, 2);

    // Without trial_text the other side stays at 0.
    s = parse({"-eb1"});
    EXPECT_EQ(s.reduce_factor_binary, 1);
    EXPECT_EQ(s.reduce_factor_text, 0);

    // -eu is -e followed by -u.
    s = parse({"-eu"});
    EXPECT_TRUE(s.reduce_requested);
    EXPECT_TRUE(s.update_mode);
    EXPECT_EQ(s.reduce_factor_binary, 3);
    // The whole mask is compared, so a stray extra bit fails too.
    EXPECT_EQ(s.option_mask, kOptE | kOptU);
}

TEST(OptionLetters, ListingRule) {
    // The letter s alone gives order 3 and n gives 1, so a result of 3 here would mean that the
    // first letter had won.
    Settings s = parse({"-vsn"});
    EXPECT_TRUE(s.list_mode);
    EXPECT_EQ(s.list_order, 1);  // the last order letter counts
    // The letter t is no order letter: the order stays 0 and just the technical flag is set.
    s = parse({"-vt"});
    EXPECT_EQ(s.list_order, 0);
    EXPECT_TRUE(s.list_technical);
    s = parse({"-VrT"});  // either case
    EXPECT_EQ(s.list_order, 4);
    EXPECT_TRUE(s.list_technical);
    s = parse({"-vd"});
    EXPECT_EQ(s.list_order, 2);
    s = parse({"-vs"});
    EXPECT_EQ(s.list_order, 3);
}

// Everything behind -b in the same argument is the directory, so the v in -bv and the u in -bu
// must not be read as options of their own.
TEST(OptionLetters, TempDirectoryTakesTheRestOfItsArgument) {
    Settings s = parse({"-bv"});
    EXPECT_TRUE(s.temp_archive_dir_given);
    EXPECT_EQ(s.temp_archive_dir, "v");
    EXPECT_FALSE(s.list_mode);
    s = parse({"-bu"});
    EXPECT_FALSE(s.update_mode);
    EXPECT_EQ(s.temp_archive_dir, "u");
    s = parse({"-b/tmp/work\\x/"});
    EXPECT_EQ(s.temp_archive_dir, "/tmp/work\\x/");  // as typed, backslashes kept
    s = parse({"-b"});
    EXPECT_TRUE(s.temp_archive_dir_given);
    EXPECT_EQ(s.temp_archive_dir, "");
}

TEST(OptionLetters, SharedArgumentsAndMask) {
    // Letters with no text of their own can share an argument: -mz acts as -m and -z, -rp as -r
    // and -p.
    Settings s = parse({"-mz", "-o", "-", "-rp"});
    EXPECT_TRUE(s.move_mode);
    EXPECT_TRUE(s.comment_mode);
    EXPECT_TRUE(s.date_archive);
    EXPECT_TRUE(s.recurse);
    EXPECT_TRUE(s.store_paths);
    EXPECT_EQ(s.option_mask, kOptM | kOptZ | kOptR | kOptP);  // -o has no bit, a lone - sets nothing
    // Options after the archive name and specifications count too.
    s = parse({"STORE", "*.TXT", "-u"});
    EXPECT_TRUE(s.update_mode);
}

TEST(OptionLettersDeathTest, BadLettersEndInTheUsageText) {
    // Every entry gets its own child process, so one exit doesn't hide the next. The entries cover
    // bad characters after -e and -v, unknown letters, and a bad character after a good letter, as
    // in -a# and -d-. The empty pattern puts no condition on what the child prints.
    for (const char* bad : {"-e5", "-vb", "-vz", "-x", "-#", "-a#", "-1", "-e0", "-d-"}) {
        EXPECT_EXIT(parse_in_child({bad}), ::testing::ExitedWithCode(16), "") << bad;
    }
}

// The conflict table: every pair of letters, given as two arguments and (where
// neither takes the rest of its argument) as one.
TEST(Combinations, EveryPairFollowsTheConflictTable) {
    const std::map<char, uint16_t> bit = {{'A', kOptA}, {'D', kOptD}, {'F', kOptF}, {'I', kOptI},
                                          {'M', kOptM}, {'P', kOptP}, {'R', kOptR}, {'U', kOptU},
                                          {'V', kOptV}, {'E', kOptE}, {'B', kOptB}, {'Z', kOptZ}};
    // Each value is a mask of the option bits the letter can't be combined with, built from the
    // same kOpt bits as the map above. A new option needs a row in both maps, because at() throws
    // for a letter that has none.
    const std::map<char, uint16_t> conflicts = {{'A', 0x18E}, {'D', 0x3FD}, {'F', 0x18B}, {'I', 0x197},
                                                {'M', 0x10A}, {'P', 0x102}, {'R', 0x102}, {'U', 0x10F},
                                                {'V', 0x6FF}, {'E', 0x102}, {'B', 0x100}, {'Z', 0}};
    for (auto [x, xbit] : bit) {
        for (auto [y, ybit] : bit) {
            // Takes each pair once and skips a letter with itself: 12 letters give 12 * 11 / 2 =
            // 66 runs of the program.
            if (x >= y) continue;
            // One row is enough to refuse a pair, so both are looked up. Z has an empty row of its
            // own, and a pair with Z could be refused only through the other letter's row.
            bool refused = (conflicts.at(x) & ybit) || (conflicts.at(y) & xbit);
            // A new directory for each pair, so that an archive left by an accepted pair can't
            // upset the check that a refused one made no file.
            ScratchDir dir;
            RunResult r = run_hoardex(std::string("-") + x + " -" + y + " ARC", dir.path);
            // Only 16 against anything else is compared: an accepted pair may still fail for
            // another reason, such as having no archive to work on.
            EXPECT_EQ(r.exit_code == 16, refused) << "-" << x << " -" << y << ": " << r.output;
            if (refused) {
                EXPECT_NE(r.output.find("Usage:"), std::string::npos) << x << y;
                EXPECT_FALSE(file_exists(dir.file("ARC.ZIP"))) << x << y;
            }
        }
    }
}

TEST(Combinations, RefusedWithinOneArgumentAndAcceptedOnes) {
    ScratchDir dir;
    EXPECT_EQ(run_hoardex("-ad ARC", dir.path).exit_code, 16);
    EXPECT_EQ(run_hoardex("-uf ARC", dir.path).exit_code, 16);
    EXPECT_EQ(run_hoardex("-vm ARC", dir.path).exit_code, 16);
    EXPECT_EQ(run_hoardex("-de ARC", dir.path).exit_code, 16);
    // These two have to be separate arguments, since -bv names the directory "v". A bare -b does
    // not swallow the argument after it.
    EXPECT_EQ(run_hoardex("-b -v ARC", dir.path).exit_code, 16);
    for (const char* ok : {"-d -z", "-v -z", "-m -z", "-m -f", "-i -e", "-mz"})
        EXPECT_NE(run_hoardex(std::string(ok) + " ARC", dir.path).exit_code, 16) << ok;
}

TEST(CommandLine, NoArgumentsShowsUsage) {
    ScratchDir dir;
    RunResult r = run_hoardex("", dir.path);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_NE(r.output.find("hoardex 1.0"), std::string::npos);
    EXPECT_NE(r.output.find("Usage:"), std::string::npos);
    EXPECT_NE(r.output.find("without changing anything"), std::string::npos);
    // Exit code 16 never comes with the error heading.
    EXPECT_EQ(r.output.find("hoardex: "), std::string::npos);
    // The whole usage display fits one 80 x 25 screen.
    size_t lines = 0, start = 0;
    // Walks the output newline by newline: for "ab\ncd\n" it finds ends 2 and 5, checks two
    // lengths of 2 and leaves lines at 2. Text after the last newline would not be counted.
    for (size_t end; (end = r.output.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_LT(end - start, 80u) << r.output.substr(start, end - start);
    // The cursor stands on a row of its own after the last newline, which leaves 24 of the 25 for
    // text.
    EXPECT_LE(lines, 24u);
}

TEST(CommandLine, InformationExit) {
    ScratchDir dir;
    // The information exit shares code 16 with the usage exit, so only the text tells them apart.
    RunResult r = run_hoardex("-l ARC", dir.path);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_NE(r.output.find("man hoardex"), std::string::npos);
    EXPECT_EQ(r.output.find("Usage:"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("ARC.ZIP")));
    // -l takes effect before a conflict is reported.
    EXPECT_NE(run_hoardex("-a -d -l ARC", dir.path).output.find("man hoardex"), std::string::npos);
}

TEST(CommandLine, QuietOnlyAsTheFirstArgument) {
    ScratchDir dir;
    // Quiet suppresses the text but not the exit code. The -l behind it would otherwise print its
    // information.
    RunResult quiet = run_hoardex("-# -l", dir.path);
    EXPECT_EQ(quiet.exit_code, 16);
    EXPECT_EQ(quiet.output, "");
    // What follows the # in the first argument is not checked as option letters.
    RunResult quiet2 = run_hoardex("-#anything -l", dir.path);
    EXPECT_EQ(quiet2.output, "");
    RunResult second = run_hoardex("-l -#", dir.path);  // -l is read first
    EXPECT_NE(second.output.find("man hoardex"), std::string::npos);
    // After another argument -# is just an unknown letter, and the usage text it causes is not
    // suppressed.
    RunResult late = run_hoardex("ARC -#", dir.path);
    EXPECT_EQ(late.exit_code, 16);
    EXPECT_NE(late.output.find("Usage:"), std::string::npos);
}

TEST(CommandLine, NoArchiveNameShowsUsageAfterReadingListFiles) {
    ScratchDir dir;
    write_text(dir.file("LIST"), "A.TXT\n");
    // The list can be read but supplies no archive name, so the run still ends in the usage text.
    // The missing list below gives 13 instead of 16, which shows that lists are opened before the
    // absent name is noticed.
    RunResult r = run_hoardex("-a @LIST", dir.path);
    EXPECT_EQ(r.exit_code, 16);
    EXPECT_NE(r.output.find("Usage:"), std::string::npos);
    RunResult missing = run_hoardex("-a @NOSUCH", dir.path);
    EXPECT_EQ(missing.exit_code, 13);
    EXPECT_NE(missing.output.find("NOSUCH"), std::string::npos);
}

TEST(CommandLine, LongArgumentsAreHandled) {
    ScratchDir dir;
    // Far longer than the 255 bytes Linux file systems commonly allow for one name, so the run
    // must end in the ordinary error for an archive it can't open.
    std::string long_name(3000, 'N');
    RunResult r = run_hoardex("-v " + long_name, dir.path);
    EXPECT_EQ(r.exit_code, 13);  // the archive doesn't exist; no crash, no overflow
    std::string long_option = "-" + std::string(5000, 'a');
    EXPECT_NE(run_hoardex(long_option + " ARC", dir.path).exit_code, 16 + 128);
}

}  // namespace
