// Build options are split into words as a POSIX shell splits them, with no
// expansion: the words clang receives, for quoting and backslash cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler.h"

namespace {

struct Case {
  const char* text;
  std::vector<std::string> clang;  // empty with ok = false: refused
  bool ok;
};

TEST(BuildOptionWords, SplitAsAShellWould) {
  const Case cases[] = {
      {"-DA=1  -DB=2\t-w\n-Werror", {"-DA=1", "-DB=2", "-w", "-Werror"}, true},
      {"-D 'V=a b'", {"-DV=a b"}, true},
      {"-D \"V=a b\"", {"-DV=a b"}, true},
      // Backslashes: literal in single quotes, kept in double quotes unless
      // they escape $ ` \" \\ or a newline, and escaping outside quotes.
      {"-I 'dir\\sub'", {"-Idir\\sub"}, true},
      {"-I \"dir\\sub\"", {"-Idir\\sub"}, true},
      {"-D \"Q=\\\"x\\\"\"", {"-DQ=\"x\""}, true},
      {"-D \"S=a\\\\b\"", {"-DS=a\\b"}, true},
      {"-I dir\\ with\\ blanks", {"-Idir with blanks"}, true},
      {"-DA=1 \\\n -DB=2", {"-DA=1", "-DB=2"}, true},
      {"-D'X'Y", {"-DXY"}, true},
      {"-I dir\\", {"-Idir\\"}, true},
      // An empty quoted word is a word; an unterminated quote is refused.
      {"-D ''", {}, false},
      {"-D 'V=1", {}, false},
      {"-D \"V=1", {}, false},
  };
  for (const Case& c : cases) {
    emu::Options out;
    std::string log;
    const bool ok = emu::parse_options(c.text, emu::OptionUse::compile, out, log);
    EXPECT_EQ(ok, c.ok) << c.text << "\n" << log;
    if (c.ok) EXPECT_EQ(out.clang, c.clang) << c.text;
    else EXPECT_NE(log.find("error: "), std::string::npos) << c.text;
  }
}

}  // namespace
