"""Cases for run_case.py: one kerncc run each, with the exact standard
output, standard error and exit status it must give.

Texts may hold @TMP@ (the case's scratch directory, which is also the
working directory) and @ISA@ (the description kerncc gives this host's
instruction set without -force-avx) and @EMU_HOST@ (the instruction set the
emulation runtime picks for this host when the variable is unset)."""

PLATFORM = "Orvel(R) FPGA Emulation Platform"
DEVICE = "-device=fpga_fast_emu"

TARGET_DEFAULT = "Setting target instruction set architecture to: Default (@ISA@)\n"
TARGET_AVX = ("Setting target instruction set architecture to: AVX "
              "(Orvel(R) Advanced Vector Extensions (Orvel(R) AVX))\n")


def case(name, args, status=0, stdout="", stderr="", env=None, files=None,
         outputs=None, absent=(), trace=None, platform="fake", prepare=None, shell=None,
         after=None, stdout_has=None, labels=()):
    """name: the test's name; args: kerncc's arguments; env: variables to
    set (None as a value removes one); files: {path: text or bytes} written
    before the run; outputs: {path: bytes} expected after it; absent: paths
    that must not exist after it; trace: the fake platform's expected trace;
    platform: "fake", "emulator" or "none"; prepare: shell command run in the
    scratch directory first, or a function of (directory, options), where
    options.kerncc, options.corpus and options.env are set; shell:
    shell commands that run kerncc with "$@" (its arguments) in place of
    running it directly; after: shell command run in the scratch directory
    afterwards, which must succeed, or a function of the directory that must
    return true; stdout_has: texts standard output must contain, in place of
    comparing it whole; labels: test labels ("memcheck" runs the case once
    more under valgrind, "serial" runs it alone, "no-sanitize" leaves it out
    of sanitizer builds). prepare, shell and after find kerncc in $KERNCC."""
    return dict(name=name, args=list(args), status=status, stdout=stdout,
                stderr=stderr, env=env or {}, files=files or {},
                outputs=outputs or {}, absent=list(absent), trace=trace,
                platform=platform, prepare=prepare, shell=shell,
                after=after, stdout_has=stdout_has, labels=set(labels))
