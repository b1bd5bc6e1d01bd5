// Linked with every object of one layer and nothing else: it links only
// when the layer calls nothing outside itself and the units it may use.
int main() { return 0; }
