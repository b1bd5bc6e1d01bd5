// unhoard on encrypted entries: every method it reads, encrypted by the
// tests' own cipher with and without a data descriptor; what Info-ZIP zip
// and 7zz write; a wrong password told apart from damaged data, with
// nothing written for an entry that fails; the password asked on a
// terminal once per run.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/support/bytes_le.h"
#include "tests/support/harness.h"
#include "tests/support/implode_cases.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_build.h"
#include "tests/support/zip_check.h"
#include "tests/support/zip_crypto_reference.h"

QUICK_TESTS();

namespace {

const std::string kPassword = "open sesame";

RunResult unhoard(const std::string& args, const std::string& dir) {
    return run_command(shell_quote(UNHOARD_BIN) + " " + args, dir);
}
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The entry encrypted: 12 header bytes (filler from `seed`, the check
// byte as the entry's form wants it) before its data, and with a data
// descriptor (flag bit 3) the descriptor after it.
CraftEntry encrypted(CraftEntry e, bool descriptor, uint32_t seed, const std::string& password = kPassword) {
    Bytes header = random_bytes(12, seed);
    if (descriptor) e.flags |= 8;
    header[11] = static_cast<uint8_t>(descriptor ? e.time >> 8 : e.crc >> 24);
    e.flags |= 1;
    e.needed = 20;
    e.data = reference_encrypt(password, header, e.data);
    e.compressed_size = static_cast<uint32_t>(e.data.size());
    if (descriptor) {
        for (uint32_t v : {0x08074B50u, e.crc, e.compressed_size, e.uncompressed_size})
            for (int k = 0; k < 4; ++k) e.data.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    return e;
}

CraftEntry craft_of(const ZipEntry& z, const std::string& name) {
    CraftEntry e = entry_of(name, z.method, z.data, {});
    e.crc = z.crc;
    e.uncompressed_size = z.uncompressed_size;
    e.flags = z.flags;
    e.time = 0x7A3C;  // a time whose high byte differs from the CRC-32's
    return e;
}

// One plain entry of every method unhoard reads, with its content: 0 to 5
// from hoardex, 6 from the tests' implode encoder, 8 from zip.
struct Source {
    CraftEntry entry;
    Bytes content;
};
std::vector<Source> plain_sources(const ScratchDir& dir) {
    std::vector<Source> out;
    const Bytes text = text_bytes(12000, 21), noise = random_bytes(2500, 22);
    write_file(dir.file("T.TXT"), text);
    write_file(dir.file("R.BIN"), noise);
    const char* options[] = {"", "-ea1", "-ea2", "-ea3", "-ea4"};
    for (int i = 0; i < 5; ++i) {
        std::string archive = "P" + std::to_string(i);
        RunResult r =
            run_command(shell_quote(HOARDEX_BIN) + " " + options[i] + " " + archive + " T.TXT R.BIN", dir.path);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        ZipArchive z = read_zip_file(dir.file(archive + ".ZIP"));
        for (const ZipEntry& e : z.entries) {
            if (e.method == 0 && i > 0) continue;
            out.push_back({craft_of(e, "M" + std::to_string(e.method) + ".DAT"), e.name == "T.TXT" ? text : noise});
        }
    }
    const ImplodeCase c = implode_cases().front();
    CraftEntry imploded = entry_of("M6.DAT", 6, c.stream.data, c.stream.content);
    imploded.flags = c.form.flags();
    imploded.time = 0x7A3C;
    out.push_back({imploded, c.stream.content});
    EXPECT_EQ(run_command("zip -q -9 D.ZIP T.TXT", dir.path).exit_code, 0);
    ZipArchive z = read_zip_file(dir.file("D.ZIP"));
    if (z.ok && !z.entries.empty()) out.push_back({craft_of(z.entries[0], "M8.DAT"), text});
    return out;
}

TEST(UnhoardEncrypted, DecryptsEveryMethodWithAndWithoutADataDescriptor) {
    REQUIRE_TOOL("zip");
    ScratchDir dir;
    std::vector<Source> sources = plain_sources(dir);
    std::map<uint16_t, int> methods;
    std::vector<CraftEntry> entries;
    std::map<std::string, Bytes> expected;
    uint32_t seed = 100;
    for (const Source& s : sources) {
        methods[s.entry.method] += 1;
        for (bool descriptor : {false, true}) {
            CraftEntry e = encrypted(s.entry, descriptor, ++seed);
            e.name = (descriptor ? "D" : "N") + s.entry.name;
            expected[e.name] = s.content;
            entries.push_back(e);
        }
    }
    for (uint16_t m : {0, 1, 2, 3, 4, 5, 6, 8}) EXPECT_EQ(methods.count(m), 1u) << "no entry of method " << m;
    write_file(dir.file("ENC.ZIP"), craft_zip(entries));
    write_text(dir.file("PW"), kPassword + "\n");
    RunResult t = unhoard("--password-file PW -t ENC.ZIP", dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;
    RunResult x = unhoard("--password-file PW -d OUT ENC.ZIP", dir.path);
    EXPECT_EQ(x.exit_code, 0) << x.output;
    for (const auto& [name, content] : expected) EXPECT_TRUE(read_file(dir.file("OUT/" + name)) == content) << name;
}

// What the outside writers make, stored and deflated, with a data
// descriptor (zip -fd, zip from a pipe) and without (7zz).
TEST(UnhoardEncrypted, ReadsWhatZipAndSevenZipWrite) {
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("7zz");
    ScratchDir dir;
    const Bytes text = text_bytes(30000, 31), noise = random_bytes(4000, 32);
    write_file(dir.file("a.txt"), text);
    write_file(dir.file("b.bin"), noise);
    const std::string pw = shell_quote(kPassword);
    struct Case {
        const char* archive;
        std::string command;
    } cases[] = {
        {"zip-deflated.zip", "zip -q -P " + pw + " zip-deflated.zip a.txt b.bin"},
        {"zip-stored.zip", "zip -q -0 -P " + pw + " zip-stored.zip a.txt b.bin"},
        {"zip-descriptor.zip", "zip -q -fd -P " + pw + " zip-descriptor.zip a.txt b.bin"},
        {"zip-pipe.zip", "zip -q -fz- -P " + pw + " zip-pipe.zip - < a.txt"},
        {"zip-pipe-stored.zip", "zip -q -fz- -0 -P " + pw + " zip-pipe-stored.zip - < b.bin"},
        {"zip-pipe-zip64.zip", "zip -q -P " + pw + " zip-pipe-zip64.zip - < a.txt"},
        {"7zz-deflated.zip", "7zz a -bd -p" + pw + " -mem=ZipCrypto 7zz-deflated.zip a.txt b.bin"},
        {"7zz-stored.zip", "7zz a -bd -p" + pw + " -mem=ZipCrypto -mx0 7zz-stored.zip a.txt b.bin"},
    };
    write_text(dir.file("PW"), kPassword + "\n");
    int with_descriptor = 0, without = 0;
    std::map<uint16_t, int> methods;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        ASSERT_EQ(run_command(c.command, dir.path).exit_code, 0);
        // (The tests' reader takes no ZIP64 records: that entry, "-", is
        // checked by its data only.)
        ZipArchive z = read_zip_file(dir.file(c.archive));
        if (std::string(c.archive) == "zip-pipe-zip64.zip") {
            z.entries.assign(1, ZipEntry{});
            z.entries[0].name = "-";
        } else {
            ASSERT_TRUE(z.ok) << z.error;
        }
        for (const ZipEntry& e : z.entries) {
            if (e.flags == 0 && e.name == "-") continue;
            EXPECT_TRUE(e.flags & 1);
            (e.flags & 8 ? with_descriptor : without) += 1;
            methods[e.method] += 1;
        }
        std::string out = std::string("out-") + c.archive;
        RunResult x = unhoard("--password-file PW -d " + out + " " + c.archive, dir.path);
        EXPECT_EQ(x.exit_code, 0) << x.output;
        for (const ZipEntry& e : z.entries) {
            const Bytes& want = e.name == "b.bin" || std::string(c.archive) == "zip-pipe-stored.zip" ? noise : text;
            EXPECT_TRUE(read_file(dir.file(out + "/" + e.name)) == want) << e.name;
        }
    }
    EXPECT_GT(with_descriptor, 0);
    EXPECT_GT(without, 0);
    EXPECT_GT(methods[0], 0);
    EXPECT_GT(methods[8], 0);
}

// A wrong password has its own exit code, damaged data the usual one, and
// neither leaves a file.  The check byte tells the two apart where it can:
// a changed header byte reads as a wrong password (every byte after it
// decrypts otherwise), changed data as damage.
TEST(UnhoardEncrypted, WrongPasswordAndDamageAreToldApartAndWriteNothing) {
    ScratchDir dir;
    const Bytes content = text_bytes(3000, 41);
    CraftEntry plain = entry_of("A.TXT", 0, content, content);
    plain.time = 0x7A3C;
    struct Case {
        const char* what;
        bool descriptor;
        const char* password_file;
        size_t damage_at;  // into the entry's data; npos: none
        int exit_code;
        const char* says;
    } cases[] = {
        {"right password", false, "right", std::string::npos, 0, ""},
        {"right password, descriptor", true, "right", std::string::npos, 0, ""},
        {"wrong password", false, "wrong", std::string::npos, 7, "wrong password"},
        {"wrong password, descriptor", true, "wrong", std::string::npos, 7, "wrong password"},
        {"a header byte changed", false, "right", 3, 7, "wrong password"},
        {"the check byte changed", false, "right", 11, 7, "wrong password"},
        {"a data byte changed", false, "right", 500, 4, "CRC-32"},
        {"a data byte changed, descriptor", true, "right", 500, 4, "CRC-32"},
    };
    write_text(dir.file("right"), kPassword + "\n");
    write_text(dir.file("wrong"), "not " + kPassword + "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CraftEntry e = encrypted(plain, c.descriptor, 7);
        if (c.damage_at != std::string::npos) e.data[c.damage_at] ^= 0x20;
        write_file(dir.file("C.ZIP"), craft_zip({e}));
        std::string out = std::string("out-") + std::to_string(&c - cases);
        RunResult t = unhoard(std::string("--password-file ") + c.password_file + " -t C.ZIP", dir.path);
        EXPECT_EQ(t.exit_code, c.exit_code) << t.output;
        EXPECT_TRUE(contains(t.output, c.says)) << t.output;
        RunResult x = unhoard(std::string("--password-file ") + c.password_file + " -d " + out + " C.ZIP", dir.path);
        EXPECT_EQ(x.exit_code, c.exit_code) << x.output;
        EXPECT_EQ(file_exists(dir.file(out + "/A.TXT")), c.exit_code == 0) << x.output;
        if (c.exit_code == 0) {
            EXPECT_TRUE(read_file(dir.file(out + "/A.TXT")) == content);
        }
        RunResult p = unhoard(std::string("--password-file ") + c.password_file + " -p C.ZIP", dir.path);
        EXPECT_EQ(p.exit_code, c.exit_code);
    }
}

// What can't be read says why: no password given where none can be asked
// (standard input no terminal), a strong encryption, an entry too short for
// its header, a password file missing or empty.
TEST(UnhoardEncrypted, WhatCannotBeReadSaysWhy) {
    ScratchDir dir;
    const Bytes content = text_bytes(500, 42);
    CraftEntry e = encrypted(entry_of("A.TXT", 0, content, content), false, 8);
    CraftEntry strong = e;
    strong.flags |= 0x40;
    CraftEntry cut = e;
    cut.data.resize(8);
    cut.compressed_size = 8;
    write_file(dir.file("E.ZIP"), craft_zip({e}));
    write_file(dir.file("S.ZIP"), craft_zip({strong}));
    write_file(dir.file("K.ZIP"), craft_zip({cut}));
    write_text(dir.file("PW"), kPassword + "\n");
    write_text(dir.file("EMPTY"), "\n");
    struct Case {
        std::string args;
        int exit_code;
        const char* says;
    } cases[] = {
        {"-t E.ZIP", 7, "--password-file"},
        {"--password-file PW -t S.ZIP", 3, "strong encryption"},
        {"--password-file PW -t K.ZIP", 4, "12-byte"},
        {"--password-file NOSUCH -t E.ZIP", 10, "NOSUCH"},
        {"--password-file EMPTY -t E.ZIP", 10, "empty"},
        {"--password-file", 10, "needs an argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = unhoard(c.args, dir.path);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_TRUE(contains(r.output, c.says)) << r.output;
    }
}

// On a terminal the password is asked once, at the first encrypted entry,
// not echoed, and serves every entry after it.
TEST(UnhoardEncrypted, PasswordAskedOnceOnTheTerminal) {
    REQUIRE_TOOL("tmux");
    const Bytes one = text_bytes(2000, 51), two = text_bytes(3000, 52);
    struct Case {
        const char* typed;
        const char* exit_line;
    } cases[] = {{"open sesame", "EXIT=0\n"}, {"open sesam", "EXIT=7\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScratchDir dir;
        CraftEntry a = encrypted(entry_of("A.TXT", 0, one, one), false, 9);
        CraftEntry b = encrypted(entry_of("B.TXT", 0, two, two), true, 10);
        write_file(dir.file("E.ZIP"), craft_zip({stored_entry("PLAIN.TXT", "plain\n"), a, b}));
        std::string socket = dir.file("tmux.sock");
        auto tmux = [&](const std::string& args) {
            return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f /dev/null " + args);
        };
        std::string line = shell_quote(UNHOARD_BIN) + " -d OUT E.ZIP; echo EXIT=$? > done.txt; sleep 30";
        ASSERT_EQ(tmux("new-session -d -x 100 -y 25 -c " + shell_quote(dir.path) + " " + shell_quote(line)).exit_code,
                  0);
        bool prompted = false;
        for (int i = 0; i < 200 && !prompted; ++i) {
            prompted = contains(tmux("capture-pane -p").output, "Password:");
            if (!prompted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(prompted) << tmux("capture-pane -p").output;
        tmux("send-keys " + shell_quote(c.typed) + " Enter");
        for (int i = 0; i < 200 && !file_exists(dir.file("done.txt")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string screen = tmux("capture-pane -p").output;
        tmux("kill-server");
        ASSERT_TRUE(file_exists(dir.file("done.txt"))) << screen;
        EXPECT_EQ(text_of(read_file(dir.file("done.txt"))), c.exit_line) << screen;
        EXPECT_FALSE(contains(screen, "sesam")) << "echoed:\n" << screen;
        size_t asked = 0;
        for (size_t at = 0; (at = screen.find("Password:", at)) != std::string::npos; ++at) ++asked;
        EXPECT_EQ(asked, 1u) << screen;
        // The plain entry comes out either way; the encrypted ones only
        // with the right password.
        EXPECT_TRUE(file_exists(dir.file("OUT/PLAIN.TXT")));
        bool right = std::string(c.exit_line) == "EXIT=0\n";
        EXPECT_EQ(file_exists(dir.file("OUT/A.TXT")), right);
        EXPECT_EQ(file_exists(dir.file("OUT/B.TXT")), right);
        if (right) {
            EXPECT_TRUE(read_file(dir.file("OUT/A.TXT")) == one);
            EXPECT_TRUE(read_file(dir.file("OUT/B.TXT")) == two);
        }
    }
}

}  // namespace
