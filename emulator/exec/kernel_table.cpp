// The kernel table of stored host code.
//
// Layout, all integers little-endian, a string as a u32 length and its bytes:
//   magic "OEMUKTB1", u32 kernel count, then per kernel
//     name, work-group function name, u32 argument count, per argument
//       u8 kind (ArgKind), u64 size, u64 align, u32 address qualifier,
//       u32 access qualifier, u64 type qualifier, type name, name
//     u8 arg_names, u64 required size x3, attributes, u64 private size,
//     refusal, u8 barriers, u64 static local size, u32 local variable
//     count, per variable name, u64 offset, u64 size
// The table is only read from code whose mark names this very build of the
// runtime (exec/jit.cpp), so the layout needs no version of its own
// beyond the magic. Every field is bounded before anything uses it: counts
// against the bytes left, sizes against the device's limits, names against
// their length (no NUL inside, kernel names unique).
#include "exec/kernel_table.h"

#include "bytes.h"
#include "device.h"

#include <llvm/Object/ObjectFile.h>

#include <cstring>
#include <set>

namespace emu::exec {

const char kKernelTableSection[] = "emu_kernels";

namespace {

const char kMagic[8] = {'O', 'E', 'M', 'U', 'K', 'T', 'B', '1'};

// Every field of these but KernelInfo::run and ArgInfo's own_element and
// own_row (the checking mode's, whose code is never stored) is in the table. A new field
// (most likely) changes their size and stops the build here until the
// table stores it too.
static_assert(sizeof(KernelInfo) == 208 && sizeof(ArgInfo) == 112 && sizeof(LocalVariable) == 48,
              "a field was added to KernelInfo, ArgInfo or LocalVariable: store it in the kernel table");

// A name: no NUL byte inside.
std::string read_name(ByteReader& r) {
  std::string s = r.str32();
  if (s.find('\0') != std::string::npos) r.fail();
  return s;
}

bool read_flag(ByteReader& r) {
  const unsigned v = r.u8();
  if (v > 1) r.fail();
  return v == 1;
}

}  // namespace

std::string write_kernel_table(const KernelTable& table) {
  ByteWriter w;
  w.bytes(kMagic, sizeof kMagic);
  w.u32(static_cast<std::uint32_t>(table.kernels.size()));
  for (std::size_t i = 0; i < table.kernels.size(); ++i) {
    const KernelInfo& k = table.kernels[i];
    w.str32(k.name);
    w.str32(table.groups[i]);
    w.u32(static_cast<std::uint32_t>(k.args.size()));
    for (const ArgInfo& a : k.args) {
      w.u8(static_cast<std::uint8_t>(a.kind));
      w.u64(a.size);
      w.u64(a.align);
      w.u32(a.address);
      w.u32(a.access);
      w.u64(a.type_qualifier);
      w.str32(a.type_name);
      w.str32(a.name);
    }
    w.u8(k.arg_names);
    for (std::size_t r : k.required_size) w.u64(r);
    w.str32(k.attributes);
    w.u64(k.private_size);
    w.str32(k.refusal);
    w.u8(k.barriers);
    w.u64(k.static_local_size);
    w.u32(static_cast<std::uint32_t>(k.local_variables.size()));
    for (const LocalVariable& v : k.local_variables) {
      w.str32(v.name);
      w.u64(v.offset);
      w.u64(v.size);
    }
  }
  return w.take();
}

namespace {

// The fewest bytes a kernel, an argument and a local variable take.
constexpr std::uint64_t kKernelBytes = 4 + 4 + 4 + 1 + 3 * 8 + 4 + 8 + 4 + 1 + 8 + 4;
constexpr std::uint64_t kArgBytes = 1 + 8 + 8 + 4 + 4 + 8 + 4 + 4;
constexpr std::uint64_t kLocalBytes = 4 + 8 + 8;

bool power_of_two(std::uint64_t v) { return v && !(v & (v - 1)); }

// What the build writes for an argument: pointers of the host's size, values
// within the device's parameter size, qualifiers that match the kind.
bool sound_arg(const ArgInfo& a) {
  cl_kernel_arg_address_qualifier address = 0;
  switch (a.kind) {
    case ArgKind::global: address = CL_KERNEL_ARG_ADDRESS_GLOBAL; break;
    case ArgKind::constant: address = CL_KERNEL_ARG_ADDRESS_CONSTANT; break;
    case ArgKind::local: address = CL_KERNEL_ARG_ADDRESS_LOCAL; break;
    case ArgKind::image: address = CL_KERNEL_ARG_ADDRESS_GLOBAL; break;
    case ArgKind::value:
    case ArgKind::sampler: address = CL_KERNEL_ARG_ADDRESS_PRIVATE; break;
  }
  if (a.address != address) return false;
  if (a.kind == ArgKind::value) {
    // 128: the alignment of the widest OpenCL type (double16).
    if (a.size == 0 || a.size > kMaxParameterSize || !power_of_two(a.align) || a.align > 128 || a.size % a.align)
      return false;
  } else if (a.size != sizeof(void*) || a.align != alignof(void*)) {
    return false;
  }
  switch (a.access) {
    case CL_KERNEL_ARG_ACCESS_NONE:
    case CL_KERNEL_ARG_ACCESS_READ_ONLY:
    case CL_KERNEL_ARG_ACCESS_WRITE_ONLY:
    case CL_KERNEL_ARG_ACCESS_READ_WRITE: break;
    default: return false;
  }
  return !(a.type_qualifier & ~cl_kernel_arg_type_qualifier(CL_KERNEL_ARG_TYPE_CONST | CL_KERNEL_ARG_TYPE_RESTRICT |
                                                             CL_KERNEL_ARG_TYPE_VOLATILE));
}

// The sizes of a kernel within the device's limits, its local variables
// within its static __local size.
bool sound_sizes(const KernelInfo& k) {
  // A launch takes the required size for every dimension or for none.
  const bool some = k.required_size[0] || k.required_size[1] || k.required_size[2];
  const bool all = k.required_size[0] && k.required_size[1] && k.required_size[2];
  if (some != all) return false;
  std::uint64_t items = 1;
  for (std::size_t r : k.required_size) {
    if (r > kMaxWorkGroupSize) return false;
    items *= r ? r : 1;
  }
  if (items > kMaxWorkGroupSize) return false;
  if (k.private_size > kMaxPrivateSize || k.static_local_size > kLocalMemSize) return false;
  for (const LocalVariable& v : k.local_variables)
    if (v.offset > k.static_local_size || v.size > k.static_local_size - v.offset) return false;
  return true;
}

}  // namespace

bool read_kernel_table(const char* data, std::size_t size, KernelTable& table, std::string& why) {
  ByteReader r(data, size);
  const char* magic = r.bytes(sizeof kMagic);
  if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
    why = "the kernel table is missing or of another format";
    return false;
  }
  KernelTable t;
  std::set<std::string> names;
  const std::uint64_t count = r.u32();
  if (!r.room(count, kKernelBytes)) {
    why = "the kernel table is cut short";
    return false;
  }
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
    KernelInfo k;
    auto inconsistent = [&](const char* what) {
      why = "the kernel table describes kernel " + std::to_string(i) + " inconsistently (" + what + ")";
      return false;
    };
    k.name = read_name(r);
    std::string group = read_name(r);
    const std::uint64_t args = r.u32();
    if (!r.room(args, kArgBytes)) break;
    for (std::uint64_t j = 0; j < args && r.ok(); ++j) {
      ArgInfo a;
      const std::uint64_t kind = r.u8();
      if (kind > static_cast<unsigned>(ArgKind::sampler)) {
        why = "the kernel table has an argument of unknown kind";
        return false;
      }
      a.kind = static_cast<ArgKind>(kind);
      a.size = r.u64();
      a.align = r.u64();
      a.address = static_cast<cl_kernel_arg_address_qualifier>(r.u32());
      a.access = static_cast<cl_kernel_arg_access_qualifier>(r.u32());
      a.type_qualifier = r.u64();
      a.type_name = read_name(r);
      a.name = read_name(r);
      if (r.ok() && !sound_arg(a)) return inconsistent("argument size or qualifiers");
      k.args.push_back(std::move(a));
    }
    k.arg_names = read_flag(r);
    for (std::size_t& s : k.required_size) s = r.u64();
    k.attributes = read_name(r);
    k.private_size = r.u64();
    k.refusal = read_name(r);
    k.barriers = read_flag(r);
    k.static_local_size = r.u64();
    const std::uint64_t locals = r.u32();
    if (!r.room(locals, kLocalBytes)) break;
    for (std::uint64_t j = 0; j < locals && r.ok(); ++j) {
      LocalVariable v;
      v.name = read_name(r);
      v.offset = r.u64();
      v.size = r.u64();
      k.local_variables.push_back(std::move(v));
    }
    if (!r.ok()) break;
    if (k.name.empty() || group.empty()) return inconsistent("no name");
    if (!names.insert(k.name).second) return inconsistent("a second kernel of that name");
    if (!sound_sizes(k)) return inconsistent("sizes beyond the device's limits");
    t.kernels.push_back(std::move(k));
    t.groups.push_back(std::move(group));
  }
  if (!r.done()) {
    why = r.ok() ? "trailing bytes after the kernel table" : "the kernel table is cut short or holds a bad name";
    return false;
  }
  table = std::move(t);
  return true;
}

bool object_kernel_table(const llvm::object::ObjectFile& object, KernelTable& table, std::string& why) {
  for (const llvm::object::SectionRef& section : object.sections()) {
    auto name = section.getName();
    if (!name) {
      llvm::consumeError(name.takeError());
      continue;
    }
    if (*name != kKernelTableSection) continue;
    auto contents = section.getContents();
    if (!contents) {
      why = "the kernel table cannot be read: " + llvm::toString(contents.takeError());
      return false;
    }
    return read_kernel_table(contents->data(), contents->size(), table, why);
  }
  why = "the native code has no kernel table";
  return false;
}

}  // namespace emu::exec
