// hoardex as a user on Linux meets it: the comment from a pipe or a file,
// archive names that are directories, the lines that say why nothing
// happened or why a file was left out, and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The comment a -z run leaves when its standard input holds `input`.
struct CommentCase {
    const char* name;
    std::string input;
    std::string comment;
};

std::vector<CommentCase> comment_cases() {
    return {
        {"line ending in LF", "My backup of the sources\n", "My backup of the sources"},
        {"line ending in CR LF", "My backup of the sources\r\n", "My backup of the sources"},
        {"no line end: every byte kept", "My backup", "My backup"},
        {"one byte, no line end", "x", "x"},
        {"a bare CR at the end is no line end", "My backup\r", "My backup\r"},
        {"an LF inside a last line without a line end", "first\nsecond", "first\nsecond"},
        {"empty line (LF)", "\n", ""},
        {"empty line (CR LF)", "\r\n", ""},
        {"nothing at all", "", ""},
        {"two lines, the last ending in LF", "first\nsecond\n", "first\nsecond"},
        {"5,000 bytes with no line end give 5,000", std::string(5000, 'c'), std::string(5000, 'c')},
        {"4,999 bytes and an LF give 4,999", std::string(4999, 'c') + "\n", std::string(4999, 'c')},
    };
}

TEST(CommentInput, FromAPipeAndFromAFile) {
    for (const CommentCase& c : comment_cases()) {
        for (bool piped : {true, false}) {
            Workspace w;
            w.put_text("a.txt", "some text\n");
            w.put_text("note.txt", c.input);
            std::string redirect = piped ? "cat note.txt | " : "";
            std::string command = redirect + shell_quote(HOARDEX_BIN) + " -z ARC A.TXT" + (piped ? "" : " < note.txt");
            RunResult r = run_command(command, w.dir.path);
            const char* how = piped ? "pipe: " : "file: ";
            ASSERT_EQ(r.exit_code, 0) << how << c.name << "\n" << r.output;
            ZipArchive z = w.zip("ARC.ZIP");
            ASSERT_TRUE(z.ok) << z.error;
            EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), c.comment) << how << c.name;
            EXPECT_EQ(entry_names(z), (std::vector<std::string>{"A.TXT"}));
        }
    }
}

// The comment-only run (no specification) reads the same way.
TEST(CommentInput, CommentOnlyRunFromAPipe) {
    Workspace w;
    w.put_text("a.txt", "some text\n");
    ASSERT_EQ(w.run("ARC A.TXT").exit_code, 0);
    RunResult r = run_command("echo 'My backup of the sources' | " + shell_quote(HOARDEX_BIN) + " -z ARC", w.dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    EXPECT_EQ(std::string(z.comment.begin(), z.comment.end()), "My backup of the sources");
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

// An archive name that ends in a separator is refused: no hidden ".ZIP" is
// made inside the directory.  With -b left empty (its directory typed in the
// next argument, as zip takes it) a directory named without the separator is
// refused as well, instead of an archive being made beside it.
TEST(ArchiveName, EndingInASeparatorIsRefused) {
    struct Case {
        const char* args;
        bool hints_at_b;
        const char* said;
    };
    for (Case c : {Case{"-b work/ ARC a.txt", true, "/ names a directory, not an archive"},
                   Case{"WORK/ a.txt", false, "/ names a directory, not an archive"},
                   Case{"nowhere/ a.txt", false, "/ names a directory, not an archive"},
                   Case{"-b work ARC a.txt", true, ": work names a directory, not an archive"}}) {
        Workspace w;
        w.put_text("a.txt", "some text\n");
        ASSERT_EQ(run_command("mkdir work", w.dir.path).exit_code, 0);
        RunResult r = w.run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.said)) << c.args << "\n" << r.output;
        EXPECT_EQ(has(r.output, "-bDIR/"), c.hints_at_b) << c.args << "\n" << r.output;
        EXPECT_TRUE(names_in(w.path("work")).empty()) << c.args;
        EXPECT_EQ(w.files(), (std::vector<std::string>{"a.txt", "work"})) << c.args;
    }
    // A directory's name without an extension names the archive beside it,
    // and an archive inside a directory is one as before.
    Workspace w;
    w.put_text("a.txt", "some text\n");
    ASSERT_EQ(run_command("mkdir work", w.dir.path).exit_code, 0);
    ASSERT_EQ(w.run("work a.txt").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("work.zip")), (std::vector<std::string>{"A.TXT"}));
    ASSERT_EQ(w.run("-bwork/ work/ARC a.txt").exit_code, 0);
    EXPECT_EQ(names_in(w.path("work")), (std::vector<std::string>{"ARC.ZIP"}));
}

// A specification that finds nothing is named in a warning line; the exit
// codes stay what they were.
TEST(NothingFound, SpecificationIsNamed) {
    Workspace w;
    w.put_text("a.txt", "some text\n");
    ASSERT_EQ(run_command("mkdir work && echo x > work/b.txt", w.dir.path).exit_code, 0);

    RunResult none = w.run("ARC nosuch.txt");
    EXPECT_EQ(none.exit_code, 12) << none.output;
    EXPECT_TRUE(has(none.output, "hoardex: warning: no file matches nosuch.txt\n")) << none.output;
    EXPECT_TRUE(has(none.output, "nothing to do")) << none.output;

    RunResult dir = w.run("ARC work");
    EXPECT_EQ(dir.exit_code, 12) << dir.output;
    EXPECT_TRUE(has(dir.output, "hoardex: warning: work is a directory: use -r 'work/*.*'\n")) << dir.output;

    // One specification that finds nothing among others that do.
    RunResult some = w.run("ARC a.txt work/ nosuch.txt");
    EXPECT_EQ(some.exit_code, 0) << some.output;
    EXPECT_TRUE(has(some.output, "warning: work/ is a directory: use -r 'work/*.*'\n")) << some.output;
    EXPECT_TRUE(has(some.output, "warning: no file matches nosuch.txt\n")) << some.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT"}));

    // The hint given, typed as written, takes the directory's files.
    RunResult hinted = w.run("-r ARC 'WORK/*.*'");
    EXPECT_EQ(hinted.exit_code, 0) << hinted.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));

    // A file found but not newer is no "no file matches".
    RunResult old = w.run("-u ARC a.txt");
    EXPECT_EQ(old.exit_code, 12) << old.output;
    EXPECT_FALSE(has(old.output, "no file matches")) << old.output;
}

TEST(NothingFound, DeleteNamesTheUnmatchedSpecification) {
    Workspace w;
    w.put_text("a.txt", "some text\n");
    ASSERT_EQ(w.run("ARC a.txt").exit_code, 0);
    Bytes before = read_file(w.path("ARC.ZIP"));
    RunResult r = w.run("-d ARC zz.txt");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "hoardex: warning: no entry matches zz.txt\n")) << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT"}));
    RunResult both = w.run("-d ARC zz.txt a.txt");
    EXPECT_EQ(both.exit_code, 0) << both.output;
    EXPECT_TRUE(has(both.output, "no entry matches zz.txt")) << both.output;
    EXPECT_FALSE(has(both.output, "no entry matches a.txt")) << both.output;
    EXPECT_TRUE(entry_names(w.zip("ARC.ZIP")).empty());
}

// A file that can't be opened: the progress line ends first, the warning
// says why, and the other files are stored.
TEST(LeftOut, WarningOnItsOwnLineWithTheReason) {
    Workspace w;
    w.put_text("a.txt", "some text\n");
    w.put_text("b.txt", "other text\n");
    RunResult r = run_faulty("HOARDEX_FAULT_OPEN=B.TXT", "ARC A.TXT B.TXT", w.dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Adding:   B.TXT\nhoardex: warning: cannot open B.TXT (permission denied)\n"))
        << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), (std::vector<std::string>{"A.TXT"}));
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
}

TEST(LeftOut, ErrorsSayWhyAFileCouldNotBeOpenedOrCreated) {
    Workspace w;
    w.put_text("a.txt", "some text\n");
    RunResult list = w.run("ARC @nosuch.lst");
    EXPECT_EQ(list.exit_code, 13) << list.output;
    EXPECT_TRUE(has(list.output, "hoardex: cannot open nosuch.lst (no such file or directory)\n")) << list.output;
    RunResult create = w.run("NODIR/ARC a.txt");
    EXPECT_EQ(create.exit_code, 1) << create.output;
    EXPECT_TRUE(has(create.output, "hoardex: cannot create NODIR/ARC.ZIP (no such file or directory)\n"))
        << create.output;
}

// A usage error names what was wrong on a line of its own before the usage
// text; the exit code stays 16 and the line has no error heading.
TEST(UsageErrors, OneLineNamesTheFault) {
    struct Case {
        const char* args;
        const char* line;
    };
    for (Case c :
         {Case{"-x ARC", "Unknown option letter 'x' in -x"}, Case{"-aQ ARC", "Unknown option letter 'Q' in -aQ"},
          Case{"-e5 ARC", "Unknown option letter '5' in -e5"}, Case{"-vz ARC", "Unknown listing letter 'z' in -vz"},
          Case{"-a -d ARC", "Options -a and -d cannot be given together"},
          Case{"-uf ARC", "Options -f and -u cannot be given together"},
          Case{"-v -b ARC", "Options -v and -b cannot be given together"}, Case{"-a", "No archive name given"}}) {
        Workspace w;
        RunResult r = w.run(c.args);
        EXPECT_EQ(r.exit_code, 16) << c.args;
        size_t at = r.output.find(std::string("\n") + c.line + "\n");
        EXPECT_NE(at, std::string::npos) << c.args << "\n" << r.output;
        EXPECT_LT(at, r.output.find("Usage:")) << c.args << "\n" << r.output;
        EXPECT_FALSE(has(r.output, "hoardex: ")) << c.args << "\n" << r.output;
        EXPECT_TRUE(w.files().empty()) << c.args;
    }
}

TEST(UsageErrors, HelpAndVersionEndWithZero) {
    Workspace w;
    RunResult help = w.run("--help");
    EXPECT_EQ(help.exit_code, 0) << help.output;
    EXPECT_TRUE(has(help.output, "Usage: hoardex")) << help.output;
    EXPECT_FALSE(has(help.output, "ended without changing anything")) << help.output;
    RunResult version = w.run("--version");
    EXPECT_EQ(version.exit_code, 0) << version.output;
    EXPECT_EQ(version.output.rfind("hoardex 1.0", 0), 0u) << version.output;
    EXPECT_FALSE(has(version.output, "Usage:")) << version.output;
    EXPECT_TRUE(w.files().empty());
}

// The version the build's project names, read from its CMakeLists.txt.
std::string project_version() {
    Bytes file = read_file(std::string(SOURCE_DIR) + "/CMakeLists.txt");
    std::string text(file.begin(), file.end());
    const std::string lead = "\nproject(hoardex VERSION ";
    size_t at = text.find(lead);
    if (at == std::string::npos) return "";
    at += lead.size();
    return text.substr(at, text.find_first_not_of("0123456789.", at) - at);
}

// hoardex's sign-on (-l, --version) and unhoard --version name the project's
// version, the one the package carries.
TEST(Version, HoardexAndUnhoardShowTheProjectVersion) {
    const std::string version = project_version();
    ASSERT_FALSE(version.empty()) << "no project(hoardex VERSION ...) in CMakeLists.txt";
    Workspace w;
    const std::string sign_on =
        "hoardex " + version + "  ZIP archiver (stored, shrunk, reduced).  -l for information.\n";
    RunResult info = run_hoardex("-l", w.dir.path);
    EXPECT_EQ(info.exit_code, 16) << info.output;
    EXPECT_EQ(info.output.rfind(sign_on, 0), 0u) << info.output;
    RunResult shown = run_hoardex("--version", w.dir.path);
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    EXPECT_EQ(shown.output.rfind(sign_on, 0), 0u) << shown.output;
    RunResult unhoard = run_command(shell_quote(UNHOARD_BIN) + " --version", w.dir.path);
    EXPECT_EQ(unhoard.exit_code, 0) << unhoard.output;
    EXPECT_EQ(unhoard.output, "unhoard " + version + "\n");
    EXPECT_TRUE(w.files().empty());
}

}  // namespace
