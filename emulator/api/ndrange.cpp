// Kernel launches: validation of work sizes and arguments, then the
// work-groups on the host thread pool.
#include "api/objects.h"
#include "check/check.h"
#include "exec/image.h"
#include "exec/local_memory.h"
#include "exec/pool.h"
#include "exec/printf.h"
#include "exec/fiber.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace emu {
namespace {

constexpr size_t kMaxItemSizes[3] = {kMaxWorkGroupSize, kMaxWorkGroupSize, kMaxWorkGroupSize};

// A local size for a dimension of `global` items: the largest divisor not
// above `limit`.
size_t pick_local(size_t global, size_t limit) {
  for (size_t l = std::min(global, limit); l > 1; --l)
    if (global % l == 0) return l;
  return 1;
}

void report(cl_context c, const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (c->notify) c->notify(text.c_str(), nullptr, 0, c->notify_data);
}

// By-value arguments are read with aligned vector loads (a long16 with a
// 128-byte one): each value lies in one block at its type's alignment, and
// at least at this one, the widest vector's.
constexpr size_t kValueAlign = 128;

size_t value_align(const exec::ArgInfo& a) {
  const size_t align = std::max(a.align, kValueAlign);
  // A stored kernel table is outside input: an alignment that no type has
  // falls back to the widest vector's.
  return (align & (align - 1)) == 0 && align <= 4096 ? align : kValueAlign;
}

// Everything a launch needs once it is queued: the arguments as they were
// when it was enqueued (buffers retained), the values packed in `values`.
struct Launch {
  std::shared_ptr<exec::Image> image;
  cl_context context = nullptr;
  const exec::KernelInfo* info = nullptr;
  exec::WorkContext ctx{};
  std::vector<KernelArg> args;
  std::unique_ptr<unsigned char, decltype(&std::free)> values{nullptr, &std::free};
  std::vector<size_t> value_offsets;
  Launch() = default;
  Launch(const Launch&) = delete;
  ~Launch() {
    for (KernelArg& a : args)
      if (a.mem) release_mem(a.mem);
  }
  // Copies the by-value arguments into `values`; false when out of memory.
  bool pack_values() {
    size_t size = 0, block_align = kValueAlign;
    value_offsets.assign(args.size(), 0);
    for (size_t i = 0; i < args.size(); ++i) {
      if (info->args[i].kind != exec::ArgKind::value) continue;
      const size_t align = value_align(info->args[i]);
      block_align = std::max(block_align, align);
      size = (size + align - 1) / align * align;
      value_offsets[i] = size;
      size += args[i].value.size();
    }
    if (size == 0) return true;
    size = (size + block_align - 1) / block_align * block_align;
    values.reset(static_cast<unsigned char*>(std::aligned_alloc(block_align, size)));
    if (!values) return false;
    for (size_t i = 0; i < args.size(); ++i)
      if (info->args[i].kind == exec::ArgKind::value)
        std::memcpy(values.get() + value_offsets[i], args[i].value.data(), args[i].value.size());
    return true;
  }
};

// The checking mode's report of an image a kernel reads that was created
// write-only, or writes that was created read-only.
cl_int check_image_access(const Launch& l) {
  for (size_t i = 0; i < l.info->args.size(); ++i) {
    const exec::ArgInfo& a = l.info->args[i];
    const cl_mem m = l.args[i].mem;
    if (a.kind != exec::ArgKind::image || !m) continue;
    const bool reads = a.access == CL_KERNEL_ARG_ACCESS_READ_ONLY, writes = a.access == CL_KERNEL_ARG_ACCESS_WRITE_ONLY;
    const char* refused = reads && (m->flags & CL_MEM_WRITE_ONLY)    ? "reads"
                          : writes && (m->flags & CL_MEM_READ_ONLY) ? "writes"
                                                                    : nullptr;
    if (!refused) continue;
    const std::string name = a.name.empty() ? std::to_string(i) : "'" + a.name + "'";
    report(l.context, "error: kernel '" + l.info->name + "' " + refused + " image argument " + name +
                          ", whose image was created " + (reads ? "CL_MEM_WRITE_ONLY" : "CL_MEM_READ_ONLY"));
    return CL_OUT_OF_RESOURCES;
  }
  return CL_SUCCESS;
}

// A kernel whose work-items need more private memory than the device gives,
// or whose groups' stacks would not fit in its memory, is refused.
cl_int validate_private(cl_context c, const exec::KernelInfo& info, size_t group_items) {
  const std::string kernel = "clEnqueueNDRangeKernel: kernel '" + info.name + "' needs ";
  if (info.private_size > exec::kMaxPrivateSize)
    return refuse(c, CL_OUT_OF_RESOURCES,
                  kernel + std::to_string(info.private_size) + " bytes of private memory per work-item; the device "
                  "gives at most " + std::to_string(exec::kMaxPrivateSize));
  // Barrier kernels may run each work-item on a stack of its own; every
  // thread runs one group at a time.
  const cl_ulong stack = exec::item_stack(info.private_size);
  const cl_ulong group = info.barriers ? stack * group_items : stack;
  if (group > global_mem_size() / exec::workers())
    return refuse(c, CL_OUT_OF_RESOURCES,
                  kernel + std::to_string(group) + " bytes of stack for a work-group of " +
                      std::to_string(group_items) + " work-items (" + std::to_string(info.private_size) +
                      " bytes of private memory each), more than the device's memory holds for each of its " +
                      std::to_string(exec::workers()) + " compute units");
  return CL_SUCCESS;
}

cl_int run_launch(Launch& l) {
  const exec::KernelInfo& info = *l.info;
  const size_t n = info.args.size();
  // The argument block: argv[i] points at argument i's value.
  std::vector<void*> pointers(n, nullptr);
  std::vector<void*> argv(n, nullptr);
  std::vector<size_t> local_offsets(n, 0);
  // __local memory: the kernel's static variables, then the arguments.
  size_t local_total = (info.static_local_size + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
  std::vector<check::ArgMemory> memory(n);
  std::vector<emu_image> images(n);
  for (size_t i = 0; i < n; ++i) {
    KernelArg& a = l.args[i];
    switch (info.args[i].kind) {
      case exec::ArgKind::global:
      case exec::ArgKind::constant:
        pointers[i] = a.mem ? kernel_memory(a.mem) : nullptr;
        argv[i] = &pointers[i];
        if (a.mem) {
          to_kernel(a.mem);
          memory[i] = {kernel_memory(a.mem), a.mem->size, 0, a.mem->flags};
        }
        break;
      case exec::ArgKind::local:
        local_offsets[i] = local_total;
        memory[i] = {nullptr, a.local_size, local_total};
        local_total += (a.local_size + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
        break;
      case exec::ArgKind::image:
        // Each launch has its own copy of the descriptor, which names the
        // argument for the checking mode's reports.
        images[i] = a.mem->layout;
        images[i].arg = static_cast<std::int32_t>(i);
        pointers[i] = &images[i];
        argv[i] = &pointers[i];
        memory[i] = {a.mem->data, a.mem->size, 0};
        break;
      case exec::ArgKind::value: argv[i] = l.values.get() + l.value_offsets[i]; break;
      case exec::ArgKind::sampler: argv[i] = a.value.data(); break;
    }
  }
  const unsigned workers = exec::workers();
  // Each worker gets its own __local memory and pointers to it.
  std::vector<std::vector<void*>> worker_argv(local_total ? workers : 0, argv);
  std::vector<std::vector<void*>> worker_pointers(local_total ? workers : 0, std::vector<void*>(n));
  exec::LocalBlocks worker_local;
  if (local_total > exec::local_block_size() || (local_total && !worker_local.take(workers))) {
    report(l.context, "error: kernel '" + info.name + "' cannot have its " + std::to_string(local_total) +
                          " bytes of __local memory: " +
                          (local_total > exec::local_block_size() ? "more than a work-group's block holds"
                                                                  : "the host has no memory left"));
    return CL_OUT_OF_RESOURCES;
  }
  for (size_t w = 0; local_total && w < workers; ++w) {
    for (size_t i = 0; i < n; ++i) {
      if (info.args[i].kind != exec::ArgKind::local) continue;
      worker_pointers[w][i] = worker_local[w] + local_offsets[i];
      worker_argv[w][i] = &worker_pointers[w][i];
    }
  }

  std::unique_ptr<check::Launch> checker;
  if (l.image->checked) {
    if (cl_int rc = check_image_access(l)) return rc;
    checker = check::make_launch(*l.image, info, memory, local_total, workers);
  }

  exec::PrintfOutput printed;
  printed.kernel = info.name;
  const exec::WorkContext base = l.ctx;
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failure_lock;
  const size_t g0 = base.num_groups[0], g1 = base.num_groups[1];
  const size_t groups = g0 * g1 * base.num_groups[2];
  exec::parallel_for(groups, [&](size_t index, unsigned worker) {
    exec::WorkContext ctx = base;
    ctx.group_id[0] = index % g0;
    ctx.group_id[1] = index / g0 % g1;
    ctx.group_id[2] = index / (g0 * g1);
    exec::PrintfSink sink;
    sink.output = &printed;
    sink.group = index;
    ctx.printf_sink = &sink;
    ctx.local_memory = local_total ? worker_local[worker] : nullptr;
    check::Group* checks = checker ? checker->begin(worker, index, worker_local.empty() ? nullptr : worker_local[worker]) : nullptr;
    ctx.check = checks;
    std::string why;
    if (!exec::run_group(info, &ctx, local_total ? worker_argv[worker].data() : argv.data(), why)) {
      std::lock_guard<std::mutex> g(failure_lock);
      if (!failed.exchange(true)) failure = why;
    }
    if (checks) checker->end(checks);
    if (!sink.text.empty() || sink.cut) printed.add(index, std::move(sink.text), sink.cut);
  });
  for (size_t i = 0; i < n; ++i)
    if (l.args[i].mem && info.args[i].kind == exec::ArgKind::global) from_kernel(l.args[i].mem);
  printed.flush();
  if (failed) {
    report(l.context, failure);
    return CL_OUT_OF_RESOURCES;
  }
  if (checker) {
    checker->finish(base);
    const std::string error = checker->error();
    if (!error.empty()) {
      report(l.context, error);
      return CL_OUT_OF_RESOURCES;
    }
  }
  return CL_SUCCESS;
}

cl_int CL_API_CALL EnqueueNDRangeKernel(cl_command_queue q, cl_kernel k, cl_uint dims, const size_t* offset,
                                        const size_t* global, const size_t* local, cl_uint n,
                                        const cl_event* waits, cl_event* event) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  if (!valid(k)) return CL_INVALID_KERNEL;
  if (k->program->context != q->context)
    return explain(CL_INVALID_CONTEXT, "kernel '%s' and the queue are of different contexts", k->name.c_str());
  if (dims < 1 || dims > 3) return explain(CL_INVALID_WORK_DIMENSION, "work_dim is %u, not 1, 2 or 3", dims);
  if (!global) return explain(CL_INVALID_GLOBAL_WORK_SIZE, "global_work_size is null");
  if (cl_int rc = validate_wait_list(q, n, waits)) return rc;
  KernelData& d = *k->data;
  const exec::KernelInfo& info = *d.info;

  auto l = std::make_shared<Launch>();
  l->image = d.image;
  l->context = q->context;
  l->info = &info;
  exec::WorkContext& c = l->ctx;
  c.work_dim = dims;
  size_t total_items = 1;
  for (cl_uint i = 0; i < dims; ++i) {
    if (global[i] == 0 || total_items > SIZE_MAX / global[i])
      return explain(CL_INVALID_GLOBAL_WORK_SIZE, global[i] ? "the global size (%zu in dimension %u) makes more work-items than size_t counts"
                                                            : "global size %zu in dimension %u is 0", global[i], i);
    total_items *= global[i];
  }
  // A chosen local size: dimension 0 takes as many items as leaves some
  // four groups per thread (at most 1024); a dimension whose lower ones are
  // taken whole takes what room is left, the others one. Large groups keep
  // the per-group cost small and give the item loop room to vectorise.
  const size_t chosen_limit =
      std::max<size_t>(1, std::min<size_t>(kMaxWorkGroupSize, total_items / (4 * size_t(exec::workers()))));
  size_t group_items = 1;
  for (cl_uint i = 0; i < 3; ++i) {
    const bool used = i < dims;
    const size_t g = used ? global[i] : 1;
    const size_t o = used && offset ? offset[i] : 0;
    if (o > SIZE_MAX - g)
      return explain(CL_INVALID_GLOBAL_OFFSET, "global offset %zu plus global size %zu in dimension %u pass the largest size_t", o, g, i);
    size_t ls = 1;
    if (local && used) {
      ls = local[i];
      if (ls == 0) return explain(CL_INVALID_WORK_GROUP_SIZE, "local size in dimension %u is 0", i);
      if (ls > kMaxItemSizes[i])
        return explain(CL_INVALID_WORK_ITEM_SIZE, "local size %zu in dimension %u is more than the device's %zu", ls, i,
                       size_t(kMaxItemSizes[i]));
    } else if (used && info.required_size[0]) {
      ls = info.required_size[i];
    } else if (used) {
      bool whole = true;  // the lower dimensions are one group wide
      for (cl_uint j = 0; j < i; ++j) whole = whole && c.local_size[j] == c.global_size[j];
      ls = whole ? pick_local(g, std::max<size_t>(1, chosen_limit / group_items)) : 1;
    }
    if (info.required_size[0] && used && ls != info.required_size[i])
      return explain(CL_INVALID_WORK_GROUP_SIZE, "local size %zu in dimension %u differs from the reqd_work_group_size(%zu,%zu,%zu) of kernel '%s'",
                     ls, i, info.required_size[0], info.required_size[1], info.required_size[2], k->name.c_str());
    if (g % ls)
      return explain(CL_INVALID_WORK_GROUP_SIZE, "global size %zu is not a multiple of local size %zu in dimension %u", g, ls, i);
    group_items *= ls;
    c.global_size[i] = g;
    c.local_size[i] = ls;
    c.num_groups[i] = g / ls;
    c.global_offset[i] = o;
  }
  if (group_items > kMaxWorkGroupSize)
    return explain(CL_INVALID_WORK_GROUP_SIZE, "a work-group of %zu work-items is more than the device's %zu", group_items,
                   size_t(kMaxWorkGroupSize));

  {
    std::lock_guard<std::mutex> g(d.lock);
    for (cl_uint i = 0; i < d.args.size(); ++i)
      if (!d.args[i].set)
        return explain(CL_INVALID_KERNEL_ARGS, "%s of kernel '%s' was never set", arg_label(k, i).c_str(), k->name.c_str());
    l->args = d.args;
    // The launch holds its buffers until it has run; a buffer released
    // since it was set is no argument any more.
    bool released = false;
    for (KernelArg& a : l->args) {
      if (a.mem && (released || !try_retain_mem(a.mem))) {
        a.mem = nullptr;
        released = true;
      }
    }
    if (released)
      return explain(CL_INVALID_KERNEL_ARGS, "a buffer argument of kernel '%s' was released after it was set", k->name.c_str());
  }
  for (cl_uint i = 0; i < l->args.size(); ++i)
    if (l->args[i].mem && l->args[i].mem->context != q->context)
      return explain(CL_INVALID_CONTEXT, "%s of kernel '%s' is a buffer of another context than the queue",
                     arg_label(k, i).c_str(), k->name.c_str());
  if (!info.refusal.empty()) {
    report(q->context, info.refusal);
    return CL_OUT_OF_RESOURCES;
  }
  // __local memory as run_launch lays it out: each part rounded up to
  // kBufferAlign, summed without wrapping.
  size_t local_total = 0;
  bool local_fits = !__builtin_add_overflow(info.static_local_size, kBufferAlign - 1, &local_total);
  local_total -= local_total % kBufferAlign;
  for (const KernelArg& a : l->args) {
    size_t part = 0;
    local_fits = local_fits && !__builtin_add_overflow(a.local_size, kBufferAlign - 1, &part) &&
                 !__builtin_add_overflow(local_total, part - part % kBufferAlign, &local_total);
  }
  if (!local_fits || local_total > kLocalMemSize)
    return refuse(q->context, CL_OUT_OF_RESOURCES,
                  "clEnqueueNDRangeKernel: kernel '" + k->name + "' needs more __local memory than the device's " +
                      std::to_string(kLocalMemSize) + " bytes");
  if (cl_int rc = validate_private(q->context, info, group_items)) return rc;
  if (!l->pack_values()) return CL_OUT_OF_HOST_MEMORY;
  note_launch(k, l->args);
  return enqueue(q, CL_COMMAND_NDRANGE_KERNEL, n, waits, event, false, [l] { return run_launch(*l); });
}

cl_int CL_API_CALL EnqueueTask(cl_command_queue q, cl_kernel k, cl_uint n, const cl_event* waits,
                               cl_event* event) {
  const size_t one = 1;
  return EnqueueNDRangeKernel(q, k, 1, nullptr, &one, &one, n, waits, event);
}

cl_int CL_API_CALL EnqueueNativeKernel(cl_command_queue q, void(CL_CALLBACK*)(void*), void*, size_t, cl_uint,
                                       const cl_mem*, const void**, cl_uint, const cl_event*, cl_event*) {
  // CL_DEVICE_EXECUTION_CAPABILITIES lists kernels only.
  return valid(q) ? explain(CL_INVALID_OPERATION, "the device runs no native kernels") : CL_INVALID_COMMAND_QUEUE;
}

}  // namespace

void fill_ndrange_slots(cl_icd_dispatch& t) {
  t.clEnqueueNDRangeKernel = &EnqueueNDRangeKernel;
  t.clEnqueueTask = &EnqueueTask;
  t.clEnqueueNativeKernel = &EnqueueNativeKernel;
}

}  // namespace emu
