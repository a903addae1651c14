// Events: status transitions, waits, callbacks, user events, profiling.
#include "api/objects.h"
#include "exec/pool.h"

#include <new>

namespace emu {
namespace {

// How long a wait polls before it sleeps: a short command ends within it,
// and the thread that ends it then need not wake this one.
constexpr std::chrono::microseconds kWaitSpin{100};

// Callbacks for `status` (or every pending one when the event failed) are
// taken out under the lock and called without it.
void run_callbacks(cl_event e, cl_int status) {
  std::vector<_cl_event::Callback> due;
  {
    std::lock_guard<std::mutex> g(e->lock);
    auto& all = e->callbacks;
    for (auto it = all.begin(); it != all.end();) {
      if (status < 0 || it->when >= status) {
        due.push_back(*it);
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& cb : due) cb.fn(e, status < 0 ? status : cb.when, cb.data);
}

cl_int CL_API_CALL WaitForEvents(cl_uint n, const cl_event* events) {
  if (n == 0 || !events) return CL_INVALID_VALUE;
  for (cl_uint i = 0; i < n; ++i) {
    if (!valid(events[i])) return CL_INVALID_EVENT;
    if (events[i]->context != events[0]->context) return CL_INVALID_CONTEXT;
  }
  // From a callback on a queue's thread, a command of that queue not yet
  // complete can only run after the callback returns.
  if (cl_command_queue self = running_queue())
    for (cl_uint i = 0; i < n; ++i) {
      if (events[i]->queue != self) continue;
      std::lock_guard<std::mutex> g(events[i]->lock);
      if (events[i]->status > CL_COMPLETE)
        return refuse(self->context, CL_INVALID_OPERATION,
                      "clWaitForEvents: called from a callback on the queue's own thread for a command of "
                      "that queue, it would wait for itself");
    }
  cl_int rc = CL_SUCCESS;
  for (cl_uint i = 0; i < n; ++i)
    if (wait_event(events[i]) < 0) rc = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
  return rc;
}

cl_int CL_API_CALL GetEventInfo(cl_event e, cl_event_info param, size_t size, void* value,
                                size_t* size_ret) {
  if (!valid(e)) return CL_INVALID_EVENT;
  switch (param) {
    case CL_EVENT_COMMAND_QUEUE: return answer_value(e->queue, size, value, size_ret);
    case CL_EVENT_CONTEXT: return answer_value(e->context, size, value, size_ret);
    case CL_EVENT_COMMAND_TYPE: return answer_value(e->type, size, value, size_ret);
    case CL_EVENT_COMMAND_EXECUTION_STATUS: {
      std::lock_guard<std::mutex> g(e->lock);
      return answer_value(e->status, size, value, size_ret);
    }
    case CL_EVENT_REFERENCE_COUNT: return answer_value(cl_uint(e->refs.load()), size, value, size_ret);
    default: return CL_INVALID_VALUE;
  }
}

cl_int CL_API_CALL GetEventProfilingInfo(cl_event e, cl_profiling_info param, size_t size, void* value,
                                         size_t* size_ret) {
  if (!valid(e)) return CL_INVALID_EVENT;
  if (param < CL_PROFILING_COMMAND_QUEUED || param > CL_PROFILING_COMMAND_END) {
    return param == CL_PROFILING_COMMAND_COMPLETE && e->profiling
               ? answer_value(e->times[3], size, value, size_ret)
               : (e->profiling ? CL_INVALID_VALUE : CL_PROFILING_INFO_NOT_AVAILABLE);
  }
  std::lock_guard<std::mutex> g(e->lock);
  if (!e->profiling || e->status != CL_COMPLETE) return CL_PROFILING_INFO_NOT_AVAILABLE;
  return answer_value(e->times[param - CL_PROFILING_COMMAND_QUEUED], size, value, size_ret);
}

cl_int CL_API_CALL RetainEvent(cl_event e) {
  if (!valid(e)) return CL_INVALID_EVENT;
  retain_event(e);
  return CL_SUCCESS;
}

cl_int CL_API_CALL ReleaseEvent(cl_event e) {
  if (!valid(e)) return CL_INVALID_EVENT;
  release_event(e);
  return CL_SUCCESS;
}

cl_int CL_API_CALL SetEventCallback(cl_event e, cl_int when, void(CL_CALLBACK* fn)(cl_event, cl_int, void*),
                                    void* data) {
  if (!valid(e)) return CL_INVALID_EVENT;
  if (!fn || (when != CL_SUBMITTED && when != CL_RUNNING && when != CL_COMPLETE)) return CL_INVALID_VALUE;
  cl_int status;
  {
    std::lock_guard<std::mutex> g(e->lock);
    e->callbacks.push_back({when, fn, data});
    status = e->status;
  }
  // A status already reached calls back at once.
  if (status <= when) run_callbacks(e, status);
  return CL_SUCCESS;
}

cl_event CL_API_CALL CreateUserEvent(cl_context c, cl_int* err) {
  if (!valid(c)) return fail<_cl_event>(err, CL_INVALID_CONTEXT);
  cl_event e = make_event(c, nullptr, CL_COMMAND_USER);
  if (!e) return fail<_cl_event>(err, CL_OUT_OF_HOST_MEMORY);
  e->status = CL_SUBMITTED;
  if (err) *err = CL_SUCCESS;
  return e;
}

cl_int CL_API_CALL SetUserEventStatus(cl_event e, cl_int status) {
  if (!valid(e) || e->queue || e->type != CL_COMMAND_USER) return CL_INVALID_EVENT;
  if (status != CL_COMPLETE && status >= 0) return CL_INVALID_VALUE;
  {
    std::lock_guard<std::mutex> g(e->lock);
    if (e->status <= CL_COMPLETE) return CL_INVALID_OPERATION;  // set once only
  }
  set_event_status(e, status);
  return CL_SUCCESS;
}

}  // namespace

cl_event make_event(cl_context c, cl_command_queue q, cl_command_type type) {
  auto* e = new (std::nothrow) _cl_event;
  if (!e) return nullptr;
  e->dispatch = &dispatch_table;
  e->tag = Tag::event;
  e->context = c;
  e->queue = q;
  e->type = type;
  retain_context(c);
  return e;
}

void set_event_status(cl_event e, cl_int status) {
  {
    std::lock_guard<std::mutex> g(e->lock);
    if (e->status <= CL_COMPLETE) return;  // already final
    e->status = status;
    if (status <= CL_COMPLETE) e->final.store(true);
    if (e->profiling && status >= CL_COMPLETE) {
      const cl_ulong t = now_ns();
      const int slot = status == CL_COMPLETE ? 3 : status == CL_RUNNING ? 2 : 1;
      e->times[slot] = t;
      if (status == CL_COMPLETE) {
        // Commands that skip a state still report ordered times.
        if (!e->times[1]) e->times[1] = t;
        if (!e->times[2]) e->times[2] = t;
      }
    }
  }
  e->changed.notify_all();
  run_callbacks(e, status);
}

cl_int wait_event(cl_event e) {
  exec::spin_until([&] { return e->final.load(); }, kWaitSpin);
  std::unique_lock<std::mutex> g(e->lock);
  e->changed.wait(g, [&] { return e->status <= CL_COMPLETE; });
  return e->status;
}

void retain_event(cl_event e) { e->refs.fetch_add(1); }

void release_event(cl_event e) {
  if (e->refs.fetch_sub(1) != 1) return;
  cl_context c = e->context;
  e->tag = Tag{};
  delete e;
  release_context(c);
}

void fill_event_slots(cl_icd_dispatch& t) {
  t.clWaitForEvents = &WaitForEvents;
  t.clGetEventInfo = &GetEventInfo;
  t.clGetEventProfilingInfo = &GetEventProfilingInfo;
  t.clRetainEvent = &RetainEvent;
  t.clReleaseEvent = &ReleaseEvent;
  t.clSetEventCallback = &SetEventCallback;
  t.clCreateUserEvent = &CreateUserEvent;
  t.clSetUserEventStatus = &SetUserEventStatus;
}

}  // namespace emu
