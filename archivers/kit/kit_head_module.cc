// brenvik-head.so: the checks' look at a file, one copy for every library of the process.
#include "kit_head_module.h"
#include "kit_head.h"

extern "C" __attribute__((visibility("default"))) void
brenvik_look_at_file_v1(const char *path, int withTail, std::shared_ptr<const kit::FileHead> *out) {
    *out = kit::LookAtFileHere(path, withTail != 0);
}
