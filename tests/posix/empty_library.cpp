// A shared object that exports no archiver entry point.
extern "C" __attribute__((visibility("default"))) int brenvik_nothing() {
    return 0;
}
