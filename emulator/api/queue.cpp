// Command queues: one worker thread per queue runs the commands in order.
// Out-of-order queues are accepted and run in order too.
#include "api/objects.h"
#include "exec/pool.h"

#include <new>

namespace emu {
namespace {

// How long the worker polls for the next command, and clFinish for the
// last one to end, before they sleep: a program that launches short
// kernels one after another then hands each command over without waking a
// thread.
constexpr std::chrono::microseconds kQueueSpin{100};

constexpr cl_command_queue_properties kQueueProperties =
    CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE;

// The queue whose worker is this thread, if any: callbacks of its events run
// here, and must not wait for the queue.
thread_local cl_command_queue worker_queue = nullptr;

void finish_command(cl_command_queue q, Command& c, cl_int status) {
  set_event_status(c.event, status);
  for (cl_event w : c.waits) release_event(w);
  release_event(c.event);
  std::lock_guard<std::mutex> g(q->lock);
  --q->running;
  q->unfinished.fetch_sub(1);
  if (q->pending.empty() && q->running == 0) q->idle.notify_all();
}

// The queue's thread. Once the queue is released and its last command has
// run, the thread ends and deletes the queue: a release never waits for
// commands (which may wait for a user event that is never set).
void worker(cl_command_queue q) {
  worker_queue = q;
  for (;;) {
    Command c;
    // Only this thread runs commands: none is running here, so any
    // unfinished one is pending.
    exec::spin_until([&] { return q->unfinished.load() != 0; }, kQueueSpin);
    {
      std::unique_lock<std::mutex> g(q->lock);
      q->work.wait(g, [&] { return q->stop || !q->pending.empty(); });
      if (q->pending.empty()) break;  // released, nothing left
      c = std::move(q->pending.front());
      q->pending.pop_front();
      ++q->running;
    }
    set_event_status(c.event, CL_SUBMITTED);
    bool waits_ok = true;
    for (cl_event w : c.waits)
      if (wait_event(w) < 0) waits_ok = false;
    if (!waits_ok) {
      finish_command(q, c, CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
      continue;
    }
    set_event_status(c.event, CL_RUNNING);
    const cl_int rc = c.run ? c.run() : CL_SUCCESS;
    c.run = nullptr;  // drops what the command held before its event completes
    finish_command(q, c, rc == CL_SUCCESS ? CL_COMPLETE : (rc < 0 ? rc : CL_OUT_OF_RESOURCES));
  }
  cl_context context = q->context;
  q->tag = Tag{};
  delete q;
  release_context(context);
}

void retain_queue(cl_command_queue q) { q->refs.fetch_add(1); }

void drain(cl_command_queue q) {
  if (exec::spin_until([&] { return q->unfinished.load() == 0; }, kQueueSpin)) {
    // Taken once so that the worker's last notification is done with the
    // queue before clFinish returns.
    std::lock_guard<std::mutex> g(q->lock);
    return;
  }
  std::unique_lock<std::mutex> g(q->lock);
  q->idle.wait(g, [&] { return q->pending.empty() && q->running == 0; });
}

void release_queue(cl_command_queue q) {
  if (q->refs.fetch_sub(1) != 1) return;
  // Releasing a queue flushes it: its commands still run, then its thread
  // deletes it. Notified under the lock: once that is released the thread
  // may delete q.
  q->worker.detach();
  std::lock_guard<std::mutex> g(q->lock);
  q->stop = true;
  q->work.notify_all();
}

cl_command_queue CL_API_CALL CreateCommandQueue(cl_context c, cl_device_id d,
                                                cl_command_queue_properties props, cl_int* err) {
  if (!valid(c)) return fail<_cl_command_queue>(err, CL_INVALID_CONTEXT);
  if (!valid(d)) return fail<_cl_command_queue>(err, CL_INVALID_DEVICE);
  if (props & ~kQueueProperties) return fail<_cl_command_queue>(err, CL_INVALID_VALUE);
  auto* q = new (std::nothrow) _cl_command_queue;
  if (!q) return fail<_cl_command_queue>(err, CL_OUT_OF_HOST_MEMORY);
  q->dispatch = &dispatch_table;
  q->tag = Tag::queue;
  q->context = c;
  q->properties = props;
  try {
    q->worker = std::thread(worker, q);
  } catch (...) {
    delete q;
    return fail<_cl_command_queue>(err, CL_OUT_OF_HOST_MEMORY);
  }
  retain_context(c);
  if (err) *err = CL_SUCCESS;
  return q;
}

cl_command_queue CL_API_CALL CreateCommandQueueWithProperties(cl_context c, cl_device_id d,
                                                              const cl_queue_properties* props,
                                                              cl_int* err) {
  cl_command_queue_properties flags = 0;
  for (const cl_queue_properties* p = props; p && *p; p += 2) {
    if (p[0] != CL_QUEUE_PROPERTIES) return fail<_cl_command_queue>(err, CL_INVALID_VALUE);
    flags = static_cast<cl_command_queue_properties>(p[1]);
  }
  return CreateCommandQueue(c, d, flags, err);
}

cl_int CL_API_CALL RetainCommandQueue(cl_command_queue q) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  retain_queue(q);
  return CL_SUCCESS;
}

cl_int CL_API_CALL ReleaseCommandQueue(cl_command_queue q) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  release_queue(q);
  return CL_SUCCESS;
}

cl_int CL_API_CALL GetCommandQueueInfo(cl_command_queue q, cl_command_queue_info param, size_t size,
                                       void* value, size_t* size_ret) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  switch (param) {
    case CL_QUEUE_CONTEXT: return answer_value(q->context, size, value, size_ret);
    case CL_QUEUE_DEVICE: return answer_value(static_cast<cl_device_id>(&the_device), size, value, size_ret);
    case CL_QUEUE_REFERENCE_COUNT: return answer_value(cl_uint(q->refs.load()), size, value, size_ret);
    case CL_QUEUE_PROPERTIES: return answer_value(q->properties, size, value, size_ret);
    default: return CL_INVALID_VALUE;
  }
}

cl_int CL_API_CALL SetCommandQueueProperty(cl_command_queue q, cl_command_queue_properties, cl_bool,
                                           cl_command_queue_properties*) {
  return valid(q) ? CL_INVALID_OPERATION : CL_INVALID_COMMAND_QUEUE;
}

cl_int CL_API_CALL Flush(cl_command_queue q) {
  return valid(q) ? CL_SUCCESS : CL_INVALID_COMMAND_QUEUE;  // the worker takes commands at once
}

cl_int CL_API_CALL Finish(cl_command_queue q) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  if (q == worker_queue)
    return refuse(q->context, CL_INVALID_OPERATION,
                  "clFinish: called from a callback on the queue's own thread, it would wait for itself");
  drain(q);
  return CL_SUCCESS;
}

cl_int CL_API_CALL EnqueueMarkerWithWaitList(cl_command_queue q, cl_uint n, const cl_event* waits,
                                             cl_event* event) {
  // The queue runs in order, so a marker or barrier completes after every
  // earlier command without waiting for more than its own list.
  return enqueue(q, CL_COMMAND_MARKER, n, waits, event, false, nullptr);
}

cl_int CL_API_CALL EnqueueBarrierWithWaitList(cl_command_queue q, cl_uint n, const cl_event* waits,
                                              cl_event* event) {
  return enqueue(q, CL_COMMAND_BARRIER, n, waits, event, false, nullptr);
}

cl_int CL_API_CALL EnqueueMarker(cl_command_queue q, cl_event* event) {
  if (!event) return valid(q) ? CL_INVALID_VALUE : CL_INVALID_COMMAND_QUEUE;
  return enqueue(q, CL_COMMAND_MARKER, 0, nullptr, event, false, nullptr);
}

cl_int CL_API_CALL EnqueueBarrier(cl_command_queue q) {
  return enqueue(q, CL_COMMAND_BARRIER, 0, nullptr, nullptr, false, nullptr);
}

cl_int CL_API_CALL EnqueueWaitForEvents(cl_command_queue q, cl_uint n, const cl_event* events) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  if (n == 0 || !events) return CL_INVALID_VALUE;
  return enqueue(q, CL_COMMAND_BARRIER, n, events, nullptr, false, nullptr);
}

}  // namespace

cl_command_queue running_queue() { return worker_queue; }

cl_int validate_wait_list(cl_command_queue q, cl_uint n, const cl_event* events) {
  if ((n == 0) != (events == nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
  for (cl_uint i = 0; i < n; ++i)
    if (!valid(events[i])) return CL_INVALID_EVENT_WAIT_LIST;
  for (cl_uint i = 0; i < n; ++i)
    if (events[i]->context != q->context) return CL_INVALID_CONTEXT;
  return CL_SUCCESS;
}

cl_int enqueue(cl_command_queue q, cl_command_type type, cl_uint n, const cl_event* waits,
               cl_event* event_out, bool blocking, std::function<cl_int()> run) {
  if (!valid(q)) return CL_INVALID_COMMAND_QUEUE;
  if (cl_int rc = validate_wait_list(q, n, waits)) return rc;
  if (blocking && q == worker_queue)
    return refuse(q->context, CL_INVALID_OPERATION,
                  "a blocking command from a callback on the queue's own thread would wait for itself");
  cl_event e = make_event(q->context, q, type);
  if (!e) return CL_OUT_OF_HOST_MEMORY;
  e->profiling = q->properties & CL_QUEUE_PROFILING_ENABLE;
  if (e->profiling) e->times[0] = now_ns();
  Command c;
  c.event = e;
  c.run = std::move(run);
  for (cl_uint i = 0; i < n; ++i) {
    retain_event(waits[i]);
    c.waits.push_back(waits[i]);
  }
  retain_event(e);  // the caller's (or the blocking wait's) reference
  {
    std::lock_guard<std::mutex> g(q->lock);
    q->pending.push_back(std::move(c));
    q->unfinished.fetch_add(1);
  }
  q->work.notify_one();
  cl_int rc = CL_SUCCESS;
  if (blocking) {
    const cl_int status = wait_event(e);
    if (status < 0) rc = status;
  }
  if (event_out)
    *event_out = e;
  else
    release_event(e);
  return rc;
}

void fill_queue_slots(cl_icd_dispatch& t) {
  t.clCreateCommandQueue = &CreateCommandQueue;
  t.clCreateCommandQueueWithProperties = &CreateCommandQueueWithProperties;
  t.clRetainCommandQueue = &RetainCommandQueue;
  t.clReleaseCommandQueue = &ReleaseCommandQueue;
  t.clGetCommandQueueInfo = &GetCommandQueueInfo;
  t.clSetCommandQueueProperty = &SetCommandQueueProperty;
  t.clFlush = &Flush;
  t.clFinish = &Finish;
  t.clEnqueueMarker = &EnqueueMarker;
  t.clEnqueueMarkerWithWaitList = &EnqueueMarkerWithWaitList;
  t.clEnqueueBarrier = &EnqueueBarrier;
  t.clEnqueueBarrierWithWaitList = &EnqueueBarrierWithWaitList;
  t.clEnqueueWaitForEvents = &EnqueueWaitForEvents;
}

}  // namespace emu
