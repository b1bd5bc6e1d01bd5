// Encrypted entries written by hoardex (--encrypt, --password-file): every
// method it writes, read back byte for byte by unzip -P and 7zz -p where
// they read the method, by unhoard, and by the tests' own cipher and
// decoders; the header's check bytes; the options' errors; kept and
// replaced entries; the password asked twice on a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "tests/hoardex/e2e_support.h"
#include "tests/support/bytes_le.h"
#include "tests/support/test_tier.h"
#include "tests/support/zip_crypto_reference.h"

QUICK_TESTS();

namespace {

const std::string kPassword = "Tr0ub4dor&3";

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

void put_password(const Workspace& w, const std::string& line = kPassword + "\n") { w.put_text("PW.TXT", line); }

std::string unhoard_command(const std::string& args) { return shell_quote(UNHOARD_BIN) + " " + args; }

// The entry's data without its encryption: the header decrypted apart.
struct Opened {
    Bytes header;
    ZipEntry plain;
};
Opened open_entry(const ZipEntry& e, const std::string& password) {
    Bytes all = reference_decrypt(password, e.data);
    Opened o;
    o.plain = e;
    if (all.size() < 12) return o;
    o.header.assign(all.begin(), all.begin() + 12);
    o.plain.data.assign(all.begin() + 12, all.end());
    o.plain.compressed_size = static_cast<uint32_t>(o.plain.data.size());
    o.plain.flags &= static_cast<uint16_t>(~1u);
    return o;
}

// Each option run makes one archive of the three files; together they
// reach every method hoardex writes (reduced text, shrunk, stored when
// compression doesn't pay, an empty file).
struct MethodRun {
    const char* options;
    std::map<std::string, uint16_t> methods;
};

TEST(EncryptedEntries, EveryMethodReadBackByEveryReader) {
    REQUIRE_TOOL("unzip");
    REQUIRE_TOOL("7zz");
    const std::map<std::string, Bytes> files = {
        {"T.TXT", text_bytes(20000, 7)}, {"R.BIN", random_bytes(3000, 8)}, {"E.TXT", {}}};
    const MethodRun runs[] = {
        {"", {{"T.TXT", 1}, {"R.BIN", 0}, {"E.TXT", 0}}},     {"-ea1", {{"T.TXT", 2}, {"R.BIN", 0}, {"E.TXT", 0}}},
        {"-ea2", {{"T.TXT", 3}, {"R.BIN", 0}, {"E.TXT", 0}}}, {"-ea3", {{"T.TXT", 4}, {"R.BIN", 0}, {"E.TXT", 0}}},
        {"-ea4", {{"T.TXT", 5}, {"R.BIN", 0}, {"E.TXT", 0}}}, {"-eb4", {{"T.TXT", 1}, {"R.BIN", 0}, {"E.TXT", 0}}},
    };
    std::set<uint16_t> methods_seen;
    for (const MethodRun& run : runs) {
        SCOPED_TRACE(std::string("hoardex ") + run.options);
        Workspace w;
        for (const auto& [name, content] : files) w.put(name, content);
        put_password(w);
        RunResult r =
            run_hoardex(std::string(run.options) + " --password-file PW.TXT ARC T.TXT R.BIN E.TXT", w.dir.path);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ZipArchive z = w.zip("ARC.ZIP");
        ASSERT_TRUE(z.ok) << z.error;
        ASSERT_EQ(z.entries.size(), 3u);
        for (const ZipEntry& e : z.entries) {
            SCOPED_TRACE(e.name);
            const Bytes& content = files.at(e.name);
            EXPECT_EQ(e.method, run.methods.at(e.name));
            methods_seen.insert(e.method);
            EXPECT_EQ(e.flags & 1, 1);
            EXPECT_EQ(le16(e.local_header, 6) & 1, 1) << "the local header's flag";
            EXPECT_EQ(e.version_needed, 20);
            EXPECT_EQ(e.compressed_size, e.data.size());
            Opened o = open_entry(e, kPassword);
            ASSERT_EQ(o.header.size(), 12u);
            // No data descriptor: the check bytes are the CRC-32's high ones.
            EXPECT_EQ(o.header[11], e.crc >> 24);
            EXPECT_EQ(o.header[10], (e.crc >> 16) & 0xFF);
            if (e.method == 0) {
                EXPECT_EQ(e.compressed_size, content.size() + 12);
            }
            DecodedEntry d = decode_entry(o.plain);
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_TRUE(d.content == content);
            RunResult p = run_command(unhoard_command("--password-file PW.TXT -p ARC.ZIP " + e.name), w.dir.path);
            EXPECT_EQ(p.exit_code, 0);
            EXPECT_TRUE(p.output == text_of(content)) << p.output.substr(0, 300);
        }
        // The outside readers, on the methods they read.
        RunResult u = run_command("unzip -q -P " + shell_quote(kPassword) + " -d UNZIP ARC.ZIP", w.dir.path);
        RunResult s = run_command("7zz x -bd -y -p" + shell_quote(kPassword) + " -oSEVEN ARC.ZIP", w.dir.path);
        for (const ZipEntry& e : z.entries) {
            if (e.method > 1) continue;
            SCOPED_TRACE(e.name);
            EXPECT_TRUE(read_file(w.path("UNZIP/" + e.name)) == files.at(e.name)) << u.output;
            EXPECT_TRUE(read_file(w.path("SEVEN/" + e.name)) == files.at(e.name)) << s.output;
        }
        // unhoard tests the whole archive with the password.
        RunResult t = run_command(unhoard_command("--password-file PW.TXT -t ARC.ZIP"), w.dir.path);
        EXPECT_EQ(t.exit_code, 0) << t.output;
    }
    EXPECT_EQ(methods_seen, (std::set<uint16_t>{0, 1, 2, 3, 4, 5}));
}

// The filler of the header comes from the system's randomness: the same
// file encrypted twice with the same password gives other bytes.
TEST(EncryptedEntries, HeaderFillerDiffersFromRunToRun) {
    Workspace w;
    w.put("T.TXT", text_bytes(5000, 3));
    put_password(w);
    std::vector<Bytes> headers;
    for (const char* archive : {"ONE", "TWO"}) {
        ASSERT_EQ(run_hoardex(std::string("--password-file PW.TXT ") + archive + " T.TXT", w.dir.path).exit_code, 0);
        ZipArchive z = w.zip(std::string(archive) + ".ZIP");
        ASSERT_TRUE(z.ok && z.entries.size() == 1);
        headers.push_back(open_entry(z.entries[0], kPassword).header);
    }
    ASSERT_EQ(headers[0].size(), 12u);
    EXPECT_TRUE(Bytes(headers[0].begin(), headers[0].begin() + 10) !=
                Bytes(headers[1].begin(), headers[1].begin() + 10));
    EXPECT_EQ(headers[0][11], headers[1][11]);
}

// The password file's first line is the password, its line end (LF or
// CR LF) left out, and nothing after it counts.
TEST(EncryptedEntries, PasswordFileGivesItsFirstLine) {
    REQUIRE_TOOL("unzip");
    for (const std::string& file : {kPassword, kPassword + "\n", kPassword + "\r\n", kPassword + "\nsecond line\n"}) {
        Workspace w;
        w.put("T.TXT", text_bytes(3000, 4));
        put_password(w, file);
        ASSERT_EQ(run_hoardex("--password-file=PW.TXT ARC T.TXT", w.dir.path).exit_code, 0);
        RunResult u = run_command("unzip -P " + shell_quote(kPassword) + " -p ARC.ZIP T.TXT", w.dir.path);
        EXPECT_EQ(u.exit_code, 0);
        EXPECT_TRUE(u.output == text_of(text_bytes(3000, 4))) << u.output.substr(0, 200);
    }
}

// No password, no archive: every way of not giving one ends the run with
// the usage code and leaves nothing.
TEST(EncryptedEntries, OptionErrorsLeaveNoArchive) {
    struct Case {
        const char* what;
        const char* args;
        const char* says;
    } cases[] = {
        {"no file named", "ARC T.TXT --password-file", "needs a file name"},
        {"a missing file", "--password-file NOSUCH.TXT ARC T.TXT", "NOSUCH.TXT"},
        {"an empty password", "--password-file EMPTY.TXT ARC T.TXT", "empty"},
        {"with -d", "-d --password-file PW.TXT ARC T.TXT", "-d"},
        {"with -v", "-v --password-file PW.TXT ARC", "-v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.put("T.TXT", text_bytes(3000, 5));
        put_password(w);
        w.put_text("EMPTY.TXT", "\n");
        RunResult r = run_hoardex(c.args, w.dir.path);
        EXPECT_EQ(r.exit_code, 16) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(file_exists(w.path("ARC.ZIP")));
    }
}

// --encrypt without a terminal to ask on (no controlling terminal at all).
TEST(EncryptedEntries, AskingWithoutATerminalLeavesNoArchive) {
    REQUIRE_TOOL("setsid");
    Workspace w;
    w.put("T.TXT", text_bytes(3000, 5));
    RunResult r = run_command("setsid -w " + shell_quote(HOARDEX_BIN) + " --encrypt ARC T.TXT", w.dir.path);
    EXPECT_EQ(r.exit_code, 16) << r.output;
    EXPECT_NE(r.output.find("no terminal"), std::string::npos) << r.output;
    EXPECT_FALSE(file_exists(w.path("ARC.ZIP")));
}

// Kept entries go on as they were, encrypted or not (a data descriptor
// included); an entry replaced takes this run's choice.
TEST(EncryptedEntries, KeptEntriesStayAndReplacedOnesFollowTheRun) {
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("unzip");
    Workspace w;
    const Bytes piped = text_bytes(4000, 9), text = text_bytes(3000, 10), other = text_bytes(2500, 11);
    w.put("PIPED.TXT", piped);
    w.put("T.TXT", text);
    w.put("O.TXT", other);
    put_password(w);
    // zip writes an entry from a pipe with a data descriptor (and, with
    // -fz-, without the ZIP64 field hoardex leaves alone).
    ASSERT_EQ(run_command("zip -q -fz- -P " + shell_quote(kPassword) + " ARC.ZIP - < PIPED.TXT", w.dir.path).exit_code,
              0);
    ASSERT_EQ(run_hoardex("--password-file PW.TXT ARC T.TXT", w.dir.path).exit_code, 0);
    ZipArchive before = w.zip("ARC.ZIP");
    ASSERT_TRUE(before.ok && before.entries.size() == 2);
    ASSERT_TRUE(find_zip_entry(before, "-")->flags & 8);

    ASSERT_EQ(run_hoardex("ARC O.TXT", w.dir.path).exit_code, 0);
    ZipArchive after = w.zip("ARC.ZIP");
    ASSERT_TRUE(after.ok && after.entries.size() == 3);
    for (const char* name : {"-", "T.TXT"}) {
        SCOPED_TRACE(name);
        const ZipEntry* a = find_zip_entry(before, name);
        const ZipEntry* b = find_zip_entry(after, name);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->data == b->data);
        EXPECT_EQ(a->flags, b->flags);
        EXPECT_TRUE(b->flags & 1);
    }
    EXPECT_EQ(find_zip_entry(after, "O.TXT")->flags & 1, 0);
    RunResult u = run_command("unzip -P " + shell_quote(kPassword) + " -t ARC.ZIP", w.dir.path);
    EXPECT_EQ(u.exit_code, 0) << u.output;
    RunResult t = run_command(unhoard_command("--password-file PW.TXT -t ARC.ZIP"), w.dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;

    // T.TXT replaced without a password is plain; O.TXT replaced with one
    // is encrypted.
    ASSERT_EQ(run_hoardex("ARC T.TXT", w.dir.path).exit_code, 0);
    ASSERT_EQ(run_hoardex("--password-file PW.TXT ARC O.TXT", w.dir.path).exit_code, 0);
    ZipArchive last = w.zip("ARC.ZIP");
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(find_zip_entry(last, "T.TXT")->flags & 1, 0);
    EXPECT_EQ(find_zip_entry(last, "O.TXT")->flags & 1, 1);
    DecodedEntry d = decode_entry(open_entry(*find_zip_entry(last, "O.TXT"), kPassword).plain);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.content == other);
    t = run_command(unhoard_command("--password-file PW.TXT -t ARC.ZIP"), w.dir.path);
    EXPECT_EQ(t.exit_code, 0) << t.output;
}

// The password asked on the terminal, twice, without echo.
struct TerminalRun {
    Workspace& w;
    std::string socket;
    explicit TerminalRun(Workspace& ws) : w(ws), socket(ws.path("tmux.sock")) {}
    RunResult tmux(const std::string& args) const {
        return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f /dev/null " + args);
    }
    bool start(const std::string& command) const {
        std::string line = command + "; echo EXIT=$? > done.txt; sleep 30";
        return tmux("new-session -d -x 100 -y 25 -c " + shell_quote(w.dir.path) + " " + shell_quote(line)).exit_code ==
               0;
    }
    bool wait_for(const std::string& text) const {
        for (int i = 0; i < 200; ++i) {
            if (tmux("capture-pane -p").output.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void type(const std::string& line) const { tmux("send-keys " + shell_quote(line) + " Enter"); }
    std::string finish() const {
        for (int i = 0; i < 200 && !file_exists(w.path("done.txt")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string screen = tmux("capture-pane -p").output;
        tmux("kill-server");
        return screen;
    }
    std::string exit_line() const {
        return file_exists(w.path("done.txt")) ? text_of(read_file(w.path("done.txt"))) : "";
    }
};

TEST(EncryptedEntries, PasswordAskedTwiceOnTheTerminalWithoutEcho) {
    REQUIRE_TOOL("tmux");
    REQUIRE_TOOL("unzip");
    struct Case {
        const char* first;
        const char* second;
        int exit_code;
    } cases[] = {{"typed-secret", "typed-secret", 0}, {"typed-secret", "typed-other", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        Workspace w;
        w.put("T.TXT", text_bytes(3000, 12));
        TerminalRun t(w);
        ASSERT_TRUE(t.start(shell_quote(HOARDEX_BIN) + " --encrypt ARC T.TXT"));
        ASSERT_TRUE(t.wait_for("Password:")) << t.finish();
        t.type(c.first);
        ASSERT_TRUE(t.wait_for("Password again:")) << t.finish();
        t.type(c.second);
        std::string screen = t.finish();
        EXPECT_EQ(t.exit_line(), "EXIT=" + std::to_string(c.exit_code) + "\n") << screen;
        EXPECT_EQ(screen.find("typed-"), std::string::npos) << "echoed:\n" << screen;
        // The sign-on line comes before the question, not after the answers.
        EXPECT_LT(screen.find("hoardex 1.0"), screen.find("Password:")) << screen;
        if (c.exit_code != 0) {
            EXPECT_NE(screen.find("the passwords differ"), std::string::npos) << screen;
            EXPECT_FALSE(file_exists(w.path("ARC.ZIP")));
            continue;
        }
        RunResult u = run_command("unzip -P typed-secret -p ARC.ZIP T.TXT", w.dir.path);
        EXPECT_TRUE(u.output == text_of(text_bytes(3000, 12))) << u.output.substr(0, 200);
    }
}

}  // namespace
