// edpick: the Dialwise edition chooser.
int main() { return 0; }
