// libarchive loaded at its first call, not with the library: a check that the shared look
// answers (most files of a drop) then maps neither libarchive nor what it links (libxml2, ICU,
// nettle and the codecs), a good part of a small drop's start-up.
//
// Every libarchive function a library calls is defined here as a trampoline of the library's
// own (hidden: nothing else in the process binds to it) that jumps through a slot. An empty
// slot goes to the loader, which opens libarchive once, fills every slot and goes on to the
// function asked for with the caller's registers as they were, so the call is libarchive's own
// whatever its arguments (variadic ones too).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef KIT_LIBARCHIVE_SONAME
#error "KIT_LIBARCHIVE_SONAME names the libarchive to load"
#endif

namespace {

const char *const kNames[] = {
#define KIT_LAZY(index, name) #name,
#include "kit_libarchive_lazy.def"
#undef KIT_LAZY
};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

[[noreturn]] void Fail(const char *what, const char *detail) {
    // No way back into the caller: it asked for a function that is not there.
    const char *parts[] = {"brenvik: ", what, ": ", detail ? detail : "unknown error", "\n"};
    for (const char *p : parts)
        if (write(STDERR_FILENO, p, std::strlen(p)) < 0)
            break;
    std::abort();
}

} // namespace

extern "C" {

__attribute__((visibility("hidden"))) void *kit_lazy_slots[kCount];

// Called by the trampolines' common path with every argument register saved.
__attribute__((visibility("hidden"), used)) void kit_libarchive_load() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        void *lib = dlopen(KIT_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            Fail("cannot load " KIT_LIBARCHIVE_SONAME, dlerror());
        void *found[kCount];
        for (size_t i = 0; i < kCount; ++i)
            if ((found[i] = dlsym(lib, kNames[i])) == nullptr)
                Fail(kNames[i], dlerror());
        // Each slot is one aligned word: a thread reading it meanwhile sees either its old
        // (empty) value and waits here, or the function.
        for (size_t i = 0; i < kCount; ++i)
            __atomic_store_n(&kit_lazy_slots[i], found[i], __ATOMIC_RELEASE);
    });
}
}

// The common path: the argument registers (and %al, the vector count of a variadic call)
// saved, the stack aligned for the call, restored, then on to the slot of index %r11.
asm(R"(
    .text
    .p2align 4
    .type kit_lazy_resolve,@function
kit_lazy_resolve:
    push %rdi
    push %rsi
    push %rdx
    push %rcx
    push %r8
    push %r9
    push %rax
    push %r11
    sub $136, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    call kit_libarchive_load
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    add $136, %rsp
    pop %r11
    pop %rax
    pop %r9
    pop %r8
    pop %rcx
    pop %rdx
    pop %rsi
    pop %rdi
    lea kit_lazy_slots(%rip), %r10
    jmp *(%r10,%r11,8)
    .size kit_lazy_resolve, .-kit_lazy_resolve
)");

#define KIT_LAZY(index, name)                                                                      \
    asm(".text\n.p2align 4\n.globl " #name "\n.hidden " #name "\n.type " #name                     \
        ",@function\n" #name ":\n endbr64\n mov kit_lazy_slots+" #index                            \
        "*8(%rip), %r11\n test %r11, %r11\n jz 1f\n"                                               \
        " jmp *%r11\n1:\n mov $" #index ", %r11d\n jmp kit_lazy_resolve\n.size " #name             \
        ", .-" #name "\n");
#include "kit_libarchive_lazy.def"
#undef KIT_LAZY
