// Checking mode: the race shadow of global memory (races.h) and the races
// it shows.
#include "check/check.h"

#include <cinttypes>
#include <cstdio>
#include <sys/mman.h>

namespace emu::check {

RaceShadow::RaceShadow(std::uint64_t bytes) {
  count_ = (bytes + 3) / 4;
  mapped_ = count_ * sizeof(RaceWord);
  if (!mapped_) return;
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p != MAP_FAILED) words_ = static_cast<RaceWord*>(p);
}

RaceShadow::~RaceShadow() {
  if (words_) munmap(words_, mapped_);
}

namespace {

void raise_to(std::atomic<std::uint32_t>& a, std::uint32_t v) {
  std::uint32_t now = a.load(std::memory_order_relaxed);
  while (now < v && !a.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
  }
}

const char* verb(std::uint32_t flags) { return flags & kWrite ? "writes" : "reads"; }

std::uint64_t group_items(const exec::WorkContext* c) { return c->local_size[0] * c->local_size[1] * c->local_size[2]; }

// The work-item of launch-wide id `id` (races.h) in a launch like `base`.
exec::WorkContext item_of(const exec::WorkContext& base, std::uint32_t id) {
  exec::WorkContext c = base;
  const std::uint64_t items = group_items(&base);
  const std::uint64_t linear = (id - 1) % items, group = (id - 1) / items;
  c.local_id[0] = linear % base.local_size[0];
  c.local_id[1] = linear / base.local_size[0] % base.local_size[1];
  c.local_id[2] = linear / (base.local_size[0] * base.local_size[1]);
  c.group_id[0] = group % base.num_groups[0];
  c.group_id[1] = group / base.num_groups[0] % base.num_groups[1];
  c.group_id[2] = group / (base.num_groups[0] * base.num_groups[1]);
  return c;
}

}  // namespace

void race_access(Group* g, const exec::WorkContext* ctx, const Region* r, std::int64_t offset, std::uint64_t size,
                 std::uint32_t flags, const Site* site) {
  const std::uint64_t items = group_items(ctx);
  const std::uint64_t linear = (ctx->local_id[2] * ctx->local_size[1] + ctx->local_id[1]) * ctx->local_size[0] +
                               ctx->local_id[0];
  const std::uint32_t me = static_cast<std::uint32_t>(g->index * items + linear + 1);
  const std::uint32_t local = static_cast<std::uint32_t>(linear + 1);
  const bool write = flags & kWrite;
  if (g->race_pass != g->pass) {
    g->race_words.clear();
    g->race_pass = g->pass;
  }
  const std::uint64_t first = static_cast<std::uint64_t>(offset) / 4;
  const std::uint64_t end = (static_cast<std::uint64_t>(offset) + size + 3) / 4;
  bool reported = false;
  for (std::uint64_t w = first; w < end; ++w) {
    RaceWord& s = r->race[w];
    raise_to(s.toucher_high, me);
    raise_to(s.toucher_low, ~me);
    if (write) {
      raise_to(s.writer_high, me);
      raise_to(s.writer_low, ~me);
    }
    RaceItems& last = g->race_words[&s];
    std::uint32_t other = 0;
    const char* did = "wrote";
    if (last.writer && last.writer != local) {
      other = last.writer;
    } else if (write && last.reader && last.reader != local) {
      other = last.reader;
      did = "read";
    }
    if (write)
      last.writer = local;
    else
      last.reader = local;
    if (other && !reported && g->wants(site, Kind::global_race)) {
      reported = true;
      const std::uint64_t o = other - 1;
      char text[500];
      std::snprintf(text, sizeof text,
                    "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64
                    "), which work-item (%" PRIu64 ",%" PRIu64 ",%" PRIu64 ") %s with no barrier between",
                    verb(flags), size, offset, r->what.c_str(), r->size, o % ctx->local_size[0],
                    o / ctx->local_size[0] % ctx->local_size[1], o / (ctx->local_size[0] * ctx->local_size[1]), did);
      g->fail(ctx, site, Kind::global_race, text);
    }
  }
}

void Launch::finish(const exec::WorkContext& base) {
  const std::uint64_t items = group_items(&base);
  auto group = [&](std::uint32_t id) { return (id - 1) / items; };
  for (const Region& r : shared_) {
    if (!r.race) continue;
    const std::uint64_t count = (r.size + 3) / 4;
    for (std::uint64_t w = 0; w < count; ++w) {
      const RaceWord& s = r.race[w];
      const std::uint32_t high = s.writer_high.load(std::memory_order_relaxed);
      if (!high) continue;
      const std::uint32_t low = ~s.writer_low.load(std::memory_order_relaxed);
      const std::uint32_t first = ~s.toucher_low.load(std::memory_order_relaxed);
      const std::uint32_t last = s.toucher_high.load(std::memory_order_relaxed);
      // The pair, the lesser id first, and whether each writes.
      std::uint32_t a = 0, b = 0;
      bool a_writes = true, b_writes = true;
      if (group(low) != group(high)) {
        a = low, b = high;
      } else if (group(first) != group(low)) {
        a = first, b = low, a_writes = false;
      } else if (group(last) != group(high)) {
        a = high, b = last, b_writes = false;
      } else {
        continue;
      }
      const exec::WorkContext x = item_of(base, a), y = item_of(base, b);
      char text[600];
      std::snprintf(text, sizeof text, "%s 4 bytes at offset %" PRIu64 " of %s (size %" PRIu64 "), which %s also %s",
                    a_writes ? "writes" : "reads", w * 4, r.what.c_str(), r.size, who(&y).c_str(),
                    b_writes ? "writes (work-groups are not ordered)" : "reads (work-groups are not ordered)");
      std::lock_guard<std::mutex> hold(lock_);
      reports_.push_back({nullptr, Kind::global_race, group(a), "error: kernel '" + kernel_ + "' " + who(&x) + " " + text});
      break;  // one report a buffer: its first racing word
    }
  }
}

}  // namespace emu::check
