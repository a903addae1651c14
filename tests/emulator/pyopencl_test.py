"""pyopencl, a real client, on the emulation platform: buffers, kernels,
events, cl.array arithmetic and reductions, scans and sorts, against numpy."""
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


def test_clean_build_gives_no_compiler_warning(queue):
    # pyopencl warns about any non-empty build log; a clean build has none,
    # a kernel with a real warning still shows it.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error", cl.CompilerWarning)
        cl.Program(queue.context, "kernel void k(global int* a) { a[0] = 1; }").build()
    with pytest.warns(cl.CompilerWarning):
        cl.Program(queue.context, "#warning left in\nkernel void k(global int* a) { a[0] = 2; }").build()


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


def test_reductions(queue):
    rng = np.random.default_rng(2)
    h = rng.random(100003).astype(np.float32)
    d = cla.to_device(queue, h)
    np.testing.assert_allclose(cla.sum(d).get(), h.astype(np.float64).sum(), rtol=1e-4)
    assert cla.max(d).get() == h.max()
    assert cla.min(d).get() == h.min()
    np.testing.assert_allclose(cla.dot(d, d).get(), (h.astype(np.float64) ** 2).sum(), rtol=1e-4)
    i = cla.to_device(queue, rng.integers(-1000, 1000, 70001).astype(np.int32))
    assert cla.sum(i).get() == i.get().sum()


def test_scans(queue):
    from pyopencl.scan import ExclusiveScanKernel, InclusiveScanKernel
    rng = np.random.default_rng(3)
    h = rng.integers(0, 100, 300007).astype(np.int32)
    d = cla.to_device(queue, h)
    InclusiveScanKernel(queue.context, np.int32, "a+b", neutral="0")(d)
    np.testing.assert_array_equal(d.get(), np.cumsum(h))
    d = cla.to_device(queue, h)
    ExclusiveScanKernel(queue.context, np.int32, "a+b", "0")(d)
    np.testing.assert_array_equal(d.get(), np.cumsum(h) - h)


def test_algorithms(queue):
    from pyopencl.algorithm import RadixSort, copy_if
    rng = np.random.default_rng(4)
    h = rng.integers(0, 2**31 - 1, 20000).astype(np.uint32)
    d = cla.to_device(queue, h)
    picked, count, _ = copy_if(d, "ary[i] % 3 == 0")
    np.testing.assert_array_equal(picked.get()[:count.get()], h[h % 3 == 0])
    sort = RadixSort(queue.context, "unsigned *ary", key_expr="ary[i]", sort_arg_names=["ary"])
    (out,), _ = sort(d, key_bits=32)
    np.testing.assert_array_equal(out.get(), np.sort(h))


def test_image_round_trips(queue):
    """Images to and from numpy arrays, and a kernel that samples one."""
    ctx = queue.context
    mf = cl.mem_flags
    rng = np.random.default_rng(5)
    # 2D RGBA floats, 3D single-channel bytes, 3D two-channel signed shorts.
    cases = [(rng.random((37, 53, 4), dtype=np.float32), 4, cl.channel_order.RGBA),
             (rng.integers(0, 256, (5, 11, 17), dtype=np.uint8), 1, cl.channel_order.R),
             (rng.integers(-30000, 30000, (3, 7, 9, 2), dtype=np.int16), 2, cl.channel_order.RG)]
    for host, channels, order in cases:
        img = cl.image_from_array(ctx, host, num_channels=channels, mode="r")
        assert img.format.channel_order == order
        back = np.empty_like(host)
        cl.enqueue_copy(queue, back, img, origin=(0,) * len(img.shape), region=img.shape)
        np.testing.assert_array_equal(back, host)

    # Bilinear sampling with normalised coordinates against numpy.
    src = rng.random((16, 24), dtype=np.float32)
    img = cl.image_from_array(ctx, src, num_channels=1, mode="r")
    out = cl.Image(ctx, mf.WRITE_ONLY, cl.ImageFormat(cl.channel_order.R, cl.channel_type.FLOAT), shape=(48, 32))
    prg = cl.Program(ctx, """
        kernel void up(read_only image2d_t in, sampler_t s, write_only image2d_t out) {
          int2 p = (int2)(get_global_id(0), get_global_id(1));
          float2 at = ((float2)(p.x, p.y) + 0.5f) / (float2)(get_image_width(out), get_image_height(out));
          write_imagef(out, p, read_imagef(in, s, at));
        }""").build()
    sampler = cl.Sampler(ctx, True, cl.addressing_mode.CLAMP_TO_EDGE, cl.filter_mode.LINEAR)
    prg.up(queue, (48, 32), None, img, sampler, out)
    got = np.empty((32, 48), dtype=np.float32)
    cl.enqueue_copy(queue, got, out, origin=(0, 0), region=(48, 32))
    ys, xs = np.mgrid[0:32, 0:48].astype(np.float32)
    u = (xs + 0.5) / 48 * 24 - 0.5
    v = (ys + 0.5) / 32 * 16 - 0.5
    i0, j0 = np.floor(u).astype(int), np.floor(v).astype(int)
    a, b = u - np.floor(u), v - np.floor(v)

    def at(j, i):
        return src[np.clip(j, 0, 15), np.clip(i, 0, 23)]
    want = (1 - a) * (1 - b) * at(j0, i0) + a * (1 - b) * at(j0, i0 + 1) + \
        (1 - a) * b * at(j0 + 1, i0) + a * b * at(j0 + 1, i0 + 1)
    np.testing.assert_allclose(got, want, rtol=1e-5, atol=1e-6)
