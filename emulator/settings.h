// The runtime's environment settings (ORVEL_EMU_*), read and validated in
// one place. A value that is not one of a setting's spellings is not taken
// silently: the setting's fallback is used and one warning line naming the
// setting, its value and the fallback goes to standard error, once per
// setting and process. An empty value counts as unset.
#pragma once

#include <string>

namespace emu::settings {

// A setting that is on or off: 1, on, yes, true / 0, off, no, false, in any
// case. Anything else gives `fallback`, with the warning; `what` names the
// effect in it ("the checking mode", "the compile cache").
bool flag(const char* name, bool fallback, const char* what);

// A whole number from `low` to `high`; anything else gives `fallback`, with
// the warning, which describes it as `fallback_text`.
long number(const char* name, long low, long high, long fallback, const std::string& fallback_text);

// One of `choices` (exact spelling, a null-terminated list); its index, or
// that of `fallback` when unset, or with the warning for anything else.
int choice(const char* name, const char* const* choices, int fallback);

// The settings of the runtime. ORVEL_EMU_CHECK and ORVEL_EMU_THREADS are
// read once per process, the others at every use.
bool check();        // ORVEL_EMU_CHECK: the checking mode for every program (off)
bool cache();        // ORVEL_EMU_CACHE: the compile cache (on)
unsigned threads();  // ORVEL_EMU_THREADS: the pool's threads (one per core)
bool contexts();     // ORVEL_EMU_BARRIERS=contexts: barrier kernels as contexts (loops)
bool verbose();      // ORVEL_EMU_VERBOSE: build logs name the target and add notes (off)
// ORVEL_EMU_DUMP_AFTER: the kernel compiler stage, one of `stages` (a
// null-terminated list), after which the module's text goes to standard
// error; its index, or -1 (none). Read at every build.
int dump_after(const char* const* stages);

}  // namespace emu::settings
