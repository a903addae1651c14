// The runtime's environment settings: every accepted spelling, and for
// anything else the fallback with one warning line per setting and process.
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace emu::settings;

// Each case gets a variable of its own: a setting warns once per process.
std::string fresh_name() {
  static int n = 0;
  return "EMU_SETTINGS_TEST_" + std::to_string(++n);
}

struct Read {
  long value;
  std::string warning;
};

template <typename F>
Read read(const std::string& name, const char* value, F f) {
  if (value) setenv(name.c_str(), value, 1);
  else unsetenv(name.c_str());
  testing::internal::CaptureStderr();
  const long v = f(name.c_str());
  return {v, testing::internal::GetCapturedStderr()};
}

TEST(Settings, FlagsTakeTheUsualSpellingsOfOnAndOff) {
  const struct {
    const char* value;
    bool fallback, expected, warns;
  } cases[] = {
      {nullptr, false, false, false}, {nullptr, true, true, false}, {"", true, true, false},
      {"1", false, true, false},      {"on", false, true, false},   {"YES", false, true, false},
      {"True", false, true, false},   {"0", true, false, false},    {"off", true, false, false},
      {"No", true, false, false},     {"FALSE", true, false, false}, {"ture", false, false, true},
      {"2", true, true, true},        {"on ", false, false, true},  {"-1", false, false, true},
  };
  for (const auto& c : cases) {
    const std::string name = fresh_name();
    const Read r = read(name, c.value, [&](const char* n) { return long(flag(n, c.fallback, "the thing")); });
    EXPECT_EQ(r.value, long(c.expected)) << (c.value ? c.value : "(unset)");
    if (c.warns)
      EXPECT_EQ(r.warning, "orvel-emu: warning: ignoring " + name + "='" + c.value +
                               "' (accepted: 1, on, yes, true or 0, off, no, false); the thing stays " +
                               (c.fallback ? "on" : "off") + "\n");
    else
      EXPECT_EQ(r.warning, "") << c.value;
  }
}

TEST(Settings, NumbersOutsideTheirRangeFallBack) {
  const struct {
    const char* value;
    long expected;
    bool warns;
  } cases[] = {
      {nullptr, 8, false}, {"1", 1, false},    {"1024", 1024, false}, {"0", 8, true},
      {"abc", 8, true},    {"5000", 8, true},  {"4x", 8, true},       {"-3", 8, true},
      {"99999999999999999999", 8, true},
  };
  for (const auto& c : cases) {
    const std::string name = fresh_name();
    const Read r = read(name, c.value, [&](const char* n) { return number(n, 1, 1024, 8, "8 (the default)"); });
    EXPECT_EQ(r.value, c.expected) << (c.value ? c.value : "(unset)");
    if (c.warns)
      EXPECT_EQ(r.warning, "orvel-emu: warning: ignoring " + name + "='" + c.value +
                               "' (accepted: a whole number from 1 to 1024); using 8 (the default)\n");
    else
      EXPECT_EQ(r.warning, "");
  }
}

TEST(Settings, ChoicesAreSpelledExactly) {
  static const char* const kinds[] = {"loops", "contexts", nullptr};
  const std::string name = fresh_name();
  EXPECT_EQ(read(name, "contexts", [&](const char* n) { return long(choice(n, kinds, 0)); }).value, 1);
  EXPECT_EQ(read(name, nullptr, [&](const char* n) { return long(choice(n, kinds, 0)); }).value, 0);
  const Read bad = read(name, "bogus", [&](const char* n) { return long(choice(n, kinds, 0)); });
  EXPECT_EQ(bad.value, 0);
  EXPECT_EQ(bad.warning,
            "orvel-emu: warning: ignoring " + name + "='bogus' (accepted: loops, contexts); using loops\n");
}

// A setting read at every build warns the first time only; control bytes of
// a value are shown escaped.
TEST(Settings, OneWarningPerSettingAndProcess) {
  const std::string name = fresh_name();
  const Read first = read(name, "maybe\x1b[2J", [&](const char* n) { return long(flag(n, true, "it")); });
  EXPECT_EQ(first.warning, "orvel-emu: warning: ignoring " + name +
                               "='maybe\\x1b[2J' (accepted: 1, on, yes, true or 0, off, no, false); it stays on\n");
  const Read again = read(name, "perhaps", [&](const char* n) { return long(flag(n, true, "it")); });
  EXPECT_EQ(again.value, 1);
  EXPECT_EQ(again.warning, "");
  unsetenv(name.c_str());
}

}  // namespace
