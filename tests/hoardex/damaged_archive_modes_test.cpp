// Every run that changes an archive checks it the same way before it writes
// anything: a table of damaged shapes, each through -a, -u, -f, -d (of a
// name that matches nothing and of one that matches), -z, -o, -m and -i,
// must be refused with exit code 51, the archive byte for byte as it was, no
// file made or deleted and nothing left in TMPDIR.  And no sound archive is
// refused: archives of each shape hoardex writes (a comment, an executable
// prefix, bytes in front that the offsets leave out, bytes before the first
// central header, the empty archive) and archives of other writers (Info-ZIP
// zip plain and streamed with data descriptors, Python's zipfile plain,
// streamed and with a comment) go through the same runs.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/hostile_fixtures.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"

QUICK_TESTS();

namespace {

constexpr long kOldTime = 1500000000;
constexpr long kNewTime = 1700000000;

struct Mode {
    const char* args;
    const char* input;  // standard input (-z)
};
const Mode kModes[] = {
    {"-a ARC NEW.TXT", ""}, {"-u ARC NEW.TXT", ""}, {"-f ARC A.TXT", ""},   {"-d ARC NOSUCH.TXT", ""},
    {"-d ARC B.TXT", ""},   {"-z ARC", "note\r\n"}, {"-o ARC NEW.TXT", ""}, {"-m ARC NEW.TXT", ""},
    {"-mu ARC A.TXT", ""},  {"-i ARC NEW.TXT", ""},
};

// The workspace of one run: the archive, A.TXT newer than its entry, and a
// new file; TMPDIR of its own.
struct Bench {
    Workspace w;
    ScratchDir temp;
    explicit Bench(const Bytes& archive) {
        w.put("ARC.ZIP", archive);
        w.put_text("A.TXT", "the disk's A.TXT, newer than its entry\r\n");
        set_mtime(w.path("A.TXT"), kNewTime);
        w.put_text("NEW.TXT", "a new file\r\n");
    }
    RunResult run(const Mode& m) const {
        return run_command("TMPDIR=" + shell_quote(temp.path + "/") + " " + shell_quote(HOARDEX_BIN) + " " + m.args,
                           w.dir.path, m.input);
    }
};

struct Damage {
    const char* name;
    void (*apply)(Bytes& z, const HostileLayout& l);
};

uint32_t directory_size(const Bytes& z, const HostileLayout& l) { return le32(z, l.end + 12); }

const Damage kDamages[] = {
    {"the last central header's extra field runs into the end record",
     [](Bytes& z, const HostileLayout& l) { set16(z, l.central_b + 30, 10); }},
    {"the end record's disk number is 1", [](Bytes& z, const HostileLayout& l) { set16(z, l.end + 4, 1); }},
    {"the directory's disk is 1", [](Bytes& z, const HostileLayout& l) { set16(z, l.end + 6, 1); }},
    {"entries on this disk differ from the total", [](Bytes& z, const HostileLayout& l) { set16(z, l.end + 8, 1); }},
    {"a directory larger than the file",
     [](Bytes& z, const HostileLayout& l) { set32(z, l.end + 12, static_cast<uint32_t>(z.size() + 1000)); }},
    {"a directory size that puts its offset past its start",
     [](Bytes& z, const HostileLayout& l) { set32(z, l.end + 12, directory_size(z, l) + 8); }},
    {"a directory size smaller than its headers",
     [](Bytes& z, const HostileLayout& l) { set32(z, l.end + 12, directory_size(z, l) - 8); }},
    {"B's local header offset leads to A's header",
     [](Bytes& z, const HostileLayout& l) { set32(z, l.central_b + 42, static_cast<uint32_t>(l.local_a)); }},
    {"B's local header offset leads into A's data",
     [](Bytes& z, const HostileLayout& l) { set32(z, l.central_b + 42, static_cast<uint32_t>(l.local_a + 33)); }},
    {"B's local header names another file", [](Bytes& z, const HostileLayout& l) { z[l.local_b + 30] = 'C'; }},
    {"A's local header signature damaged", [](Bytes& z, const HostileLayout& l) { z[l.local_a + 2] = 'X'; }},
    {"B's local header offset past the end",
     [](Bytes& z, const HostileLayout& l) { set32(z, l.central_b + 42, 0xFFFFFF00u); }},
    {"B's data runs into the central directory",
     [](Bytes& z, const HostileLayout& l) {
         set32(z, l.central_b + 20, le32(z, l.central_b + 20) + 12);
         set32(z, l.local_b + 18, le32(z, l.local_b + 18) + 12);
     }},
};

TEST(DamagedArchiveModes, EveryModeRefusesEveryDamagedShapeBeforeWriting) {
    Bytes base = craft_zip(hostile_two_entries());
    HostileLayout layout = hostile_layout_of(base);
    ASSERT_TRUE(read_zip(base).ok);
    int runs = 0, refused = 0;
    for (const Damage& d : kDamages) {
        Bytes damaged = base;
        d.apply(damaged, layout);
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(d.name) + ", " + m.args);
            Bench b(damaged);
            std::vector<std::string> start = b.w.files();
            RunResult r = b.run(m);
            ++runs;
            if (r.exit_code == 51) ++refused;
            EXPECT_EQ(r.exit_code, 51) << r.output;
            EXPECT_NE(r.output.find("ARC.ZIP is damaged: "), std::string::npos) << r.output;
            EXPECT_EQ(read_file(b.w.path("ARC.ZIP")), damaged);
            EXPECT_EQ(b.w.files(), start) << "a file was made or deleted";
            EXPECT_EQ(names_in(b.temp.path), std::vector<std::string>{});
        }
    }
    std::cout << "[ figures  ] damaged archives: " << runs << " runs (" << std::size(kDamages) << " shapes x "
              << std::size(kModes) << " modes), " << refused << " refused with 51\n";
}

// -v lists what it can of a damaged archive: the checks are for the runs
// that would write.
TEST(DamagedArchiveModes, ListingStillShowsWhatItCan) {
    Bytes z = craft_zip(hostile_two_entries());
    set16(z, hostile_layout_of(z).end + 4, 1);
    Bench b(z);
    RunResult r = b.run({"-v ARC", ""});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("B.TXT"), std::string::npos) << r.output;
}

// Sound archives and how each is made.  A.TXT and B.TXT are on the disk,
// older than the newer A.TXT of the runs.
struct Sound {
    const char* name;
    Bytes (*make)(const Workspace& w);
};

Bytes hoardex_made(const Workspace& w, const std::string& extra_args, const std::string& input = "") {
    RunResult r = w.run(extra_args + " MADE A.TXT B.TXT", input);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return read_file(w.path("MADE.ZIP"));
}

Bytes made_by(const Workspace& w, const std::string& command) {
    RunResult r = run_command(command, w.dir.path);
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
    return read_file(w.path("MADE.ZIP"));
}

// `stub` in front of `z`, every offset moved by its length when `adjust`.
Bytes behind(const Bytes& stub, const Bytes& z, bool adjust) {
    Bytes out = stub;
    out.insert(out.end(), z.begin(), z.end());
    if (!adjust) return out;
    ZipArchive a = read_zip(z);
    uint32_t shift = static_cast<uint32_t>(stub.size());
    size_t at = shift + a.central_offset;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        set32(out, at + 42, le32(out, at + 42) + shift);
        at += 46 + le16(out, at + 28) + le16(out, at + 30) + le16(out, at + 32);
    }
    set32(out, shift + a.end_offset + 16, le32(out, shift + a.end_offset + 16) + shift);
    return out;
}

Bytes exe_stub() {
    Bytes stub = {'M', 'Z', 0x90, 0x00, 0x03, 0x00, 0x00, 0x00};
    stub.resize(600, 0);
    return stub;
}

const char kPython[] = "python3 -c \"import zipfile,sys\n";

const Sound kSound[] = {
    {"hoardex, shrunk and stored", [](const Workspace& w) { return hoardex_made(w, ""); }},
    {"hoardex, reduced", [](const Workspace& w) { return hoardex_made(w, "-ex"); }},
    {"hoardex, with a comment", [](const Workspace& w) { return hoardex_made(w, "-z", "a comment\r\n"); }},
    {"an executable prefix, offsets moved",
     [](const Workspace& w) { return behind(exe_stub(), hoardex_made(w, ""), true); }},
    {"a prefix the offsets leave out",
     [](const Workspace& w) {
         const Bytes stub = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
         return behind(stub, hoardex_made(w, ""), false);
     }},
    {"bytes between the directory offset and its first header",
     [](const Workspace&) {
         return craft_zip(hostile_two_entries(), {}, Bytes{'j', 'u', 'n', 'k', 0x50, 'P', 'K'});
     }},
    {"crafted, two stored entries", [](const Workspace&) { return craft_zip(hostile_two_entries()); }},
    {"the empty archive", [](const Workspace&) { return end_record_bytes(0, 0, 0, {}); }},
    {"Info-ZIP zip", [](const Workspace& w) { return made_by(w, "zip -q MADE.ZIP A.TXT B.TXT"); }},
    {"Info-ZIP zip, stored, with a comment",
     [](const Workspace& w) {
         return made_by(w, "zip -q -0 MADE.ZIP A.TXT B.TXT && printf 'zip comment\\n' | zip -q -z MADE.ZIP");
     }},
    {"Info-ZIP zip streamed to a pipe (data descriptors)",
     [](const Workspace& w) { return made_by(w, "zip -q - A.TXT B.TXT | cat > MADE.ZIP"); }},
    {"Python's zipfile, with a comment",
     [](const Workspace& w) {
         return made_by(w, std::string(kPython) +
                               "z = zipfile.ZipFile('MADE.ZIP', 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.write('A.TXT'); z.write('B.TXT'); z.comment = b'made by zipfile'; z.close()\"");
     }},
    {"Python's zipfile streamed to a pipe (data descriptors)",
     [](const Workspace& w) {
         return made_by(w, std::string(kPython) +
                               "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_STORED)\n"
                               "z.write('A.TXT'); z.write('B.TXT'); z.close()\" | cat > MADE.ZIP");
     }},
};

TEST(DamagedArchiveModes, NoSoundArchiveIsRefused) {
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    int runs = 0;
    for (const Sound& s : kSound) {
        Workspace maker;
        maker.put_text("A.TXT", "first entry first entry first entry first entry\r\n");
        maker.put("B.TXT", random_bytes(300, 5));
        set_mtime(maker.path("A.TXT"), kOldTime);
        set_mtime(maker.path("B.TXT"), kOldTime);
        Bytes archive = s.make(maker);
        ASSERT_FALSE(archive.empty()) << s.name;
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(s.name) + ", " + m.args);
            Bench b(archive);
            RunResult r = b.run(m);
            ++runs;
            // The empty archive has no A.TXT to freshen: nothing to do.
            bool nothing = r.exit_code == 12 && std::string(s.name) == "the empty archive";
            EXPECT_TRUE(r.exit_code == 0 || nothing) << r.output;
            EXPECT_EQ(r.output.find(" is damaged: "), std::string::npos) << r.output;
            if (r.exit_code == 0 && read_file(b.w.path("ARC.ZIP")) != archive) {
                RunResult t = run_command(shell_quote(UNHOARD_BIN) + " -t ARC.ZIP", b.w.dir.path);
                EXPECT_EQ(t.exit_code, 0) << t.output;
            }
            EXPECT_EQ(names_in(b.temp.path), std::vector<std::string>{});
        }
    }
    std::cout << "[ figures  ] sound archives: " << runs << " runs (" << std::size(kSound) << " shapes x "
              << std::size(kModes) << " modes), none refused\n";
}

}  // namespace
