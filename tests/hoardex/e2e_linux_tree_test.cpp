// Linux trees: names of several dots, case twins of files and directories,
// UTF-8 and other non-ASCII names, named pipes, sockets, devices, dangling
// links, links to directories and a sparse file of 5 GB, in a tree shaped
// like /usr/share/doc.  Every file the shell's patterns find is in the
// archive or named in a warning; the outside readers list every stored
// ASCII name as the file's name, upper-cased; what is not a file gets one
// warning line saying what it is; the file named exactly wins over its case
// twins; a run whose files were all left out writes nothing.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/test_tier.h"

QUICK_TESTS();

namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return s;
}

bool is_ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A socket bound at `path` (the socket itself is closed; its name stays).
bool make_socket(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        close(s);
        return false;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return bound;
}

// A tree shaped like /usr/share/doc under `root`; every file holds bytes of
// its own, so that the entry that holds it can be told by its CRC.
void make_doc_tree(const std::string& root) {
    int seed = 1;
    auto put = [&](const std::string& rel) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        write_text(root + "/" + rel, "contents of " + rel + " " + std::to_string(seed++) + "\n");
    };
    for (const char* f : {"libfoo1/changelog.gz",
                          "libfoo1/changelog.Debian.gz",
                          "libfoo1/copyright",
                          "libfoo1/NEWS.Debian.gz",
                          "libfoo1/README.md.gz",
                          "libfoo1/README.Debian",
                          "libfoo1/examples/demo.c",
                          "libfoo1/examples/demo.tar.gz",
                          "python3.11/README.rst",
                          "python3.11/changelog.Debian.gz",
                          "python3.11/copyright",
                          "python3.11/api.v2.txt",
                          "x.y.z/a.b.c.d",
                          "x.y.z/notes.txt",
                          "x.y.z/.hidden.conf.gz",
                          "case/README.TXT",
                          "case/readme.txt",
                          "case/Readme.Txt",
                          "case/Sub/one.txt",
                          "case/sub/two.txt",
                          "case/SUB/three.txt",
                          "case/sub/deeper/four.gz",
                          "case/Makefile",
                          "case/makefile",
                          "names/with space.txt",
                          "names/na\xC3\xAFve caf\xC3\xA9.txt",
                          "names/\xC3\xBC\x62\x65r.tar.gz",
                          "names/\xE9t\xE9.txt",
                          "names/plain",
                          "names/a.txt.bak",
                          "names/UPPER.GZ"})
        put(f);
    fs::create_directories(root + "/odd");
    put("odd/real.txt");
    EXPECT_EQ(mkfifo((root + "/odd/pipe.txt").c_str(), 0644), 0);
    fs::create_symlink("nowhere.gz", root + "/odd/dangling.gz");
    fs::create_symlink("loop.txt", root + "/odd/loop.txt");
    fs::create_directory_symlink("../libfoo1", root + "/odd/libfoo-docs");
    fs::create_symlink("real.txt", root + "/odd/alias.txt");  // a link to a file is followed
    fs::create_symlink("/dev/null", root + "/odd/null.dev");
    EXPECT_TRUE(make_socket(root + "/odd/ctl.sock"));
    // 5 GB, all of it a hole.
    write_text(root + "/odd/huge.img", "");
    fs::resize_file(root + "/odd/huge.img", 5ull << 30);
}

// What the shell's `pattern` finds in each directory below `root` (links
// to directories and everything else that is not a directory), as paths
// relative to `root`, in byte order.
std::vector<std::string> shell_finds(const std::string& root, const std::string& pattern) {
    RunResult r = run_command(
        "find . -type d -exec sh -c 'for f in \"$1\"/" + pattern +
            "; do if [ -L \"$f\" ] || { [ -e \"$f\" ] && [ ! -d \"$f\" ]; }; then printf \"%s\\n\" \"$f\"; fi; done' "
            "_ {} \\;",
        root);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> out;
    for (const std::string& line : lines_of(r.output))
        if (line.rfind("./", 0) == 0) out.push_back(line.substr(2));
    std::sort(out.begin(), out.end());
    return out;
}

// The path a warning line names as left out (or not entered), as shown.
std::string warned_subject(const std::string& line) {
    size_t at = line.find("warning: ");
    if (at == std::string::npos) return "";
    std::string rest = line.substr(at + 9);
    for (const char* lead : {"file of 4 GB or more, left out: ", "cannot open ",
                             "cannot read, left out: ", "file changed while it was read, left out: "})
        if (rest.rfind(lead, 0) == 0) return rest.substr(std::string(lead).size());
    for (const char* tail : {" left out: ", " not entered: "}) {
        size_t end = rest.find(tail);
        if (end != std::string::npos) return rest.substr(0, end);
    }
    return "";
}

// The outcome of one run over a tree: which of the paths the shell found
// are in the archive (by name and by their own bytes), which are named in a
// warning, and which are neither.
struct Coverage {
    size_t stored = 0, warned = 0, by_count = 0;
    std::vector<std::string> missing;
};

// `found`: paths relative to the workspace; `strip`: the part of them the
// stored names leave out (the specification's directory part).
Coverage check_coverage(const Workspace& w, const std::vector<std::string>& found, const std::string& strip,
                        const ZipArchive& z, const std::string& output) {
    std::map<std::string, const ZipEntry*> entries;
    for (const ZipEntry& e : z.entries) entries[e.name] = &e;
    // Paths whose upper-cased forms meet: named in a warning byte for byte.
    std::map<std::string, int> folded;
    for (const std::string& f : found) ++folded[upper(f)];
    std::vector<std::string> subjects;
    for (const std::string& line : lines_of(output))
        if (line.find("warning: ") != std::string::npos) subjects.push_back(warned_subject(line));
    std::set<std::string> used_subjects;
    std::set<std::string> used_entries;
    auto named = [&](const std::string& path, bool twin) {
        for (const std::string& s : subjects) {
            if (upper(s) != upper(path)) continue;
            if (twin && base_of(s) != base_of(path)) continue;
            used_subjects.insert(s);
            return true;
        }
        return false;
    };
    Coverage c;
    size_t non_ascii_left = 0;
    for (const std::string& f : found) {
        std::string disk = w.path(f);
        auto e = entries.find(upper(f.substr(strip.size())));
        struct stat st;
        bool regular = stat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1ll << 32);
        if (e != entries.end() && regular && e->second->crc == reference_crc32(read_file(disk))) {
            used_entries.insert(e->first);
            ++c.stored;
            continue;
        }
        bool warned = named(f, folded[upper(f)] > 1);
        // Or one of its directories is named: a directory twin.
        for (size_t slash = f.find('/'); !warned && slash != std::string::npos; slash = f.find('/', slash + 1)) {
            std::string dir = f.substr(0, slash + 1);
            int twins = 0;
            for (const std::string& g : found)
                if (upper(g).rfind(upper(dir), 0) == 0 && g.rfind(dir, 0) != 0) ++twins;
            std::string shown = dir;
            warned = named(shown, twins > 0);
        }
        if (warned) {
            ++c.warned;
        } else if (!is_ascii(f)) {
            ++non_ascii_left;
        } else {
            c.missing.push_back(f);
        }
    }
    // Non-ASCII names may be stored or shown in another form: they count
    // against the entries and warnings not yet matched to a file.
    size_t spare = 0;
    for (const ZipEntry& e : z.entries)
        if (!used_entries.count(e.name) && !is_ascii(e.name)) ++spare;
    for (const std::string& s : subjects)
        if (!s.empty() && !used_subjects.count(s) && !is_ascii(s)) ++spare;
    c.by_count = non_ascii_left;
    if (non_ascii_left > spare)
        c.missing.push_back(std::to_string(non_ascii_left - spare) + " non-ASCII names neither stored nor named");
    return c;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += "  " + s + "\n";
    return out;
}

struct ShellCase {
    const char* shell;    // what the shell is given
    const char* hoardex;  // what hoardex is given
    bool dotless_only;    // only the shell's names without a dot count
};

// For each pattern, everything the shell finds below each directory is in
// the archive (under its upper-cased path, with its own bytes) or named in
// a warning.  The shell's * is hoardex's *.* (DOS's * takes only names
// without an extension, and so does hoardex's, names of several dots
// included).
TEST(LinuxTree, EveryFileTheShellsPatternsFindIsStoredOrNamed) {
    const ShellCase cases[] = {
        {"*.gz", "*.gz", false}, {"*.txt", "*.txt", false}, {"*.*", "*.*", false},
        {"*", "*.*", false},     {"*", "*", true},          {"*.tar.gz", "*.tar.gz", false},
    };
    Workspace w;
    make_doc_tree(w.path("tree"));
    for (const ShellCase& c : cases) {
        SCOPED_TRACE(std::string("shell ") + c.shell + ", hoardex " + c.hoardex);
        fs::remove(w.path("ARC.ZIP"));
        RunResult r = w.run("-r -p ARC 'tree/" + std::string(c.hoardex) + "'");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        std::vector<std::string> found;
        for (const std::string& f : shell_finds(w.path("tree"), c.shell))
            if (!c.dotless_only || base_of(f).find('.') == std::string::npos) found.push_back("tree/" + f);
        ASSERT_FALSE(found.empty());
        ZipArchive z = w.zip("ARC.ZIP");
        ASSERT_TRUE(z.ok) << z.error;
        Coverage cov = check_coverage(w, found, "tree/", z, r.output);
        EXPECT_TRUE(cov.missing.empty()) << "neither stored nor named:\n" << join(cov.missing) << r.output;
        std::cout << "[ figures  ] shell " << c.shell << " / hoardex " << c.hoardex << ": " << found.size()
                  << " found, " << cov.stored << " stored, " << cov.warned << " named in warnings, " << cov.by_count
                  << " non-ASCII counted\n";
    }
}

// The names of the entries as a reader lists them, one per line.
std::set<std::string> ascii_names(const std::vector<std::string>& names) {
    std::set<std::string> out;
    for (const std::string& n : names)
        if (is_ascii(n)) out.insert(n);
    return out;
}

std::vector<std::string> unhoard_names(const std::string& listing) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(listing)) {
        // ... CRC-32 (8 hex digits), two spaces, the name.
        std::istringstream in(line);
        std::string length, method, size, saved, date, time, crc;
        if (!(in >> length >> method >> size >> saved >> date >> time >> crc)) continue;
        if (crc.size() != 8 || length.find_first_not_of("0123456789") != std::string::npos) continue;
        size_t at = line.find(crc + "  ");
        if (at != std::string::npos) out.push_back(line.substr(at + 10));
    }
    return out;
}

// The whole tree (the default specification): every file is stored or
// named, and unzip, 7zz and unhoard list every stored ASCII name as the
// upper-cased path of the file whose bytes it holds.
TEST(LinuxTree, EveryFileIsStoredOrNamedAndReadersListTheNames) {
    REQUIRE_TOOL("unzip");
    REQUIRE_TOOL("7zz");
    Workspace w;
    make_doc_tree(w.path("tree"));
    RunResult r = w.run("-r -p ARC 'tree/*.*'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    RunResult all = run_command("find . ! -type d | sort", w.path("tree"));
    std::vector<std::string> found;
    for (const std::string& line : lines_of(all.output))
        if (line.rfind("./", 0) == 0) found.push_back("tree/" + line.substr(2));
    ZipArchive z = w.zip("ARC.ZIP");
    ASSERT_TRUE(z.ok) << z.error;
    Coverage cov = check_coverage(w, found, "tree/", z, r.output);
    EXPECT_TRUE(cov.missing.empty()) << "neither stored nor named:\n" << join(cov.missing) << r.output;
    // One warning line each for what is not a file, saying what it is.
    const std::pair<const char*, const char*> odd[] = {
        {"pipe.txt", " left out: a named pipe (FIFO), not a file"},
        {"dangling.gz", " left out: a symbolic link that leads to no file"},
        {"loop.txt", " left out: a symbolic link that leads to no file"},
        {"libfoo-docs", " not entered: a symbolic link to a directory"},
        {"null.dev", " left out: a device, not a file"},
        {"ctl.sock", " left out: a socket, not a file"},
    };
    for (const auto& [name, text] : odd) {
        size_t lines = 0;
        for (const std::string& line : lines_of(r.output))
            if (line.find(std::string("/") + name + text) != std::string::npos) ++lines;
        EXPECT_EQ(lines, 1u) << name << "\n" << r.output;
    }
    EXPECT_NE(upper(r.output).find("WARNING: FILE OF 4 GB OR MORE, LEFT OUT: TREE/ODD/HUGE.IMG\n"), std::string::npos)
        << r.output;

    std::vector<std::string> zip_names = entry_names(z);
    std::set<std::string> expected = ascii_names(zip_names);
    for (const std::string& n : expected) {
        bool is_a_file = false;
        for (const std::string& f : found) is_a_file = is_a_file || upper(f.substr(5)) == n;
        EXPECT_TRUE(is_a_file) << n << " is the name of no file";
    }
    // Each reader lists one name per entry, the ASCII ones as stored (how
    // it shows the others is its own affair).
    auto lists_alike = [&](const char* reader, const std::vector<std::string>& names) {
        EXPECT_EQ(names.size(), z.entries.size()) << reader;
        std::set<std::string> listed(names.begin(), names.end());
        for (const std::string& n : expected) EXPECT_TRUE(listed.count(n)) << reader << " does not list " << n;
    };
    RunResult unzip = run_command("unzip -Z1 ARC.ZIP", w.dir.path);
    EXPECT_EQ(unzip.exit_code, 0) << unzip.output;
    lists_alike("unzip", lines_of(unzip.output));
    RunResult seven = run_command("7zz l -slt ARC.ZIP", w.dir.path);
    EXPECT_EQ(seven.exit_code, 0) << seven.output;
    std::vector<std::string> seven_names;
    for (const std::string& line : lines_of(seven.output))
        if (line.rfind("Path = ", 0) == 0 && line != "Path = ARC.ZIP") seven_names.push_back(line.substr(7));
    lists_alike("7zz", seven_names);
    RunResult unhoard = run_command(shell_quote(UNHOARD_BIN) + " -l ARC.ZIP", w.dir.path);
    EXPECT_EQ(unhoard.exit_code, 0) << unhoard.output;
    lists_alike("unhoard", unhoard_names(unhoard.output));
    std::cout << "[ figures  ] doc tree: " << found.size() << " paths that are not directories, " << z.entries.size()
              << " entries, " << cov.stored << " stored, " << cov.warned << " named in warnings, " << cov.by_count
              << " non-ASCII counted, " << expected.size() << " ASCII names listed alike by unzip, 7zz, unhoard\n";
}

// -d and -v take what the scan takes: the entries whose last extension
// matches, names of several dots included.
TEST(LinuxTree, DeleteAndListingMatchNamesOfSeveralDots) {
    Workspace w;
    make_doc_tree(w.path("tree"));
    ASSERT_EQ(w.run("-r -p ARC 'tree/*.*'").exit_code, 0);
    ZipArchive before = w.zip("ARC.ZIP");
    std::set<std::string> gz, rest;
    for (const ZipEntry& e : before.entries) {
        std::string b = base_of(e.name);
        bool ends_gz = b.size() > 3 && b.compare(b.size() - 3, 3, ".GZ") == 0;
        (ends_gz ? gz : rest).insert(e.name);
    }
    ASSERT_GE(gz.size(), 8u);
    RunResult listed = w.run("-v ARC '*.gz'");
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    // Names beyond ASCII are listed in their UTF-8 form, not as stored:
    // those are counted, the others found by name.
    auto ascii = [](const std::string& n) {
        return std::all_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    size_t gz_lines = 0;
    for (const std::string& line : lines_of(listed.output))
        if (line.size() > 3 && line.compare(line.size() - 3, 3, ".GZ") == 0) ++gz_lines;
    EXPECT_EQ(gz_lines, gz.size()) << listed.output;
    for (const std::string& n : gz) {
        if (!ascii(n)) continue;
        EXPECT_NE(listed.output.find(n), std::string::npos) << n;
    }
    for (const std::string& n : rest) EXPECT_EQ(listed.output.find(" " + n + "\n"), std::string::npos) << n;
    // -f and -u replace the entries of names of several dots that changed.
    for (const char* f : {"tree/libfoo1/NEWS.Debian.gz", "tree/x.y.z/a.b.c.d"}) {
        w.put_text(f, std::string("changed ") + f + "\n");
        set_mtime(w.path(f), 1900000000);
    }
    for (const char* args : {"-f -r -p ARC 'tree/*.gz' 'tree/*.d'", "-u -r -p ARC 'tree/*.gz' 'tree/*.d'"}) {
        SCOPED_TRACE(args);
        RunResult fresh = w.run(args);
        ASSERT_EQ(fresh.exit_code, 0) << fresh.output;
        EXPECT_NE(fresh.output.find("Updating: LIBFOO1/NEWS.DEBIAN.GZ"), std::string::npos) << fresh.output;
        EXPECT_NE(fresh.output.find("Updating: X.Y.Z/A.B.C.D"), std::string::npos) << fresh.output;
        ZipArchive z = w.zip("ARC.ZIP");
        const ZipEntry* e = find_zip_entry(z, "LIBFOO1/NEWS.DEBIAN.GZ");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->crc, reference_crc32(read_file(w.path("tree/libfoo1/NEWS.Debian.gz"))));
        set_mtime(w.path("tree/libfoo1/NEWS.Debian.gz"), 1900000100);
        set_mtime(w.path("tree/x.y.z/a.b.c.d"), 1900000100);
    }
    RunResult deleted = w.run("-d ARC '*.gz'");
    ASSERT_EQ(deleted.exit_code, 0) << deleted.output;
    std::vector<std::string> left = entry_names(w.zip("ARC.ZIP"));
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), rest);
}

struct OddCase {
    const char* name;
    const char* make;  // shell command that makes it in the workspace
    const char* args;
    int exit_code;
    const char* line;  // the one warning line
};

// What is not a regular file gets one warning line saying what it is,
// named exactly or met under -r, and the exit code is as before (12 when
// nothing else was found, 0 when the other file went in).  A named pipe is
// never opened: a run that opened one would wait for ever.
TEST(OddEntries, EachGetsOneWarningLineSayingWhatItIs) {
    const OddCase cases[] = {
        {"pipe named", "mkfifo pipe.txt", "ARC pipe.txt", 12,
         "warning: pipe.txt left out: a named pipe (FIFO), not a file"},
        {"pipe under -r", "mkdir d && mkfifo d/pipe.txt", "-r ARC", 0,
         "warning: D/pipe.txt left out: a named pipe (FIFO), not a file"},
        {"dangling named", "ln -s gone.txt dl.txt", "ARC dl.txt", 12,
         "warning: dl.txt left out: a symbolic link that leads to no file"},
        {"dangling by pattern", "ln -s gone.txt dl.txt", "ARC '*.txt'", 12,
         "warning: dl.txt left out: a symbolic link that leads to no file"},
        {"device", "ln -s /dev/null nul", "-r ARC", 0, "warning: nul left out: a device, not a file"},
        {"link to a directory under -r", "mkdir real && echo x > real/in.txt && ln -s real tolink", "-r ARC", 0,
         "warning: tolink not entered: a symbolic link to a directory (links to directories are not followed)"},
        {"link to a directory named", "mkdir real && ln -s real tolink", "ARC tolink", 12,
         "warning: tolink not entered: a symbolic link to a directory (links to directories are not followed)"},
    };
    for (const OddCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.put_text("other.dat", "other\n");
        ASSERT_EQ(run_command(c.make, w.dir.path).exit_code, 0);
        RunResult r = w.run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        size_t count = 0;
        for (const std::string& line : lines_of(r.output)) {
            if (line.find("warning: ") != std::string::npos) {
                ++count;
                EXPECT_NE(line.find(c.line), std::string::npos) << line;
            }
        }
        EXPECT_EQ(count, 1u) << r.output;
        if (c.exit_code == 0) {
            std::vector<std::string> names = entry_names(w.zip("ARC.ZIP"));
            EXPECT_TRUE(std::find(names.begin(), names.end(), "OTHER.DAT") != names.end()) << r.output;
        } else {
            EXPECT_FALSE(file_exists(w.path("ARC.ZIP")));
        }
    }
}

// Directories whose names differ only in letter case: the one a path of
// that name opens is stored, each other is named (today its files were
// left out without a word).
TEST(CaseTwins, DirectoriesOfOneNameAreNamed) {
    Workspace w;
    fs::create_directories(w.path("Sub"));
    fs::create_directories(w.path("sub/deep"));
    w.put_text("Sub/a.txt", "a\n");
    w.put_text("sub/b.txt", "b\n");
    w.put_text("sub/deep/c.txt", "c\n");
    RunResult r = w.run("-r -p ARC");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("warning: sub/ left out: a directory whose name differs only in letter case from Sub/\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(entry_names(w.zip("ARC.ZIP")), std::vector<std::string>{"SUB/A.TXT"});
}

struct ExactCase {
    const char* typed;
    const char* stored_bytes;
    const char* warning;
};

// Of case twins, the file named exactly, byte for byte, is stored and the
// others are named; a name that is none of them exactly takes the first in
// byte order, as before.
TEST(CaseTwins, TheFileNamedExactlyWins) {
    const ExactCase cases[] = {
        {"readme.txt", "lower\n", "warning: README.TXT left out: its name in the archive is taken by readme.txt"},
        {"README.TXT", "upper\n", "warning: readme.txt left out: its name in the archive is taken by README.TXT"},
        {"Readme.txt", "upper\n", "warning: readme.txt left out: its name in the archive is taken by README.TXT"},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.typed);
        Workspace w;
        w.put_text("README.TXT", "upper\n");
        w.put_text("readme.txt", "lower\n");
        RunResult r = w.run(std::string("ARC ") + c.typed);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        ASSERT_EQ(z.entries.size(), 1u);
        EXPECT_EQ(z.entries[0].name, "README.TXT");
        EXPECT_EQ(z.entries[0].crc, reference_crc32(Bytes(c.stored_bytes, c.stored_bytes + 6)));
        // -m deletes the file that was stored and keeps its twin.
        RunResult moved = w.run(std::string("-m ARC2 ") + c.typed);
        ASSERT_EQ(moved.exit_code, 0) << moved.output;
        std::string gone = std::string(c.stored_bytes) == "lower\n" ? "readme.txt" : "README.TXT";
        std::string kept = gone == "readme.txt" ? "README.TXT" : "readme.txt";
        EXPECT_FALSE(file_exists(w.path(gone)));
        EXPECT_TRUE(file_exists(w.path(kept)));
    }
}

struct NothingCase {
    const char* name;
    bool existing;
    const char* args;
    int exit_code;
    bool archive_changes;
};

// A run whose every file is left out (here one of 5 GB) writes no archive:
// exit code 12 as when nothing is found, the old archive untouched; under
// -m the files already stored unchanged are deleted and the run ends with
// exit code 0, as when nothing new is found; -z still sets the comment.
TEST(NothingStored, WritesNoArchive) {
    const NothingCase cases[] = {
        {"new archive", false, "ARC BIG.IMG", 12, false},
        {"existing archive", true, "ARC BIG.IMG", 12, false},
        {"existing, -u", true, "-u ARC BIG.IMG OLD.TXT", 12, false},
        {"existing, -mu", true, "-mu ARC BIG.IMG OLD.TXT", 0, false},
        {"existing, -z", true, "-z ARC BIG.IMG", 0, true},
    };
    for (const NothingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        w.put_text("OLD.TXT", "old\n");
        set_mtime(w.path("OLD.TXT"), 1700000000);
        if (c.existing) {
            ASSERT_EQ(w.run("ARC OLD.TXT").exit_code, 0);
        }
        Bytes before = c.existing ? read_file(w.path("ARC.ZIP")) : Bytes();
        w.put_text("BIG.IMG", "");
        fs::resize_file(w.path("BIG.IMG"), 5ull << 30);
        RunResult r = w.run(c.args, "a comment\r\n");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_NE(r.output.find("warning: file of 4 GB or more, left out: "), std::string::npos) << r.output;
        EXPECT_TRUE(file_exists(w.path("BIG.IMG")));
        if (!c.existing) {
            EXPECT_EQ(w.files(), (std::vector<std::string>{"BIG.IMG", "OLD.TXT"})) << r.output;
            continue;
        }
        if (c.archive_changes) {
            EXPECT_NE(read_file(w.path("ARC.ZIP")), before);
        } else {
            EXPECT_EQ(read_file(w.path("ARC.ZIP")), before);
        }
        if (c.exit_code == 12) {
            EXPECT_NE(r.output.find("hoardex: nothing to do: "), std::string::npos) << r.output;
        }
        bool moved = std::string(c.args).find("-m") != std::string::npos;
        EXPECT_EQ(file_exists(w.path("OLD.TXT")), !moved);
        for (const std::string& f : w.files()) EXPECT_EQ(f.find('$'), std::string::npos) << f;
    }
}

}  // namespace
