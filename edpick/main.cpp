// edpick: the Dialwise edition chooser.  Takes no arguments; ends with exit
// code 0, or 1 on a terminal too small for its screen, 2 without a terminal
// or keys to read.
#include "edpick/chooser.h"

int main() { return run_edition_chooser(); }
