// The host code of a program and its two makers: build_image, the kernel
// compiler (codegen/), which turns the program's bitcode into work-group
// functions and compiles them for the program's instruction set, and
// load_image (exec/image.cpp), which loads host code a build stored.
#pragma once

#include "exec/launch.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace llvm::orc {
class LLJIT;
}

namespace emu::exec {

struct Image {
  std::vector<KernelInfo> kernels;
  std::uint32_t target = 0;  // instruction set the code was generated for
  std::unique_ptr<llvm::orc::LLJIT> jit;
  // Built in checking mode: every access is checked (check/). `constants`
  // are the program's __constant data, which accesses are checked against.
  bool checked = false;
  struct Constant {
    std::string name;
    const char* address = nullptr;
    std::uint64_t size = 0;
  };
  std::vector<Constant> constants;
  // Checked code: the check::Site of each barrier by its emu_barrier number
  // (entry 0 null), and their count; null without barriers.
  const void* const* barrier_sites = nullptr;
  std::uint32_t barrier_count = 0;
  Image();
  ~Image();
  const KernelInfo* find(const std::string& name) const;
};

// Compiles an executable's bitcode, with the checks of the checking mode when
// `checking` is set or ORVEL_EMU_CHECK=1. The caller holds compiler_lock(). On
// failure returns null and appends the reason to `log`.
// `native`, if not empty, is the host object code a build made of this
// bitcode for `target` (a program binary carries it): it is loaded as it is
// instead of generating code again, unless this processor lacks `target`.
// `native_out`, if given, receives the object code generated here for
// `target`, or stays empty when code for another instruction set was made.
// In checking mode stored code is neither used nor made. Notes (code made
// for another instruction set or build) reach `log` only when `verbose`.
//
// `later`, if given, lets an unchecked build return once the rewrites are
// done: it returns null with `*later` holding the optimisation and code
// generation, which run on threads of their own (PendingImage::wait gives
// the image). A build that fails before, or loads stored code, or is
// checked, leaves `*later` empty.
class PendingImage;
std::shared_ptr<Image> build_image(const std::string& bitcode, std::uint32_t target,
                                   std::string& log, const std::string& native = {},
                                   std::string* native_out = nullptr, bool checking = false,
                                   bool verbose = false, std::unique_ptr<PendingImage>* later = nullptr);

// Host code whose optimisation and code generation go on after the build
// returned. Its thread uses no lock of the runtime's (not compiler_lock()):
// waiting for it while holding any is safe. The process waits at exit for
// the threads still running.
class PendingImage {
 public:
  struct Work;
  explicit PendingImage(std::unique_ptr<Work> work);
  ~PendingImage();  // waits for the thread
  PendingImage(const PendingImage&) = delete;
  PendingImage& operator=(const PendingImage&) = delete;

  // Waits for the code: the image, or null with the reason in `log`, which
  // receives the notes of code generation either way; `native_out` as
  // build_image's. Once only: later calls give null.
  std::shared_ptr<Image> wait(std::string& log, std::string* native_out);

 private:
  std::unique_ptr<Work> work_;
  std::thread thread_;
};

// Loads an executable's stored host code as it is, without its bitcode: the
// kernels are described by the table the build stored with the code
// (exec/kernel_table.h). Returns null, with the reason in `why`, when the
// code cannot run here that way: this processor lacks `target`, another
// build of the runtime made it, or its table or symbols are unusable. The
// caller holds compiler_lock().
std::shared_ptr<Image> load_image(const std::string& native, std::uint32_t target, std::string& why);

}  // namespace emu::exec
