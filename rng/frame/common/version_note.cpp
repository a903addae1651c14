// The library's version as an ELF note, so that a program can ask which
// libvekra it actually loaded without the library exporting a name for it:
// vekra_loaded_version() (vekra.h) finds the note among the loaded objects.
// Owner "vekra", type VEKRA__NOTE_TYPE_VERSION, two 32-bit words: major and
// minor version. The section is allocated and of note type, so the linker
// maps it into the library's PT_NOTE segment with the other notes.
#include <vekra.h>

#define VEKRA_NOTE_STR_(x) #x
#define VEKRA_NOTE_STR(x) VEKRA_NOTE_STR_(x)

__asm__(".pushsection .note.vekra.version,\"a\",@note\n"
        ".balign 4\n"
        ".long 6\n"  // owner name size, with its terminating zero
        ".long 8\n"  // descriptor size
        ".long " VEKRA_NOTE_STR(VEKRA__NOTE_TYPE_VERSION) "\n"
        ".asciz \"vekra\"\n"
        ".balign 4\n"
        ".long " VEKRA_NOTE_STR(VEKRA_VERSION_MAJOR) "\n"
        ".long " VEKRA_NOTE_STR(VEKRA_VERSION_MINOR) "\n"
        ".popsection\n");
