// The chooser screen and its closing display.
#include "edpick/chooser.h"

#include <string>
#include <string_view>

#include "edpick/settings_file.h"
#include "platform/console.h"

namespace {

constexpr int kHeadingColour = 14;  // headings, the prompt and the closing display
constexpr int kTextColour = 7;      // the explanations

constexpr int kEscKey = 27;
constexpr int kBusinessKey = '1';
constexpr int kPersonalKey = '2';

constexpr int kPromptRow = 22;
constexpr int kClosingRow = 12;
constexpr int kClosingColumn = 20;
constexpr int kWipeColumns = 79;  // column 80 is left as it is

void show_editions() {
    write_line("Choose between the Business or Personal version of Dialwise.");
    write_text("Present version : ");
    if (edition_settings.edition == kBusinessEdition)
        write_line("Business");
    else if (edition_settings.edition == kPersonalEdition)
        write_line("Personal");
    write_line();
    write_line("Business version : Enter 1");
    write_line();
    set_text_colour(kTextColour);
    write_line("  advantages: produces two records whenever you enter both a company");
    write_line("  and a person`s name ... with one record indexed by the company name");
    write_line("  and the other indexed by the person`s name.");
    write_line();
    write_line("  disadvantages: you loose one of the 6 lines available per record for");
    write_line("  for data entry ... you also cut the number of records available in half.");
    write_line();
    write_line();
    set_text_colour(kHeadingColour);
    write_line("Personal version : Enter 2");
    write_line();
    set_text_colour(kTextColour);
    write_line("  advantages: frees up an additional line for data entry; gives you a ");
    write_line("  total of 6 lines per entry versus 5 for the business version.");
    write_line();
    write_line("  disadvantages: you loose the cross index feature provided by the business");
    write_line("  version.");
}

}  // namespace

int read_choice_key() {
    for (;;) {
        int key = read_key();
        // A key without a character reads as 0, then its scan code; the 0 is
        // ignored and the scan code is taken like any other key.
        if (key == kEscKey || key == kBusinessKey || key == kPersonalKey) return key;
    }
}

void show_closing_screen() {
    // 42 letters and 20 spaces; the wipe uses the first 60.
    constexpr std::string_view message = "Finished ... Returning to Operating System                    ";
    set_text_colour(kHeadingColour);
    set_window(1, 1, kScreenColumns, kScreenRows);
    if (!console_can_position()) {
        // A terminal that can't move the cursor gets the message as a line.
        write_line(message.substr(0, 42));
        delay(500);
        write_text("To run Dialwise type DIAL and press Enter");
        return;
    }
    for (int x = 1; x <= kWipeColumns; ++x) {
        for (int y = 1; y <= kScreenRows; ++y) {
            go_to(x, y);
            if (x >= kClosingColumn && y == kClosingRow)
                write_text(message.substr(static_cast<size_t>(x - kClosingColumn), 1));
            else
                write_text(" ");
        }
    }
    delay(500);
    clear_screen();
    go_to(1, 1);
    write_text("To run Dialwise type DIAL and press Enter");
}

int run_edition_chooser() {
    // Nothing is drawn or read on a terminal too small for the screen, nor
    // without a terminal or keys to read.
    ConsoleCheck check = check_console();
    if (check.fit == ConsoleFit::too_small) {
        write_message("edpick: terminal too small (" + std::to_string(check.columns) + " x " +
                      std::to_string(check.rows) + "), needs " + std::to_string(kScreenColumns) + " x " +
                      std::to_string(kScreenRows));
        return kExitTooSmall;
    }
    if (check.fit == ConsoleFit::no_keys) {
        write_message("edpick: needs a terminal, or keys on standard input (echo 1 | edpick)");
        return kExitNoKeys;
    }
    set_text_mode(kTextMode80x25);
    // A break before the choice is saved leaves the settings file as it was.
    set_break_hook(discard_unsaved_settings_file);
    load_settings();
    clear_screen();
    go_to(1, 1);
    set_text_colour(kHeadingColour);
    show_editions();

    go_to(1, kPromptRow);
    set_text_colour(kHeadingColour);
    write_text("Enter 1, 2, or Esc: ");
    int key = read_choice_key();
    if (key == kBusinessKey) {
        edition_settings.edition = kBusinessEdition;
        write_line("Business Version");
    } else if (key == kPersonalKey) {
        edition_settings.edition = kPersonalEdition;
        write_line("Personal Version");
    }
    save_settings();
    delay(1000);
    show_closing_screen();
    return 0;
}
