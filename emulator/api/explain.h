// Checking mode (ORVEL_EMU_CHECK=1): OpenCL calls that fail say why.
//
// When the mode is on, every slot of the dispatch table is wrapped
// (arm_explanations). The wrapper opens a frame for the call; the code that
// refuses the call records the reason there with `explain`, and once the call
// returns an error the wrapper prints one line
//   orvel-emu: clEnqueueNDRangeKernel: global size 1000 is not a multiple of local size 64 in dimension 0
// to standard error and gives the same text, without the prefix, to the
// notification callback of the call's context (the context of its first
// valid object argument; clCreateContext's own callback). A call that fails
// without a recorded reason still gets a line: the handle that is not valid,
// or the error's name. Without the mode the table is left as it is and
// `explain` only returns its code.
//
// Host usage that OpenCL allows but that is almost always a bug gives a
// warning line, once per buffer and kind:
//   orvel-emu: warning: clEnqueueReadBuffer: buffer 0x... (4096 bytes) is read but no command wrote it
#pragma once

#include "runtime.h"

#include <string>

namespace emu {

struct KernelArg;

// Records why the running call fails (the first reason given wins) and
// returns `code`. The text is in the user's terms: lowercase, no final period.
cl_int explain(cl_int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a reason that was given to the context's callback already.
void explain_refusal(const std::string& why);
// The callback of a context being created, which gets that call's reason.
void explain_to(void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* data);

// Wraps the table's slots when the checking mode is on; once per process.
void arm_explanations(cl_icd_dispatch& table);

// What the warnings watch (no-ops without the mode): commands that write a
// buffer, host reads of one, maps and unmaps, and the buffers of a launch.
void note_written(cl_mem m);
void note_read(cl_mem m);
void note_map(cl_mem m, const void* ptr, cl_map_flags flags);
void note_unmap(cl_mem m, const void* ptr);
void note_launch(cl_kernel k, const std::vector<KernelArg>& args);

// "argument 2 ('out')", or "argument 2" when the name is not known.
std::string arg_label(cl_kernel k, cl_uint index);

}  // namespace emu
