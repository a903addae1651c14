// The kernel table an executable's host object code carries: for each
// kernel what the runtime needs besides the code (its KernelInfo without
// `run`, and the name of its work-group function), so that stored code runs
// without its bitcode being read.
#pragma once

#include "exec/launch.h"

#include <string>
#include <vector>

namespace llvm::object {
class ObjectFile;
}

namespace emu::exec {

// The object file section that holds the table.
extern const char kKernelTableSection[];

// What one table holds. `groups[i]` is the symbol of kernel i's work-group
// function.
struct KernelTable {
  std::vector<KernelInfo> kernels;
  std::vector<std::string> groups;
};

std::string write_kernel_table(const KernelTable& table);

// Reads a table. It is outside input like the rest of a binary: every field
// is checked, and anything short, long or out of range is refused with a
// reason in `why`.
bool read_kernel_table(const char* data, std::size_t size, KernelTable& table, std::string& why);

// The table of an object file, from its kKernelTableSection section.
bool object_kernel_table(const llvm::object::ObjectFile& object, KernelTable& table, std::string& why);

}  // namespace emu::exec
