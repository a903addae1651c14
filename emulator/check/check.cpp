// Checking mode: region lookup, reports, the first error of a launch.
#include "check/check.h"
#include "settings.h"

#include "builtins/image_desc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu::check {

bool enabled() { return settings::check(); }

std::string who(const exec::WorkContext* c) {
  char text[200];
  std::snprintf(text, sizeof text, "work-item (%" PRIu64 ",%" PRIu64 ",%" PRIu64 ") of group (%" PRIu64
                ",%" PRIu64 ",%" PRIu64 ")",
                c->local_id[0], c->local_id[1], c->local_id[2], c->group_id[0], c->group_id[1], c->group_id[2]);
  return text;
}

const Region* Group::find(const char* p) const {
  auto it = std::upper_bound(regions.begin(), regions.end(), p,
                             [](const char* x, const Region& r) { return x < r.start; });
  if (it == regions.begin()) return nullptr;
  const Region& r = *(it - 1);
  // One past the end still names the region (p = in + n).
  if (static_cast<std::uint64_t>(p - r.start) <= r.size) return &r;
  return nullptr;
}

void Group::fail(const exec::WorkContext* ctx, const std::string& what) {
  if (failed) return;
  failed = true;
  error = "error: kernel '" + launch->kernel() + "' " + who(ctx) + " " + what;
}

Launch::Launch(std::string kernel, std::vector<Region> shared, std::vector<Region> local, std::uint64_t local_size,
               unsigned workers)
    : kernel_(std::move(kernel)), shared_(std::move(shared)), local_(std::move(local)), local_size_(local_size),
      groups_(workers) {}

Group* Launch::begin(unsigned worker, std::size_t index, const char* local) {
  Group& g = groups_[worker];
  g.launch = this;
  g.index = index;
  g.failed = false;
  g.error.clear();
  if (g.local != local || g.regions.empty()) {
    g.local = local;
    g.regions = shared_;
    for (Region r : local_) {
      r.start = local + r.local_offset;
      g.regions.push_back(r);
    }
    std::stable_sort(g.regions.begin(), g.regions.end(),
                     [](const Region& a, const Region& b) { return a.start < b.start; });
  }
  for (const Region*& r : g.recent) r = nullptr;
  g.written.assign(local_size_, Group::Write{0, 0});
  g.pass = 1;
  for (Region& r : g.regions) {
    r.bounds.start = r.start;
    r.bounds.size = r.size;
    r.bounds.shadow = r.local ? g.written.data() + r.local_offset : nullptr;
    r.bounds.pass = &g.pass;
  }
  return &g;
}

void Launch::end(Group* g) {
  if (!g->failed) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (g->index < failed_index_.load()) {
    failed_index_.store(g->index);
    error_ = g->error;
  }
}

std::string Launch::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

std::unique_ptr<Launch> make_launch(const exec::Image& image, const exec::KernelInfo& info,
                                    const std::vector<ArgMemory>& args, std::uint64_t local_size, unsigned workers) {
  std::vector<Region> shared, local;
  for (std::size_t i = 0; i < info.args.size() && i < args.size(); ++i) {
    const exec::ArgInfo& a = info.args[i];
    if (a.kind == exec::ArgKind::value || a.kind == exec::ArgKind::sampler) continue;
    const std::string name = a.name.empty() ? std::to_string(i) : "'" + a.name + "'";
    Region r;
    r.size = args[i].size;
    if (a.kind == exec::ArgKind::local) {
      r.what = "local argument " + name;
      r.local = true;
      r.local_offset = args[i].local_offset;
      local.push_back(r);
    } else if (args[i].data) {
      r.what = (a.kind == exec::ArgKind::image ? "image argument " : "buffer argument ") + name;
      r.start = args[i].data;
      shared.push_back(r);
    }
  }
  for (const exec::LocalVariable& v : info.local_variables) {
    Region r;
    r.what = "local variable '" + v.name + "'";
    r.size = v.size;
    r.local = true;
    r.local_offset = v.offset;
    local.push_back(r);
  }
  for (const exec::Image::Constant& c : image.constants) {
    if (!c.address) continue;
    Region r;
    r.what = "constant variable '" + c.name + "'";
    r.start = c.address;
    r.size = c.size;
    shared.push_back(r);
  }
  auto launch = std::make_unique<Launch>(info.name, std::move(shared), std::move(local), local_size, workers);
  launch->image_names.resize(info.args.size());
  for (std::size_t i = 0; i < info.args.size(); ++i)
    launch->image_names[i] = "image argument " + (info.args[i].name.empty() ? std::to_string(i) : "'" + info.args[i].name + "'");
  return launch;
}

void note_failure(const exec::WorkContext* ctx, const std::string& text) {
  if (auto* g = static_cast<Group*>(ctx->check)) {
    if (!g->failed) {
      g->failed = true;
      g->error = text;
    }
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void next_pass(const exec::WorkContext* ctx) {
  if (auto* g = static_cast<Group*>(ctx->check)) ++g->pass;
}

bool group_failed(const exec::WorkContext* ctx) {
  auto* g = static_cast<Group*>(ctx->check);
  return g && g->failed;
}

void report_divergence(const exec::WorkContext* waiting, const exec::WorkContext* other, bool other_barrier) {
  auto* g = static_cast<Group*>(waiting->check);
  if (!g) return;
  std::string o = who(other);
  o = o.substr(0, o.find(" of group"));
  g->fail(waiting, "waits at a barrier that " + o + (other_barrier ? " does not reach (it waits at another one)"
                                                                   : " does not reach (it has ended)"));
}

}  // namespace emu::check

namespace {

using emu::check::Group;
using emu::check::Region;

// Where bad accesses go instead: larger than any access kernel code makes.
alignas(128) thread_local char scratch[4096];

const char* verb(std::uint32_t flags) { return flags & 2 ? (flags & 1 ? "updates" : "writes") : "reads"; }

[[gnu::noinline]] void report_outside(Group* g, const emu::exec::WorkContext* ctx, const Region* r, const char* p,
                                      std::uint64_t size, std::uint32_t flags) {
  char text[400];
  if (!r)
    std::snprintf(text, sizeof text, "%s %" PRIu64 " bytes at address %p, which is in no buffer or local memory",
                  verb(flags), size, static_cast<const void*>(p));
  else
    std::snprintf(text, sizeof text, "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64 ")",
                  verb(flags), size, static_cast<std::int64_t>(p - r->start), r->what.c_str(), r->size);
  g->fail(ctx, text);
}

[[gnu::noinline]] void report_local(Group* g, const emu::exec::WorkContext* ctx, const Region* r, std::int64_t offset,
                                    std::uint64_t size, std::uint32_t flags, const Group::Write& last) {
  char text[400];
  if (last.pass == 0) {
    std::snprintf(text, sizeof text,
                  "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64
                  "), which no work-item of the group has written",
                  verb(flags), size, offset, r->what.c_str(), r->size);
  } else {
    emu::exec::WorkContext writer = *ctx;
    writer.local_id[0] = last.item % ctx->local_size[0];
    writer.local_id[1] = last.item / ctx->local_size[0] % ctx->local_size[1];
    writer.local_id[2] = last.item / (ctx->local_size[0] * ctx->local_size[1]);
    std::string w = emu::check::who(&writer);
    w = w.substr(0, w.find(" of group"));
    std::snprintf(text, sizeof text,
                  "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64
                  "), which %s wrote with no barrier between",
                  verb(flags), size, offset, r->what.c_str(), r->size, w.c_str());
  }
  g->fail(ctx, text);
}

// The region of the accesses of `base`: most fall into one of the regions
// of the accesses just before.
const Region* region_of(Group* g, const char* base) {
  for (const Region* c : g->recent)
    if (c && static_cast<std::uint64_t>(base - c->start) < c->size) return c;
  const Region* r = g->find(base);
  if (r) g->recent[g->next_recent++ % 4] = r;
  return r;
}

// Checks [p, p+size); false (and a report) when it is not inside the region
// `base` derives from.
bool check(const char* base, const char* p, std::uint64_t size, std::uint32_t flags,
           const emu::exec::WorkContext* ctx) {
  auto* g = static_cast<Group*>(ctx->check);
  if (!g) return true;
  const Region* r = region_of(g, base);
  if (!r) {
    r = g->find(p);
    if (!r) {
      report_outside(g, ctx, r, p, size, flags);
      return false;
    }
    g->recent[g->next_recent++ % 4] = r;
  }
  const std::int64_t offset = p - r->start;
  if (offset < 0 || static_cast<std::uint64_t>(offset) > r->size || size > r->size - offset) {
    report_outside(g, ctx, r, p, size, flags);
    return false;
  }
  if (!r->local) return true;
  Group::Write* w = g->written.data() + r->local_offset + offset;
  const bool atomic = flags == 3;
  std::uint32_t me = Group::kAtomic;
  for (std::uint64_t i = 0; i < size; ++i) {
    const Group::Write last = w[i];
    if (last.pass == g->pass || ((flags & 1) && last.pass == 0)) {
      if (me == Group::kAtomic)
        me = static_cast<std::uint32_t>(
            (ctx->local_id[2] * ctx->local_size[1] + ctx->local_id[1]) * ctx->local_size[0] + ctx->local_id[0]);
      if (last.pass == 0 || (!atomic && last.item != me && last.item != Group::kAtomic)) {
        report_local(g, ctx, r, offset, size, flags, last);
        break;  // in bounds: the access itself is harmless
      }
    }
  }
  if (flags & 2) {
    if (me == Group::kAtomic && !atomic)
      me = static_cast<std::uint32_t>(
          (ctx->local_id[2] * ctx->local_size[1] + ctx->local_id[1]) * ctx->local_size[0] + ctx->local_id[0]);
    for (std::uint64_t i = 0; i < size; ++i) w[i] = {g->pass, atomic ? Group::kAtomic : me};
  }
  return true;
}

// Bounds nothing falls into, and bounds of everything for a launch without
// checks.
const emu::check::Bounds no_region{};
const emu::check::Bounds everything{nullptr, UINT64_MAX, nullptr, nullptr};

}  // namespace

extern "C" const emu::check::Bounds* emu_check_region(const char* base, const void* group) {
  auto* g = static_cast<Group*>(const_cast<void*>(group));
  if (!g) return &everything;
  const Region* r = region_of(g, base);
  return r ? &r->bounds : &no_region;
}

extern "C" bool emu_check_inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= length && length - offset >= size;
}

extern "C" char* emu_check_access(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                                  const emu::exec::WorkContext* ctx) {
  // The instrumentation sends no access larger than the scratch memory here.
  return check(base, p, size, flags, ctx) ? p : scratch;
}

extern "C" std::uint64_t emu_check_range(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                                         const emu::exec::WorkContext* ctx) {
  if (size == 0) return 0;
  return check(base, p, size, flags, ctx) ? size : 0;
}

extern "C" void emu_check_pass(const emu::exec::WorkContext* ctx) { emu::check::next_pass(ctx); }

extern "C" void emu_check_div(std::uint32_t bad, const emu::exec::WorkContext* ctx) {
  if (!bad) return;
  if (auto* g = static_cast<Group*>(ctx->check)) g->fail(ctx, "divides an integer by zero");
}

extern "C" void emu_check_image(const void* image, std::int32_t x, std::int32_t y, std::int32_t z,
                                std::int32_t write, const emu::exec::WorkContext* ctx) {
  auto* g = static_cast<Group*>(ctx->check);
  if (!g) return;
  const auto* d = static_cast<const emu_image*>(image);
  const std::vector<std::string>& names = g->launch->image_names;
  const std::string what = d->arg >= 0 && static_cast<std::size_t>(d->arg) < names.size()
                               ? names[static_cast<std::size_t>(d->arg)]
                               : std::string("an image argument");
  const bool is_3d = d->type == CL_MEM_OBJECT_IMAGE3D;
  const std::int32_t layers = d->array_size;
  char text[300];
  if (is_3d)
    std::snprintf(text, sizeof text, "%s %s at (%d,%d,%d), outside its %dx%dx%d texels", write ? "writes" : "reads",
                  what.c_str(), x, y, z, d->width, d->height, d->depth);
  else if (d->type == CL_MEM_OBJECT_IMAGE2D_ARRAY)
    std::snprintf(text, sizeof text, "%s %s at (%d,%d) of layer %d, outside its %dx%d texels and %d layers",
                  write ? "writes" : "reads", what.c_str(), x, y, z, d->width, d->height, layers);
  else if (d->type == CL_MEM_OBJECT_IMAGE1D_ARRAY)
    std::snprintf(text, sizeof text, "%s %s at (%d) of layer %d, outside its %d texels and %d layers",
                  write ? "writes" : "reads", what.c_str(), x, z, d->width, layers);
  else if (d->type == CL_MEM_OBJECT_IMAGE2D)
    std::snprintf(text, sizeof text, "%s %s at (%d,%d), outside its %dx%d texels", write ? "writes" : "reads",
                  what.c_str(), x, y, d->width, d->height);
  else
    std::snprintf(text, sizeof text, "%s %s at (%d), outside its %d texels", write ? "writes" : "reads",
                  what.c_str(), x, d->width);
  g->fail(ctx, text);
}
