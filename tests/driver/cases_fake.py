# Every road through the scriptable fake platform (fake_platform.cpp): what
# kerncc prints, what it passes to the runtime (the trace), which handles it
# releases, and the files it leaves.
from kcase import case, DEVICE, PLATFORM, TARGET_DEFAULT, TARGET_AVX

COMPILE = ["-cmd=compile", DEVICE]
BUILD = ["-cmd=build", DEVICE]
LINK = ["-cmd=link", DEVICE]


def report(platform=PLATFORM, skip=()):
    lines = [("name", "Device name: fake accelerator D2\n"),
             ("version", "Device version: OpenCL 1.2 fake\n"),
             ("vendor", "Device vendor: fake vendor\n"),
             ("profile", "Device profile: FULL_PROFILE\n")]
    return "Platform name: %s\n" % platform + "".join(t for k, t in lines if k not in skip)


REPORT = report()
SELECTED = TARGET_DEFAULT + REPORT
# The first calls that reach the platform: the variable it sees, the context
# made for the device of clGetDeviceIDs (D1; the context's device is D2).
START = "env CL_CONFIG_CPU_TARGET_ARCH unset\ncreate-context devices=1 first=D1\n"

SRC = "\n  kernel void k(global int *p) { p[0] = 1; }\n\n"
SRC_TRACED = '"\\n  kernel void k(global int *p) { p[0] = 1; }\\n\\n"'
K = {"k.cl": SRC}
UNSET = None


def failed_compile(name, code, label):
    return case("compile-fails-" + name, COMPILE + ["-input=k.cl", "-ir=k.obj"],
                status=1, files=K, env={"FAKECL_COMPILE": str(code)}, absent=["k.obj"],
                stdout="Using build options: \n" + SELECTED + "log of P1\n"
                       "Failed to build program...: %d (%s)\nCompilation failed!\n" % (code, label),
                trace=START + "create-source P1 %s\n" % SRC_TRACED +
                      'compile P1 on D2 headers=0 options=""\n'
                      "release-program P1\nrelease-context\n")


def not_selected(name, platforms):
    return case("platform-" + name, BUILD + ["-binary=a.obj", "-ir=p"], status=1,
                env={"FAKECL_PLATFORMS": "|".join(platforms)}, stdout=TARGET_DEFAULT,
                stderr="Unable to find Orvel(R) FPGA Emulation Platform\n",
                trace="env CL_CONFIG_CPU_TARGET_ARCH unset\n")


def selected(name, platforms, chosen):
    return case("platform-" + name, BUILD + ["-binary=missing.obj", "-ir=p"], status=16,
                env={"FAKECL_PLATFORMS": "|".join(platforms)},
                stdout=TARGET_DEFAULT + report(chosen) + "Using build options: \n",
                stderr=ir_refused("missing.obj", "No such file or directory"))


def selection_fails(name, fail, stdout):
    return case("selection-fails-" + name, COMPILE + ["-input=k.cl", "-ir=k.obj"], status=1,
                files=K, env={"FAKECL_FAIL": fail},
                stdout="Using build options: \n" + TARGET_DEFAULT + stdout)


def output_fails(name, args, stderr, env=None, files=None, outputs=None, stdout=None,
                 trace=None, absent=None, **kw):
    if absent is None:
        absent = [] if outputs else [args[-1][4:]]
    return case("output-fails-" + name, args, status=1, env=env, files=files or K,
                outputs=outputs, absent=absent,
                stdout=stdout or "Using build options: \n" + SELECTED + "log of P1\n",
                stderr=stderr, trace=trace, **kw)


def ir_error(path, reason):
    return "kerncc: error: cannot write '%s': %s\n" % (path, reason)


def ir_refused(name, reason):
    return "kerncc: error: Failed to create program from IR file %s: %s\n" % (name, reason)


def spirv_refused(name, reason):
    return "kerncc: error: Failed to create program from SPIR-V file %s: %s\n" % (name, reason)


# Runs kerncc with 300 MB of address space, enough for it and the fake
# platform, not for a 1 GiB input.
LOW_MEMORY = 'ulimit -v 300000; exec "$KERNCC" "$@"'


def clobbers(name, args, ir, input, prepare=None):
    return case("output-is-input-" + name, args, status=1, files=dict(FILES, **OBJS),
                prepare=prepare, outputs=dict(FILES, **OBJS), trace="",
                stderr="kerncc: error: output file '%s' is the same as input file '%s'\n"
                       % (ir, input))


OBJ_A = b"\x7fOBJ a\x00\x01\xff"
OBJS = {"a.obj": OBJ_A, "b.obj": b"b", "c.obj": b"c\n"}
FILES = {"k.cl": SRC.encode(), "k.spv": b"\x03\x02\x23\x07"}
COMPILE_K = COMPILE + ["-input=k.cl", "-ir=k.obj"]

CASES = [
    # compile: options line first, the source passed whole, the log, then the
    # runtime's binary byte for byte.
    case("compile", COMPILE_K, files=K,
         stdout="Using build options: \n" + SELECTED + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"},
         trace=START + "create-source P1 %s\n" % SRC_TRACED +
               'compile P1 on D2 headers=0 options=""\n'),
    case("compile-include-directive-relative", COMPILE + ["-bo=-cl-std=CL1.2", "-input=dir/sub/k.cl",
                                                           "-ir=k.obj"],
         files={"dir/sub/k.cl": SRC},
         stdout='Using build options: -cl-std=CL1.2 -I "dir/sub"\n' + SELECTED + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"},
         trace=START + "create-source P1 %s\n" % SRC_TRACED +
               'compile P1 on D2 headers=0 options="-cl-std=CL1.2 -I \\"dir/sub\\""\n'),
    case("compile-include-directive-absolute", COMPILE + ["-input=@TMP@/abs/k.cl", "-ir=k.obj"],
         files={"abs/k.cl": SRC},
         stdout='Using build options:  -I "@TMP@/abs"\n' + SELECTED + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"}),
    case("build-options-never-reach-a-shell",
         COMPILE + ['-bo=-DX="a b" $(touch pwned) `touch pwned`;', "-input=k.cl", "-ir=k.obj"],
         files=K, absent=["pwned"],
         stdout='Using build options: -DX="a b" $(touch pwned) `touch pwned`;\n' + SELECTED +
                "log of P1\n",
         trace=START + "create-source P1 %s\n" % SRC_TRACED +
               'compile P1 on D2 headers=0 options="-DX=\\"a b\\" $(touch pwned) '
               '`touch pwned`;"\n'),
    failed_compile("15", -15, "CL_COMPILE_PROGRAM_FAILURE"),
    failed_compile("11", -11, "CL_BUILD_PROGRAM_FAILURE"),
    failed_compile("unknown-code", -25, "Unknown Error Code"),
    case("compile-create-fails", COMPILE_K, status=1, files=K, env={"FAKECL_FAIL": "source"},
         stdout="Using build options: \n" + SELECTED, absent=["k.obj"],
         trace=START + "create-source failed %s\nrelease-context\n" % SRC_TRACED),

    # Input files: missing, white space only, unreadable.
    case("compile-missing-input", COMPILE + ["-input=nope.cl", "-ir=k.obj"], status=1,
         stdout="Using build options: \n" + SELECTED +
                "Unable to open input file 'nope.cl', error: No such file or directory\n",
         trace=START),
    case("build-missing-input", BUILD + ["-input=dir/nope.cl", "-ir=p"], status=1,
         stdout=SELECTED + 'Using build options:  -I "dir"\n'
                "Unable to open input file 'dir/nope.cl', error: No such file or directory\n"),
    case("compile-whitespace-only", COMPILE + ["-input=ws.cl", "-ir=k.obj"], status=1,
         files={"ws.cl": " \t\n\v\f\r \n"},
         stdout="Using build options: \n" + SELECTED + "File 'ws.cl contains no code\n",
         trace=START),
    case("build-empty-input", BUILD + ["-input=e.cl", "-ir=p"], status=1, files={"e.cl": ""},
         stdout=SELECTED + "Using build options: \nFile e.cl contains no code.\n", trace=START),
    case("compile-directory-reads-as-empty", COMPILE + ["-input=dir", "-ir=k.obj"], status=1,
         files={"dir/x": ""},
         stdout="Using build options: \n" + SELECTED + "File 'dir contains no code\n"),

    # build from source: platform first, then the options line; a failed
    # build reports only the log and ends with -2800 (16).
    case("build-source", BUILD + ["-bo=-w", "-input=src/k.cl", "-ir=p.bin"],
         files={"src/k.cl": SRC},
         stdout=SELECTED + 'Using build options: -w -I "src"\nlog of P1\n',
         outputs={"p.bin": b"binary of P1\n"},
         trace=START + "create-source P1 %s\n" % SRC_TRACED +
               'build P1 on D2 options="-w -I \\"src\\""\n'),
    case("build-source-fails", BUILD + ["-input=k.cl", "-ir=p.bin"], status=16, files=K,
         env={"FAKECL_BUILD": "-11"}, absent=["p.bin"],
         stdout=SELECTED + "Using build options: \nlog of P1\n",
         trace=START + "create-source P1 %s\n" % SRC_TRACED +
               'build P1 on D2 options=""\nrelease-context\n'),

    # build from an object file: bo untouched, the whole value one file name.
    case("build-object", BUILD + ["-bo=-g", "-binary=objs/a.obj", "-ir=p.bin"],
         files={"objs/a.obj": OBJ_A},
         stdout=SELECTED + "Using build options: -g\nlog of P1\n",
         outputs={"p.bin": b"binary of P1\n"},
         trace=START + 'create-binary P1 "\\x7fOBJ a\\x00\\x01\\xff"\n'
                       'build P1 on D2 options="-g"\n'),
    case("build-object-name-keeps-commas", BUILD + ["-binary=a.obj,b.obj", "-ir=p.bin"],
         files={"a.obj": b"a", "b.obj": b"b", "a.obj,b.obj": b"ab"},
         stdout=SELECTED + "Using build options: \nlog of P1\n",
         outputs={"p.bin": b"binary of P1\n"},
         trace=START + 'create-binary P1 "ab"\nbuild P1 on D2 options=""\n'),
    case("build-object-fails", BUILD + ["-binary=a.obj", "-ir=p.bin"], status=16, files=OBJS,
         env={"FAKECL_BUILD": "-11"}, stdout=SELECTED + "Using build options: \nlog of P1\n",
         absent=["p.bin"],
         trace=START + 'create-binary P1 "\\x7fOBJ a\\x00\\x01\\xff"\n'
                       'build P1 on D2 options=""\nrelease-context\n'),
    case("build-object-empty-file", BUILD + ["-binary=e.obj", "-ir=p.bin"], status=16,
         files={"e.obj": b""}, stdout=SELECTED + "Using build options: \n", absent=["p.bin"],
         stderr=ir_refused("e.obj", "-30 (CL_INVALID_VALUE)"),
         trace=START + "create-binary refused (empty)\nrelease-context\n"),
    case("build-object-missing", BUILD + ["-binary=none.obj", "-ir=p.bin"], status=16,
         stdout=SELECTED + "Using build options: \n", trace=START + "release-context\n",
         stderr=ir_refused("none.obj", "No such file or directory")),
    case("build-object-refused", BUILD + ["-binary=a.obj", "-ir=p.bin"], status=16,
         files=OBJS, env={"FAKECL_FAIL": "binary"}, stdout=SELECTED + "Using build options: \n",
         stderr=ir_refused("a.obj", "-42 (CL_INVALID_BINARY)"),
         trace=START + 'create-binary P1 "\\x7fOBJ a\\x00\\x01\\xff"\n'
                       "release-program P1\nrelease-context\n"),
    case("build-object-binary-status", BUILD + ["-binary=a.obj", "-ir=p.bin"], status=16,
         files=OBJS, env={"FAKECL_FAIL": "binarystatus"},
         stdout=SELECTED + "Using build options: \n",
         stderr=ir_refused("a.obj", "-42 (CL_INVALID_BINARY)"),
         trace=START + 'create-binary P1 "\\x7fOBJ a\\x00\\x01\\xff"\n'
                       "release-program P1\nrelease-context\n"),

    # link of object files: order kept, no options line, inputs released at
    # the end whatever the outcome.
    case("link-objects", LINK + ["-bo=-cl-opt-disable", "-binary=a.obj,b.obj,c.obj", "-ir=p.bin"],
         files=OBJS, stdout=SELECTED + "log of P4\n", outputs={"p.bin": b"binary of P4\n"},
         trace=START + 'create-binary P1 "\\x7fOBJ a\\x00\\x01\\xff"\ncreate-binary P2 "b"\n'
                       'create-binary P3 "c\\n"\n'
                       'link P4 on D2 inputs=P1,P2,P3 options="-cl-opt-disable"\n'
                       "release-program P1\nrelease-program P2\nrelease-program P3\n"),
    case("link-trailing-comma", LINK + ["-binary=a.obj,", "-ir=p.bin"], status=16, files=OBJS,
         stdout=SELECTED, absent=["p.bin"], stderr=ir_refused("", "No such file or directory"),
         trace=START + 'create-binary P1 "\\x7fOBJ a\\x00\\x01\\xff"\n'
                       "release-program P1\nrelease-context\n"),
    case("link-empty-name-between-commas", LINK + ["-binary=b.obj,,c.obj", "-ir=p.bin"],
         status=16, files=OBJS, stdout=SELECTED, stderr=ir_refused("", "No such file or directory"),
         trace=START + 'create-binary P1 "b"\nrelease-program P1\nrelease-context\n'),
    case("link-second-refused", LINK + ["-binary=b.obj,a.obj", "-ir=p.bin"], status=16,
         files=OBJS, env={"FAKECL_FAIL": "binary"}, stdout=SELECTED,
         stderr=ir_refused("b.obj", "-42 (CL_INVALID_BINARY)"),
         trace=START + 'create-binary P1 "b"\nrelease-program P1\nrelease-context\n'),
    case("link-fails", LINK + ["-binary=b.obj,c.obj", "-ir=p.bin"], status=16, files=OBJS,
         env={"FAKECL_LINK": "-17", "FAKECL_LOG": "undefined symbol f\\n"},
         stdout=SELECTED + "undefined symbol f\n", absent=["p.bin"],
         trace=START + 'create-binary P1 "b"\ncreate-binary P2 "c\\n"\n'
                       'link P3 on D2 inputs=P1,P2 options=""\n'
                       "release-context\nrelease-program P1\nrelease-program P2\n"),
    case("link-fails-without-program", LINK + ["-binary=b.obj", "-ir=p.bin"], status=16,
         files=OBJS, env={"FAKECL_LINK": "-67"},
         stdout=SELECTED + "Failed to get program build info...", absent=["p.bin"]),

    # link of a SPIR-V module: built, not linked; every failure one error
    # line, 16, the context kept.
    case("link-spirv", LINK + ["-bo=-O0", "-spv=k.spv", "-ir=p.bin"],
         files={"k.spv": b"\x03\x02\x23\x07spv\x00"}, stdout=SELECTED + "log of P1\n",
         outputs={"p.bin": b"binary of P1\n"},
         trace=START + "extension-address clCreateProgramWithILKHR\n"
                       'create-il P1 "\\x03\\x02#\\x07spv\\x00"\nbuild P1 on D2 options="-O0"\n'),
    case("link-spirv-without-extension", LINK + ["-spv=k.spv", "-ir=p.bin"], status=16,
         files={"k.spv": b"x"}, env={"FAKECL_EXTENSIONS": "cl_khr_icd cl_khr_fp64"},
         stdout=SELECTED, trace=START,
         stderr=spirv_refused("k.spv", "the device does not support cl_khr_il_program")),
    case("link-spirv-extensions-query-fails", LINK + ["-spv=k.spv", "-ir=p.bin"], status=16,
         files={"k.spv": b"x"}, env={"FAKECL_FAIL": "extensions2"}, stdout=SELECTED, trace=START,
         stderr=spirv_refused("k.spv", "cannot read the device's extensions: "
                                       "-5 (CL_OUT_OF_RESOURCES)")),
    case("link-spirv-no-entry-point", LINK + ["-spv=k.spv", "-ir=p.bin"], status=16,
         files={"k.spv": b"x"}, env={"FAKECL_FAIL": "ilentry"}, stdout=SELECTED,
         stderr=spirv_refused("k.spv", "the platform has no clCreateProgramWithILKHR"),
         trace=START + "extension-address clCreateProgramWithILKHR\n"),
    case("link-spirv-missing-file", LINK + ["-spv=none.spv", "-ir=p.bin"], status=16,
         stdout=SELECTED, trace=START + "extension-address clCreateProgramWithILKHR\n",
         stderr=spirv_refused("none.spv", "No such file or directory")),
    case("link-spirv-create-fails", LINK + ["-spv=k.spv", "-ir=p.bin"], status=16,
         files={"k.spv": b"x"}, env={"FAKECL_FAIL": "il"}, stdout=SELECTED,
         stderr=spirv_refused("k.spv", "-30 (CL_INVALID_VALUE)"),
         trace=START + "extension-address clCreateProgramWithILKHR\ncreate-il failed\n"),
    case("link-spirv-build-fails", LINK + ["-spv=k.spv", "-ir=p.bin"], status=16,
         files={"k.spv": b"x"}, env={"FAKECL_BUILD": "-11"}, stdout=SELECTED + "log of P1\n",
         absent=["p.bin"],
         stderr="kerncc: error: Failed to build program from SPIR-V file k.spv: "
                "-11 (CL_BUILD_PROGRAM_FAILURE)\n",
         trace=START + "extension-address clCreateProgramWithILKHR\n"
                       'create-il P1 "x"\nbuild P1 on D2 options=""\n'),

    # Platform selection.
    case("no-platform", COMPILE_K, status=1, files=K, env={"FAKECL_PLATFORMS": ""},
         stdout="Using build options: \n" + TARGET_DEFAULT + "Unable to load OpenCL platforms\n"),
    case("no-vendor-library", COMPILE_K, status=1, files=K, platform="none",
         stdout="Using build options: \n" + TARGET_DEFAULT + "Unable to load OpenCL platforms\n"),
    not_selected("shorter-than-prefix", ["Orvel(R) FPGA Emulation Platfor"]),
    not_selected("differs-in-case", ["orvel(R) FPGA Emulation Platform",
                                     "Orvel(R) FPGA emulation Platform"]),
    not_selected("only-the-first-ten",
                 ["other %d" % i for i in range(10)] + [PLATFORM]),
    not_selected("name-does-not-fit", [PLATFORM + "x" * 224]),
    selected("equal-to-prefix", ["other", PLATFORM], PLATFORM),
    selected("longer-than-prefix", [PLATFORM + " 2.0 (fake)"], PLATFORM + " 2.0 (fake)"),
    selected("first-of-two", [PLATFORM + " A", PLATFORM + " B"], PLATFORM + " A"),
    selected("longest-name-that-fits", [PLATFORM + "x" * 224, PLATFORM + "y" * 223],
             PLATFORM + "y" * 223),
    selected("tenth", ["other %d" % i for i in range(9)] + [PLATFORM], PLATFORM),
    selection_fails("no-device", "device", "Platform name: %s\n" % PLATFORM),
    selection_fails("null-device", "nulldevice", "Platform name: %s\n" % PLATFORM),
    selection_fails("context", "context", "Platform name: %s\n" % PLATFORM),
    selection_fails("null-context", "nullcontext", "Platform name: %s\n" % PLATFORM),
    selection_fails("context-devices", "contextdevices", "Platform name: %s\n" % PLATFORM),
    case("device-strings-failing", COMPILE_K, files=K,
         env={"FAKECL_FAIL": "name,vendor2,profile"},
         stdout="Using build options: \n" + TARGET_DEFAULT +
                report(skip=("name", "vendor", "profile")) + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"}),

    # The target variable as the runtime sees it.
    case("force-avx-overrides-callers-value", COMPILE_K + ["-force-avx"], files=K,
         env={"CL_CONFIG_CPU_TARGET_ARCH": "caller-value"},
         stdout="Using build options: \n" + TARGET_AVX + REPORT + "log of P1\n",
         trace='env CL_CONFIG_CPU_TARGET_ARCH="tavik-avx"\ncreate-context devices=1 first=D1\n'
               "create-source P1 %s\n" % SRC_TRACED + 'compile P1 on D2 headers=0 options=""\n'),
    case("default-removes-callers-value", LINK + ["-spv=k.spv", "-ir=p.bin"], files={"k.spv": b"x"},
         env={"CL_CONFIG_CPU_TARGET_ARCH": "caller-value"}, stdout=SELECTED + "log of P1\n",
         trace=START + "extension-address clCreateProgramWithILKHR\n"
                       'create-il P1 "x"\nbuild P1 on D2 options=""\n'),

    # Build logs.
    case("log-cut-at-nul", BUILD + ["-input=k.cl", "-ir=p"], files=K,
         env={"FAKECL_LOG": "warning: x\\n\\x00hidden"},
         stdout=SELECTED + "Using build options: \nwarning: x\n"),
    case("log-empty", BUILD + ["-input=k.cl", "-ir=p"], files=K, env={"FAKECL_LOG": ""},
         stdout=SELECTED + "Using build options: \n"),
    case("log-size-query-fails", BUILD + ["-input=k.cl", "-ir=p"], files=K,
         env={"FAKECL_FAIL": "log"},
         stdout=SELECTED + "Using build options: \nFailed to get program build info..."),
    case("log-query-fails", BUILD + ["-input=k.cl", "-ir=p"], files=K, env={"FAKECL_FAIL": "log2"},
         stdout=SELECTED + "Using build options: \nFailed to get program build info..."),

    # The output file: exactly the runtime's bytes, replacing what was there.
    case("output-exact-bytes", COMPILE_K, files=K,
         env={"FAKECL_BINARY": "\\x00\\x01\\xff\\n\\x7fELF\\x00"},
         stdout="Using build options: \n" + SELECTED + "log of P1\n",
         outputs={"k.obj": b"\x00\x01\xff\n\x7fELF\x00"}),
    case("output-replaces-existing-file", COMPILE_K,
         files={"k.cl": SRC, "k.obj": "an older and much longer object file\n" * 50},
         stdout="Using build options: \n" + SELECTED + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"}),

    # Output failures: one error line, status 1, program and context
    # released, no file (an existing one is left as it was).
    output_fails("size-query", COMPILE_K, env={"FAKECL_FAIL": "binsize"},
                 files={"k.cl": SRC, "k.obj": b"previous"}, outputs={"k.obj": b"previous"},
                 stderr=ir_error("k.obj", "cannot get the program binary size: "
                                          "-5 (CL_OUT_OF_RESOURCES)"),
                 trace=START + "create-source P1 %s\n" % SRC_TRACED +
                       'compile P1 on D2 headers=0 options=""\n'
                       "release-program P1\nrelease-context\n"),
    output_fails("size-zero", COMPILE_K, env={"FAKECL_FAIL": "binsize0"},
                 stderr=ir_error("k.obj", "the runtime returned an empty program binary")),
    output_fails("binary-query", COMPILE_K, env={"FAKECL_FAIL": "binaries"},
                 stderr=ir_error("k.obj", "cannot get the program binary: "
                                          "-5 (CL_OUT_OF_RESOURCES)")),
    output_fails("missing-directory", COMPILE + ["-input=k.cl", "-ir=nodir/k.obj"],
                 stderr=ir_error("nodir/k.obj", "No such file or directory")),
    output_fails("is-a-directory", COMPILE + ["-input=k.cl", "-ir=out"],
                 files={"k.cl": SRC, "out/x": ""}, outputs={"out/x": b""},
                 stderr=ir_error("out", "Is a directory")),
    output_fails("device-full", COMPILE + ["-input=k.cl", "-ir=/dev/full"], absent=[],
                 stderr=ir_error("/dev/full", "No space left on device")),
    output_fails("file-too-large-leaves-no-file", COMPILE_K,
                 env={"FAKECL_BINARY": "0123456789abcdef" * 256},
                 shell="trap '' XFSZ; ulimit -f 1; exec \"$KERNCC\" \"$@\"",
                 stderr=ir_error("k.obj", "File too large")),
    output_fails("through-symlink-leaves-empty-target", COMPILE_K,
                 env={"FAKECL_BINARY": "0123456789abcdef" * 256},
                 prepare="ln -s target.obj k.obj", files={"k.cl": SRC, "target.obj": b"old"},
                 outputs={"target.obj": b""},
                 shell="trap '' XFSZ; ulimit -f 1; exec \"$KERNCC\" \"$@\"",
                 stderr=ir_error("k.obj", "File too large")),
    output_fails("build-road", BUILD + ["-input=k.cl", "-ir=nodir/p.bin"],
                 stdout=SELECTED + "Using build options: \nlog of P1\n",
                 stderr=ir_error("nodir/p.bin", "No such file or directory"),
                 trace=START + "create-source P1 %s\n" % SRC_TRACED +
                       'build P1 on D2 options=""\nrelease-program P1\nrelease-context\n'),
    output_fails("link-road", LINK + ["-binary=b.obj", "-ir=nodir/p.bin"], files=OBJS,
                 stdout=SELECTED + "log of P2\n",
                 stderr=ir_error("nodir/p.bin", "No such file or directory"),
                 trace=START + 'create-binary P1 "b"\nlink P2 on D2 inputs=P1 options=""\n'
                               "release-program P2\nrelease-context\nrelease-program P1\n"),

    # Inputs that are too large, endless or no regular file: one error line,
    # no abort. The limits of memory come from the shell (ulimit -v), which
    # the sanitizers' own reservations would not fit in.
    case("source-from-a-pipe", COMPILE + ["-input=/dev/stdin", "-ir=k.obj"], files=K,
         shell='exec "$KERNCC" "$@" <k.cl',
         stdout='Using build options:  -I "/dev"\n' + SELECTED + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"},
         trace=START + "create-source P1 %s\n" % SRC_TRACED +
               'compile P1 on D2 headers=0 options=" -I \\"/dev\\""\n'),
    case("source-from-an-endless-stream", COMPILE + ["-input=/dev/zero", "-ir=k.obj"], status=1,
         shell=LOW_MEMORY, labels=["no-sanitize"], absent=["k.obj"],
         stdout='Using build options:  -I "/dev"\n' + SELECTED,
         stderr="kerncc: error: cannot read '/dev/zero': out of memory\n", trace=START),
    case("source-of-2-gib", BUILD + ["-input=big.cl", "-ir=p.bin"], status=1,
         prepare="truncate -s 2G big.cl", stdout=SELECTED + "Using build options: \n",
         stderr="kerncc: error: cannot read 'big.cl': source files of 2 GiB or more are not "
                "supported\n", absent=["p.bin"], trace=START),
    case("source-larger-than-memory", COMPILE + ["-input=big.cl", "-ir=k.obj"], status=1,
         prepare="truncate -s 1G big.cl", shell=LOW_MEMORY, labels=["no-sanitize"],
         stdout="Using build options: \n" + SELECTED,
         stderr="kerncc: error: cannot read 'big.cl': out of memory\n", trace=START),
    case("object-fifo-refused-without-waiting", BUILD + ["-binary=f.obj", "-ir=p.bin"], status=16,
         prepare="mkfifo f.obj", stdout=SELECTED + "Using build options: \n",
         stderr=ir_refused("f.obj", "not a regular file"), trace=START + "release-context\n"),
    case("object-larger-than-memory", LINK + ["-binary=b.obj,big.obj", "-ir=p.bin"], status=16,
         files=OBJS, prepare="truncate -s 1G big.obj", shell=LOW_MEMORY, labels=["no-sanitize"],
         stdout=SELECTED, stderr=ir_refused("big.obj", "out of memory"),
         trace=START + 'create-binary P1 "b"\nrelease-program P1\nrelease-context\n'),
    case("spirv-directory", LINK + ["-spv=d", "-ir=p.bin"], status=16, files={"d/k.spv": b"x"},
         stdout=SELECTED, stderr=spirv_refused("d", "not a regular file"), absent=["p.bin"],
         trace=START + "extension-address clCreateProgramWithILKHR\n"),
    case("spirv-of-2-gib", LINK + ["-spv=big.spv", "-ir=p.bin"], status=16,
         prepare="truncate -s 2G big.spv", stdout=SELECTED, absent=["p.bin"],
         stderr=spirv_refused("big.spv", "SPIR-V files of 2 GiB or more are not supported "
                                         "(2147483648 bytes)"),
         trace=START + "extension-address clCreateProgramWithILKHR\n"),
    case("spirv-larger-than-memory", LINK + ["-spv=big.spv", "-ir=p.bin"], status=16,
         prepare="truncate -s 1G big.spv", shell=LOW_MEMORY, labels=["no-sanitize"],
         stdout=SELECTED, stderr=spirv_refused("big.spv", "out of memory"),
         trace=START + "extension-address clCreateProgramWithILKHR\n"),

    # Include directories holding a double quote or a backslash reach the
    # runtime escaped, so that its word splitting gives the name back (and
    # nothing else); other names stay as they are (above).
    case("include-directive-escaped", BUILD + ["-input=a\"b\\c/k.cl", "-ir=p.bin"],
         files={'a"b\\c/k.cl': SRC},
         stdout=SELECTED + 'Using build options:  -I "a\\"b\\\\c"\nlog of P1\n',
         outputs={"p.bin": b"binary of P1\n"},
         trace=START + "create-source P1 %s\n" % SRC_TRACED +
               'build P1 on D2 options=" -I \\"a\\\\\\"b\\\\\\\\c\\""\n'),
    case("include-directive-no-injection",
         COMPILE + ["-bo=-w", '-input=inj" -DFOO="1/k.cl', "-ir=k.obj"],
         files={'inj" -DFOO="1/k.cl': SRC},
         stdout='Using build options: -w -I "inj\\" -DFOO=\\"1"\n' + SELECTED + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"}),

    # Standard output that cannot be written: the run's outcome stands (the
    # file is written), the status is 1.
    case("stdout-full", COMPILE_K, status=1, files=K, shell='exec "$KERNCC" "$@" >/dev/full',
         stderr="kerncc: error: cannot write standard output: No space left on device\n",
         outputs={"k.obj": b"binary of P1\n"}),
    case("stdout-full-with-a-long-log", BUILD + ["-input=k.cl", "-ir=p.bin"], status=1, files=K,
         env={"FAKECL_LOG": "x" * 20000}, shell='exec "$KERNCC" "$@" >/dev/full',
         stderr="kerncc: error: cannot write standard output: No space left on device\n",
         outputs={"p.bin": b"binary of P1\n"}),
    case("stdout-full-after-a-failure", LINK + ["-binary=b.obj,", "-ir=p.bin"], status=1,
         files=OBJS, shell='exec "$KERNCC" "$@" >/dev/full',
         stderr=ir_refused("", "No such file or directory") +
                "kerncc: error: cannot write standard output: No space left on device\n"),

    # An -ir naming one of the command's inputs is refused before any OpenCL
    # call, whatever path names it; the input stays as it was.
    clobbers("compile", COMPILE + ["-input=k.cl", "-ir=./k.cl"], "./k.cl", "k.cl"),
    clobbers("build-source-hard-link", BUILD + ["-input=k.cl", "-ir=h.bin"], "h.bin", "k.cl",
             prepare="ln k.cl h.bin"),
    clobbers("build-object-symlink", BUILD + ["-binary=a.obj", "-ir=l.bin"], "l.bin", "a.obj",
             prepare="ln -s a.obj l.bin"),
    clobbers("link-third-object", LINK + ["-binary=a.obj,b.obj,c.obj", "-ir=@TMP@/c.obj"],
             "@TMP@/c.obj", "c.obj"),
    clobbers("link-spirv", LINK + ["-spv=k.spv", "-ir=k.spv"], "k.spv", "k.spv"),
    # Options the command does not read do not count.
    case("unread-input-may-be-the-output", COMPILE_K + ["-spv=k.obj"], files=K,
         stdout="Using build options: \n" + SELECTED + "log of P1\n",
         outputs={"k.obj": b"binary of P1\n"}),

    # An existing output that is no regular file is opened write-only: a FIFO
    # hands the binary to its reader instead of keeping it in the pipe.
    case("output-to-a-fifo", COMPILE_K, files=K, prepare="mkfifo k.obj",
         shell='cat k.obj >got & "$KERNCC" "$@"; s=$?; wait; exit $s',
         stdout="Using build options: \n" + SELECTED + "log of P1\n",
         outputs={"got": b"binary of P1\n"}),
]
