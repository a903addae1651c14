# kerncc on the emulation platform under bad input: a 100 MB source, object
# files of 2 GiB and more (sparse, so they cost no disk), binary garbage as
# -input, -binary and -spv, a program binary whose checksum is right but whose
# bitcode is damaged, -ir naming a directory. Nothing may crash; each case
# checks the exit status, standard error and what matters of standard output.
# The cases labelled "memcheck" run once more under valgrind's memcheck.
import os
import random
import struct
import subprocess

from kcase import case, DEVICE

KERNEL = b"kernel void k(global int* a) { a[get_global_id(0)] = 2 * a[0]; }\n"
HELPER = b"int twice(int x) { return 2 * x; }\n"
CALLER = b"int twice(int x);\nkernel void use(global int* a) { a[0] = twice(a[1]); }\n"
BROKEN = b"kernel void k(global int* a) {\n  a[0] = 1\n}\n"
EXIT_BUILD_FAILED = 16  # -2800 as the process reports it


def garbage(size, seed, nul=True):
    rng = random.Random(seed)
    lo = 0 if nul else 1
    return bytes(rng.randint(lo, 255) for _ in range(size))


def fnv1a(data, h=0xcbf29ce484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return h


def container(kind, target, payload):
    """A program binary of the emulation runtime with a right checksum."""
    head = b"OEMUBIN\0" + struct.pack("<IIIIQ", 1, kind, target, 40, len(payload))
    return head + struct.pack("<Q", fnv1a(payload, fnv1a(head))) + payload


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def too_big(name, size):
    return ("kerncc: error: cannot load '%s': object files of 2 GiB or more are not supported "
            "(%d bytes)\n" % (name, size))


def refused(name, reason):
    return "kerncc: error: Failed to create program from IR file %s: %s\n" % (name, reason)


# Preparation steps; each gets the scratch directory and the runner's options
# (opts.env: the environment of the run).
def objects(tmp, opts):
    """h.obj, use.obj and k.obj, compiled by kerncc itself."""
    for name, text in (("h", HELPER), ("use", CALLER), ("k", KERNEL)):
        with open(os.path.join(tmp, name + ".cl"), "wb") as f:
            f.write(text)
        subprocess.run([opts.kerncc, "-cmd=compile", DEVICE, "-input=%s.cl" % name,
                        "-ir=%s.obj" % name], cwd=tmp, env=opts.env, check=True,
                       stdout=subprocess.DEVNULL)


def big_source(tmp, opts):
    # A kernel, then 100 MB of comment lines: read, handed over and lexed whole.
    line = b"// " + b"x" * 76 + b"\n"
    with open(os.path.join(tmp, "big.cl"), "wb") as f:
        f.write(KERNEL)
        for _ in range(100 * 1024 * 1024 // len(line)):
            f.write(line)
        f.write(b"kernel void last(global int* a) { a[0] = 0; }\n")


def big_objects(tmp, opts):
    objects(tmp, opts)
    sparse(os.path.join(tmp, "2g.obj"), 2 ** 31)
    sparse(os.path.join(tmp, "4g.obj"), 2 ** 32 + 40)  # 40 bytes if cut to 32 bits


def damaged_bitcode(tmp, opts):
    # The input that ended the process in LLVM's bitcode reader when the
    # runtime read binaries in-process: a selector byte, then the payload.
    path = os.path.join(opts.corpus, "binary", "crash-abbrev-record-without-operands")
    raw = open(path, "rb").read()
    kind = (1, 2, 4)[raw[0] % 3]
    with open(os.path.join(tmp, "bad.obj"), "wb") as f:
        f.write(container(kind, 1 + (raw[0] // 3) % 5, raw[1:]))


def spirv(tmp, opts):
    with open(os.path.join(opts.corpus, "spirv", "saxpy.spv"), "rb") as f:
        module = f.read()
    for name, content in (("saxpy.spv", module), ("junk.spv", garbage(4096, 3))):
        with open(os.path.join(tmp, name), "wb") as f:
            f.write(content)


def program_binary(name):
    def check(tmp):
        with open(os.path.join(tmp, name), "rb") as f:
            return f.read(8) == b"OEMUBIN\0"
    check.__name__ = "%s is a program binary" % name
    return check


def saw_the_end(tmp):
    # The kernel after the 100 MB of comments made it into the object.
    with open(os.path.join(tmp, "big.out"), "rb") as f:
        return b"last" in f.read()


def bad(name, args, status, labels=("memcheck",), stdout_has=(), **kw):
    return case(name, args, status=status, platform="emulator", labels=labels,
                stdout_has=stdout_has, **kw)


COMPILE = ["-cmd=compile", DEVICE]
BUILD = ["-cmd=build", DEVICE]
LINK = ["-cmd=link", DEVICE]
LOG_START = "error: "  # the log of a failed build

CASES = [
    # The roads that work.
    bad("compile", COMPILE + ["-input=k.cl", "-ir=k.out"], 0, files={"k.cl": KERNEL},
        after=program_binary("k.out")),
    bad("build-source", BUILD + ["-input=k.cl", "-ir=k.out"], 0, files={"k.cl": KERNEL},
        after=program_binary("k.out")),
    bad("build-object", BUILD + ["-binary=k.obj", "-ir=k.out"], 0, prepare=objects,
        after=program_binary("k.out")),
    bad("link-objects", LINK + ["-binary=use.obj,h.obj", "-ir=p.out"], 0, prepare=objects,
        after=program_binary("p.out")),
    bad("link-library", LINK + ["-binary=h.obj", "-bo=-create-library", "-ir=h.lib"], 0,
        prepare=objects, after=program_binary("h.lib")),
    bad("link-spirv", LINK + ["-spv=saxpy.spv", "-ir=s.out"], 0, prepare=spirv,
        after=program_binary("s.out")),
    # Failing roads.
    bad("compile-error", COMPILE + ["-input=b.cl", "-ir=b.out"], 1, files={"b.cl": BROKEN},
        stdout_has=["error: expected ';'", "Compilation failed!"], absent=["b.out"]),
    bad("build-error", BUILD + ["-input=b.cl", "-ir=b.out"], EXIT_BUILD_FAILED,
        files={"b.cl": BROKEN}, stdout_has=["error: expected ';'"], absent=["b.out"]),
    bad("link-undefined", LINK + ["-binary=use.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
        prepare=objects, stdout_has=["error: undefined function 'twice'"], absent=["p.out"]),
    # The SPIR-V road keeps the program it failed to build (see valgrind.supp).
    bad("spirv-build-error", LINK + ["-spv=saxpy.spv", "-bo=-foo", "-ir=s.out"],
        EXIT_BUILD_FAILED, prepare=spirv,
        stdout_has=["error: unrecognized build option '-foo'"], absent=["s.out"],
        stderr="kerncc: error: Failed to build program from SPIR-V file saxpy.spv: "
               "-43 (CL_INVALID_BUILD_OPTIONS)\n"),
    bad("input-missing", COMPILE + ["-input=nope.cl", "-ir=k.out"], 1,
        stdout_has=["Unable to open input file 'nope.cl'"], absent=["k.out"]),
    # Command-line roads, no OpenCL.
    bad("version", ["-version"], 0, stdout_has=["offline compiler command line"]),
    bad("missing-input", COMPILE + ["-ir=k.out"], 1, stderr="-cmd=compile needs -input option\n",
        absent=["k.out"]),
    bad("unknown-command", ["-cmd=bogus"], 1,
        stderr="kerncc: for the --cmd option: Cannot find option named 'bogus'!\n"),
    # Bad input.
    bad("source-100mb", COMPILE + ["-input=big.cl", "-ir=big.out"], 0, prepare=big_source,
        labels=("memcheck", "serial"), after=saw_the_end),
    bad("object-2gib", BUILD + ["-binary=2g.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
        prepare=big_objects, stderr=too_big("2g.obj", 2 ** 31), absent=["p.out"]),
    bad("object-4gib-link", LINK + ["-binary=k.obj,4g.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
        prepare=big_objects, stderr=too_big("4g.obj", 2 ** 32 + 40), absent=["p.out"]),
    bad("object-directory", BUILD + ["-binary=.", "-ir=p.out"], EXIT_BUILD_FAILED,
        stderr=refused(".", "not a regular file"), absent=["p.out"]),
    bad("garbage-input-compile", COMPILE + ["-input=g.cl", "-ir=g.out"], 1,
        files={"g.cl": garbage(65536, 1, nul=False)},
        stdout_has=[LOG_START, "Compilation failed!"], absent=["g.out"]),
    bad("garbage-input-build", BUILD + ["-input=g.cl", "-ir=g.out"], EXIT_BUILD_FAILED,
        files={"g.cl": garbage(65536, 2)}, stdout_has=[LOG_START], absent=["g.out"]),
    bad("garbage-binary", LINK + ["-binary=k.obj,g.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
        prepare=objects, files={"g.obj": garbage(4096, 4)},
        stderr=refused("g.obj", "-42 (CL_INVALID_BINARY)"), absent=["p.out"]),
    bad("damaged-bitcode", BUILD + ["-binary=bad.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
        prepare=damaged_bitcode, stderr=refused("bad.obj", "-42 (CL_INVALID_BINARY)"),
        absent=["p.out"]),
    bad("garbage-spirv", LINK + ["-spv=junk.spv", "-ir=s.out"], EXIT_BUILD_FAILED, prepare=spirv,
        stderr="kerncc: error: Failed to create program from SPIR-V file junk.spv: "
               "-30 (CL_INVALID_VALUE)\n", absent=["s.out"]),
    bad("ir-directory", COMPILE + ["-input=k.cl", "-ir=out"], 1,
        files={"k.cl": KERNEL, "out/keep": b"kept"}, outputs={"out/keep": b"kept"},
        stderr="kerncc: error: cannot write 'out': Is a directory\n"),
    # SIGINT in the middle of a long compile (6000 nested ?: take clang
    # seconds): the existing output stays as it was.
    bad("interrupted-compile", COMPILE + ["-input=slow.cl", "-ir=slow.out"], -2, labels=(),
        files={"slow.cl": b"kernel void k(global int* a) { int x = a[1]; a[0] = " + b"x ? " * 6000 +
               b"1" + b" : 2" * 6000 + b"; }\n", "slow.out": b"older output"},
        outputs={"slow.out": b"older output"}, interrupt=1.0),
]
