// Status word, allocation and the exported engine operations of one set.
// Each operation checks the handle, then calls the entry of the method-table
// record chosen by the engine's kind.
#include <stdlib.h>

#include <type_traits>

#include "engine.h"
#include "jump.h"

namespace vekra {
namespace VEKRA_NS {

namespace {
thread_local int32_t status_word = 0;

inline Engine* engine_of(EngineHandle h) { return reinterpret_cast<Engine*>(h); }
inline EngineHandle handle_of(Engine* e) { return reinterpret_cast<EngineHandle>(e); }

// The raw entry of element type E (uint32_t or uint64_t), width N.
template <typename E, int N>
inline Result<E, N> generate(EngineHandle h) {
  Engine* e = engine_of(h);
  if (__builtin_expect(!e, 0)) return fail_with_zero<Result<E, N>>(VEKRA_STATUS_NULL_ENGINE);
  const EngineSlots<N>& s = at<N>(record_of(e).widths);
  if constexpr (std::is_same_v<E, uint32_t>) return s.uint(e);
  else return s.ulong(e);
}

// The null-handle path of the exported generateN functions below (jump.h):
// the same signature, so that they jump to it with the arguments as they
// came.
template <typename E, int N>
__attribute__((noinline, cold)) Result<E, N> null_engine(EngineHandle) {
  fail(VEKRA_STATUS_NULL_ENGINE);
  return Result<E, N>{};
}
}  // namespace

static_assert(std::is_standard_layout_v<EngineRecord>, "offsetof reaches the entries");

void fail(int32_t code) { status_word = code; }

void* allocate(std::size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, V, size) != 0 || p == nullptr) {
    fail(VEKRA_STATUS_OUT_OF_MEMORY);
    return nullptr;
  }
  return p;
}

Engine* unsupported_skipahead(Engine*, int64_t) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return nullptr;
}

Engine* unsupported_leapfrog(Engine*, int32_t, int32_t) {
  fail(VEKRA_STATUS_NOT_SUPPORTED);
  return nullptr;
}

Engine* free_engine(Engine* e) {
  free(e);
  return nullptr;
}

}  // namespace VEKRA_NS
}  // namespace vekra

using namespace vekra::VEKRA_NS;

extern "C" {

VEKRA_API int32_t VEKRA_FN(set_status)(int32_t status) {
  const int32_t previous = status_word;
  status_word = status;
  return previous;
}

VEKRA_API int32_t VEKRA_FN(get_status)(void) { return status_word; }

VEKRA_API EngineHandle VEKRA_FN(copy_engine)(EngineHandle h) {
  Engine* e = engine_of(h);
  if (!e) {
    fail(VEKRA_STATUS_NULL_ENGINE);
    return nullptr;
  }
  return handle_of(record_of(e).copy(e));
}

VEKRA_API EngineHandle VEKRA_FN(delete_engine)(EngineHandle h) {
  Engine* e = engine_of(h);
  if (!e) {
    fail(VEKRA_STATUS_NULL_ENGINE);
    return nullptr;
  }
  return handle_of(record_of(e).del(e));
}

VEKRA_API EngineHandle VEKRA_FN(skipahead_engine)(EngineHandle h, int64_t nskip) {
  Engine* e = engine_of(h);
  if (!e) {
    fail(VEKRA_STATUS_NULL_ENGINE);
    return nullptr;
  }
  return handle_of(record_of(e).skipahead(e, nskip));
}

VEKRA_API EngineHandle VEKRA_FN(leapfrog_engine)(EngineHandle h, int32_t k, int32_t nstreams) {
  Engine* e = engine_of(h);
  if (!e) {
    fail(VEKRA_STATUS_NULL_ENGINE);
    return nullptr;
  }
  return handle_of(record_of(e).leapfrog(e, k, nstreams));
}

// generateN_uint and generateN_ulong: a jump to the entry (jump.h).
#define VEKRA_GENERATE_ONE_(E, N, fn, entry)                                                    \
  VEKRA_API __attribute__((naked)) Result<E, N> fn(EngineHandle) {                              \
    VEKRA_JUMP_TO_ENTRY(sizeof(Result<E, N>), false, (null_engine<E, N>), kEngineTable, EngineRecord, entry); \
  }
#define VEKRA_GENERATE_(N)                                                              \
  VEKRA_GENERATE_ONE_(uint32_t, N, VEKRA_FN(generate##N##_uint), widths.w##N.uint)      \
  VEKRA_GENERATE_ONE_(uint64_t, N, VEKRA_FN(generate##N##_ulong), widths.w##N.ulong)
VEKRA_FOR_EACH_WIDTH(VEKRA_GENERATE_)
#undef VEKRA_GENERATE_
#undef VEKRA_GENERATE_ONE_

VEKRA_API uint32_t VEKRA_FN(generate_uint)(EngineHandle h) { return first<uint32_t>(generate<uint32_t, 1>(h)); }

VEKRA_API uint64_t VEKRA_FN(generate_ulong)(EngineHandle h) { return first<uint64_t>(generate<uint64_t, 1>(h)); }

}  // extern "C"
