// Checking mode: the reasons of failed calls and the warnings on host usage
// (see explain.h).
#include "api/explain.h"

#include "api/objects.h"
#include "exec/image.h"
#include "settings.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <type_traits>

namespace emu {
namespace {

using Notify = void(CL_CALLBACK*)(const char*, const void*, size_t, void*);

// Set once, before the loader has any of the platform's handles.
bool armed = false;

// One wrapped call in progress on this thread; calls made from callbacks
// inside it have frames of their own.
struct Frame {
  const char* name;
  Frame* outer;
  std::string why;        // the first reason given
  bool notified = false;  // the reason reached the context's callback already
  cl_context context = nullptr;
  Notify notify = nullptr;  // clCreateContext's callback
  void* notify_data = nullptr;
  explicit Frame(const char* n);
  ~Frame();
};

thread_local Frame* current = nullptr;

Frame::Frame(const char* n) : name(n), outer(current) { current = this; }
Frame::~Frame() { current = outer; }

std::string vformat(const char* format, va_list args) {
  char buf[512];
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  std::string s;
  if (n < 0) {
    s = format;
  } else if (static_cast<size_t>(n) < sizeof buf) {
    s.assign(buf, n);
  } else {
    s.resize(n + 1);
    std::vsnprintf(&s[0], s.size(), format, again);
    s.resize(n);
  }
  va_end(again);
  return s;
}

void deliver(const Frame& f, cl_context context, const std::string& text) {
  if (f.notify) f.notify(text.c_str(), nullptr, 0, f.notify_data);
  else if (context && context->notify) context->notify(text.c_str(), nullptr, 0, context->notify_data);
}

// The handle kinds of the API: the error a call gives for one that is not
// valid, the words for it, and its context.
template <typename T>
struct Handle {
  static constexpr bool is = false;
};
#define EMU_HANDLE(T, code_, what_, ctx)                             \
  template <>                                                        \
  struct Handle<T> {                                                 \
    static constexpr bool is = true;                                 \
    static constexpr cl_int code = code_;                            \
    static constexpr const char* what = what_;                       \
    static cl_context context([[maybe_unused]] T h) { return ctx; } \
  };
EMU_HANDLE(cl_platform_id, CL_INVALID_PLATFORM, "platform", nullptr)
EMU_HANDLE(cl_device_id, CL_INVALID_DEVICE, "device", nullptr)
EMU_HANDLE(cl_context, CL_INVALID_CONTEXT, "context", h)
EMU_HANDLE(cl_command_queue, CL_INVALID_COMMAND_QUEUE, "command queue", h->context)
EMU_HANDLE(cl_mem, CL_INVALID_MEM_OBJECT, "memory object", h->context)
EMU_HANDLE(cl_program, CL_INVALID_PROGRAM, "program", h->context)
EMU_HANDLE(cl_kernel, CL_INVALID_KERNEL, "kernel", h->program->context)
EMU_HANDLE(cl_event, CL_INVALID_EVENT, "event", h->context)
EMU_HANDLE(cl_sampler, CL_INVALID_SAMPLER, "sampler", h->context)
#undef EMU_HANDLE

// The first valid object argument gives the call its context.
template <typename T>
void look_at(Frame& f, T arg) {
  if constexpr (Handle<T>::is) {
    if (!f.context && valid(arg)) f.context = Handle<T>::context(arg);
  }
}

// A failure without a reason: the argument that is not a valid handle of
// the kind the error names.
template <typename T>
void blame(std::string& why, cl_int code, T arg) {
  if constexpr (Handle<T>::is) {
    if (!why.empty() || code != Handle<T>::code || valid(arg)) return;
    char buf[128];
    if (arg)
      std::snprintf(buf, sizeof buf, "%p is not a valid %s", static_cast<const void*>(arg), Handle<T>::what);
    else
      std::snprintf(buf, sizeof buf, "the %s is null", Handle<T>::what);
    why = buf;
  }
}

const char* status_name(cl_int code) {
  switch (code) {
#define EMU_NAME(c) \
  case c: return #c;
    EMU_NAME(CL_DEVICE_NOT_FOUND)
    EMU_NAME(CL_MEM_OBJECT_ALLOCATION_FAILURE)
    EMU_NAME(CL_OUT_OF_RESOURCES)
    EMU_NAME(CL_OUT_OF_HOST_MEMORY)
    EMU_NAME(CL_PROFILING_INFO_NOT_AVAILABLE)
    EMU_NAME(CL_MEM_COPY_OVERLAP)
    EMU_NAME(CL_IMAGE_FORMAT_MISMATCH)
    EMU_NAME(CL_IMAGE_FORMAT_NOT_SUPPORTED)
    EMU_NAME(CL_BUILD_PROGRAM_FAILURE)
    EMU_NAME(CL_MAP_FAILURE)
    EMU_NAME(CL_MISALIGNED_SUB_BUFFER_OFFSET)
    EMU_NAME(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
    EMU_NAME(CL_COMPILE_PROGRAM_FAILURE)
    EMU_NAME(CL_LINK_PROGRAM_FAILURE)
    EMU_NAME(CL_KERNEL_ARG_INFO_NOT_AVAILABLE)
    EMU_NAME(CL_INVALID_VALUE)
    EMU_NAME(CL_INVALID_DEVICE_TYPE)
    EMU_NAME(CL_INVALID_PLATFORM)
    EMU_NAME(CL_INVALID_DEVICE)
    EMU_NAME(CL_INVALID_CONTEXT)
    EMU_NAME(CL_INVALID_QUEUE_PROPERTIES)
    EMU_NAME(CL_INVALID_COMMAND_QUEUE)
    EMU_NAME(CL_INVALID_HOST_PTR)
    EMU_NAME(CL_INVALID_MEM_OBJECT)
    EMU_NAME(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR)
    EMU_NAME(CL_INVALID_IMAGE_SIZE)
    EMU_NAME(CL_INVALID_SAMPLER)
    EMU_NAME(CL_INVALID_BINARY)
    EMU_NAME(CL_INVALID_BUILD_OPTIONS)
    EMU_NAME(CL_INVALID_PROGRAM)
    EMU_NAME(CL_INVALID_PROGRAM_EXECUTABLE)
    EMU_NAME(CL_INVALID_KERNEL_NAME)
    EMU_NAME(CL_INVALID_KERNEL_DEFINITION)
    EMU_NAME(CL_INVALID_KERNEL)
    EMU_NAME(CL_INVALID_ARG_INDEX)
    EMU_NAME(CL_INVALID_ARG_VALUE)
    EMU_NAME(CL_INVALID_ARG_SIZE)
    EMU_NAME(CL_INVALID_KERNEL_ARGS)
    EMU_NAME(CL_INVALID_WORK_DIMENSION)
    EMU_NAME(CL_INVALID_WORK_GROUP_SIZE)
    EMU_NAME(CL_INVALID_WORK_ITEM_SIZE)
    EMU_NAME(CL_INVALID_GLOBAL_OFFSET)
    EMU_NAME(CL_INVALID_EVENT_WAIT_LIST)
    EMU_NAME(CL_INVALID_EVENT)
    EMU_NAME(CL_INVALID_OPERATION)
    EMU_NAME(CL_INVALID_BUFFER_SIZE)
    EMU_NAME(CL_INVALID_GLOBAL_WORK_SIZE)
    EMU_NAME(CL_INVALID_PROPERTY)
    EMU_NAME(CL_INVALID_IMAGE_DESCRIPTOR)
    EMU_NAME(CL_INVALID_COMPILER_OPTIONS)
    EMU_NAME(CL_INVALID_LINKER_OPTIONS)
    EMU_NAME(CL_INVALID_DEVICE_PARTITION_COUNT)
#undef EMU_NAME
    default: return nullptr;
  }
}

template <typename... A>
void finish(Frame& f, cl_int code, A... args) {
  std::string why = f.why;
  (blame(why, code, args), ...);
  if (why.empty()) {
    const char* name = status_name(code);
    why = name ? std::string("fails with ") + name : "fails with error " + std::to_string(code);
  }
  const std::string prefix = std::string(f.name) + ": ";
  const std::string line = why.compare(0, prefix.size(), prefix) == 0 ? why : prefix + why;
  std::fprintf(stderr, "orvel-emu: %s\n", line.c_str());
  if (!f.notified) deliver(f, f.context, line);
}

template <typename... A>
constexpr bool last_is_error_code() {
  if constexpr (sizeof...(A) == 0) return false;
  else return std::is_same_v<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>, cl_int*>;
}

// The wrapper of one slot (`Slot` tells the slots' instances apart). Slots
// of other types (void* entries, functions that report no error) stay as
// they are.
template <size_t Slot, typename F>
struct Explained {
  static void wrap(F&, const char*) {}
};

template <size_t Slot, typename R, typename... A>
struct Explained<Slot, R(CL_API_CALL*)(A...)> {
  using Fn = R(CL_API_CALL*)(A...);
  static inline Fn original = nullptr;
  static inline const char* name = nullptr;
  static constexpr bool returns_code = std::is_same_v<R, cl_int>;
  static constexpr bool returns_handle = std::is_pointer_v<R> && last_is_error_code<A...>();

  static R CL_API_CALL call(A... args) {
    Frame f(name);
    (look_at(f, args), ...);
    if constexpr (returns_code) {
      const cl_int rc = original(args...);
      if (rc != CL_SUCCESS) finish(f, rc, args...);
      return rc;
    } else {
      // The error comes through the last argument, which may be null.
      std::tuple<A...> t(args...);
      cl_int*& err = std::get<sizeof...(A) - 1>(t);
      cl_int* given = err;
      cl_int rc = CL_SUCCESS;
      err = &rc;
      R r = std::apply(original, t);
      if (given) *given = rc;
      if (rc != CL_SUCCESS) finish(f, rc, args...);
      return r;
    }
  }

  static void wrap(Fn& slot, const char* n) {
    if constexpr (returns_code || returns_handle) {
      if (!slot) return;
      original = slot;
      name = n;
      slot = &call;
    }
  }
};

// Bits of _cl_mem::warned.
constexpr unsigned kWarnUnwritten = 1, kWarnMapped = 2;

void warn_once(cl_mem m, unsigned kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
void warn_once(cl_mem m, unsigned kind, const char* format, ...) {
  Frame* f = current;
  if (!f || (m->warned.fetch_or(kind) & kind)) return;
  va_list args;
  va_start(args, format);
  const std::string line = "warning: " + std::string(f->name) + ": " + vformat(format, args);
  va_end(args);
  std::fprintf(stderr, "orvel-emu: %s\n", line.c_str());
  deliver(*f, m->context, line);
}

cl_mem root(cl_mem m) { return m->parent ? m->parent : m; }

bool mapped_for_writing(cl_mem m) {
  std::lock_guard<std::mutex> g(m->lock);
  return !m->write_mapped.empty();
}

}  // namespace

cl_int explain(cl_int code, const char* format, ...) {
  Frame* f = current;
  if (!f || !f->why.empty()) return code;
  va_list args;
  va_start(args, format);
  f->why = vformat(format, args);
  va_end(args);
  return code;
}

void explain_refusal(const std::string& why) {
  Frame* f = current;
  if (!f || !f->why.empty()) return;
  f->why = why;
  f->notified = true;
}

void explain_to(Notify notify, void* data) {
  if (Frame* f = current) {
    f->notify = notify;
    f->notify_data = data;
  }
}

void arm_explanations(cl_icd_dispatch& t) {
  static std::once_flag once;
  std::call_once(once, [&t] {
    if (!settings::check()) return;
#define EMU_SLOT(name) Explained<offsetof(cl_icd_dispatch, name), decltype(t.name)>::wrap(t.name, #name);
#include "dispatch_slots.inc"
#undef EMU_SLOT
    armed = true;
  });
}

std::string arg_label(cl_kernel k, cl_uint index) {
  std::string s = "argument " + std::to_string(index);
  const auto& args = k->data->info->args;
  if (index < args.size() && !args[index].name.empty()) s += " ('" + args[index].name + "')";
  return s;
}

void note_written(cl_mem m) {
  if (armed && valid(m)) root(m)->written.store(true, std::memory_order_relaxed);
}

void note_read(cl_mem m) {
  if (!armed || !valid(m) || is_image(m)) return;
  const cl_mem r = root(m);
  if ((r->flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR)) || r->written.load(std::memory_order_relaxed))
    return;
  warn_once(m, kWarnUnwritten, "buffer %p (%zu bytes) is read but no command wrote it", static_cast<void*>(m),
            m->size);
}

void note_map(cl_mem m, const void* ptr, cl_map_flags flags) {
  if (!armed) return;
  if (!(flags & (CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION))) {
    note_read(m);
    return;
  }
  note_written(m);
  std::lock_guard<std::mutex> g(m->lock);
  m->write_mapped.push_back(static_cast<const char*>(ptr));
}

void note_unmap(cl_mem m, const void* ptr) {
  if (!armed) return;
  std::lock_guard<std::mutex> g(m->lock);
  auto it = std::find(m->write_mapped.begin(), m->write_mapped.end(), static_cast<const char*>(ptr));
  if (it != m->write_mapped.end()) m->write_mapped.erase(it);
}

void note_launch(cl_kernel k, const std::vector<KernelArg>& args) {
  if (!armed) return;
  for (cl_uint i = 0; i < args.size(); ++i) {
    const cl_mem m = args[i].mem;
    if (!m) continue;
    if (mapped_for_writing(m) || (m->parent && mapped_for_writing(m->parent)))
      warn_once(m, kWarnMapped, "buffer %p (%zu bytes), %s of kernel '%s', is mapped for writing",
                static_cast<void*>(m), m->size, arg_label(k, i).c_str(), k->name.c_str());
    if (k->data->info->args[i].kind != exec::ArgKind::constant) note_written(m);
  }
}

}  // namespace emu
