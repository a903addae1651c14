// The POSIX functions against known answers and against glibc's reentrant
// functions, which keep their own state and stay glibc's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>

#include "support.h"

using namespace r48test;

namespace {

TEST(Rand48Scalar, ResolvesToLibvekra) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&drand48), &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("libvekra"), std::string::npos) << info.dli_fname;
}

TEST(Rand48Scalar, KnownAnswers) {
  srand48(0);
  EXPECT_EQ(lrand48(), 366850414);
  EXPECT_EQ(lrand48(), 1610402240);
  EXPECT_EQ(lrand48(), 206956554);
  srand48(0);
  EXPECT_EQ(drand48(), 0.17082803610628972);
  srand48(12345);
  EXPECT_EQ(mrand48(), 967778593);
  EXPECT_EQ(mrand48(), -347106078);
  EXPECT_EQ(mrand48(), 888376418);
  // The high half of the seed is ignored.
  srand48(7 + (1l << 32));
  const long a = lrand48();
  srand48(7);
  EXPECT_EQ(lrand48(), a);
  // seed48 returns the previous value.
  srand48(0);
  unsigned short v[3] = {1, 2, 3};
  const unsigned short* old = seed48(v);
  EXPECT_EQ(old[0], 0x330E);
  EXPECT_EQ(old[1], 0);
  EXPECT_EQ(old[2], 0);
  // erand48 on the current value gives drand48's next value, shared value untouched.
  srand48(99);
  unsigned short s[3];
  store48(s, (uint64_t{99} << 16) | 0x330E);
  const double e = erand48(s);
  EXPECT_EQ(drand48(), e);
}

// seed48 saves the previous value before it reads its argument, so seeding
// from its own buffer keeps the current value; glibc's own functions,
// reached through libc.so.6 past our interposed names, agree on the sequence.
TEST(Rand48Scalar, SeedFromItsOwnBufferAsGlibc) {
  srand48(5);
  unsigned short v[3] = {0x1111, 0x2222, 0x3333};
  unsigned short* buf = seed48(v);
  unsigned short* again = seed48(buf);
  EXPECT_EQ(again, buf);
  EXPECT_EQ(load48(again), 0x333322221111u);
  Model m{kStdA, kStdC, 0x333322221111u};
  EXPECT_EQ(lrand48(), static_cast<long>(m.next() >> 17));

  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(libc, nullptr) << dlerror();
  using Srand = void (*)(long);
  using Seed = unsigned short* (*)(unsigned short*);
  using Lrand = long (*)();
  const auto c_srand48 = reinterpret_cast<Srand>(dlsym(libc, "srand48"));
  const auto c_seed48 = reinterpret_cast<Seed>(dlsym(libc, "seed48"));
  const auto c_lrand48 = reinterpret_cast<Lrand>(dlsym(libc, "lrand48"));
  ASSERT_TRUE(c_srand48 && c_seed48 && c_lrand48);
  ASSERT_NE(reinterpret_cast<void*>(c_seed48), reinterpret_cast<void*>(&seed48));
  for (long seed : {1l, 0l, 20261224l}) {
    SCOPED_TRACE(testing::Message() << "srand48(" << seed << ")");
    unsigned short ours[3] = {0xABCD, 0x1234, 0x0F0F}, theirs[3] = {0xABCD, 0x1234, 0x0F0F};
    srand48(seed);
    c_srand48(seed);
    unsigned short* b = seed48(ours);
    unsigned short* cb = c_seed48(theirs);
    ASSERT_EQ(std::memcmp(b, cb, 6), 0);
    b = seed48(b);
    cb = c_seed48(cb);
    ASSERT_EQ(std::memcmp(b, cb, 6), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(lrand48(), c_lrand48()) << "value " << i;
  }
  // The figure a caller sees after srand48(1), b = seed48(v), seed48(b).
  srand48(1);
  unsigned short w[3] = {0xABCD, 0x1234, 0x0F0F};
  seed48(seed48(w));
  c_srand48(1);
  unsigned short cw[3] = {0xABCD, 0x1234, 0x0F0F};
  c_seed48(c_seed48(cw));
  EXPECT_EQ(lrand48(), c_lrand48());
  dlclose(libc);
}

TEST(Rand48Scalar, StandardParametersViaLcong48) {
  R48_REQUIRE_LCONG48();
  unsigned short p[7] = {0x330E, 0, 0, 0xE66D, 0xDEEC, 0x5, 0xB};
  lcong48(p);
  srand48(0);
  const long first = lrand48();
  lcong48(p);
  EXPECT_EQ(lrand48(), first);
}

// Long random mixes of every function on both sides (lcong48 only where its
// bound implementation can run here).
TEST(Rand48Scalar, MatchesGlibcReentrantFunctions) {
  const int ops = missing(need_of_level(expected_level())).empty() ? 20 : 17;
  std::mt19937_64 rng(20261224);
  drand48_data ref{};
  srand48_r(1, &ref);
  srand48(1);
  unsigned short ours[3], theirs[3];
  for (int i = 0; i < 3; ++i) ours[i] = theirs[i] = static_cast<unsigned short>(rng());
  for (int i = 0; i < 200000; ++i) {
    const int op = static_cast<int>(rng() % ops);
    SCOPED_TRACE(testing::Message() << "call " << i << ", op " << op);
    long a = 0, b = 0;
    double d = 0, e = 0;
    switch (op) {
      case 0: case 1: case 2: d = drand48(); drand48_r(&ref, &e); ASSERT_EQ(d, e); break;
      case 3: case 4: case 5: a = lrand48(); lrand48_r(&ref, &b); ASSERT_EQ(a, b); break;
      case 6: case 7: case 8: a = mrand48(); mrand48_r(&ref, &b); ASSERT_EQ(a, b); break;
      case 9: case 10: d = erand48(ours); erand48_r(theirs, &ref, &e); ASSERT_EQ(d, e); break;
      case 11: case 12: a = nrand48(ours); nrand48_r(theirs, &ref, &b); ASSERT_EQ(a, b); break;
      case 13: case 14: a = jrand48(ours); jrand48_r(theirs, &ref, &b); ASSERT_EQ(a, b); break;
      case 15: {
        const long s = static_cast<long>(rng());
        srand48(s);
        srand48_r(s, &ref);
        break;
      }
      case 16: {
        unsigned short v[3], w[3];
        for (int k = 0; k < 3; ++k) v[k] = w[k] = static_cast<unsigned short>(rng());
        const unsigned short* p = seed48(v);
        const unsigned short* q = seed48_r(w, &ref) == 0 ? ref.__old_x : nullptr;
        ASSERT_EQ(std::memcmp(p, q, 6), 0);
        break;
      }
      default: {
        unsigned short p[7], q[7];
        for (int k = 0; k < 7; ++k) p[k] = q[k] = static_cast<unsigned short>(rng());
        lcong48(p);
        lcong48_r(q, &ref);
        break;
      }
    }
  }
}

}  // namespace
