// Load-time dispatch: the level rule as a table, what each dispatched name
// was bound to in this process, and the feature query itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "levels.h"
#include "support.h"
#include "vekra_cpu_features.h"

using namespace r48test;
namespace r48 = vekra::rand48;

namespace {

void* symbol(const std::string& name) { return dlsym(RTLD_DEFAULT, name.c_str()); }

TEST(Rand48Dispatch, LevelIsAPureFunctionOfTheWord) {
  constexpr uint64_t I = VEKRA_CPU_INITIALIZED;
  constexpr uint64_t AVX = VEKRA_CPU_LEVEL_AVX | I, AVX2 = VEKRA_CPU_LEVEL_AVX2 | I, AVX512 = VEKRA_CPU_LEVEL_AVX512 | I;
  const struct {
    uint64_t word;
    r48::Level level;
  } cases[] = {
      {0, r48::kBase},
      {I, r48::kBase},
      {I | VEKRA_CPU_SSE2 | VEKRA_CPU_SSE3 | VEKRA_CPU_SSSE3, r48::kBase},
      {AVX & ~VEKRA_CPU_POPCNT, r48::kBase},
      {AVX & ~VEKRA_CPU_X87, r48::kBase},
      {I | VEKRA_CPU_AVX | VEKRA_CPU_AVX2 | VEKRA_CPU_AVX512F, r48::kBase},  // vector flags alone are not a level
      {AVX, r48::kAvx1},
      {AVX2 & ~VEKRA_CPU_LZCNT, r48::kAvx1},
      {AVX2 & ~VEKRA_CPU_MOVBE, r48::kAvx1},
      {AVX2 & ~VEKRA_CPU_AVX2, r48::kAvx1},
      {AVX2, r48::kAvx2},
      {AVX512 & ~VEKRA_CPU_AVX512VL, r48::kAvx2},
      {AVX512 & ~VEKRA_CPU_AVX512BW, r48::kAvx2},
      {AVX2 | VEKRA_CPU_AVX512F, r48::kAvx2},
      {AVX512 & ~VEKRA_CPU_FMA, r48::kAvx1},
      {AVX512, r48::kQrx},
      {~uint64_t{0}, r48::kQrx},
  };
  for (const auto& c : cases) EXPECT_EQ(r48::level_of(c.word), c.level) << std::hex << "word 0x" << c.word;

  const struct {
    r48::Level level;
    r48::Binding x4, x8;
  } bindings[] = {
      {r48::kBase, r48::Binding::kAvx1, r48::Binding::kPortable},
      {r48::kAvx1, r48::Binding::kAvx1, r48::Binding::kPortable},
      {r48::kAvx2, r48::Binding::kAvx2, r48::Binding::kPortable},
      {r48::kQrx, r48::Binding::kAvx2, r48::Binding::kQrx},
  };
  for (const auto& b : bindings) {
    EXPECT_EQ(r48::bind_x4(b.level), b.x4) << "level " << b.level;
    EXPECT_EQ(r48::bind_x8(b.level), b.x8) << "level " << b.level;
  }
}

// The entry a dispatched name must be bound to at the expected level, or
// null for the portable 8-lane implementation (which has no exported name).
std::string expected_entry(const Form& f) {
  if (f.dispatch == kDispatched4) return std::string(f.name) + (expected_level() >= 2 ? ".V" : ".A");
  return expected_level() >= 3 ? std::string(f.name) + ".b" : std::string();
}

TEST(Rand48Dispatch, NamesAreBoundToTheLevelsImplementation) {
  int checked = 0;
  for (const Form& f : all_forms()) {
    if (f.dispatch == kDirect) continue;
    SCOPED_TRACE(f.name);
    using Resolver = const void* (*)();
    const auto resolver = reinterpret_cast<Resolver>(symbol(std::string(f.name) + ".resolver"));
    ASSERT_NE(resolver, nullptr);
    const std::string entry = expected_entry(f);
    if (!entry.empty()) {
      const void* want = symbol(entry);
      ASSERT_NE(want, nullptr) << entry;
      EXPECT_EQ(f.bound, want) << "bound to " << entry;
      EXPECT_EQ(resolver(), want);
    } else {
      // Portable: bound, and to something other than the AVX-512 entry.
      EXPECT_NE(f.bound, nullptr);
      EXPECT_NE(f.bound, symbol(std::string(f.name) + ".b"));
      EXPECT_EQ(resolver(), f.bound);
    }
    EXPECT_EQ(symbol(f.name), f.bound);
    ++checked;
  }
  EXPECT_EQ(checked, 16);
}

TEST(Rand48Dispatch, Lcong48IsBoundThroughItsResolver) {
  using Resolver = const void* (*)();
  const auto resolver = reinterpret_cast<Resolver>(symbol("lcong48.resolver"));
  ASSERT_NE(resolver, nullptr);
  EXPECT_EQ(resolver(), reinterpret_cast<const void*>(&lcong48));
  EXPECT_EQ(resolver(), symbol("lcong48"));
}

#ifdef VEKRA_SIM_WORD
// The program's own word is the one libvekra read: it was never zero, so
// the query's initialisation never ran.
TEST(Rand48Dispatch, TheProgramsWordIsUsed) {
  EXPECT_EQ(__orvel_cpu_feature_indicator_x, uint64_t{VEKRA_SIM_WORD});
  EXPECT_EQ(symbol("__orvel_cpu_feature_indicator_x"), static_cast<void*>(&__orvel_cpu_feature_indicator_x));
}
#else
// The query reports what the processor and the OS support, flag by flag.
TEST(Rand48Dispatch, FeatureWordMatchesTheProcessor) {
  __orvel_cpu_features_init_x();
  const uint64_t w = __orvel_cpu_feature_indicator_x;
  EXPECT_TRUE(w & VEKRA_CPU_INITIALIZED);
  __builtin_cpu_init();
  const struct {
    uint64_t flag;
    bool have;
    const char* name;
  } flags[] = {
      {VEKRA_CPU_CMOV, !!__builtin_cpu_supports("cmov"), "cmov"},
      {VEKRA_CPU_MMX, !!__builtin_cpu_supports("mmx"), "mmx"},
      {VEKRA_CPU_SSE, !!__builtin_cpu_supports("sse"), "sse"},
      {VEKRA_CPU_SSE2, !!__builtin_cpu_supports("sse2"), "sse2"},
      {VEKRA_CPU_SSE3, !!__builtin_cpu_supports("sse3"), "sse3"},
      {VEKRA_CPU_SSSE3, !!__builtin_cpu_supports("ssse3"), "ssse3"},
      {VEKRA_CPU_SSE4_1, !!__builtin_cpu_supports("sse4.1"), "sse4.1"},
      {VEKRA_CPU_SSE4_2, !!__builtin_cpu_supports("sse4.2"), "sse4.2"},
      {VEKRA_CPU_POPCNT, !!__builtin_cpu_supports("popcnt"), "popcnt"},
      {VEKRA_CPU_AVX, !!__builtin_cpu_supports("avx"), "avx"},
      {VEKRA_CPU_MOVBE, !!__builtin_cpu_supports("movbe"), "movbe"},
      {VEKRA_CPU_F16C, !!__builtin_cpu_supports("f16c"), "f16c"},
      {VEKRA_CPU_FMA, !!__builtin_cpu_supports("fma"), "fma"},
      {VEKRA_CPU_BMI, !!__builtin_cpu_supports("bmi"), "bmi"},
      {VEKRA_CPU_BMI2, !!__builtin_cpu_supports("bmi2"), "bmi2"},
      {VEKRA_CPU_LZCNT, !!__builtin_cpu_supports("lzcnt"), "lzcnt"},
      {VEKRA_CPU_AVX2, !!__builtin_cpu_supports("avx2"), "avx2"},
      {VEKRA_CPU_AVX512F, !!__builtin_cpu_supports("avx512f"), "avx512f"},
      {VEKRA_CPU_AVX512DQ, !!__builtin_cpu_supports("avx512dq"), "avx512dq"},
      {VEKRA_CPU_AVX512BW, !!__builtin_cpu_supports("avx512bw"), "avx512bw"},
      {VEKRA_CPU_AVX512VL, !!__builtin_cpu_supports("avx512vl"), "avx512vl"},
  };
  for (const auto& f : flags) EXPECT_EQ((w & f.flag) != 0, f.have) << f.name;
  EXPECT_EQ(static_cast<int>(r48::level_of(w)), expected_level());
}
#endif

}  // namespace
