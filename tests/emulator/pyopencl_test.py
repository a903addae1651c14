"""pyopencl, a real client, on the emulation platform: buffers, kernels,
events and cl.array arithmetic that needs no barriers, against numpy."""
import numpy as np
import pyopencl as cl
import pyopencl.array as cla
import pyopencl.clmath as clmath
import pytest


@pytest.fixture(scope="module")
def queue():
    platforms = [p for p in cl.get_platforms() if p.name.startswith("Orvel(R) FPGA Emulation Platform")]
    assert platforms, "emulation platform not found; is OCL_ICD_VENDORS set?"
    ctx = cl.Context(platforms[0].get_devices())
    return cl.CommandQueue(ctx, properties=cl.command_queue_properties.PROFILING_ENABLE)


def test_kernel_on_buffers(queue):
    ctx = queue.context
    rng = np.random.default_rng(1)
    a = rng.random(100003, dtype=np.float32)
    b = rng.random(100003, dtype=np.float32)
    prg = cl.Program(ctx, """
        kernel void saxpy(float s, global const float* a, global const float* b, global float* c) {
          size_t i = get_global_id(0);
          c[i] = mad(s, a[i], b[i]);
        }""").build()
    mf = cl.mem_flags
    da = cl.Buffer(ctx, mf.READ_ONLY | mf.COPY_HOST_PTR, hostbuf=a)
    db = cl.Buffer(ctx, mf.READ_ONLY | mf.COPY_HOST_PTR, hostbuf=b)
    dc = cl.Buffer(ctx, mf.WRITE_ONLY, a.nbytes)
    assert prg.saxpy.num_args == 4
    event = prg.saxpy(queue, a.shape, None, np.float32(3), da, db, dc)
    event.wait()
    assert event.profile.end >= event.profile.start > 0
    c = np.empty_like(a)
    cl.enqueue_copy(queue, c, dc)
    np.testing.assert_allclose(c, 3 * a + b, rtol=1e-6)


def test_array_arithmetic_and_math(queue):
    rng = np.random.default_rng(2)
    x = rng.random(50000).astype(np.float32) + 0.5
    y = rng.random(50000).astype(np.float64)
    dx, dy = cla.to_device(queue, x), cla.to_device(queue, y)
    np.testing.assert_allclose((2 * dx - dx * dx / 3 + 1).get(), 2 * x - x * x / 3 + 1, rtol=1e-6)
    np.testing.assert_allclose(clmath.sin(dx).get(), np.sin(x), rtol=1e-6)
    np.testing.assert_allclose(clmath.log(dx).get(), np.log(x), rtol=1e-6, atol=1e-7)
    np.testing.assert_allclose(clmath.exp(dy).get(), np.exp(y), rtol=1e-14)
    np.testing.assert_allclose(cla.maximum(dx, np.float32(1.0)).get(), np.maximum(x, np.float32(1.0)))
    i = cla.arange(queue, 0, 1000, dtype=np.int32)
    h = np.arange(1000, dtype=np.int32)
    np.testing.assert_array_equal((i * 7 - (i ^ 5) + (i & 3)).get(), h * 7 - (h ^ 5) + (h & 3))
    np.testing.assert_array_equal(cla.if_positive(i - 500, i, -i).get(),
                                  np.where(np.arange(1000) - 500 > 0, np.arange(1000), -np.arange(1000)))


def test_reductions_need_barriers_and_are_refused(queue):
    d = cla.to_device(queue, np.ones(4096, dtype=np.float32))
    with pytest.raises(cl.Error) as info:
        cla.sum(d).get()
    assert "OUT_OF_RESOURCES" in str(info.value)
