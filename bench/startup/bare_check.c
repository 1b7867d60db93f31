/* The floor for a one-file drop: a bare C program that loads one archiver library, asks its
 * check entry point about one file and, when a command line is given, calls its main entry
 * point with it, as the program does for a dropped archive.
 *
 *   bench_bare_check LIBRARY.so CHECK FILE [MAIN "COMMAND LINE"]
 *   (CHECK takes (const char *, int); MAIN takes (int, const char *, char *, unsigned))
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 4 && argc != 6) {
        fputs("usage: bench_bare_check LIBRARY.so CHECK FILE [MAIN \"COMMAND LINE\"]\n", stderr);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "bench_bare_check: %s\n", dlerror());
        return 2;
    }
    int32_t (*check)(const char *, int32_t) =
        (int32_t(*)(const char *, int32_t))dlsym(library, argv[2]);
    if (!check) {
        fprintf(stderr, "bench_bare_check: no entry point %s\n", argv[2]);
        return 2;
    }
    int32_t r = check(argv[3], 1);
    if (argc == 6 && r != 0) {
        int32_t (*run)(int32_t, const char *, char *, uint32_t) =
            (int32_t(*)(int32_t, const char *, char *, uint32_t))dlsym(library, argv[4]);
        if (!run) {
            fprintf(stderr, "bench_bare_check: no entry point %s\n", argv[4]);
            return 2;
        }
        char output[1] = {0};
        r = run(0, argv[5], output, 0);
    }
    printf("%d\n", (int)r);
    return 0;
}
