// edpick as a user meets it: the built program in an 80 x 25 terminal (a
// tmux session of its own), and scripted through a pipe.  The tests compare
// the chooser screen, the closing display and the last screen row by row,
// and the settings file's bytes afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/test_tier.h"

namespace {

using Rows = std::vector<std::string>;  // 25 screen rows, trailing spaces removed

constexpr int kRows = 25;
constexpr int kColumns = 80;
const char* const kSettingsFile = "dlw.996";
const Bytes kDefaultRecord = {1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0};
const char* const kPrompt = "Enter 1, 2, or Esc:";
const char* const kLastLine = "To run Dialwise type DIAL and press Enter";

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

Bytes with_edition(Bytes record, uint8_t edition) {
    record[4] = edition;
    return record;
}

// The chooser screen.  `present` is "Business", "Personal" or "" (neither);
// `answer` is what follows the prompt on row 22.
Rows chooser_screen(const std::string& present, const std::string& answer) {
    Rows rows;
    rows.push_back("Choose between the Business or Personal version of Dialwise.");
    rows.push_back(present.empty() ? "Present version :" : "Present version : " + present);
    // Without a present version the empty line ends row 2 itself.
    if (!present.empty()) rows.push_back("");
    for (const char* line : {
             "Business version : Enter 1",
             "",
             "  advantages: produces two records whenever you enter both a company",
             "  and a person`s name ... with one record indexed by the company name",
             "  and the other indexed by the person`s name.",
             "",
             "  disadvantages: you loose one of the 6 lines available per record for",
             "  for data entry ... you also cut the number of records available in half.",
             "",
             "",
             "Personal version : Enter 2",
             "",
             "  advantages: frees up an additional line for data entry; gives you a",
             "  total of 6 lines per entry versus 5 for the business version.",
             "",
             "  disadvantages: you loose the cross index feature provided by the business",
             "  version.",
         })
        rows.push_back(line);
    rows.resize(kRows);
    rows[21] = answer.empty() ? kPrompt : std::string(kPrompt) + " " + answer;
    return rows;
}

// The wiped screen with the message on row 12 from column 20.
Rows closing_display() {
    Rows rows(kRows);
    rows[11] = std::string(19, ' ') + "Finished ... Returning to Operating System";
    return rows;
}

void expect_rows(const Rows& actual, const Rows& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(actual[r], expected[r]) << what << ", row " << r + 1;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ---- edpick in a terminal ----

// edpick running in its own tmux server, in an 80 x 25 window without a
// status line, in `dir`.  A small shell around it records the terminal's
// modes before and after, edpick's process ID, the exit code, and then
// prints AFTER, so that the test can see where the cursor was left and in
// which colours.
struct TerminalRun {
    const ScratchDir& dir;
    std::string socket;
    std::string config;

    explicit TerminalRun(const ScratchDir& d, int columns = kColumns, int rows = kRows)
        : dir(d), socket(d.file("tmux.sock")), config(d.file("tmux.conf")) {
        // scroll-on-clear keeps each cleared screen in the history, so the
        // closing display can be read after the program has ended.
        write_text(config, "set -g status off\nset -g scroll-on-clear on\nset -g history-limit 1000\n");
        std::string wrapper =
            "stty -g > stty.before; sh -c 'echo $$ > edpick.pid; exec \"$0\"' \"$0\"; rc=$?; stty -g > stty.after; "
            "printf AFTER; echo $rc > status; exec sleep 600";
        std::string command = "sh -c " + shell_quote(wrapper) + " " + shell_quote(EDPICK_BIN);
        RunResult r = tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
                           shell_quote(dir.path) + " " + shell_quote(command));
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
    ~TerminalRun() { tmux("kill-server"); }

    RunResult tmux(const std::string& args) const {
        return run_command("env -u TMUX tmux -S " + shell_quote(socket) + " -f " + shell_quote(config) + " " + args);
    }
    void send(const std::string& keys) const { tmux("send-keys " + keys); }

    std::vector<std::string> capture(const std::string& options) const {
        std::string out = tmux("capture-pane -p " + options).output;
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    Rows screen() const {
        Rows rows;
        for (const std::string& line : capture("")) rows.push_back(trim_right(line));
        rows.resize(kRows);
        return rows;
    }
    // The 25 rows shown just before the last clear of the screen.
    Rows before_last_clear() const {
        Rows all;
        for (const std::string& line : capture("-S - -E -")) all.push_back(trim_right(line));
        all.resize(std::max<size_t>(all.size(), 2 * kRows));
        return Rows(all.end() - 2 * kRows, all.end() - kRows);
    }
    // The cursor's column and row (from 1) and whether it is shown.
    std::string cursor() const {
        std::string out = tmux("display -p '#{cursor_x} #{cursor_y} #{cursor_flag}'").output;
        int x = 0, y = 0, shown = 0;
        if (sscanf(out.c_str(), "%d %d %d", &x, &y, &shown) != 3) return "?";
        return std::to_string(x + 1) + "," + std::to_string(y + 1) + (shown ? " shown" : " hidden");
    }
    bool ended() const { return file_exists(dir.file("status")); }
    // edpick's process ID, once it has started (0 before).
    int pid() const {
        Bytes b = read_file(dir.file("edpick.pid"));
        return std::atoi(std::string(b.begin(), b.end()).c_str());
    }
    std::string exit_status() const {
        Bytes b = read_file(dir.file("status"));
        return trim_right(std::string(b.begin(), b.end()));
    }

    // Waits for the prompt; false when it never came.
    bool wait_for_prompt() const {
        return wait_until([&] { return screen()[21] == kPrompt; });
    }
    // Waits for the program and the shell around it to finish.
    bool wait_for_end() const {
        return wait_until([&] {
            if (!ended()) return false;
            for (const std::string& row : screen())
                if (row.find("AFTER") != std::string::npos) return true;
            return false;
        });
    }
    void expect_terminal_restored(const std::string& status = "0") const {
        EXPECT_EQ(exit_status(), status);
        EXPECT_EQ(read_file(dir.file("stty.before")), read_file(dir.file("stty.after"))) << "terminal modes changed";
        EXPECT_NE(cursor().find("shown"), std::string::npos) << cursor();
    }
};

struct ChoiceCase {
    const char* name;
    bool has_file;
    Bytes before;                           // the settings file, when there is one
    std::string present;                    // the present version shown
    std::vector<std::string> ignored_keys;  // send-keys arguments that must change nothing
    std::string choice_key;                 // the send-keys argument that ends the wait
    std::string answer;                     // shown after the prompt
    Bytes after;                            // the settings file afterwards
};

const Bytes kCustomBusiness = {7, 6, 5, 4, 1, 3, 2, 1, 0xcd, 0xab, 0x01, 0x80};
const Bytes kOddEdition = {1, 0, 0, 0, 7, 1, 9, 1, 1, 0, 0, 0};
const Bytes kLongFile = {2, 3, 4, 5, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const Bytes kShortFile = {9, 9, 9, 9, 1};

const ChoiceCase kChoiceCases[] = {
    {"one_without_a_file_chooses_business",
     false,
     {},
     "Personal",
     {},
     "1",
     "Business Version",
     with_edition(kDefaultRecord, 1)},
    {"two_chooses_personal_and_keeps_the_other_fields",
     true,
     kCustomBusiness,
     "Business",
     {},
     "2",
     "Personal Version",
     with_edition(kCustomBusiness, 0)},
    {"esc_writes_the_record_back_unchanged", true, kCustomBusiness, "Business", {}, "Escape", "", kCustomBusiness},
    {"esc_without_a_file_writes_the_defaults", false, {}, "Personal", {}, "Escape", "", kDefaultRecord},
    {"alt_n_reads_as_its_scan_code_and_chooses_business",
     false,
     {},
     "Personal",
     {},
     "M-n",
     "Business Version",
     with_edition(kDefaultRecord, 1)},
    {"other_keys_are_ignored",
     true,
     kCustomBusiness,
     "Business",
     {"Enter", "a", "x", "q", "Space", "F1", "Up", "M-x", "3"},
     "2",
     "Personal Version",
     with_edition(kCustomBusiness, 0)},
    {"odd_edition_shows_neither_and_esc_keeps_it", true, kOddEdition, "", {}, "Escape", "", kOddEdition},
    {"odd_edition_is_replaced_by_a_choice",
     true,
     kOddEdition,
     "",
     {},
     "1",
     "Business Version",
     with_edition(kOddEdition, 1)},
    {"longer_file_uses_its_first_record_and_is_cut_to_it",
     true,
     kLongFile,
     "Business",
     {},
     "Escape",
     "",
     Bytes(kLongFile.begin(), kLongFile.begin() + 12)},
    {"shorter_file_counts_as_missing",
     true,
     kShortFile,
     "Personal",
     {},
     "1",
     "Business Version",
     with_edition(kDefaultRecord, 1)},
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooserInTerminal : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooserInTerminal, ShowsTakesTheKeyAndRecordsIt) {
    REQUIRE_TOOL("tmux");
    const ChoiceCase& c = GetParam();
    ScratchDir dir;
    if (c.has_file) write_file(dir.file(kSettingsFile), c.before);
    TerminalRun run(dir);

    ASSERT_TRUE(run.wait_for_prompt()) << "no prompt; screen row 22: " << run.screen()[21];
    expect_rows(run.screen(), chooser_screen(c.present, ""), "chooser screen");
    EXPECT_EQ(run.cursor(), "21,22 shown");
    // While it waits for the key no settings file is made.
    EXPECT_EQ(file_exists(dir.file(kSettingsFile)), c.has_file);

    if (!c.ignored_keys.empty()) {
        for (const std::string& key : c.ignored_keys) run.send(key);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_FALSE(run.ended()) << "an ignored key ended the program";
        expect_rows(run.screen(), chooser_screen(c.present, ""), "after ignored keys");
        EXPECT_EQ(run.cursor(), "21,22 shown");
    }

    run.send(c.choice_key);
    if (!c.answer.empty()) {
        // The answer shows for the 1 s before the closing display.
        EXPECT_TRUE(wait_until([&] { return run.screen()[21] == chooser_screen(c.present, c.answer)[21]; }))
            << "row 22: " << run.screen()[21];
    }
    ASSERT_TRUE(run.wait_for_end()) << "edpick did not end";

    expect_rows(run.before_last_clear(), closing_display(), "closing display");
    Rows last(kRows);
    last[0] = kLastLine;
    last[1] = "AFTER";
    expect_rows(run.screen(), last, "last screen");
    run.expect_terminal_restored();
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), c.after);
}

INSTANTIATE_TEST_SUITE_P(Keys, ChooserInTerminal, ::testing::ValuesIn(kChoiceCases),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

struct BreakCase {
    const char* name;
    bool has_file;
    Bytes before;
    std::string present;
};

const BreakCase kBreakCases[] = {
    {"without_a_file_leaves_no_file", false, {}, "Personal"},
    {"leaves_a_whole_record_as_it_was", true, kCustomBusiness, "Business"},
    {"leaves_a_longer_file_as_it_was", true, kLongFile, "Business"},
    {"leaves_a_shorter_file_as_it_was", true, kShortFile, "Personal"},
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class ChooserBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(ChooserBreak, CtrlCAtThePromptEndsWithoutSaving) {
    REQUIRE_TOOL("tmux");
    const BreakCase& c = GetParam();
    ScratchDir dir;
    if (c.has_file) write_file(dir.file(kSettingsFile), c.before);
    TerminalRun run(dir);
    ASSERT_TRUE(run.wait_for_prompt());
    run.send("C-c");
    ASSERT_TRUE(run.wait_for_end()) << "Ctrl-C did not end edpick";

    // No closing display: the chooser stays, and what follows starts on the
    // next row in the terminal's normal colours.
    Rows expected = chooser_screen(c.present, "");
    expected[22] = "AFTER";
    expect_rows(run.screen(), expected, "screen after Ctrl-C");
    std::string row23 = run.capture("-e")[22];
    for (const char* reset : {"\x1b[0m", "\x1b[39m", "\x1b[49m"})
        for (size_t at; (at = row23.find(reset)) != std::string::npos;) row23.erase(at, std::string(reset).size());
    EXPECT_EQ(trim_right(row23), "AFTER") << "colours not restored";
    run.expect_terminal_restored();

    EXPECT_EQ(file_exists(dir.file(kSettingsFile)), c.has_file);
    if (c.has_file) {
        EXPECT_EQ(read_file(dir.file(kSettingsFile)), c.before);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ChooserBreak, ::testing::ValuesIn(kBreakCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// Killed (SIGKILL, which nothing can catch) while it waits for the key: no
// settings file when there was none, the old one byte for byte otherwise,
// and nothing else left in the directory.
class ChooserKilled : public ::testing::TestWithParam<BreakCase> {};

TEST_P(ChooserKilled, AtThePromptLeavesTheFilesAsTheyWere) {
    REQUIRE_TOOL("tmux");
    const BreakCase& c = GetParam();
    ScratchDir dir;
    if (c.has_file) write_file(dir.file(kSettingsFile), c.before);
    TerminalRun run(dir);
    ASSERT_TRUE(run.wait_for_prompt());
    expect_rows(run.screen(), chooser_screen(c.present, ""), "chooser screen");
    ASSERT_GT(run.pid(), 0);
    ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
    ASSERT_TRUE(run.wait_for_end()) << "edpick was not ended";
    EXPECT_EQ(run.exit_status(), "137");

    EXPECT_EQ(file_exists(dir.file(kSettingsFile)), c.has_file);
    if (c.has_file) {
        EXPECT_EQ(read_file(dir.file(kSettingsFile)), c.before);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        std::string name = entry.path().filename();
        if (name == kSettingsFile) continue;
        EXPECT_TRUE(name.rfind("tmux.", 0) == 0 || name.rfind("stty.", 0) == 0 || name == "edpick.pid" ||
                    name == "status")
            << name << " left";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ChooserKilled, ::testing::ValuesIn(kBreakCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// ---- A terminal too small for the screen ----

struct SmallCase {
    const char* name;
    int columns, rows;
    bool has_file;
};

void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

const SmallCase kSmallCases[] = {
    {"sixty_by_twenty_without_a_file", 60, 20, false},
    {"sixty_by_twenty_with_a_file", 60, 20, true},
    {"wide_but_short", 120, 24, true},
    {"tall_but_narrow", 79, 40, false},
};

class ChooserTooSmall : public ::testing::TestWithParam<SmallCase> {};

// Nothing is drawn: one line says how big the terminal is and what edpick
// needs, the exit code is 1, the terminal is as it was and the settings
// file untouched (or still missing).
TEST_P(ChooserTooSmall, SaysWhatSizeItNeedsAndLeavesTheSettings) {
    REQUIRE_TOOL("tmux");
    const SmallCase& c = GetParam();
    ScratchDir dir;
    if (c.has_file) write_file(dir.file(kSettingsFile), kCustomBusiness);
    TerminalRun t(dir, c.columns, c.rows);
    ASSERT_TRUE(t.wait_for_end()) << t.tmux("capture-pane -p").output;
    std::string screen = t.tmux("capture-pane -p").output;
    std::string message = "edpick: terminal too small (" + std::to_string(c.columns) + " x " + std::to_string(c.rows) +
                          "), needs 80 x 25";
    std::vector<std::string> rows = t.capture("");
    ASSERT_FALSE(rows.empty()) << screen;
    EXPECT_EQ(trim_right(rows[0]), message) << screen;
    EXPECT_EQ(screen.find("Dialwise"), std::string::npos) << screen;
    t.expect_terminal_restored("1");
    EXPECT_EQ(file_exists(dir.file(kSettingsFile)), c.has_file);
    if (c.has_file) {
        EXPECT_EQ(read_file(dir.file(kSettingsFile)), kCustomBusiness);
    }
    if (const char* show = std::getenv("EDPICK_SHOW_SCREEN")) {
        if (*show) std::printf("%s\n", screen.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChooserTooSmall, ::testing::ValuesIn(kSmallCases),
                         [](const ::testing::TestParamInfo<SmallCase>& info) { return std::string(info.param.name); });

// ---- edpick scripted through a pipe ----

// A small VT100 screen: enough of the escape sequences edpick writes to
// rebuild what a terminal would show, with each cell's DOS colour.
struct Cell {
    char ch = ' ';
    int colour = -1;  // -1: the terminal's normal colour
};
struct VtScreen {
    std::vector<std::vector<Cell>> cells = std::vector<std::vector<Cell>>(kRows, std::vector<Cell>(kColumns));
    Rows rows() const {
        Rows out;
        for (const auto& row : cells) {
            std::string s;
            for (const Cell& c : row) s += c.ch;
            out.push_back(trim_right(s));
        }
        return out;
    }
};
struct VtRun {
    VtScreen screen;
    std::vector<VtScreen> cleared;  // each screen as it was when ESC [2J blanked it
    std::string unknown;            // sequences the model does not know
};

VtRun render(const std::string& out) {
    VtRun run;
    int x = 0, y = 0;
    bool bright = false;
    int fg = -1;
    static const int dos_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (size_t i = 0; i < out.size(); ++i) {
        char ch = out[i];
        if (ch == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            size_t j = i + 2;
            std::string params;
            while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7e)) params += out[j++];
            if (j >= out.size()) break;
            char final = out[j];
            std::vector<int> p;
            bool is_private = !params.empty() && params[0] == '?';
            for (size_t k = is_private ? 1 : 0, start = k; k <= params.size(); ++k) {
                if (k == params.size() || params[k] == ';') {
                    p.push_back(k > start ? std::stoi(params.substr(start, k - start)) : 0);
                    start = k + 1;
                }
            }
            if (final == 'H') {
                y = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
                x = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
            } else if (final == 'J' && p.size() == 1 && p[0] == 2) {
                run.cleared.push_back(run.screen);
                run.screen = VtScreen();
            } else if (final == 'm') {
                for (int v : p) {
                    if (v == 0)
                        bright = false, fg = -1;
                    else if (v == 1)
                        bright = true;
                    else if (v == 22)
                        bright = false;
                    else if (v >= 30 && v <= 37)
                        fg = v - 30;
                    else
                        run.unknown += "m" + std::to_string(v) + " ";
                }
            } else if (is_private && (final == 'h' || final == 'l')) {
                // cursor shown or hidden
            } else {
                run.unknown += params + final + " ";
            }
            i = j;
        } else if (ch == '\r') {
            x = 0;
        } else if (ch == '\n') {
            if (++y == kRows) {
                run.screen.cells.erase(run.screen.cells.begin());
                run.screen.cells.push_back(std::vector<Cell>(kColumns));
                y = kRows - 1;
            }
        } else if (ch >= 0x20 && ch < 0x7f) {
            if (x < kColumns && y < kRows) {
                run.screen.cells[y][x].ch = ch;
                run.screen.cells[y][x].colour = fg < 0 ? -1 : dos_of_ansi[fg] + (bright ? 8 : 0);
            }
            ++x;
        } else {
            run.unknown += "byte" + std::to_string(static_cast<unsigned char>(ch)) + " ";
        }
    }
    return run;
}

RunResult run_scripted(const ScratchDir& dir, const std::string& keys) {
    return run_command(shell_quote(EDPICK_BIN), dir.path, keys);
}

SLOW_TESTS("ChooserScripted*.*:*/ChooserScripted*.*");
TEST(ChooserScripted, PipedOneDrawsTheScreensAndChoosesBusiness) {
    ScratchDir dir;
    RunResult r = run_scripted(dir, "1");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), with_edition(kDefaultRecord, 1));

    // The chooser screen, as it stands when the answer has been written.
    std::string answered = "Business Version\r\n";
    size_t cut = r.output.find(answered);
    ASSERT_NE(cut, std::string::npos);
    VtRun chooser = render(r.output.substr(0, cut + answered.size()));
    expect_rows(chooser.screen.rows(), chooser_screen("Personal", "Business Version"), "chooser screen");
    // Headings and the prompt in colour 14, explanations in colour 7.
    const auto& cells = chooser.screen.cells;
    for (int row : {1, 2, 4, 14, 22}) EXPECT_EQ(cells[row - 1][0].colour, 14) << "row " << row;
    for (int row : {6, 7, 8, 10, 11, 16, 17, 19, 20}) EXPECT_EQ(cells[row - 1][2].colour, 7) << "row " << row;
    EXPECT_EQ(cells[21][25].colour, 14) << "answer";
    // The advantages line of the Personal version ends in a space.
    EXPECT_EQ(cells[15][68].ch, 'a');
    EXPECT_EQ(cells[15][69].ch, ' ');
    EXPECT_EQ(cells[15][69].colour, 7) << "the closing space was not written";
    EXPECT_EQ(cells[15][70].colour, -1);

    VtRun whole = render(r.output);
    EXPECT_EQ(whole.unknown, "");
    ASSERT_FALSE(whole.cleared.empty());
    expect_rows(whole.cleared.back().rows(), closing_display(), "closing display");
    const VtScreen& closing = whole.cleared.back();
    for (int x = 19; x < 61; ++x) EXPECT_EQ(closing.cells[11][x].colour, 14) << "row 12, column " << x + 1;
    // The wipe covers columns 1 to 79 in colour 14 and never writes column 80.
    for (int y = 0; y < kRows; ++y) {
        EXPECT_EQ(closing.cells[y][0].colour, 14) << "row " << y + 1;
        EXPECT_EQ(closing.cells[y][78].colour, 14) << "row " << y + 1;
        EXPECT_EQ(closing.cells[y][79].colour, -1) << "row " << y + 1;
    }
    Rows last(kRows);
    last[0] = kLastLine;
    expect_rows(whole.screen.rows(), last, "last screen");
    // The run ends in the normal colours with the cursor shown.
    EXPECT_NE(r.output.rfind("\x1b[0m\x1b[?25h"), std::string::npos);
    EXPECT_GT(r.output.rfind("\x1b[0m\x1b[?25h"), r.output.rfind(kLastLine));
}

TEST(ChooserScripted, OddEditionMovesTheTextUpOneRow) {
    ScratchDir dir;
    write_file(dir.file(kSettingsFile), kOddEdition);
    RunResult r = run_scripted(dir, "\x1b");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), kOddEdition);
    // Nothing follows the prompt after Esc; the wipe then covers the screen, so
    // look at the screen as drawn before it.
    size_t cut = r.output.find("Enter 1, 2, or Esc: ");
    ASSERT_NE(cut, std::string::npos);
    VtRun chooser = render(r.output.substr(0, cut + 20));
    expect_rows(chooser.screen.rows(), chooser_screen("", ""), "chooser screen");
    EXPECT_EQ(chooser.screen.rows()[2], "Business version : Enter 1");
    // Esc is not echoed: nothing but control sequences comes between the
    // prompt and the wipe's first position.
    size_t wipe = r.output.find("\x1b[1;1H", cut);
    ASSERT_NE(wipe, std::string::npos);
    std::string between = r.output.substr(cut + 20, wipe - cut - 20);
    for (size_t at; (at = between.find("\x1b[")) != std::string::npos;) {
        size_t end = between.find_first_of("ABCDEFGHJKmhl", at + 2);
        between.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    EXPECT_EQ(between, "");
}

struct ScriptCase {
    const char* name;
    std::string keys;
    bool has_file;
    Bytes after;  // empty with !file_left: no file
    bool file_left;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ChooserScriptedKeys : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ChooserScriptedKeys, ReadsKeysFromThePipe) {
    const ScriptCase& c = GetParam();
    ScratchDir dir;
    if (c.has_file) write_file(dir.file(kSettingsFile), kCustomBusiness);
    RunResult r = run_scripted(dir, c.keys);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(file_exists(dir.file(kSettingsFile)), c.file_left);
    if (c.file_left) {
        EXPECT_EQ(read_file(dir.file(kSettingsFile)), c.after);
    }
}

const ScriptCase kScriptCases[] = {
    {"two", "2", true, with_edition(kCustomBusiness, 0), true},
    {"ignored_keys_then_two", "\r\nabc\x1b[A\x1b[11~\x1bx2", true, with_edition(kCustomBusiness, 0), true},
    {"alt_n_is_business", "\x1bn", false, with_edition(kDefaultRecord, 1), true},
    {"alt_m_is_personal", "\x1bm", true, with_edition(kCustomBusiness, 0), true},
    {"esc_at_the_end_of_input", "\x1b", false, kDefaultRecord, true},
    {"only_the_first_accepted_key_counts", "21", true, with_edition(kCustomBusiness, 0), true},
    {"end_of_input_without_a_key_saves_nothing", "abc", false, {}, false},
    {"end_of_input_leaves_an_existing_file", "x", true, kCustomBusiness, true},
    {"ctrl_c_byte_breaks",
     "\x03"
     "1",
     false,
     {},
     false},
    {"ctrl_c_byte_leaves_an_existing_file",
     "\x03"
     "1",
     true, kCustomBusiness, true},
};

INSTANTIATE_TEST_SUITE_P(Keys, ChooserScriptedKeys, ::testing::ValuesIn(kScriptCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// Esc alone and the start of a sequence differ only in time: bytes of a
// sequence that come a little apart still make one key, a lone Esc is Esc.
TEST(ChooserScripted, SequenceSplitAcrossReadsIsOneKey) {
    ScratchDir dir;
    write_file(dir.file(kSettingsFile), kCustomBusiness);
    RunResult r = run_command("{ printf '\\033'; sleep 0.01; printf '[A'; sleep 0.3; printf 2; } | " +
                                  shell_quote(EDPICK_BIN) + " > /dev/null",
                              dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), with_edition(kCustomBusiness, 0)) << "ESC [A read as Esc";
}

TEST(ChooserScripted, LoneEscIsTakenAfterTheShortWait) {
    ScratchDir dir;
    write_file(dir.file(kSettingsFile), kLongFile);
    RunResult r =
        run_command("{ printf '\\033'; sleep 0.5; printf 2; } | " + shell_quote(EDPICK_BIN) + " > /dev/null", dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Esc rewrites the first record alone; the 2 comes too late to count.
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), Bytes(kLongFile.begin(), kLongFile.begin() + 12));
}

TEST(ChooserScripted, IgnoresItsArguments) {
    ScratchDir dir;
    RunResult r = run_command(shell_quote(EDPICK_BIN) + " -x extra", dir.path, "2");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), kDefaultRecord);
}

struct NoKeysCase {
    const char* name;
    std::string input;  // the shell's redirection of standard input
};

void PrintTo(const NoKeysCase& c, std::ostream* os) { *os << c.name; }

const NoKeysCase kNoKeysCases[] = {
    {"dev_null", "< /dev/null"},
    {"empty_file", "< empty"},
};

class ChooserWithoutKeys : public ::testing::TestWithParam<NoKeysCase> {};

// Standard input that is not a terminal and holds nothing: one line says
// that edpick needs a terminal, no escape sequence is sent, the exit code
// is 2 and no settings file is made.
TEST_P(ChooserWithoutKeys, SaysItNeedsATerminal) {
    const NoKeysCase& c = GetParam();
    ScratchDir dir;
    write_text(dir.file("empty"), "");
    std::string command = shell_quote(EDPICK_BIN) + " " + c.input + " 2> err > out; echo rc=$?";
    RunResult r = run_command(command, dir.path);
    Bytes err = read_file(dir.file("err"));
    Bytes out = read_file(dir.file("out"));
    EXPECT_NE(r.output.find("rc=2"), std::string::npos) << r.output;
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "edpick: needs a terminal, or keys on standard input (echo 1 | edpick)\n");
    EXPECT_EQ(std::string(out.begin(), out.end()), "");
    EXPECT_FALSE(file_exists(dir.file(kSettingsFile)));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ChooserWithoutKeys, ::testing::ValuesIn(kNoKeysCases),
                         [](const ::testing::TestParamInfo<NoKeysCase>& info) { return std::string(info.param.name); });

// The README's scripting still works: keys from a pipe, the screen into
// /dev/null, exit code 0 and the choice recorded.
TEST(ChooserScripted, EchoOneIntoEdpickChoosesBusiness) {
    ScratchDir dir;
    RunResult r = run_command("echo 1 | " + shell_quote(EDPICK_BIN) + " > /dev/null; echo rc=$?", dir.path);
    EXPECT_EQ(r.output, "rc=0\n");
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), with_edition(kDefaultRecord, 1));
}

// TERM=dumb: no cursor or colour sequence at all; the chooser's lines, the
// prompt with the answer and the closing lines come as plain text.
TEST(ChooserScripted, DumbTerminalGetsPlainLines) {
    ScratchDir dir;
    RunResult r = run_command("TERM=dumb " + shell_quote(EDPICK_BIN), dir.path, "2");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(dir.file(kSettingsFile)), with_edition(kDefaultRecord, 0));
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    // The rows of the screen, each ended by CR LF; a line end brings the
    // prompt to row 22; the closing message and the last line follow.
    Rows rows = chooser_screen("Personal", "");
    rows[15] += " ";  // the advantages line that ends in a space
    std::string expected;
    for (size_t row = 0; row < 20; ++row) expected += rows[row] + "\r\n";
    expected += "\r\nEnter 1, 2, or Esc: Personal Version\r\n";
    expected += "Finished ... Returning to Operating System\r\n";
    expected += std::string(kLastLine) + "\r\n";
    EXPECT_EQ(r.output, expected);
}

TEST(ChooserSignals, TerminationWhileWaitingLeavesNoFile) {
    for (const char* sig : {"TERM", "INT", "HUP"}) {
        ScratchDir dir;
        // The keys come from a pipe that stays open and silent until edpick is stopped.
        std::string script = "mkfifo keys && { " + shell_quote(EDPICK_BIN) +
                             " < keys > out & pid=$!; exec 4> keys; "
                             "i=0; while ! grep -q 'Enter 1, 2, or Esc' out && [ $i -lt 250 ]; do sleep 0.02; "
                             "i=$((i+1)); done; "
                             "sleep 0.1; kill -" +
                             std::string(sig) + " $pid; wait $pid; echo rc=$?; }";
        RunResult r = run_command(script, dir.path);
        EXPECT_NE(r.output.find("rc=0"), std::string::npos) << sig << ": " << r.output;
        EXPECT_FALSE(file_exists(dir.file(kSettingsFile))) << sig;
        Bytes out = read_file(dir.file("out"));
        EXPECT_NE(std::string(out.begin(), out.end()).find("\x1b[0m\x1b[?25h"), std::string::npos) << sig;
    }
}

}  // namespace
