// The edition chooser screen: explains the Business and the Personal edition
// of Dialwise, shows the one that is set, takes the user's key, records the
// choice in the settings file and ends with the closing display.
#pragma once

// Exit codes: 0 after the closing display (or a break), and two for a
// screen that could not be shown at all.
constexpr int kExitTooSmall = 1;  // the terminal is smaller than 80 x 25
constexpr int kExitNoKeys = 2;    // no terminal, and no key on standard input

// The whole program: one pass from the first screen to the closing display.
// Returns the exit code.
int run_edition_chooser();
// Reads keys until one is Esc, "1" or "2", and returns it.
int read_choice_key();
// Wipes the screen column by column while revealing the closing message,
// then tells the user how to start Dialwise.
void show_closing_screen();
