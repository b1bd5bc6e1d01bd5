// edpick: the Dialwise edition chooser.  Takes no arguments, always ends
// with exit code 0.
#include "edpick/chooser.h"

int main() {
    run_edition_chooser();
    return 0;
}
