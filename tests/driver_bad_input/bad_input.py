#!/usr/bin/env python3
"""kerncc on the emulation platform under bad input: a 100 MB source, object
files of 2 GiB and more (sparse, so they cost no disk), binary garbage as
-input, -binary and -spv, a program binary whose checksum is right but whose
bitcode is damaged, -ir naming a directory; and every road once more under
valgrind's memcheck. Nothing may crash; each case checks the exit status and
what is reported.

  bad_input.py --list
  bad_input.py --kerncc PATH --corpus DIR [--valgrind PATH --suppressions FILE] CASE
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

KERNEL = b"kernel void k(global int* a) { a[get_global_id(0)] = 2 * a[0]; }\n"
HELPER = b"int twice(int x) { return 2 * x; }\n"
CALLER = b"int twice(int x);\nkernel void use(global int* a) { a[0] = twice(a[1]); }\n"
BROKEN = b"kernel void k(global int* a) {\n  a[0] = 1\n}\n"
DEVICE = "-device=fpga_fast_emu"
EXIT_BUILD_FAILED = 16  # -2800 as the process reports it
EXIT_VALGRIND = 99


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


def case(name, args, status, prepare=None, stdout_has=(), stderr="", outputs=(), absent=(),
         valgrind=True, check=None):
    return dict(name=name, args=args, status=status, prepare=prepare, stdout_has=stdout_has,
                stderr=stderr, outputs=outputs, absent=absent, valgrind=valgrind, check=check)


def too_big(name, size):
    return ("kerncc: error: cannot load '%s': object files of 2 GiB or more are not supported "
            "(%d bytes)\n" % (name, size))


# Preparation steps; each gets the scratch directory and the options.
def write(files):
    def prepare(tmp, opts):
        for name, content in files.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(content)
    return prepare


def objects(tmp, opts):
    """h.obj and use.obj, compiled by kerncc itself."""
    write({"h.cl": HELPER, "use.cl": CALLER, "k.cl": KERNEL})(tmp, opts)
    for src in ("h", "use", "k"):
        subprocess.run([opts.kerncc, "-cmd=compile", DEVICE, "-input=%s.cl" % src,
                        "-ir=%s.obj" % src], cwd=tmp, check=True, stdout=subprocess.DEVNULL)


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
    raw = open(os.path.join(opts.corpus, "binary", "crash-abbrev-record-without-operands"), "rb").read()
    kind = (1, 2, 4)[raw[0] % 3]
    with open(os.path.join(tmp, "bad.obj"), "wb") as f:
        f.write(container(kind, 1 + (raw[0] // 3) % 5, raw[1:]))


def ir_directory(tmp, opts):
    write({"k.cl": KERNEL})(tmp, opts)
    os.mkdir(os.path.join(tmp, "out"))
    with open(os.path.join(tmp, "out", "keep"), "wb") as f:
        f.write(b"kept")


def spirv(tmp, opts):
    with open(os.path.join(opts.corpus, "spirv", "saxpy.spv"), "rb") as f:
        write({"saxpy.spv": f.read(), "junk.spv": garbage(4096, 3)})(tmp, opts)


def is_binary(path):
    with open(path, "rb") as f:
        return f.read(8) == b"OEMUBIN\0"


def saw_the_end(tmp):
    # The kernel after the 100 MB of comments made it into the object.
    with open(os.path.join(tmp, "big.out"), "rb") as f:
        return b"last" in f.read()


def directory_kept(tmp):
    with open(os.path.join(tmp, "out", "keep"), "rb") as f:
        return f.read() == b"kept"


COMPILE = ["-cmd=compile", DEVICE]
BUILD = ["-cmd=build", DEVICE]
LINK = ["-cmd=link", DEVICE]
LOG_START = "Target instruction set: "

CASES = [
    # The roads that work.
    case("compile", COMPILE + ["-input=k.cl", "-ir=k.out"], 0, write({"k.cl": KERNEL}),
         outputs=["k.out"]),
    case("build-source", BUILD + ["-input=k.cl", "-ir=k.out"], 0, write({"k.cl": KERNEL}),
         outputs=["k.out"]),
    case("build-object", BUILD + ["-binary=k.obj", "-ir=k.out"], 0, objects, outputs=["k.out"]),
    case("link-objects", LINK + ["-binary=use.obj,h.obj", "-ir=p.out"], 0, objects,
         outputs=["p.out"]),
    case("link-library", LINK + ["-binary=h.obj", "-bo=-create-library", "-ir=h.lib"], 0, objects,
         outputs=["h.lib"]),
    case("link-spirv", LINK + ["-spv=saxpy.spv", "-ir=s.out"], 0, spirv, outputs=["s.out"]),
    # Failing roads.
    case("compile-error", COMPILE + ["-input=b.cl", "-ir=b.out"], 1, write({"b.cl": BROKEN}),
         stdout_has=["error: expected ';'", "Compilation failed!"], absent=["b.out"]),
    case("build-error", BUILD + ["-input=b.cl", "-ir=b.out"], EXIT_BUILD_FAILED,
         write({"b.cl": BROKEN}), stdout_has=["error: expected ';'"], absent=["b.out"]),
    case("link-undefined", LINK + ["-binary=use.obj", "-ir=p.out"], EXIT_BUILD_FAILED, objects,
         stdout_has=["error: undefined function 'twice'"], absent=["p.out"]),
    # The SPIR-V road keeps the program it failed to build (see valgrind.supp).
    case("spirv-build-error", LINK + ["-spv=saxpy.spv", "-bo=-foo", "-ir=s.out"], EXIT_BUILD_FAILED,
         spirv, stdout_has=["error: unrecognized build option '-foo'"], absent=["s.out"]),
    case("input-missing", COMPILE + ["-input=nope.cl", "-ir=k.out"], 1,
         stdout_has=["Unable to open input file 'nope.cl'"], absent=["k.out"]),
    # Command-line roads, no OpenCL.
    case("version", ["-version"], 0, stdout_has=["offline compiler command line"]),
    case("missing-input", COMPILE + ["-ir=k.out"], 1, stderr="-cmd=compile needs -input option\n",
         absent=["k.out"]),
    case("unknown-command", ["-cmd=bogus"], 1,
         stderr="kerncc: for the --cmd option: Cannot find option named 'bogus'!\n"),
    # Bad input.
    case("source-100mb", COMPILE + ["-input=big.cl", "-ir=big.out"], 0, big_source,
         outputs=["big.out"], check=saw_the_end),
    case("object-2gib", BUILD + ["-binary=2g.obj", "-ir=p.out"], EXIT_BUILD_FAILED, big_objects,
         stderr=too_big("2g.obj", 2 ** 31), absent=["p.out"]),
    case("object-4gib-link", LINK + ["-binary=k.obj,4g.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
         big_objects, stderr=too_big("4g.obj", 2 ** 32 + 40), absent=["p.out"]),
    case("object-directory", BUILD + ["-binary=.", "-ir=p.out"], EXIT_BUILD_FAILED,
         absent=["p.out"]),
    case("garbage-input-compile", COMPILE + ["-input=g.cl", "-ir=g.out"], 1,
         write({"g.cl": garbage(65536, 1, nul=False)}),
         stdout_has=[LOG_START, "error: ", "Compilation failed!"], absent=["g.out"]),
    case("garbage-input-build", BUILD + ["-input=g.cl", "-ir=g.out"], EXIT_BUILD_FAILED,
         write({"g.cl": garbage(65536, 2)}), stdout_has=[LOG_START], absent=["g.out"]),
    case("garbage-binary", LINK + ["-binary=k.obj,g.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
         lambda tmp, opts: (objects(tmp, opts), write({"g.obj": garbage(4096, 4)})(tmp, opts)),
         absent=["p.out"]),
    case("damaged-bitcode", BUILD + ["-binary=bad.obj", "-ir=p.out"], EXIT_BUILD_FAILED,
         damaged_bitcode, absent=["p.out"]),
    case("garbage-spirv", LINK + ["-spv=junk.spv", "-ir=s.out"], EXIT_BUILD_FAILED, spirv,
         absent=["s.out"]),
    case("ir-directory", COMPILE + ["-input=k.cl", "-ir=out"], 1, ir_directory,
         stderr="kerncc: error: cannot write 'out': Is a directory\n", check=directory_kept),
]


def run(c, opts):
    with tempfile.TemporaryDirectory(prefix="kerncc-bad-") as tmp:
        if c["prepare"]:
            c["prepare"](tmp, opts)
        env = {k: v for k, v in os.environ.items() if not k.startswith("CL_CONFIG")}
        cmd = [os.path.abspath(opts.kerncc)] + c["args"]
        if opts.valgrind:
            # Only definite leaks are errors, and only they are shown: kerncc
            # leaves its built program (and the JIT holding its code) to
            # process exit, which valgrind counts as possibly lost.
            cmd = [opts.valgrind, "--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite",
                   "--show-leak-kinds=definite",
                   "--error-exitcode=%d" % EXIT_VALGRIND, "--suppressions=" + opts.suppressions] + cmd
        p = subprocess.run(cmd, cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=1200)
        out = p.stdout.decode(errors="replace")
        err = p.stderr.decode(errors="replace")
        problems = []
        if p.returncode != c["status"]:
            problems.append("exit status %d, expected %d" % (p.returncode, c["status"]))
        for text in c["stdout_has"]:
            if text not in out:
                problems.append("stdout lacks %r" % text)
        if err != c["stderr"]:
            problems.append("stderr differs: expected %r" % c["stderr"])
        for name in c["outputs"]:
            if not is_binary(os.path.join(tmp, name)):
                problems.append("%s is not a program binary" % name)
        for name in c["absent"]:
            if os.path.lexists(os.path.join(tmp, name)):
                problems.append("%s exists, but must not" % name)
        if c["check"] and not c["check"](tmp):
            problems.append("check %s failed" % c["check"].__name__)
        if problems:
            print("command: %s" % " ".join(cmd))
            print("--- stdout (last 2000 bytes)\n%s" % out[-2000:])
            print("--- stderr\n%s" % err[-8000:])
            print("\n".join(problems))
            return False
        return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", choices=["all", "valgrind"])
    ap.add_argument("--kerncc")
    ap.add_argument("--corpus")
    ap.add_argument("--valgrind")
    ap.add_argument("--suppressions")
    ap.add_argument("case", nargs="?")
    opts = ap.parse_args()
    if opts.list:
        print(";".join(c["name"] for c in CASES if opts.list == "all" or c["valgrind"]))
        return 0
    matches = [c for c in CASES if c["name"] == opts.case]
    if len(matches) != 1:
        print("no single case named %r" % opts.case)
        return 2
    return 0 if run(matches[0], opts) else 1


if __name__ == "__main__":
    sys.exit(main())
