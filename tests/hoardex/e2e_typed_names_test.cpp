// Names the user types on Linux: a new archive is made under the name as
// typed (the default extension in the name's case), an existing one is
// found whatever its case, and messages show paths as typed or as they are
// on the disk, never upper-cased into the name of another file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TypedNames, NewArchiveTakesTheTypedCaseExistingOneIsFound) {
    struct Case {
        const char* existing;  // an archive made first under this name, or ""
        const char* args;
        const char* archive;  // the one file the directory then holds besides f.txt and sub
        const char* shown;    // the archive line of the run
    };
    for (Case c : {
             Case{"", "backup.zip f.txt", "backup.zip", "Creating new archive: backup.zip\n"},
             Case{"", "store f.txt", "store.zip", "Creating new archive: store.zip\n"},
             Case{"", "STORE f.txt", "STORE.ZIP", "Creating new archive: STORE.ZIP\n"},
             Case{"", "Store f.txt", "Store.ZIP", "Creating new archive: Store.ZIP\n"},
             Case{"", "store.Zip f.txt", "store.Zip", "Creating new archive: store.Zip\n"},
             Case{"", "store. f.txt", "store.", "Creating new archive: store.\n"},
             Case{"", "sub/y f.txt", "sub/y.zip", "Creating new archive: sub/y.zip\n"},
             Case{"", "SUB/y f.txt", "sub/y.zip", "Creating new archive: SUB/y.zip\n"},
             Case{"STORE.ZIP", "store f.txt", "STORE.ZIP", "Updating archive: STORE.ZIP\n"},
             Case{"store.zip", "STORE f.txt", "store.zip", "Updating archive: store.zip\n"},
             Case{"Backup.Zip", "backup.zip f.txt", "Backup.Zip", "Updating archive: Backup.Zip\n"},
             Case{"sub/ARC.ZIP", "sub/arc f.txt", "sub/ARC.ZIP", "Updating archive: sub/ARC.ZIP\n"},
         }) {
        Workspace w;
        w.put_text("f.txt", "some text\n");
        ASSERT_EQ(run_command("mkdir sub", w.dir.path).exit_code, 0);
        if (*c.existing) {
            w.put_text("g.txt", "other text\n");
            ASSERT_EQ(w.run(std::string(c.existing) + " g.txt").exit_code, 0) << c.existing;
            ASSERT_EQ(run_command("rm g.txt", w.dir.path).exit_code, 0);
        }
        RunResult r = w.run(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.shown)) << c.args << "\n" << r.output;
        std::string archive = c.archive;
        std::vector<std::string> top = w.files();
        std::vector<std::string> in_sub = names_in(w.path("sub"));
        if (archive.rfind("sub/", 0) == 0) {
            EXPECT_EQ(top, (std::vector<std::string>{"f.txt", "sub"})) << c.args;
            EXPECT_EQ(in_sub, (std::vector<std::string>{archive.substr(4)})) << c.args;
        } else {
            std::vector<std::string> expected_top = {archive, "f.txt", "sub"};
            std::sort(expected_top.begin(), expected_top.end());
            EXPECT_EQ(top, expected_top) << c.args;
            EXPECT_TRUE(in_sub.empty()) << c.args;
        }
        std::vector<std::string> expected = {"F.TXT"};
        if (*c.existing) expected.insert(expected.begin(), "G.TXT");
        EXPECT_EQ(entry_names(w.zip(archive)), expected) << c.args;
        // The name typed next time names the same archive for other readers.
        if (have_tool("unzip")) {
            RunResult listed = run_command("unzip -l " + shell_quote(archive), w.dir.path);
            EXPECT_EQ(listed.exit_code, 0) << c.args << "\n" << listed.output;
            EXPECT_TRUE(has(listed.output, "F.TXT")) << c.args << "\n" << listed.output;
        }
    }
}

// Paths in messages are the ones typed: upper-cased, they would name other
// files on Linux.
TEST(TypedNames, MessagesShowPathsAsTyped) {
    struct Case {
        const char* args;
        int exit_code;
        const char* said;
    };
    for (Case c : {
             Case{"arc @nolist.txt", 13, "hoardex: cannot open nolist.txt (no such file or directory)\n"},
             Case{"arc work", 12, "hoardex: warning: work is a directory: use -r 'work/*.*'\n"},
             Case{"arc Work/ f.txt", 0, "hoardex: warning: Work/ is a directory: use -r 'Work/*.*'\n"},
             Case{"arc nosuch.txt", 12, "hoardex: warning: no file matches nosuch.txt\n"},
             Case{"nodir/arc f.txt", 1, "hoardex: cannot create nodir/arc.zip (no such file or directory)\n"},
         }) {
        Workspace w;
        w.put_text("f.txt", "some text\n");
        ASSERT_EQ(run_command("mkdir Work", w.dir.path).exit_code, 0);
        RunResult r = w.run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.said)) << c.args << "\n" << r.output;
    }
    // A full path typed in lower case comes back as typed.
    Workspace w;
    w.put_text("f.txt", "some text\n");
    std::string typed = w.path("y");
    RunResult r = w.run(shell_quote(typed) + " f.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Creating new archive: " + typed + ".zip\n")) << r.output;
    EXPECT_EQ(entry_names(w.zip("y.zip")), (std::vector<std::string>{"F.TXT"}));
}

// A name typed or found with control characters in it is shown with them
// escaped: no message moves the cursor or clears the screen.
TEST(TypedNames, ControlCharactersInMessagesAreEscaped) {
    const std::string esc = "\x1B[2J";
    struct Case {
        std::string args;
        const char* said;
    };
    for (const Case& c : {
             Case{shell_quote("arc" + esc) + " f.txt", "Creating new archive: arc\\x1B[2J.ZIP\n"},
             Case{"arc " + shell_quote("no" + esc + ".txt"), "warning: no file matches no\\x1B[2J.txt\n"},
             Case{"arc @" + shell_quote("list" + esc), "cannot open list\\x1B[2J (no such file or directory)\n"},
             Case{"-d arc " + shell_quote("x\r.txt"), "warning: no entry matches x\\x0D.txt\n"},
             Case{shell_quote("-\x1B") + " arc", "Unknown option letter '\\x1B' in -\\x1B\n"},
             Case{"arc " + shell_quote("dir\x07"), "warning: dir\\x07 is a directory: use -r 'dir\\x07/*.*'\n"},
         }) {
        Workspace w;
        w.put_text("f.txt", "some text\n");
        ASSERT_EQ(run_command("mkdir " + shell_quote("dir\x07"), w.dir.path).exit_code, 0);
        if (c.args.rfind("-d", 0) == 0) {
            ASSERT_EQ(w.run("arc f.txt").exit_code, 0);
        }
        RunResult r = w.run(c.args);
        EXPECT_TRUE(has(r.output, c.said)) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.find('\x1B'), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.find('\x07'), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.find('\r'), std::string::npos) << c.args << "\n" << r.output;
    }
}

}  // namespace
