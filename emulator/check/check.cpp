// Checking mode: region lookup, reports, the errors of a launch.
#include "check/check.h"
#include "settings.h"

#include "builtins/image_desc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace emu::check {

bool enabled() { return settings::check(); }

std::string who(const exec::WorkContext* c) {
  char text[300];
  std::uint64_t g[3];
  for (int d = 0; d < 3; ++d) g[d] = c->group_id[d] * c->local_size[d] + c->local_id[d] + c->global_offset[d];
  std::snprintf(text, sizeof text, "work-item (%" PRIu64 ",%" PRIu64 ",%" PRIu64 ") of group (%" PRIu64
                ",%" PRIu64 ",%" PRIu64 ") [global (%" PRIu64 ",%" PRIu64 ",%" PRIu64 ")]",
                c->local_id[0], c->local_id[1], c->local_id[2], c->group_id[0], c->group_id[1], c->group_id[2], g[0],
                g[1], g[2]);
  return text;
}

std::string item(const exec::WorkContext* c) {
  char text[100];
  std::snprintf(text, sizeof text, "work-item (%" PRIu64 ",%" PRIu64 ",%" PRIu64 ")", c->local_id[0],
                c->local_id[1], c->local_id[2]);
  return text;
}

namespace {

// "program.cl:14:12: " for a site with a location, else nothing.
std::string location(const Site* s) {
  if (!s || !s->file || !s->line) return "";
  std::string at = std::string(s->file) + ":" + std::to_string(s->line);
  if (s->column) at += ":" + std::to_string(s->column);
  return at + ": ";
}

// The source line and a caret under the column, as compilers show them.
std::string source_lines(const Site* s) {
  if (!s || !s->line_text || !s->line) return "";
  std::string text = std::string("\n") + s->line_text + "\n";
  const std::string line = s->line_text;
  for (std::uint32_t i = 1; i < s->column && i - 1 < line.size(); ++i) text += line[i - 1] == '\t' ? '\t' : ' ';
  return text + "^";
}

// Lowest group first, then in source order (line, column; sites without a
// location after those with one), then in the module's order of sites.
bool before(const Report& a, const Report& b) {
  if (a.group != b.group) return a.group < b.group;
  auto key = [](const Report& r) {
    const Site* s = r.site;
    const std::uint32_t line = s && s->line ? s->line : UINT32_MAX;
    return std::make_tuple(line, s ? s->column : 0u, s ? s->index : UINT32_MAX, r.kind);
  };
  return key(a) < key(b);
}

}  // namespace

const Region* Group::find(const char* p) const {
  auto it = std::upper_bound(regions.begin(), regions.end(), p,
                             [](const char* x, const Region& r) { return x < r.start; });
  if (it == regions.begin()) return nullptr;
  const Region& r = *(it - 1);
  // One past the end still names the region (p = in + n).
  if (static_cast<std::uint64_t>(p - r.start) <= r.size) return &r;
  return nullptr;
}

bool Group::wants(const Site* site, Kind kind) const {
  if (stopped) return false;
  for (const Report& r : reports)
    if (r.site == site && r.kind == kind) return false;
  return true;
}

void Group::fail(const exec::WorkContext* ctx, const Site* site, Kind kind, const std::string& what) {
  if (!wants(site, kind)) return;
  reports.push_back({site, kind, index,
                     location(site) + "error: kernel '" + launch->kernel() + "' " + who(ctx) + " " + what +
                         source_lines(site)});
}

Launch::Launch(std::string kernel, std::vector<Region> shared, std::vector<Region> local, std::uint64_t local_size,
               unsigned workers)
    : kernel_(std::move(kernel)), shared_(std::move(shared)), local_(std::move(local)), local_size_(local_size),
      groups_(workers) {}

Group* Launch::begin(unsigned worker, std::size_t index, const char* local) {
  Group& g = groups_[worker];
  g.launch = this;
  g.index = index;
  g.stopped = false;
  g.reports.clear();
  g.failed_vector = nullptr;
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
    // A race shadow sends every access to the runtime.
    r.bounds.deny = r.deny | (r.race ? kRead | kWrite : 0);
  }
  return &g;
}

void Launch::end(Group* g) {
  if (g->reports.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  for (Report& r : g->reports) {
    auto same = std::find_if(reports_.begin(), reports_.end(),
                             [&](const Report& o) { return o.site == r.site && o.kind == r.kind; });
    if (same == reports_.end())
      reports_.push_back(std::move(r));
    else if (r.group < same->group)
      *same = std::move(r);
  }
  g->reports.clear();
}

std::vector<Report> Launch::reports() const {
  std::vector<Report> all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    all = reports_;
  }
  std::sort(all.begin(), all.end(), before);
  return all;
}

std::string Launch::error() const {
  const std::vector<Report> all = reports();
  std::string text;
  for (std::size_t i = 0; i < all.size() && i < kMaxReports; ++i) {
    if (i) text += "\n";
    text += all[i].text;
  }
  if (all.size() > kMaxReports) {
    const std::size_t more = all.size() - kMaxReports;
    text += "\n... and " + std::to_string(more) + (more == 1 ? " more error" : " more errors");
  }
  return text;
}

std::unique_ptr<Launch> make_launch(const exec::Image& image, const exec::KernelInfo& info,
                                    const std::vector<ArgMemory>& args, std::uint64_t local_size, unsigned workers,
                                    const std::vector<bool>& race_free) {
  std::vector<Region> shared, local;
  std::vector<std::unique_ptr<RaceShadow>> races;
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
      if (a.kind == exec::ArgKind::constant) {
        r.deny = 2;
        r.denied = "which is __constant";
      } else if (a.kind == exec::ArgKind::global && (args[i].flags & CL_MEM_READ_ONLY)) {
        r.deny = 2;
        r.denied = "which was created CL_MEM_READ_ONLY";
      } else if (a.kind == exec::ArgKind::global && (args[i].flags & CL_MEM_WRITE_ONLY)) {
        r.deny = 1;
        r.denied = "which was created CL_MEM_WRITE_ONLY";
      }
      if (a.kind == exec::ArgKind::global && !(args[i].flags & CL_MEM_READ_ONLY) &&
          !(a.type_qualifier & CL_KERNEL_ARG_TYPE_CONST) && !(i < race_free.size() && race_free[i])) {
        r.race_shift = race_shift_of(a.type_name);
        races.push_back(std::make_unique<RaceShadow>(r.size, r.race_shift));
        r.race = races.back()->words();
      }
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
    r.deny = 2;
    r.denied = "which is __constant";
    shared.push_back(r);
  }
  auto launch = std::make_unique<Launch>(info.name, std::move(shared), std::move(local), local_size, workers);
  launch->barrier_sites = reinterpret_cast<const Site* const*>(image.barrier_sites);
  launch->barrier_count = image.barrier_count;
  launch->race_shadows = std::move(races);
  launch->image_names.resize(info.args.size());
  for (std::size_t i = 0; i < info.args.size(); ++i)
    launch->image_names[i] = "image argument " + (info.args[i].name.empty() ? std::to_string(i) : "'" + info.args[i].name + "'");
  return launch;
}

void note_failure(const exec::WorkContext* ctx, const std::string& text) {
  if (auto* g = static_cast<Group*>(ctx->check)) {
    if (!g->stopped) g->reports.push_back({nullptr, Kind::cannot_run, g->index, text});
    g->stopped = true;
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void next_pass(const exec::WorkContext* ctx) {
  if (auto* g = static_cast<Group*>(ctx->check)) ++g->pass;
}

bool group_stopped(const exec::WorkContext* ctx) {
  auto* g = static_cast<Group*>(ctx->check);
  return g && g->stopped;
}

void report_divergence(const exec::WorkContext* waiting, std::uint32_t barrier, const exec::WorkContext* other,
                       bool other_barrier) {
  auto* g = static_cast<Group*>(waiting->check);
  if (!g) return;
  g->fail(waiting, g->launch->barrier_site(barrier), Kind::divergence,
          "waits at a barrier that " + item(other) +
              (other_barrier ? " does not reach (it waits at another one)" : " does not reach (it has ended)"));
  g->stopped = true;
}

}  // namespace emu::check

namespace {

using emu::check::Group;
using emu::check::Kind;
using emu::check::Region;
using emu::check::Site;

// Where bad accesses go instead: larger than any access kernel code makes.
alignas(128) thread_local char scratch[4096];

const char* verb(std::uint32_t flags) { return flags & 2 ? (flags & 1 ? "updates" : "writes") : "reads"; }

[[gnu::noinline]] void report_outside(Group* g, const emu::exec::WorkContext* ctx, const Region* r, const char* p,
                                      std::uint64_t size, std::uint32_t flags, const Site* site) {
  if (!g->wants(site, Kind::outside)) return;
  char text[400];
  if (!r)
    std::snprintf(text, sizeof text, "%s %" PRIu64 " bytes at address %p, which is in no buffer or local memory",
                  verb(flags), size, static_cast<const void*>(p));
  else
    std::snprintf(text, sizeof text, "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64 ")",
                  verb(flags), size, static_cast<std::int64_t>(p - r->start), r->what.c_str(), r->size);
  g->fail(ctx, site, Kind::outside, text);
}

[[gnu::noinline]] void report_local(Group* g, const emu::exec::WorkContext* ctx, const Region* r, std::int64_t offset,
                                    std::uint64_t size, std::uint32_t flags, const Group::Write& last,
                                    const Site* site) {
  const Kind kind = last.pass == 0 ? Kind::unwritten : Kind::local_race;
  if (!g->wants(site, kind)) return;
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
    const std::string w = emu::check::item(&writer);
    std::snprintf(text, sizeof text,
                  "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64
                  "), which %s wrote with no barrier between",
                  verb(flags), size, offset, r->what.c_str(), r->size, w.c_str());
  }
  g->fail(ctx, site, kind, text);
}

[[gnu::noinline]] void report_denied(Group* g, const emu::exec::WorkContext* ctx, const Region* r,
                                     std::int64_t offset, std::uint64_t size, std::uint32_t flags, const Site* site) {
  if (!g->wants(site, Kind::denied)) return;
  char text[400];
  std::snprintf(text, sizeof text, "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64 "), %s",
                verb(flags), size, offset, r->what.c_str(), r->size, r->denied.c_str());
  g->fail(ctx, site, Kind::denied, text);
}

// Whether [p, p+size) is part of the source vector access of this
// work-item that has just failed (and been reported).
bool in_failed_vector(const Group* g, const emu::exec::WorkContext* ctx, const char* p, std::uint64_t size) {
  const std::uint64_t* v = g->failed_vector_item;
  return g->failed_vector && p >= g->failed_vector && size <= g->failed_vector_size &&
         static_cast<std::uint64_t>(p - g->failed_vector) <= g->failed_vector_size - size &&
         v[0] == ctx->local_id[0] && v[1] == ctx->local_id[1] && v[2] == ctx->local_id[2];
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
bool check(const char* base, const char* p, std::uint64_t size, std::uint32_t flags, const Site* site,
           const emu::exec::WorkContext* ctx) {
  auto* g = static_cast<Group*>(ctx->check);
  if (!g) return true;
  const Region* r = region_of(g, base);
  if (!r) {
    r = g->find(p);
    if (!r) {
      if (!in_failed_vector(g, ctx, p, size)) report_outside(g, ctx, r, p, size, flags, site);
      return false;
    }
    g->recent[g->next_recent++ % 4] = r;
  }
  const std::int64_t offset = p - r->start;
  if (offset < 0 || static_cast<std::uint64_t>(offset) > r->size || size > r->size - offset) {
    if (!in_failed_vector(g, ctx, p, size)) report_outside(g, ctx, r, p, size, flags, site);
    return false;
  }
  if (r->deny & flags) {
    if (!in_failed_vector(g, ctx, p, size)) report_denied(g, ctx, r, offset, size, flags, site);
    return false;
  }
  if (r->race && flags != (emu::check::kRead | emu::check::kWrite)) emu::check::race_access(g, ctx, r, offset, size, flags, site);
  if (!r->local) return true;
  Group::Write* w = g->written.data() + r->local_offset + offset;
  // flags 4: the load of a partial vector store, no unwritten read.
  const bool atomic = flags == 3;
  std::uint32_t me = Group::kAtomic;
  // A race on any byte; an unwritten read when none of the bytes was
  // written (some may be: a partly written vector, a padded struct). In
  // bounds, the access itself is harmless.
  bool none = size > 0;
  bool reported = false;
  for (std::uint64_t i = 0; i < size; ++i) {
    const Group::Write last = w[i];
    if (last.pass != 0) none = false;
    if (last.pass == g->pass && !atomic) {
      if (me == Group::kAtomic)
        me = static_cast<std::uint32_t>(
            (ctx->local_id[2] * ctx->local_size[1] + ctx->local_id[1]) * ctx->local_size[0] + ctx->local_id[0]);
      if (last.item != me && last.item != Group::kAtomic) {
        report_local(g, ctx, r, offset, size, flags, last, site);
        reported = true;
        break;
      }
    }
  }
  if (!reported && none && (flags & 1) && !(flags & 4)) report_local(g, ctx, r, offset, size, flags, w[0], site);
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
                                  const Site* site, const emu::exec::WorkContext* ctx) {
  // The instrumentation sends no access larger than the scratch memory here.
  return check(base, p, size, flags, site, ctx) ? p : scratch;
}

extern "C" std::uint64_t emu_check_range(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                                         const Site* site, const emu::exec::WorkContext* ctx) {
  if (size == 0) return 0;
  return check(base, p, size, flags, site, ctx) ? size : 0;
}

extern "C" void emu_check_vector(const char* base, const char* p, std::uint64_t size, std::uint64_t align,
                                 std::uint32_t flags, const Site* site, const emu::exec::WorkContext* ctx) {
  auto* g = static_cast<Group*>(ctx->check);
  if (!g) return;
  const Region* r = region_of(g, base);
  if (!r) r = g->find(p);
  const std::int64_t offset = r ? p - r->start : 0;
  auto failed = [&] {
    g->failed_vector = p;
    g->failed_vector_size = size;
    for (int d = 0; d < 3; ++d) g->failed_vector_item[d] = ctx->local_id[d];
  };
  if (!r || offset < 0 || static_cast<std::uint64_t>(offset) > r->size || size > r->size - offset) {
    report_outside(g, ctx, r, p, size, flags, site);
    failed();
  } else if (r->deny & flags) {
    report_denied(g, ctx, r, offset, size, flags, site);
    failed();
  } else if (reinterpret_cast<std::uintptr_t>(p) % align) {
    if (!g->wants(site, Kind::misaligned)) return;
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64 "), which is not aligned to %" PRIu64
                  " bytes",
                  verb(flags), size, offset, r->what.c_str(), r->size, align);
    g->fail(ctx, site, Kind::misaligned, text);
  }
}

extern "C" char* emu_check_private(const char* base, char* p, std::uint64_t size, std::uint32_t flags,
                                   std::uint64_t alloca_size, const char* what, const Site* site,
                                   const emu::exec::WorkContext* ctx) {
  const std::int64_t offset = p - base;
  const bool inside = offset >= 0 && static_cast<std::uint64_t>(offset) <= alloca_size &&
                      size <= alloca_size - static_cast<std::uint64_t>(offset);
  auto* g = static_cast<Group*>(ctx->check);
  if (g) {
    char text[400];
    std::snprintf(text, sizeof text, "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64 ")%s",
                  verb(flags), size, offset, what, alloca_size,
                  inside ? ", which the work-item has not written" : "");
    g->fail(ctx, site, inside ? Kind::private_unwritten : Kind::outside, text);
  }
  return inside ? p : scratch;
}

extern "C" void emu_check_pass(const emu::exec::WorkContext* ctx) { emu::check::next_pass(ctx); }

extern "C" void emu_check_div(const Site* site, const emu::exec::WorkContext* ctx) {
  if (auto* g = static_cast<Group*>(ctx->check)) g->fail(ctx, site, Kind::division, "divides an integer by zero");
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
  g->fail(ctx, nullptr, Kind::image, text);
}
