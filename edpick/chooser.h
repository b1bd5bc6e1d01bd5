// The edition chooser screen: explains the Business and the Personal edition
// of Dialwise, shows the one that is set, takes the user's key, records the
// choice in the settings file and ends with the closing display.
#pragma once

// The whole program: one pass from the first screen to the closing display.
void run_edition_chooser();
// Reads keys until one is Esc, "1" or "2", and returns it.
int read_choice_key();
// Wipes the screen column by column while revealing the closing message,
// then tells the user how to start Dialwise.
void show_closing_screen();
