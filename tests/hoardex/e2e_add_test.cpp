// Adding files end to end: the new archive's bytes, the method chosen per
// file, the progress lines, names, and the archive never added to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/dos.h"
#include "tests/hoardex/e2e_support.h"
#include "tests/support/crc_reference.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

TEST(AddFiles, OneStoredFileMakesThe113ByteArchive) {
    Workspace w;
    w.put_text("a.txt", "hello");
    set_mtime(w.path("a.txt"), 1700000000);
    RunResult r = w.run("STORE A.TXT");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Bytes z = read_file(w.path("STORE.ZIP"));
    ASSERT_EQ(z.size(), 113u);
    ZipArchive a = read_zip(z);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 1u);
    const ZipEntry& e = a.entries[0];
    EXPECT_EQ(e.name, "A.TXT");
    EXPECT_EQ(e.method, 0);
    EXPECT_EQ(e.version_made_by, 10);
    EXPECT_EQ(e.version_needed, 10);
    EXPECT_EQ(e.local_offset, 0u);
    EXPECT_EQ(e.internal_attributes, 1);             // text
    EXPECT_EQ(e.external_attributes & 0x20, 0x20u);  // archive bit added
    EXPECT_EQ(a.central_offset, 40u);
    EXPECT_EQ(a.central_size, 51u);
    EXPECT_EQ(a.end_offset, 91u);
    EXPECT_EQ(Bytes(z.begin() + 35, z.begin() + 40), Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_ARCHIVE_SOUND(w.path("STORE.ZIP"));
}

TEST(AddFiles, MethodsFollowTheFiles) {
    Workspace w;
    w.put("text.txt", text_bytes(30000, 1));
    w.put("noise.bin", random_bytes(5000, 2));
    w.put("zeros.dat", Bytes(70000, 0));
    w.put("empty.txt", {});
    w.put("one.txt", {'x'});
    RunResult r = w.run("-a ARC *.*");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ZipArchive a = w.zip("ARC.ZIP");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(entry_names(a), (std::vector<std::string>{"EMPTY.TXT", "NOISE.BIN", "ONE.TXT", "TEXT.TXT", "ZEROS.DAT"}));
    EXPECT_EQ(find_zip_entry(a, "TEXT.TXT")->method, 1);
    EXPECT_EQ(find_zip_entry(a, "ZEROS.DAT")->method, 1);
    EXPECT_EQ(find_zip_entry(a, "NOISE.BIN")->method, 0);  // random bytes don't shrink
    EXPECT_EQ(find_zip_entry(a, "ONE.TXT")->method, 0);    // 1 byte shrinks to 2
    EXPECT_EQ(find_zip_entry(a, "EMPTY.TXT")->method, 0);
    EXPECT_EQ(find_zip_entry(a, "EMPTY.TXT")->crc, 0u);
    EXPECT_EQ(find_zip_entry(a, "NOISE.BIN")->internal_attributes, 0);
    EXPECT_ARCHIVE_SOUND(w.path("ARC.ZIP"));
    // One progress line per file, each closed.
    size_t lines = 0;
    for (size_t at = 0; (at = r.output.find("Adding:", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 5u);
    EXPECT_NE(r.output.find("Creating new archive: ARC.ZIP"), std::string::npos) << r.output;
}

TEST(AddFiles, ReduceOptionsChooseTheMethod) {
    Workspace w;
    w.put("text.txt", text_bytes(20000, 3));
    Bytes binary = text_bytes(20000, 4);
    for (size_t i = 0; i < binary.size(); i += 5) binary[i] = 0x01;  // enough control bytes to be binary
    w.put("data.bin", binary);
    w.put("small.bin", Bytes(2047, 0x01));
    w.put("edge.bin", Bytes(2048, 0x01));
    ASSERT_EQ(w.run("-e3 B *.*").exit_code, 0);
    ZipArchive b = w.zip("B.ZIP");
    EXPECT_EQ(find_zip_entry(b, "TEXT.TXT")->method, 1);   // -e alone leaves text files shrunk
    EXPECT_EQ(find_zip_entry(b, "DATA.BIN")->method, 4);   // factor 3
    EXPECT_EQ(find_zip_entry(b, "SMALL.BIN")->method, 1);  // under 2,048 bytes
    EXPECT_EQ(find_zip_entry(b, "EDGE.BIN")->method, 4);
    EXPECT_ARCHIVE_SOUND(w.path("B.ZIP"));
    ASSERT_EQ(w.run("-ea1 A TEXT.TXT DATA.BIN").exit_code, 0);
    ZipArchive a = w.zip("A.ZIP");
    EXPECT_EQ(find_zip_entry(a, "TEXT.TXT")->method, 2);
    EXPECT_EQ(find_zip_entry(a, "DATA.BIN")->method, 1);
    EXPECT_ARCHIVE_SOUND(w.path("A.ZIP"));
    RunResult x = w.run("-ex X TEXT.TXT DATA.BIN");
    ASSERT_EQ(x.exit_code, 0);
    ZipArchive xz = w.zip("X.ZIP");
    EXPECT_GE(find_zip_entry(xz, "TEXT.TXT")->method, 1);
    EXPECT_EQ(find_zip_entry(xz, "DATA.BIN")->method, 5);
    EXPECT_ARCHIVE_SOUND(w.path("X.ZIP"));
    // The trial keeps the smaller result: never larger than either method alone.
    uint32_t trial = find_zip_entry(xz, "TEXT.TXT")->compressed_size;
    ASSERT_EQ(w.run("-ea4 R4 TEXT.TXT").exit_code, 0);
    ASSERT_EQ(w.run("S1 TEXT.TXT").exit_code, 0);
    EXPECT_EQ(trial, std::min(w.zip("R4.ZIP").entries[0].compressed_size, w.zip("S1.ZIP").entries[0].compressed_size));
}

TEST(AddFiles, NamesArePathsBelowTheSpecificationsDirectory) {
    Workspace w;
    std::filesystem::create_directories(w.path("work/src/lib"));
    w.put_text("work/b.c", "int b;\n");
    w.put_text("work/src/a.c", "int a;\n");
    w.put_text("work/src/lib/c.c", "int c;\n");
    ASSERT_EQ(w.run("-rp P WORK/*.*").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("P.ZIP")), (std::vector<std::string>{"B.C", "SRC/A.C", "SRC/LIB/C.C"}));
    ASSERT_EQ(w.run("-r R WORK/*.C").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("R.ZIP")), (std::vector<std::string>{"B.C", "A.C", "C.C"}));
    ASSERT_EQ(w.run("-p N WORK/*.*").exit_code, 0);  // -p without -r: bare names
    EXPECT_EQ(entry_names(w.zip("N.ZIP")), (std::vector<std::string>{"B.C"}));
    EXPECT_ARCHIVE_SOUND(w.path("P.ZIP"));
}

// A directory's files are taken before its subdirectories are entered, in
// byte order of the names, whether one search of the directory serves both
// (pattern *.*) or the files have a pattern of their own; directories with
// the system bit and hidden ones are not entered, files with it are taken
// and keep it.
TEST(AddFiles, RecursionTakesTheFilesFirstAndEntersNoSystemOrHiddenDirectory) {
    Workspace w;
    for (const char* dir : {"work/m", "work/sys", "work/.hid", "work/m/inner"})
        std::filesystem::create_directories(w.path(dir));
    for (const char* file : {"work/a.txt", "work/n.txt", "work/z.txt", "work/m/x.txt", "work/m/inner/y.txt",
                             "work/m/w.c", "work/sys/s.txt", "work/.hid/h.txt", "work/s.txt"})
        w.put_text(file, std::string(file) + "\n");
    ASSERT_TRUE(dos_set_attributes(w.path("work/sys").c_str(), kAttrSystem));
    ASSERT_TRUE(dos_set_attributes(w.path("work/s.txt").c_str(), kAttrSystem | kAttrArchive));
    if (!(dos_get_attributes(w.path("work/sys").c_str()) & kAttrSystem))
        GTEST_SKIP() << "no extended attributes on this file system";
    ASSERT_EQ(w.run("-rp P WORK/*.*").exit_code, 0);
    ZipArchive p = w.zip("P.ZIP");
    EXPECT_EQ(entry_names(p),
              (std::vector<std::string>{"A.TXT", "N.TXT", "S.TXT", "Z.TXT", "M/W.C", "M/X.TXT", "M/INNER/Y.TXT"}));
    EXPECT_EQ(find_zip_entry(p, "S.TXT")->external_attributes, uint32_t{kAttrSystem | kAttrArchive});
    EXPECT_EQ(find_zip_entry(p, "A.TXT")->external_attributes, uint32_t{kAttrArchive});
    ASSERT_EQ(w.run("-rp T WORK/*.TXT").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("T.ZIP")),
              (std::vector<std::string>{"A.TXT", "N.TXT", "S.TXT", "Z.TXT", "M/X.TXT", "M/INNER/Y.TXT"}));
    EXPECT_ARCHIVE_SOUND(w.path("P.ZIP"));
}

TEST(AddFiles, ArchiveIsNeverAddedToItself) {
    Workspace w;
    w.put_text("a.txt", "alpha alpha alpha\n");
    ASSERT_EQ(w.run("STORE").exit_code, 0);
    RunResult again = w.run("STORE");  // *.* matches STORE.ZIP too
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(entry_names(w.zip("STORE.ZIP")), (std::vector<std::string>{"A.TXT"}));
}

TEST(AddFiles, ListFilesAndOptionsAfterNames) {
    Workspace w;
    w.put_text("one.txt", "1\n");
    w.put_text("two.txt", "2\n");
    w.put_text("three.dat", "3\n");
    w.put_text("list", "TWO.TXT\r\n  three.dat\n");
    ASSERT_EQ(w.run("@LIST STORE").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("STORE.ZIP")), (std::vector<std::string>{"TWO.TXT", "THREE.DAT"}));
    ASSERT_EQ(w.run("STORE *.TXT -u").exit_code, 0);
    EXPECT_EQ(entry_names(w.zip("STORE.ZIP")), (std::vector<std::string>{"TWO.TXT", "THREE.DAT", "ONE.TXT"}));
}

// A list file of quoted names, as find and sed make it, stores names with
// spaces; each file is stored once, with its own bytes.
TEST(AddFiles, ListFileOfQuotedNamesWithSpaces) {
    Workspace w;
    std::filesystem::create_directories(w.path("with space"));
    w.put_text("with space/f f.txt", "first file\n");
    w.put_text("with space/g.txt", "second file\n");
    w.put_text("top level.txt", "third file\n");
    RunResult f = run_command("find . -name '*.txt' | sed 's|^\\./||' | sort | sed 's/.*/\"&\"/' > list", w.dir.path);
    ASSERT_EQ(f.exit_code, 0) << f.output;
    RunResult r = w.run("-p STORE @list");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("no file matches"), std::string::npos) << r.output;
    ZipArchive z = w.zip("STORE.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    // With -p a specification's own directory is not stored.
    EXPECT_EQ(entry_names(z), (std::vector<std::string>{"TOP LEVEL.TXT", "F F.TXT", "G.TXT"})) << r.output;
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"TOP LEVEL.TXT", "third file\n"}, {"F F.TXT", "first file\n"}, {"G.TXT", "second file\n"}};
    for (const auto& [name, text] : contents) {
        const ZipEntry* e = find_zip_entry(z, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->uncompressed_size, text.size()) << name;
        EXPECT_EQ(e->crc, reference_crc32(Bytes(text.begin(), text.end()))) << name;
    }
    EXPECT_ARCHIVE_SOUND(w.path("STORE.ZIP"));
}

TEST(AddFiles, NothingToAddEndsWith12AndLeavesNoArchive) {
    Workspace w;
    RunResult r = w.run("STORE *.TXT");
    EXPECT_EQ(r.exit_code, 12) << r.output;
    EXPECT_FALSE(file_exists(w.path("STORE.ZIP")));
    RunResult m = w.run("-m STORE *.TXT");  // under -m the same run ends with 0
    EXPECT_EQ(m.exit_code, 0) << m.output;
    EXPECT_FALSE(file_exists(w.path("STORE.ZIP")));
}

TEST(AddFiles, FilesOfFourGigabytesAreLeftOut) {
    Workspace w;
    w.put_text("small.txt", "small\n");
    RunResult t = run_command("truncate -s 4G " + shell_quote(w.path("huge.bin")));
    ASSERT_EQ(t.exit_code, 0);
    RunResult r = w.run("STORE *.*");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("4 GB"), std::string::npos) << r.output;
    EXPECT_EQ(entry_names(w.zip("STORE.ZIP")), (std::vector<std::string>{"SMALL.TXT"}));
}

}  // namespace

namespace {

// One line per file: lead-in, name padded to its column, the status words,
// the saving and the closing text.  On a terminal a later status word
// overwrites an earlier one through nine backspaces; into a pipe only the
// last word is written, with no backspaces.
TEST(ProgressLines, ShowTheMethodAsTheWorkProceeds) {
    Workspace w;
    w.put("a.txt", text_bytes(30000, 1));
    w.put("b.bin", random_bytes(3000, 2));
    w.put("e.txt", {});
    const std::string bs(9, '\b');
    struct Case {
        const char* what;
        bool terminal;
    };
    for (const Case& c : {Case{"pipe", false}, Case{"terminal", true}}) {
        SCOPED_TRACE(c.what);
        std::string archive = c.terminal ? "TERM" : "PIPE";
        RunResult r = c.terminal ? run_on_terminal(shell_quote(HOARDEX_BIN) + " -ex TERM A.TXT B.BIN E.TXT", w.dir.path)
                                 : w.run("-ex PIPE A.TXT B.BIN E.TXT");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ZipArchive z = w.zip(archive + ".ZIP");
        const ZipEntry* a = find_zip_entry(z, "A.TXT");
        ASSERT_NE(a, nullptr);
        std::string winner = a->method == 1 ? "Shrinking" : "Reducing ";
        std::string replace = c.terminal ? bs : "";
        std::string trying = c.terminal ? "Trying   " + bs : "";
        // A binary file under -ex is reduced only from 2,048 bytes on; random data ends up stored.
        std::string reducing = c.terminal ? "Reducing " + bs : "";
        std::string blank = c.terminal ? std::string(9, ' ') + bs : "";
        EXPECT_NE(r.output.find("Adding:   A.TXT         " + trying + winner + " ("), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Adding:   B.BIN         " + reducing + "Storing   ( 0%) done\n"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("Adding:   E.TXT" + std::string(9, ' ') + blank + "Storing   ( 0%) done\n"),
                  std::string::npos)
            << r.output;
        if (!c.terminal) {
            EXPECT_EQ(r.output.find('\b'), std::string::npos) << r.output;
        }
    }
    RunResult plain = w.run("PLAIN A.TXT");
    EXPECT_NE(plain.output.find("Adding:   A.TXT         Shrinking ("), std::string::npos) << plain.output;
    // With -r and -p the name column is 45 wide.
    RunResult wide = w.run("-rp WIDE A.TXT");
    EXPECT_NE(wide.output.find("Adding:   A.TXT" + std::string(40, ' ') + "  Shrinking ("), std::string::npos)
        << wide.output;
}

}  // namespace
