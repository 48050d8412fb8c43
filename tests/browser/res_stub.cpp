// A module file for the res:// tests: an executable of its own, to which they append resources.
int main() {
    return 0;
}
