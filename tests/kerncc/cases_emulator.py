# Every road end to end on the emulation platform of this build: real
# compiles, links and builds, the runtime's own logs and binaries.
from kcase import case, DEVICE, TARGET_DEFAULT, TARGET_AVX

COMPILE = ["-cmd=compile", DEVICE]
BUILD = ["-cmd=build", DEVICE]
LINK = ["-cmd=link", DEVICE]

REPORT = ("Platform name: Orvel(R) FPGA Emulation Platform for OpenCL(TM)\n"
          "Device name: Orvel(R) FPGA Emulation Device\n"
          "Device version: OpenCL 1.2 \n"
          "Device vendor: Orvel(R) Corporation\n"
          "Device profile: FULL_PROFILE\n")
SELECTED = TARGET_DEFAULT + REPORT
# A clean build's log is empty; a verbose one (ORVEL_EMU_VERBOSE=1 or
# -orvel-emu-verbose) starts with the target the runtime saw.
HOST_LOG = ""
VERBOSE = {"ORVEL_EMU_VERBOSE": "1"}
VERBOSE_HOST_LOG = "Target instruction set: @EMU_HOST@ (host default)\n"
VERBOSE_AVX_LOG = "Target instruction set: avx (CL_CONFIG_CPU_TARGET_ARCH=tavik-avx)\n"

K = "kernel void k(global int *p) { p[get_global_id(0)] = 7; }\n"
BAD = "kernel void k(global int *p) {\n  p[0] = 1\n}\n"
BAD_LOG = ("program.cl:2:11: error: expected ';' after expression\n"
           "  p[0] = 1\n"
           "          ^\n"
           "          ;\n"
           "1 error generated.\n")
WARNS = "#warning kept in the log\nkernel void k(global int *p) { p[0] = 1; }\n"
WARNS_LOG = ("program.cl:1:2: warning: kept in the log\n"
             "#warning kept in the log\n"
             " ^\n"
             "1 warning generated.\n")
USES_H = ('#include "h.h"\n#ifdef FOO\n#error FOO came from the include directory\n#endif\n'
          "kernel void k(global int *p) { p[0] = VALUE; }\n")
SAXPY = ("float scale(float a, float x);\n"
         "kernel void saxpy(float a, global const float *x, global float *y) {\n"
         "  size_t i = get_global_id(0);\n  y[i] = scale(a, x[i]) + y[i];\n}\n")
SCALE = "float scale(float a, float x) { return a * x; }\n"
OBJECTS = {"saxpy.cl": SAXPY, "scale.cl": SCALE}
MAKE_OBJECTS = ('"$KERNCC" -cmd=compile -device=fpga_fast_emu -input=saxpy.cl -ir=saxpy.obj && '
                '"$KERNCC" -cmd=compile -device=fpga_fast_emu -input=scale.cl -ir=scale.obj')
MAKE_SPV = ("clang-14 -c -target spir64 -cl-std=CL1.2 -emit-llvm -o k.bc k.cl && "
            "llvm-spirv-14 k.bc -o k.spv")


# Sources as real projects write them: C99 inline functions, extension tests.
INLINE = ("inline int twice(int x) { return 2 * x; }\n"
          "kernel void k(global int *p) { p[0] = twice(p[0]); }\n")
INLINE_TOO = ("inline int twice(int x) { return x + x; }\n"
              "kernel void j(global int *p) { p[0] = twice(p[0]); }\n")
MAKE_INLINE_OBJECTS = ('"$KERNCC" -cmd=compile -device=fpga_fast_emu -bo=-cl-opt-disable -input=k.cl -ir=k.obj && '
                       '"$KERNCC" -cmd=compile -device=fpga_fast_emu -bo=-cl-opt-disable -input=j.cl -ir=j.obj')
# Extensions the device does not report, each a macro clang would define.
NOT_REPORTED = ["cl_khr_fp16", "cl_khr_int64_base_atomics", "cl_khr_int64_extended_atomics",
                "cl_khr_3d_image_writes", "cl_khr_depth_images", "cl_intel_subgroups",
                "cl_amd_media_ops"]
EXTENSIONS = ("".join("#ifdef %s\n#error %s\n#endif\n" % (m, m) for m in NOT_REPORTED) +
              "#ifndef cl_khr_fp64\n#error cl_khr_fp64\n#endif\n"
              "#ifndef __IMAGE_SUPPORT__\n#error __IMAGE_SUPPORT__\n#endif\n"
              "kernel void k(global double *p) { p[0] = sqrt(p[1]); }\n")
STD_REFUSED = ("error: unsupported OpenCL C version in build option '-cl-std=%s'; the device "
               "supports OpenCL C 1.2 (accepted: CL1.0, CL1.1, CL1.2)\n")


def binary(path, kind):
    """The runtime's container header: magic and kind (1 object, 4 executable)."""
    return ('python3 -c "import sys; b = open(sys.argv[1], \'rb\').read(); '
            'sys.exit(not (b[:8] == b\'OEMUBIN\\\\0\' and b[12] == %d))" %s' % (kind, path))


def module(path, *patterns):
    """The bitcode of a program binary, disassembled, has a line matching each pattern."""
    # The bitcode starts after the 48-byte header and ends where the native
    # code section begins (its length is the u64 at offset 24).
    dis = ("python3 -c \"import sys; b = open(sys.argv[1], 'rb').read(); "
           "n = int.from_bytes(b[24:32], 'little'); sys.stdout.buffer.write(b[48:48 + n])\" %s "
           "| llvm-dis-14 -o - > %s.ll" % (path, path))
    return " && ".join([dis] + ["grep -q -E '%s' %s.ll" % (p, path) for p in patterns])


# Vector code the code generator cannot resist: a float and an int loop.
VECTOR = ("kernel void v(float a, global const float *x, global float *y, global int *n) {\n"
          "  size_t i = get_global_id(0) * 64;\n"
          "  for (int j = 0; j < 64; ++j) { y[i + j] = a * x[i + j] + y[i + j]; n[i + j] += n[i + j] * 3; }\n}\n")
# Disassembles the native code section of a program binary (after the
# 48-byte header and the bitcode) and checks its instruction set: "avx"
# allows VEX-encoded code of AVX only (no AVX2, FMA, F16C, BMI, AVX-512);
# "any" only asks for an x86-64 object with the kernel's code.
NATIVE_CHECK = r"""
import re, subprocess, sys
b = open(sys.argv[1], "rb").read()
bitcode = int.from_bytes(b[24:32], "little")
native = int.from_bytes(b[40:48], "little")
if b[8] != 2 or native == 0 or len(b) != 48 + bitcode + native:
    sys.exit("no native code section")
open("native.o", "wb").write(b[48 + bitcode:])
asm = subprocess.run(["llvm-objdump-14", "-d", "--no-show-raw-insn", "native.o"], check=True,
                     stdout=subprocess.PIPE).stdout.decode()
lines = [l.split(":", 1)[1].strip() for l in asm.splitlines() if re.match(r"\s+[0-9a-f]+:", l)]
if not lines:
    sys.exit("no instructions")
if sys.argv[2] == "avx":
    beyond = re.compile(r"zmm|%k[0-7]|\{1to|^vf(n)?m(add|sub)|^vpbroadcast|^vperm(2i128|d|q|ps)\s|"
                        r"^vinserti128|^vextracti128|gather|^vpmaskmov|^vps[lr]lv|^vpsrav|"
                        r"^(shlx|shrx|sarx|rorx|andn|bextr|pdep|pext|lzcnt|tzcnt|vcvtph2ps|vcvtps2ph)\s")
    ymm_int = re.compile(r"^vp(?!ermil|test)[a-z0-9]*\s.*%ymm")
    bad = [l for l in lines if beyond.search(l) or ymm_int.search(l)]
    if bad:
        sys.exit("beyond AVX: " + "; ".join(bad[:5]))
    if not any(re.search(r"%ymm", l) for l in lines):
        sys.exit("no 256-bit AVX code")
"""


def native(path, isa):
    return "python3 native.py %s %s" % (path, isa)


def emu(name, args, **kw):
    return case(name, args, platform="emulator", **kw)


def include(name, path, dir, bo="", shown=None):
    """The source at path includes h.h from its folder dir, which the
    options line shows as shown (dir itself unless given)."""
    shown = dir if shown is None else shown
    return emu("include-" + name, COMPILE + ["-bo=" + bo, "-input=" + path, "-ir=k.obj"],
               files={path.replace("@TMP@/", ""): USES_H,
                      (dir + "/h.h" if dir else "h.h").replace("@TMP@/", ""):
                      "#define VALUE 3\n"},
               stdout="Using build options: %s%s\n" % (
                   bo, ' -I "%s"' % shown if dir else "") + SELECTED + HOST_LOG,
               after=binary("k.obj", 1))


CASES = [
    emu("compile", COMPILE + ["-input=k.cl", "-ir=k.obj"], files={"k.cl": K},
        stdout="Using build options: \n" + SELECTED + HOST_LOG, after=binary("k.obj", 1)),
    emu("build-source", BUILD + ["-input=k.cl", "-ir=p.bin"], files={"k.cl": K},
        stdout=SELECTED + "Using build options: \n" + HOST_LOG, after=binary("p.bin", 4)),
    emu("build-object", BUILD + ["-binary=k.obj", "-ir=p.bin"], files={"k.cl": K},
        prepare='"$KERNCC" -cmd=compile -device=fpga_fast_emu -input=k.cl -ir=k.obj',
        stdout=SELECTED + "Using build options: \n" + HOST_LOG, after=binary("p.bin", 4)),
    emu("link-objects", LINK + ["-binary=saxpy.obj,scale.obj", "-ir=p.bin"], files=OBJECTS,
        prepare=MAKE_OBJECTS, stdout=SELECTED + HOST_LOG, after=binary("p.bin", 4)),
    emu("link-spirv", LINK + ["-spv=k.spv", "-ir=p.bin"], files={"k.cl": K}, prepare=MAKE_SPV,
        stdout=SELECTED + HOST_LOG, after=binary("p.bin", 4)),

    # Failures the runtime reports.
    emu("compile-error", COMPILE + ["-input=bad.cl", "-ir=k.obj"], files={"bad.cl": BAD},
        status=1, absent=["k.obj"],
        stdout="Using build options: \n" + SELECTED + HOST_LOG + BAD_LOG +
               "Failed to build program...: -15 (CL_COMPILE_PROGRAM_FAILURE)\n"
               "Compilation failed!\n"),
    emu("compile-bad-option", COMPILE + ["-bo=-bogus", "-input=k.cl", "-ir=k.obj"],
        files={"k.cl": K}, status=1, absent=["k.obj"],
        stdout="Using build options: -bogus\n" + SELECTED +
               "error: unrecognized build option '-bogus'\n"
               "Failed to build program...: -66 (CL_INVALID_COMPILER_OPTIONS)\n"
               "Compilation failed!\n"),
    emu("build-error", BUILD + ["-input=bad.cl", "-ir=p.bin"], files={"bad.cl": BAD}, status=16,
        absent=["p.bin"], stdout=SELECTED + "Using build options: \n" + HOST_LOG + BAD_LOG),
    emu("build-object-not-an-object", BUILD + ["-binary=k.cl", "-ir=p.bin"], files={"k.cl": K},
        status=16, absent=["p.bin"], stdout=SELECTED + "Using build options: \n",
        stderr="kerncc: error: Failed to create program from IR file k.cl: "
               "-42 (CL_INVALID_BINARY)\n"),
    emu("link-undefined-function", LINK + ["-binary=saxpy.obj", "-ir=p.bin"], files=OBJECTS,
        prepare=MAKE_OBJECTS, status=16, absent=["p.bin"],
        stdout=SELECTED + HOST_LOG + "error: undefined function 'scale'\n"),
    emu("link-trailing-comma", LINK + ["-binary=saxpy.obj,scale.obj,", "-ir=p.bin"],
        files=OBJECTS, prepare=MAKE_OBJECTS, status=16, absent=["p.bin"], stdout=SELECTED,
        stderr="kerncc: error: Failed to create program from IR file : "
               "No such file or directory\n"),
    emu("link-spirv-invalid-module", LINK + ["-spv=k.spv", "-ir=p.bin"],
        files={"k.spv": b"\x03\x02\x23\x07not really"}, status=16, absent=["p.bin"],
        stdout=SELECTED,
        stderr="kerncc: error: Failed to create program from SPIR-V file k.spv: "
               "-30 (CL_INVALID_VALUE)\n"),

    # C99 inline functions, unoptimised: each module keeps its own copy, so
    # two objects defining one still link; -cl-opt-disable leaves the call.
    emu("build-inline-unoptimised", BUILD + ["-bo=-cl-opt-disable", "-input=k.cl", "-ir=p.bin"],
        files={"k.cl": INLINE},
        stdout=SELECTED + "Using build options: -cl-opt-disable\n" + HOST_LOG,
        after=module("p.bin", "^define internal spir_func i32 @twice", "call spir_func i32 @twice",
                     "^attributes .*optnone")),
    emu("build-inline-optimised", BUILD + ["-input=k.cl", "-ir=p.bin"], files={"k.cl": INLINE},
        stdout=SELECTED + "Using build options: \n" + HOST_LOG,
        after=module("p.bin", "^define .*@k\\(") + " && ! grep -q -E 'optnone|@twice' p.bin.ll"),
    emu("link-inline-objects", LINK + ["-binary=k.obj,j.obj", "-ir=p.bin"],
        files={"k.cl": INLINE, "j.cl": INLINE_TOO}, prepare=MAKE_INLINE_OBJECTS,
        stdout=SELECTED + HOST_LOG, after=binary("p.bin", 4)),

    # Kernels see the device's extensions, not clang's defaults.
    emu("compile-extension-macros", COMPILE + ["-bo=-Werror", "-input=k.cl", "-ir=k.obj"],
        files={"k.cl": EXTENSIONS},
        stdout="Using build options: -Werror\n" + SELECTED + HOST_LOG, after=binary("k.obj", 1)),

    # OpenCL C versions above the device's.
    emu("compile-cl-std-above-device", COMPILE + ["-bo=-cl-std=CL2.0", "-input=k.cl", "-ir=k.obj"],
        files={"k.cl": K}, status=1, absent=["k.obj"],
        stdout="Using build options: -cl-std=CL2.0\n" + SELECTED + STD_REFUSED % "CL2.0" +
               "Failed to build program...: -66 (CL_INVALID_COMPILER_OPTIONS)\n"
               "Compilation failed!\n"),
    emu("build-cl-std-above-device", BUILD + ["-bo=-cl-std=CL3.0", "-input=k.cl", "-ir=p.bin"],
        files={"k.cl": K}, status=16, absent=["p.bin"],
        stdout=SELECTED + "Using build options: -cl-std=CL3.0\n" + STD_REFUSED % "CL3.0"),
    emu("build-cl-std-of-device", BUILD + ["-bo=-cl-std=CL1.2", "-input=k.cl", "-ir=p.bin"],
        files={"k.cl": K}, stdout=SELECTED + "Using build options: -cl-std=CL1.2\n" + HOST_LOG,
        after=binary("p.bin", 4)),

    # The include directive for the source's folder.
    include("nested-relative", "dir/sub/k.cl", "dir/sub", bo="-cl-std=CL1.2"),
    include("absolute", "@TMP@/abs/k.cl", "@TMP@/abs"),
    include("no-folder", "k.cl", ""),
    include("folder-with-spaces", "my dir/k.cl", "my dir", bo="-w"),
    # A double quote and a backslash are escaped; the runtime reads the name
    # back, and a name that looks like more options stays one name (USES_H
    # fails with FOO defined).
    include("folder-with-quote-and-backslash", 'q"uo\\te/k.cl', 'q"uo\\te', shown='q\\"uo\\\\te'),
    include("folder-named-like-options", 'inj" -DFOO="1/k.cl', 'inj" -DFOO="1', bo="-w",
            shown='inj\\" -DFOO=\\"1'),

    # Input files.
    emu("whitespace-only-input", COMPILE + ["-input=ws.cl", "-ir=k.obj"], files={"ws.cl": "\n \t\n"},
        status=1, stdout="Using build options: \n" + SELECTED + "File 'ws.cl contains no code\n"),
    emu("missing-input", BUILD + ["-input=none.cl", "-ir=p.bin"], status=1,
        stdout=SELECTED + "Using build options: \n"
               "Unable to open input file 'none.cl', error: No such file or directory\n"),

    # Executables carry native code; -force-avx makes it AVX code only.
    emu("build-native-code", BUILD + ["-input=v.cl", "-ir=p.bin"],
        files={"v.cl": VECTOR, "native.py": NATIVE_CHECK},
        stdout=SELECTED + "Using build options: \n" + HOST_LOG, after=native("p.bin", "any")),
    emu("build-force-avx-native-code", BUILD + ["-force-avx", "-input=v.cl", "-ir=p.bin"],
        files={"v.cl": VECTOR, "native.py": NATIVE_CHECK},
        env=VERBOSE, stdout=TARGET_AVX + REPORT + "Using build options: \n" + VERBOSE_AVX_LOG,
        after=native("p.bin", "avx")),

    # What the runtime saw of CL_CONFIG_CPU_TARGET_ARCH (a caller's value
    # the runtime would refuse).
    emu("force-avx-over-callers-value", COMPILE + ["-force-avx", "-input=k.cl", "-ir=k.obj"],
        files={"k.cl": K}, env=dict(VERBOSE, CL_CONFIG_CPU_TARGET_ARCH="bogus"),
        stdout="Using build options: \n" + TARGET_AVX + REPORT + VERBOSE_AVX_LOG,
        after=binary("k.obj", 1)),
    emu("default-removes-callers-value", BUILD + ["-input=k.cl", "-ir=p.bin"], files={"k.cl": K},
        env=dict(VERBOSE, CL_CONFIG_CPU_TARGET_ARCH="bogus"),
        stdout=SELECTED + "Using build options: \n" + VERBOSE_HOST_LOG),
    # The log holds what the user asked for: warnings always, the target on
    # request.
    emu("build-warning-in-log", BUILD + ["-input=k.cl", "-ir=p.bin"], files={"k.cl": WARNS},
        stdout=SELECTED + "Using build options: \n" + WARNS_LOG, after=binary("p.bin", 4)),
    emu("build-verbose-option", BUILD + ["-bo=-orvel-emu-verbose", "-input=k.cl", "-ir=p.bin"],
        files={"k.cl": K}, stdout=SELECTED + "Using build options: -orvel-emu-verbose\n" + VERBOSE_HOST_LOG,
        after=binary("p.bin", 4)),

    # The runtime's settings: a misspelt one is named once on standard error
    # (however often the runtime reads it) and its fallback used.
    emu("misspelt-runtime-settings", BUILD + ["-input=k.cl", "-ir=p.bin"], files={"k.cl": K},
        env={"ORVEL_EMU_CHECK": "ture", "ORVEL_EMU_CACHE": "maybe"},
        stdout=SELECTED + "Using build options: \n" + HOST_LOG,
        stderr="orvel-emu: warning: ignoring ORVEL_EMU_CHECK='ture' (accepted: 1, on, yes, true or 0, off, no, "
               "false); the checking mode stays off\n"
               "orvel-emu: warning: ignoring ORVEL_EMU_CACHE='maybe' (accepted: 1, on, yes, true or 0, off, no, "
               "false); the compile cache stays on\n",
        after=binary("p.bin", 4)),

    # Output files that cannot be written.
    emu("output-device-full", COMPILE + ["-input=k.cl", "-ir=/dev/full"], files={"k.cl": K},
        status=1, stdout="Using build options: \n" + SELECTED + HOST_LOG,
        stderr="kerncc: error: cannot write '/dev/full': No space left on device\n"),
    emu("output-missing-directory", LINK + ["-spv=k.spv", "-ir=out/p.bin"], files={"k.cl": K},
        prepare=MAKE_SPV, status=1, stdout=SELECTED + HOST_LOG, absent=["out"],
        stderr="kerncc: error: cannot write 'out/p.bin': No such file or directory\n"),
]
