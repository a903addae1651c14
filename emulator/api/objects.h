// Memory objects, command queues, events and kernel arguments.
//
// Device memory is host memory. Each command queue has one worker thread
// that runs its commands in order; the host thread pool of exec/ runs the
// work-groups of a kernel. An event is complete once its command has run;
// the queue keeps a reference to each event until then.
#pragma once

#include "api/explain.h"
#include "builtins/image_desc.h"
#include "device.h"
#include "runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

namespace emu {

inline bool valid(cl_mem m);
inline bool valid(cl_command_queue q);
inline bool valid(cl_event e);

// Nanoseconds of a steady clock, for profiling.
inline cl_ulong now_ns() {
  return static_cast<cl_ulong>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Alignment of every buffer the runtime allocates (CL_DEVICE_MEM_BASE_ADDR_ALIGN
// is given in bits: 1024 bits = 128 bytes).
constexpr std::size_t kBufferAlign = 128;

// The host's memory and the device limits derived from it.
cl_ulong global_mem_size();
cl_ulong max_alloc_size();

}  // namespace emu

struct _cl_mem {
  cl_icd_dispatch* dispatch = nullptr;
  emu::Tag tag{};
  std::atomic<cl_uint> refs{1};
  // Keeps this struct (not the buffer) alive: 1 while `refs` is not 0, plus
  // one for each kernel argument that names the buffer (hold_mem).
  std::atomic<cl_uint> holds{1};
  cl_context context = nullptr;
  cl_mem_flags flags = 0;
  std::size_t size = 0;
  void* host_ptr = nullptr;  // as given with CL_MEM_USE_HOST_PTR
  char* data = nullptr;      // the memory kernels see
  bool owns = false;         // data was allocated here
  cl_mem parent = nullptr;   // of a sub-buffer
  std::size_t offset = 0;    // of a sub-buffer in its parent
  std::atomic<cl_uint> maps{0};
  // An aligned copy of host memory that is not aligned (CL_MEM_USE_HOST_PTR),
  // which kernels use instead (emu::kernel_memory); owned.
  char* aligned = nullptr;
  std::mutex lock;  // guards destructors and mapped
  std::vector<std::pair<void(CL_CALLBACK*)(cl_mem, void*), void*>> destructors;
  std::vector<char*> mapped;  // what maps returned and no unmap took back yet
  // Checking mode (api/explain.cpp): a command or the host wrote the buffer,
  // the maps among `mapped` made for writing (guarded by lock), and the
  // warnings given about it.
  std::atomic<bool> written{false};
  std::vector<const char*> write_mapped;
  std::atomic<unsigned> warned{0};
  // An image (api/image.cpp): its type, format and description as created,
  // and the descriptor its kernel arguments get. `size` is its storage.
  cl_mem_object_type type = CL_MEM_OBJECT_BUFFER;
  cl_image_format format{};
  cl_image_desc image{};
  emu_image layout{};
};

struct _cl_sampler {
  cl_icd_dispatch* dispatch = nullptr;
  emu::Tag tag{};
  std::atomic<cl_uint> refs{1};
  cl_context context = nullptr;
  cl_uint bits = 0;  // CLK_* bits, as kernels receive them
  cl_bool normalized = CL_FALSE;
  cl_addressing_mode addressing = CL_ADDRESS_CLAMP;
  cl_filter_mode filter = CL_FILTER_NEAREST;
};

struct _cl_event {
  cl_icd_dispatch* dispatch = nullptr;
  emu::Tag tag{};
  std::atomic<cl_uint> refs{1};
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;  // null for a user event
  cl_command_type type = 0;
  std::mutex lock;
  std::condition_variable changed;
  cl_int status = CL_QUEUED;
  // Set (under the lock) once `status` is final, for waits that poll first.
  std::atomic<bool> final{false};
  bool profiling = false;
  cl_ulong times[4] = {0, 0, 0, 0};  // queued, submit, start, end
  struct Callback {
    cl_int when;
    void(CL_CALLBACK* fn)(cl_event, cl_int, void*);
    void* data;
  };
  std::vector<Callback> callbacks;
};

namespace emu {

// One command: what it runs, once the events it waits for are complete.
struct Command {
  cl_event event = nullptr;           // the queue's reference
  std::vector<cl_event> waits;        // retained
  std::function<cl_int()> run;        // returns CL_SUCCESS or an error status
};

}  // namespace emu

struct _cl_command_queue {
  cl_icd_dispatch* dispatch = nullptr;
  emu::Tag tag{};
  std::atomic<cl_uint> refs{1};
  cl_context context = nullptr;
  cl_command_queue_properties properties = 0;
  std::mutex lock;
  std::condition_variable work;  // a command arrived, or the queue ends
  std::condition_variable idle;  // the queue ran out of commands
  std::deque<emu::Command> pending;
  std::size_t running = 0;  // commands taken but not finished
  // Commands queued and not finished (changed under the lock), for the
  // worker and clFinish to poll before they sleep.
  std::atomic<std::size_t> unfinished{0};
  bool stop = false;
  std::thread worker;
};

namespace emu {

inline bool valid(cl_mem m) { return m && m->tag == Tag::mem; }
inline bool valid(cl_command_queue q) { return q && q->tag == Tag::queue; }
inline bool valid(cl_event e) { return e && e->tag == Tag::event; }
inline bool valid(cl_sampler s) { return s && s->tag == Tag::sampler; }

// clRetain* of an object whose count is its `refs`; `invalid` for a handle
// that is not one.
template <typename T>
cl_int retain_counted(T x, cl_int invalid) {
  if (!valid(x)) return invalid;
  x->refs.fetch_add(1);
  return CL_SUCCESS;
}
inline bool is_image(cl_mem m) { return m->type != CL_MEM_OBJECT_BUFFER; }

void retain_mem(cl_mem m);
void release_mem(cl_mem m);
// Kernel arguments do not retain their buffers (OpenCL 1.2): a released
// buffer goes, destructor callbacks and memory, while a kernel still names
// it. They hold the struct, so that a launch can tell: try_retain_mem
// retains a buffer that has not been released and fails for one that has.
void hold_mem(cl_mem m);
void drop_mem(cl_mem m);
bool try_retain_mem(cl_mem m);

// The memory kernels see of a buffer: its own, or the aligned copy of a
// CL_MEM_USE_HOST_PTR buffer whose host memory is not aligned to
// kBufferAlign (kernels' vector loads and stores assume that alignment).
// A launch brings the copy up to date with the host memory before it runs
// (to_kernel) and the host memory with the copy once it has run (from_kernel);
// every other command works on the host memory itself.
char* kernel_memory(cl_mem m);
void to_kernel(cl_mem m);
void from_kernel(cl_mem m);
void retain_event(cl_event e);
void release_event(cl_event e);

// memmove of transfer commands: large copies of memory that does not
// overlap run on the thread pool.
void copy_bytes(void* dst, const void* src, std::size_t size);

// Events.
cl_event make_event(cl_context c, cl_command_queue q, cl_command_type type);
// Moves the event to `status` (CL_SUBMITTED, CL_RUNNING, CL_COMPLETE or a
// negative error) and runs the callbacks that status triggers.
void set_event_status(cl_event e, cl_int status);
// Waits until the event is complete or failed; returns its status.
cl_int wait_event(cl_event e);

// The queue whose worker thread this is (callbacks of its events run there),
// or null.
cl_command_queue running_queue();

// Validates a wait list the OpenCL way for queue `q`.
cl_int validate_wait_list(cl_command_queue q, cl_uint n, const cl_event* events);

// A refused call: the reason goes to the context's callback (when it has
// one), the code back to the caller.
inline cl_int refuse(cl_context c, cl_int code, const std::string& why) {
  explain_refusal(why);
  if (c && c->notify) c->notify(why.c_str(), nullptr, 0, c->notify_data);
  return code;
}

// Queues a command. `blocking` waits for it and returns its error, as
// CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST when a wait failed.
cl_int enqueue(cl_command_queue q, cl_command_type type, cl_uint n, const cl_event* waits,
               cl_event* event_out, bool blocking, std::function<cl_int()> run);

// Kernel arguments and the program's compiled code.
struct KernelArg {
  bool set = false;
  std::vector<unsigned char> value;  // bytes of a value argument
  cl_mem mem = nullptr;              // a buffer argument (held, or retained by a launch), may be null
  std::size_t local_size = 0;        // a __local argument
};

}  // namespace emu

namespace emu {
struct KernelData {
  std::shared_ptr<exec::Image> image;
  const exec::KernelInfo* info = nullptr;
  std::mutex lock;  // guards args
  std::vector<KernelArg> args;
};

void fill_memory_slots(cl_icd_dispatch& t);
void fill_queue_slots(cl_icd_dispatch& t);
void fill_event_slots(cl_icd_dispatch& t);
void fill_kernel_slots(cl_icd_dispatch& t);
void fill_enqueue_slots(cl_icd_dispatch& t);
void fill_ndrange_slots(cl_icd_dispatch& t);
void fill_image_slots(cl_icd_dispatch& t);

// The flags of a new buffer or image: known bits, no two that exclude each
// other (memory.cpp).
bool mem_flags_ok(cl_mem_flags f);
// Whether `flags` grant an access, by kernels or the host, that the flags
// of the memory they view (`parent`) forbid: sub-buffers and images of a
// buffer may not.
bool grants_more(cl_mem_flags parent, cl_mem_flags flags);
// Map flags that are known and do not contradict each other; whether the
// object's host access allows such a map (enqueue.cpp).
bool map_flags_ok(cl_map_flags f);
bool map_allowed(cl_mem m, cl_map_flags f);
void fill_sampler_slots(cl_icd_dispatch& t);

}  // namespace emu
