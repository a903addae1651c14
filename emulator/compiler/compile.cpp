// OpenCL C to LLVM bitcode with the clang libraries, in-process.
//
// The source and any embedded headers live in an in-memory file system laid
// over the real one, so #include of the user's own files still works. The
// options reach clang as an argument vector, never through a shell.
#include "builtins/declarations.h"
#include "check/check.h"
#include "compiler/compile_guard.h"
#include "compiler/compiler.h"
#include "compiler/inline_definitions.h"
#include "compiler/vector_marks.h"
#include "device.h"

#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/DiagnosticOptions.h>
#include <clang/CodeGen/CodeGenAction.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/CompilerInvocation.h>
#include <clang/Frontend/TextDiagnosticPrinter.h>
#include <clang/Frontend/Utils.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/VirtualFileSystem.h>
#include <llvm/Support/raw_ostream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emu {

namespace {

// The name diagnostics give the program's source.
const char kSourceName[] = "program.cl";
// The device's extension pragmas, included before the source; a path no
// program's file has.
const char kPragmasName[] = "/.orvel-emu/device-extensions.h";

// A file of the file system, read whole through the descriptor that was
// validated as a regular file.
class ValidatedFile : public llvm::vfs::File {
 public:
  ValidatedFile(llvm::vfs::Status status, std::unique_ptr<llvm::MemoryBuffer> contents)
      : status_(std::move(status)), contents_(std::move(contents)) {}
  llvm::ErrorOr<llvm::vfs::Status> status() override { return status_; }
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> getBuffer(const llvm::Twine& name, int64_t, bool,
                                                               bool) override {
    return llvm::MemoryBuffer::getMemBufferCopy(contents_->getBuffer(), name);
  }
  std::error_code close() override { return {}; }

 private:
  llvm::vfs::Status status_;
  std::unique_ptr<llvm::MemoryBuffer> contents_;
};

// The real file system, reading regular files only and noting whether the
// compile opened any file that is not one of clang's own headers (an
// #include of the user's files). A file is opened without blocking and
// validated on its descriptor: opening a FIFO (or a device) an #include names
// could stall the compile for ever.
class ReadTracker : public llvm::vfs::ProxyFileSystem {
 public:
  explicit ReadTracker(llvm::IntrusiveRefCntPtr<llvm::vfs::FileSystem> fs) : ProxyFileSystem(std::move(fs)) {}
  llvm::ErrorOr<std::unique_ptr<llvm::vfs::File>> openFileForRead(const llvm::Twine& path) override {
    const std::string name = path.str();
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return std::make_error_code(std::errc::invalid_argument);
    }
    auto contents = llvm::MemoryBuffer::getOpenFile(fd, name, static_cast<uint64_t>(st.st_size));
    close(fd);
    if (!contents) return contents.getError();
    if (!llvm::StringRef(name).startswith(EMU_CLANG_RESOURCE_DIR "/")) outside = true;
    llvm::vfs::Status status(name, llvm::sys::fs::UniqueID(st.st_dev, st.st_ino),
                             llvm::sys::toTimePoint(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), st.st_uid, st.st_gid,
                             static_cast<uint64_t>(st.st_size), llvm::sys::fs::file_type::regular_file,
                             llvm::sys::fs::perms(st.st_mode & llvm::sys::fs::all_perms));
    return std::make_unique<ValidatedFile>(std::move(status), std::move(*contents));
  }
  bool outside = false;
};

}  // namespace

bool compile_source_here(const std::string& source, const std::vector<Header>& headers,
                         const std::vector<std::string>& options, std::string& bitcode,
                         std::string& log, bool* reads_files, bool checked) {
  std::string diag_text;
  llvm::raw_string_ostream diag_stream(diag_text);

  llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> diag_opts = new clang::DiagnosticOptions();
  diag_opts->ShowColors = false;
  auto* printer = new clang::TextDiagnosticPrinter(diag_stream, diag_opts.get());
  llvm::IntrusiveRefCntPtr<clang::DiagnosticsEngine> diags =
      new clang::DiagnosticsEngine(new clang::DiagnosticIDs(), diag_opts, printer);

  auto real = llvm::makeIntrusiveRefCnt<ReadTracker>(llvm::vfs::getRealFileSystem());
  auto overlay = llvm::makeIntrusiveRefCnt<llvm::vfs::OverlayFileSystem>(real);
  auto memory = llvm::makeIntrusiveRefCnt<llvm::vfs::InMemoryFileSystem>();
  overlay->pushOverlay(memory);
  auto cwd = llvm::vfs::getRealFileSystem()->getCurrentWorkingDirectory();
  memory->setCurrentWorkingDirectory(cwd ? *cwd : std::string("/"));
  memory->addFile(kSourceName, 0, llvm::MemoryBuffer::getMemBufferCopy(source, kSourceName));
  memory->addFile(kPragmasName, 0, llvm::MemoryBuffer::getMemBufferCopy(device_extension_pragmas(), kPragmasName));
  memory->addFile(kBuiltinDeclarationsName, 0,
                  llvm::MemoryBuffer::getMemBufferCopy(kBuiltinDeclarations, kBuiltinDeclarationsName));
  for (const Header& h : headers)
    memory->addFile(h.name, 0, llvm::MemoryBuffer::getMemBufferCopy(h.text, h.name));

  bool has_std = false;
  bool opt_disable = false;
  for (const std::string& o : options) {
    if (o.compare(0, 8, "-cl-std=") == 0) has_std = true;
    if (o == "-cl-opt-disable") opt_disable = true;
  }
  const std::string default_std = "-cl-std=CL" + opencl_c_version_text(kDeviceOpenCLC);
  const std::vector<std::string> device_args = device_compile_arguments();

  // clang takes the last -O, so -cl-opt-disable alone would not undo -O2.
  std::vector<const char*> args = {EMU_CLANG_PATH, "--target=spir64-unknown-unknown",
                                   "-resource-dir", EMU_CLANG_RESOURCE_DIR,
                                   "-x", "cl", "-c", "-emit-llvm", opt_disable ? "-O0" : "-O2",
                                   // Vectorising waits for the work-group functions (codegen/):
                                   // vector code made from one work-item keeps their loops scalar.
                                   "-fno-vectorize", "-fno-slp-vectorize",
                                   // Programs see clang's OpenCL headers, not the host's C headers.
                                   "-nostdlibinc"};
  if (!has_std) args.push_back(default_std.c_str());
  for (const std::string& a : device_args) args.push_back(a.c_str());
  args.insert(args.end(), {"-include", kPragmasName, "-include", kBuiltinDeclarationsName});
  // For the checking mode's reports, every program carries line tables and
  // its kernels' argument names (moved out of the way below unless the user
  // asked for them with -cl-kernel-arg-info), so that a binary or a cache
  // entry made without the checking mode still gives checked code its
  // locations; the unchecked code generator drops them
  // (codegen/pipeline.cpp). A checked compile also embeds the source, for
  // the report's source line.
  args.push_back("-gline-tables-only");
  if (checked) args.insert(args.end(), {"-gdwarf-5", "-gembed-source", "-fno-discard-value-names"});
  bool arg_info = false;
  for (const std::string& o : options) {
    args.push_back(o.c_str());
    if (o == "-cl-kernel-arg-info") arg_info = true;
  }
  if (!arg_info) args.push_back("-cl-kernel-arg-info");
  args.push_back(kSourceName);

  std::shared_ptr<clang::CompilerInvocation> invocation =
      clang::createInvocationFromCommandLine(args, diags, overlay);
  if (!invocation) {
    diag_stream.flush();
    log += diag_text;
    log += "error: the compiler rejected the build options\n";
    return false;
  }

  drop_host_include_paths(*invocation, options);
  // A checking build marks the source's vector accesses before it
  // optimises (vector_marks.h).
  const bool mark_vectors = check::enabled();
  const unsigned opt_level = invocation->getCodeGenOpts().OptimizationLevel;
  if (mark_vectors) invocation->getCodeGenOpts().DisableLLVMPasses = true;
  if (!nesting_within_bounds(invocation, overlay, log)) return false;

  // The driver asks cc1 to skip freeing its AST, Sema and code generator at
  // the end (-disable-free), which suits a process that exits next; in a
  // runtime that compiles again and again it would leak every compile.
  invocation->getFrontendOpts().DisableFree = false;

  clang::CompilerInstance ci;
  ci.setInvocation(invocation);
  ci.createDiagnostics(printer, /*ShouldOwnClient=*/false);
  ci.createFileManager(overlay);
  ci.setVerboseOutputStream(diag_stream);

  llvm::LLVMContext context;
  EmitModuleAction action(&context);
  real->outside = false;  // the driver's look at the host (distribution, CUDA) does not count
  const bool ok = ci.ExecuteAction(action) && !ci.getDiagnostics().hasErrorOccurred();
  diag_stream.flush();
  log += diag_text;
  if (reads_files) *reads_files = real->outside;
  if (!ok) return false;

  std::unique_ptr<llvm::Module> module = action.takeModule();
  if (!module) {
    log += "error: the compiler produced no module\n";
    return false;
  }
  if (mark_vectors) mark_and_optimise(*module, opt_level);
  action.localize_inline_definitions(*module);
  // Names the user did not ask for are the checks' alone (kCheckArgNames).
  if (!arg_info)
    for (llvm::Function& f : *module)
      if (llvm::MDNode* names = f.getMetadata("kernel_arg_name")) {
        f.setMetadata(kCheckArgNames, names);
        f.setMetadata("kernel_arg_name", nullptr);
      }
  bitcode.clear();
  llvm::raw_string_ostream out(bitcode);
  llvm::WriteBitcodeToFile(*module, out);
  out.flush();
  return true;
}

}  // namespace emu
