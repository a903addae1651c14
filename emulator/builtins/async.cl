// Async copies between global and local memory. Every work-item of the
// group copies its share of the elements at once; wait_group_events() is a
// barrier, after which the whole copy is visible to the group. The event a
// copy returns is the one it was given.

static size_t emu_item_index(void) {
  return (get_local_id(2) * get_local_size(1) + get_local_id(1)) * get_local_size(0) + get_local_id(0);
}
static size_t emu_group_items(void) { return get_local_size(0) * get_local_size(1) * get_local_size(2); }

#define ASYNC1(T) \
  event_t OVL async_work_group_copy(__local T* dst, const __global T* src, size_t n, event_t e) { \
    for (size_t i = emu_item_index(), step = emu_group_items(); i < n; i += step) dst[i] = src[i]; \
    return e; \
  } \
  event_t OVL async_work_group_copy(__global T* dst, const __local T* src, size_t n, event_t e) { \
    for (size_t i = emu_item_index(), step = emu_group_items(); i < n; i += step) dst[i] = src[i]; \
    return e; \
  } \
  event_t OVL async_work_group_strided_copy(__local T* dst, const __global T* src, size_t n, size_t stride, \
                                            event_t e) { \
    for (size_t i = emu_item_index(), step = emu_group_items(); i < n; i += step) dst[i] = src[i * stride]; \
    return e; \
  } \
  event_t OVL async_work_group_strided_copy(__global T* dst, const __local T* src, size_t n, size_t stride, \
                                            event_t e) { \
    for (size_t i = emu_item_index(), step = emu_group_items(); i < n; i += step) dst[i * stride] = src[i]; \
    return e; \
  }
#define ASYNC(T) ASYNC1(T) ASYNC1(T##2) ASYNC1(T##3) ASYNC1(T##4) ASYNC1(T##8) ASYNC1(T##16)
ASYNC(char) ASYNC(uchar) ASYNC(short) ASYNC(ushort) ASYNC(int) ASYNC(uint) ASYNC(long) ASYNC(ulong)
ASYNC(float) ASYNC(double)

// wait_group_events() is lowered to a barrier by the runtime (wg/lower.cpp):
// clang's header declares it with a generic pointer, which OpenCL C 1.2
// cannot spell.
