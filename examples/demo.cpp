// The libvekra demo: values of each variant set this CPU supports. The
// per-set part (demo_set.c) is C; this baseline part asks vekra.hpp which
// sets the CPU runs.
#include <cstdio>

#include "vekra.hpp"

extern "C" {
void demo_sse2(void);
void demo_lumoavx2(void);
void demo_lumoavx512(void);
}

int main() {
  const struct {
    vekra::set_id set;
    void (*demo)(void);
  } sets[] = {{vekra::set_id::sse2, demo_sse2},
              {vekra::set_id::lumoavx2, demo_lumoavx2},
              {vekra::set_id::lumoavx512, demo_lumoavx512}};
  for (const auto& s : sets) {
    if (vekra::cpu_supports(s.set))
      s.demo();
    else
      std::printf("%-11s skipped: this CPU lacks %s\n", vekra::set_name(s.set), vekra::set_needs(s.set));
  }
  return 0;
}
