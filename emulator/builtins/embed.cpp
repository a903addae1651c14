// The built-in library's bitcode, compiled at build time, inside the runtime.
#ifndef EMU_BUILTINS_BITCODE
#error "EMU_BUILTINS_BITCODE must name the built-in library's bitcode file"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".globl emu_builtins_bitcode\n"
    ".hidden emu_builtins_bitcode\n"
    "emu_builtins_bitcode:\n"
    ".incbin \"" EMU_BUILTINS_BITCODE "\"\n"
    ".globl emu_builtins_bitcode_end\n"
    ".hidden emu_builtins_bitcode_end\n"
    "emu_builtins_bitcode_end:\n"
    ".byte 0\n"
    ".previous\n");
