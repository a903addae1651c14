// The reason a test skips on this CPU: "this CPU lacks A, B", built up one
// feature at a time (__builtin_cpu_supports needs its name as a literal, so
// the callers list the checks themselves).
#pragma once

#include <string>

namespace vekra_test {

class CpuLacks {
 public:
  void need(bool have, const char* what) {
    if (!have) text_ += (text_.empty() ? "this CPU lacks " : ", ") + std::string(what);
  }
  // Empty when nothing is lacking.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vekra_test
