#!/usr/bin/env python3
"""Runs one case of a kerncc case table and compares the run's standard
output, standard error, exit status, files and platform trace exactly.

  run_case.py --list [--label LABEL] TABLE
  run_case.py --kerncc PATH [--fake LIB] [--emulator-env K=V ...] [--corpus DIR]
              [--valgrind PATH --suppressions FILE] [--timeout SECONDS] TABLE CASE

--list prints the names of the cases (with --label, of those carrying it);
--valgrind runs kerncc under valgrind's memcheck, which must find no error.
"""
import argparse
import difflib
import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import time

EXIT_VALGRIND = 99
sys.dont_write_bytecode = True  # keep the source tree clean


def load(table):
    sys.path.insert(0, os.path.dirname(os.path.abspath(table)))
    loader_info = importlib.util.spec_from_file_location("table", table)
    module = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(module)
    return module.CASES


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def emulator_host():
    """The emulation runtime's default target for this host."""
    flags = cpu_flags()
    for flag, name in (("avx512f", "avx512"), ("avx2", "avx2"), ("avx", "avx"),
                       ("sse4_2", "sse4.2")):
        if flag in flags:
            return name
    return "sse2"


def host_isa():
    """What kerncc reports for this host, from the kernel's view of the CPU."""
    flags = cpu_flags()
    if "avx2" in flags:
        return "Orvel(R) Advanced Vector Extensions 2 (Orvel(R) AVX2)"
    if "avx" in flags:
        return "Orvel(R) Advanced Vector Extensions (Orvel(R) AVX)"
    if "sse4_2" in flags:
        return "Orvel(R) Streaming SIMD Extensions 4.2 (Orvel(R) SSE4.2)"
    if "pni" in flags:
        return "Supplemental Streaming SIMD Extensions 3 (SSSE3)"
    return "Unknown SIMD"


def expand(text, tmp):
    if isinstance(text, bytes):
        return text.replace(b"@TMP@", tmp.encode())
    return (text.replace("@TMP@", tmp).replace("@ISA@", host_isa())
            .replace("@EMU_HOST@", emulator_host()))


def compare(what, expected, actual):
    if expected == actual:
        return True
    print("--- %s differs" % what)
    if not isinstance(expected, str) or not isinstance(actual, str):
        print("expected: %r\nactual:   %r" % (expected, actual))
        return False
    for line in difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                     "expected", "actual"):
        sys.stdout.write(line if line.endswith("\n") else line + "\\ (no newline)\n")
    return False


def run(c, opts):
    with tempfile.TemporaryDirectory(prefix="kerncc-") as tmp:
        tmp = os.path.realpath(tmp)
        for path, content in c["files"].items():
            full = os.path.join(tmp, expand(path, tmp))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("OCL_ICD", "FAKECL_", "CL_CONFIG"))}
        trace = os.path.join(tmp, ".trace")
        if c["platform"] == "fake":
            env.update(OCL_ICD_VENDORS=opts.fake, OCL_ICD_PLATFORM_SORT="none",
                       FAKECL_TRACE=trace)
        elif c["platform"] == "emulator":
            for kv in opts.emulator_env:
                k, v = kv.split("=", 1)
                env[k] = v
        else:
            env["OCL_ICD_VENDORS"] = os.path.join(tmp, "no-such-vendor")
        for k, v in c["env"].items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = expand(v, tmp)

        env["KERNCC"] = opts.kerncc
        if callable(c["prepare"]):
            opts.env = env
            c["prepare"](tmp, opts)
        elif c["prepare"]:
            subprocess.run(c["prepare"], shell=True, cwd=tmp, env=env, check=True,
                           stdout=subprocess.DEVNULL)
        args = ["kerncc"] + [expand(a, tmp) for a in c["args"]]
        executable = opts.kerncc
        if c["shell"]:
            args = ["sh", "-c", c["shell"], "kerncc"] + args[1:]
            executable = None
        if opts.valgrind:
            if c["shell"]:
                print("a case run through a shell cannot run under valgrind")
                return False
            # Only definite leaks are errors, and only they are shown: kerncc
            # leaves its built program (and the JIT holding its code) to
            # process exit, which memcheck counts as possibly lost.
            args = [opts.valgrind, "--quiet", "--leak-check=full",
                    "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
                    "--error-exitcode=%d" % EXIT_VALGRIND,
                    "--suppressions=" + opts.suppressions, opts.kerncc] + args[1:]
            executable = None
        p = subprocess.Popen(args, executable=executable, cwd=tmp, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if c["interrupt"]:
            time.sleep(c["interrupt"])
            p.send_signal(signal.SIGINT)
        try:
            out_bytes, err_bytes = p.communicate(timeout=opts.timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise

        out = out_bytes.decode(errors="replace")
        ok = compare("exit status", c["status"], p.returncode)
        if c["stdout_has"] is None:
            ok &= compare("stdout", expand(c["stdout"], tmp), out)
        else:
            for text in c["stdout_has"]:
                if expand(text, tmp) not in out:
                    print("--- stdout lacks %r; its last 2000 bytes:\n%s" % (text, out[-2000:]))
                    ok = False
        ok &= compare("stderr", expand(c["stderr"], tmp), err_bytes.decode(errors="replace"))
        for path, content in c["outputs"].items():
            full = os.path.join(tmp, expand(path, tmp))
            actual = open(full, "rb").read() if os.path.exists(full) else None
            ok &= compare("file " + path, content, actual)
        for path in c["absent"]:
            full = os.path.join(tmp, expand(path, tmp))
            if os.path.lexists(full):
                print("--- %s exists, but must not" % path)
                ok = False
        if c["trace"] is not None:
            actual = open(trace).read() if os.path.exists(trace) else ""
            ok &= compare("platform trace", expand(c["trace"], tmp), actual)
        if callable(c["after"]):
            if not c["after"](tmp):
                print("--- check after the run failed: %s" % c["after"].__name__)
                ok = False
        elif c["after"]:
            a = subprocess.run(c["after"], shell=True, cwd=tmp, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if a.returncode != 0:
                print("--- check after the run failed: %s\n%s" % (c["after"], a.stdout.decode()))
                ok = False
        if not ok:
            print("command: %s" % " ".join(args))
        return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--kerncc")
    ap.add_argument("--fake")
    ap.add_argument("--emulator-env", action="append", default=[])
    ap.add_argument("--label")
    ap.add_argument("--corpus")
    ap.add_argument("--valgrind")
    ap.add_argument("--suppressions")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("table")
    ap.add_argument("case", nargs="?")
    opts = ap.parse_args()
    cases = load(opts.table)
    if opts.list:
        print(";".join(c["name"] for c in cases if opts.label is None or opts.label in c["labels"]))
        return 0
    matches = [c for c in cases if c["name"] == opts.case]
    if len(matches) != 1:
        print("no single case named %r" % opts.case)
        return 2
    return 0 if run(matches[0], opts) else 1


if __name__ == "__main__":
    sys.exit(main())
