// The window program's bytes inside the stub: its built file taken in whole by the assembler,
// so that the stub stays one file. SFX_WINDOW_PROGRAM names that file (set by the build).
asm(".section .rodata.sfx_window,\"a\"\n"
    ".global sfx_window_program\n"
    ".global sfx_window_program_end\n"
    ".balign 16\n"
    "sfx_window_program:\n"
    ".incbin \"" SFX_WINDOW_PROGRAM "\"\n"
    "sfx_window_program_end:\n"
    ".previous\n");
