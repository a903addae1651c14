// Exported functions written as a jump to their method-table entry.
//
// An exported generate function checks its handles, picks the record by
// the kind of the object that selects it (the engine, or the distribution)
// and jumps to the entry, which then returns to the caller itself. Written
// in C++, a function whose result goes back in memory (the structs of
// vectors, those wider than one vector) would call the entry instead:
// GCC keeps the result slot's address across the call to return it, a
// frame and a second call and return on every request.
//
// x86-64 System V: the handles come in rdi and rsi, or in rsi and rdx
// behind the result slot's address (rdi) when the result is returned in
// memory; the entry expects them just the same. A null handle jumps, with
// every argument register as it came, to `cold`, a C++ function of the
// exported signature that writes the status and returns zeros. rax and rcx
// carry the record's offset and the table's address: no argument uses
// them (the functions take at most three).
#pragma once

#include <cstddef>

#ifdef __CET__
#define VEKRA_ENDBR_ "endbr64\n\t"
#else
#define VEKRA_ENDBR_ ""
#endif

// The body of a naked function whose result has `result_size` bytes:
// `two_handles` (engine, then distribution; the last one selects the
// record) or one (the engine); `table` the method table of records of type
// Record, `entry` the member designator of the entry in a record.
#define VEKRA_JUMP_TO_ENTRY(result_size, two_handles, cold_path, table, Record, entry)                 \
  asm(VEKRA_ENDBR_                                                                                       \
      ".if %c[mem]\n\t"                                                                                  \
      "test %%rsi, %%rsi\n\t"                                                                            \
      "jz %P[cold]\n\t"                                                                                  \
      ".if %c[two]\n\t"                                                                                  \
      "test %%rdx, %%rdx\n\t"                                                                            \
      "jz %P[cold]\n\t"                                                                                  \
      "movslq (%%rdx), %%rax\n\t"                                                                        \
      ".else\n\t"                                                                                        \
      "movslq (%%rsi), %%rax\n\t"                                                                        \
      ".endif\n\t"                                                                                       \
      ".else\n\t"                                                                                        \
      "test %%rdi, %%rdi\n\t"                                                                            \
      "jz %P[cold]\n\t"                                                                                  \
      ".if %c[two]\n\t"                                                                                  \
      "test %%rsi, %%rsi\n\t"                                                                            \
      "jz %P[cold]\n\t"                                                                                  \
      "movslq (%%rsi), %%rax\n\t"                                                                        \
      ".else\n\t"                                                                                        \
      "movslq (%%rdi), %%rax\n\t"                                                                        \
      ".endif\n\t"                                                                                       \
      ".endif\n\t"                                                                                       \
      "imul $%c[size], %%rax, %%rax\n\t"                                                                 \
      "lea %P[tab](%%rip), %%rcx\n\t"                                                                    \
      "jmp *%c[off](%%rcx, %%rax)"                                                                      \
      :                                                                                                  \
      : [mem] "i"(result_size > V ? 1 : 0), [two] "i"(two_handles ? 1 : 0), [cold] "i"(cold_path),       \
        [size] "i"(sizeof(Record)), [tab] "i"(table), [off] "i"(offsetof(Record, entry)))
