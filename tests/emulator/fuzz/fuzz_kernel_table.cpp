// Fuzz target: the reader of the kernel table that stored host code carries
// (exec/kernel_table.cpp). A table is refused with a reason, or everything
// it gives lies within the section and the device's limits, and it writes
// back to the same bytes.
#include "device.h"
#include "exec/kernel_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_kernel_table: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emu::exec;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  KernelTable table;
  std::string why;
  if (!read_kernel_table(bytes.data(), bytes.size(), table, why)) {
    require(!why.empty(), "a table refused without a reason");
    require(table.kernels.empty(), "a refused table filled the result");
    return 0;
  }
  require(table.kernels.size() == table.groups.size(), "a table reads back uneven");
  std::set<std::string> names;
  for (std::size_t i = 0; i < table.kernels.size(); ++i) {
    const KernelInfo& k = table.kernels[i];
    require(!k.name.empty() && !table.groups[i].empty(), "a kernel without a name");
    require(names.insert(k.name).second, "two kernels of one name");
    require(k.static_local_size <= emu::kLocalMemSize, "a static __local size beyond the device's");
    require(k.private_size <= kMaxPrivateSize, "a private size beyond the device's");
    std::size_t items = 1;
    for (std::size_t r : k.required_size) {
      require(r <= emu::kMaxWorkGroupSize, "a required size beyond the device's");
      items *= r ? r : 1;
    }
    require(items <= emu::kMaxWorkGroupSize, "a required work-group beyond the device's");
    for (const LocalVariable& v : k.local_variables)
      require(v.offset <= k.static_local_size && v.size <= k.static_local_size - v.offset,
              "a local variable outside the static __local memory");
    for (const ArgInfo& a : k.args)
      require(a.size <= emu::kMaxParameterSize && a.align && a.align <= 128, "an argument beyond the device's sizes");
  }
  require(write_kernel_table(table) == bytes, "an accepted table does not write back to its bytes");
  return 0;
}
