// Checking mode: the race shadow of global memory (races.h) and the races
// it shows.
#include "check/check.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <unordered_set>
#include <cstdio>
#include <sys/mman.h>

namespace emu::check {

unsigned race_shift_of(const std::string& type_name) {
  // The component type: the first word that is not a qualifier, without
  // its vector width and pointer.
  std::string t;
  for (std::size_t at = 0; at < type_name.size();) {
    std::size_t end = at;
    while (end < type_name.size() && (std::isalnum(static_cast<unsigned char>(type_name[end])) || type_name[end] == '_'))
      ++end;
    const std::string word = type_name.substr(at, end - at);
    at = end == at ? at + 1 : end;
    if (word.empty() || word == "const" || word == "volatile" || word == "restrict" || word == "__global" ||
        word == "global")
      continue;
    t = word;
    break;
  }
  while (!t.empty() && std::isdigit(static_cast<unsigned char>(t.back()))) t.pop_back();
  if (t == "char" || t == "uchar" || t == "bool") return 0;
  if (t == "short" || t == "ushort" || t == "half") return 1;
  return 2;
}

RaceShadow::RaceShadow(std::uint64_t bytes, unsigned shift) {
  count_ = (bytes + (1u << shift) - 1) >> shift;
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
  const std::uint64_t group = (std::uint64_t(g->index) + 1) << 32 | std::uint64_t(g->pass & 0xfff) << 20;
  const std::uint64_t item = linear + 1;
  const unsigned shift = r->race_shift;
  const std::uint64_t from = static_cast<std::uint64_t>(offset), to = from + size;
  const bool write = flags & kWrite;
  const std::uint64_t first = from >> shift;
  const std::uint64_t end = (to + (1u << shift) - 1) >> shift;
  bool reported = false;
  for (std::uint64_t w = first; w < end; ++w) {
    RaceWord& s = r->race[w];
    // The bytes of word w this access touches, a bit each.
    const std::uint64_t lo = std::max(from, w << shift), hi = std::min(to, (w + 1) << shift);
    const std::uint64_t bytes = ((1u << (hi - lo)) - 1) << (lo - (w << shift));
    // Another work-item of this group and pass, on some of the same bytes.
    auto unordered = [&](std::uint64_t last) {
      return (last & ~0xfffffull) == group && (last & 0xffff) != item && ((last >> 16) & bytes & 0xf);
    };
    // This access as the word's last, with the bytes it touched before
    // when the work-item was the last already.
    auto as_last = [&](std::uint64_t last) {
      const std::uint64_t before = (last & ~0xf0000ull) == (group | item) ? last & 0xf0000 : 0;
      return group | before | bytes << 16 | item;
    };
    raise_to(s.toucher_high, me);
    raise_to(s.toucher_low, ~me);
    if (write) {
      raise_to(s.writer_high, me);
      raise_to(s.writer_low, ~me);
    }
    const std::uint64_t wrote = s.last_write.load(std::memory_order_relaxed);
    std::uint64_t other = 0;
    const char* did = "wrote";
    if (unordered(wrote)) {
      other = wrote;
    } else if (write) {
      const std::uint64_t read = s.last_read.load(std::memory_order_relaxed);
      if (unordered(read)) {
        other = read;
        did = "read";
      }
    }
    if (write) {
      const std::uint64_t now = as_last(wrote);
      if (wrote != now) s.last_write.store(now, std::memory_order_relaxed);
    } else {
      const std::uint64_t read = s.last_read.load(std::memory_order_relaxed), now = as_last(read);
      if (read != now) s.last_read.store(now, std::memory_order_relaxed);
    }
    if (other && !reported && g->wants(site, Kind::global_race)) {
      reported = true;
      const std::uint64_t o = (other & 0xffff) - 1;
      char text[500];
      std::snprintf(text, sizeof text,
                    "%s %" PRIu64 " bytes at offset %" PRId64 " of %s (size %" PRIu64
                    "), which work-item (%" PRIu64 ",%" PRIu64 ",%" PRIu64 ") %s with no barrier between",
                    verb(flags), size, offset, r->what.c_str(), r->size, o % ctx->local_size[0],
                    o / ctx->local_size[0] % ctx->local_size[1], o / (ctx->local_size[0] * ctx->local_size[1]), did);
      const std::size_t before = g->reports.size();
      g->fail(ctx, site, Kind::global_race, text);
      if (g->reports.size() > before) g->reports.back().race_word = &s;
    }
  }
}

void Launch::finish(const exec::WorkContext& base) {
  const std::uint64_t items = group_items(&base);
  auto group = [&](std::uint32_t id) { return (id - 1) / items; };
  std::unordered_set<const void*> between;  // the words of races between groups
  for (const Region& r : shared_) {
    if (!r.race) continue;
    bool reported = false;
    const std::uint64_t count = (r.size + (1u << r.race_shift) - 1) >> r.race_shift;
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
      std::snprintf(text, sizeof text, "%s %u bytes at offset %" PRIu64 " of %s (size %" PRIu64 "), which %s also %s",
                    a_writes ? "writes" : "reads", 1u << r.race_shift, w << r.race_shift, r.what.c_str(), r.size,
                    who(&y).c_str(),
                    b_writes ? "writes (work-groups are not ordered)" : "reads (work-groups are not ordered)");
      between.insert(&s);
      if (reported) continue;  // one report a buffer: its first racing word
      reported = true;
      std::lock_guard<std::mutex> hold(lock_);
      reports_.push_back(
          {nullptr, Kind::global_race, group(a), "error: kernel '" + kernel_ + "' " + who(&x) + " " + text});
    }
  }
  if (between.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  reports_.erase(std::remove_if(reports_.begin(), reports_.end(),
                                [&](const Report& r) { return r.race_word && between.count(r.race_word); }),
                 reports_.end());
}

}  // namespace emu::check
