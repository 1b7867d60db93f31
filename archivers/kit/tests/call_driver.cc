// Calls one entry point of a real library as the program does, for tests that need the call in
// a process of its own (a display, a terminal): `call_driver <library.so> <entry> <line>`.
// Prints "code 0x<hex>" on standard output.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: call_driver LIBRARY.so ENTRY LINE\n");
        return 2;
    }
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Entry = int32_t (*)(int32_t, const char *, char *, uint32_t);
    auto entry = reinterpret_cast<Entry>(dlsym(h, argv[2]));
    if (entry == nullptr) {
        std::fprintf(stderr, "no entry point %s\n", argv[2]);
        return 2;
    }
    int32_t code = entry(0, argv[3], nullptr, 0);
    std::printf("code 0x%x\n", static_cast<unsigned>(code));
    return 0;
}
