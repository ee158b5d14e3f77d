// A program that ends at once: an add-on installer that adds nothing, for the window tests.
int wmain() { return 0; }
