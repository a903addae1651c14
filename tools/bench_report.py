#!/usr/bin/env python3
"""Turns the JSON output of the benchmarks into docs/bench.md and docs/bench.svg.

    bench_report.py [--md FILE] [--svg FILE] [--readme FILE] [--build-dir DIR]
                    [--cpuinfo FILE] [--compiler TEXT] RESULT.json...

Each RESULT.json is what one bench/*_bench executable writes with
--benchmark_out_format=json; the executable's name in its context says which
benchmarks it holds. The Markdown gives, per family, values per nanosecond of
every set and width next to the peers, with the ratio ours / peer (above 1 is
faster), and the machine. The SVG draws the same values, one panel per family.
With --readme, the block between "<!-- bench:begin -->" and
"<!-- bench:end -->" in that file is replaced by the summary table.
Standard library only.
"""

import argparse
import glob
import json
import math
import os
import re
import sys
from xml.sax.saxutils import escape

SETS = ["sse2", "lumoavx2", "lumoavx512"]  # the columns, in the library's order
WIDTHS = [1, 2, 4, 8, 16, 32]


class Panel:
    """One family: series of ours (label -> {width: benchmark name}), the peers
    (label, benchmark name, short label), reference rows shown only in the
    table, and the benchmark per set for the summary."""

    def __init__(self, key, title, bench, series, peers, extra=(), summary=None):
        self.key, self.title, self.bench = key, title, bench
        self.series, self.peers, self.extra = series, list(peers), list(extra)
        self.summary = summary or {s: series[s][max(series[s])] for s in SETS if s in series}

    def names(self):
        out = [n for _, n, _ in self.peers] + [n for _, n in self.extra]
        for widths in self.series.values():
            out += widths.values()
        return out


def set_series(fmt, widths=WIDTHS):
    return {s: {w: fmt.format(set=s, w=w) for w in widths} for s in SETS}


def rand48_series(kind):
    t = "si64" if kind == "lrand48" else "pd64"
    f = "_simd_%s_%sx{w}{sfx}" % (kind, t)
    series = {"vekra %s (scalar)" % kind: {1: "vekra_" + kind},
              "plain names": {w: f.format(w=w, sfx="") for w in (2, 4, 8)}}
    if kind != "lrand48":
        series["_avx1"] = {4: f.format(w=4, sfx="_avx1")}
        series["_avx2"] = {4: f.format(w=4, sfx="_avx2")}
    series["_qrx"] = {w: f.format(w=w, sfx="_qrx") for w in (2, 4, 8)}
    wide = f.format(w=4, sfx="" if kind == "lrand48" else "_avx2")
    summary = {"sse2": f.format(w=2, sfx=""), "lumoavx2": wide, "lumoavx512": f.format(w=8, sfx="_qrx")}
    return series, summary


def panels():
    out = [Panel("mcg31m1", "raw uint, mcg31m1", "engines_bench", set_series("{set}/generate{w}_uint"),
                 [("std::minstd_rand", "std::minstd_rand", "minstd_rand")],
                 [("%s inlined loop, no call" % s, "%s/inlined_loop32" % s) for s in SETS])]
    cong = [("rand0", "std::minstd_rand0", "minstd_rand0"), ("rand", "std::minstd_rand", "minstd_rand"),
            ("mcg59", "std::linear_congruential_engine<uint64_t,13^13,0,2^59>", "std lcg59")]
    labels = {"mcg59": "std::linear_congruential_engine, a = 13^13, m = 2^59"}
    # The congruential kinds share one bar panel in the chart (one width each).
    for kind, peer, short in cong:
        extra = [("%s inlined loop, no call" % s, "%s/mcg59/inlined_loop32" % s) for s in SETS] if kind == "mcg59" else []
        out.append(Panel(kind, "raw uint, " + kind, "congruential_bench",
                         set_series("{set}/" + kind + "/generate32", [32]),
                         [(labels.get(kind, peer), peer, short)], extra))
    out.append(Panel("mt19937", "raw uint, mt19937", "mt19937_bench", set_series("{set}/generate{w}_uint"),
                     [("std::mt19937", "std::mt19937", "std"), ("boost::random::mt19937", "boost::random::mt19937", "boost")]))
    for t in ("float", "double", "int"):
        extra = [("%s inlined loop, no call" % s, "%s/inlined_float32" % s) for s in SETS] if t == "float" else []
        out.append(Panel("uniform_" + t, "uniform %s on [-5, 5), mcg31m1" % t, "distributions_bench",
                         set_series("{set}/generate{w}_" + t),
                         [("std::mt19937 + std uniform", "peer/mt19937/" + t, "mt19937"),
                          ("std::minstd_rand + std uniform", "peer/minstd_rand/" + t, "minstd")], extra))
    for t in ("float", "double"):
        out.append(Panel("normal_" + t, "normal %s, mcg31m1" % t, "normal_bench", set_series("{set}/normal{w}_" + t),
                         [("std::mt19937 + std::normal_distribution", "peer/std/" + t, "std"),
                          ("boost mt19937 + ziggurat normal", "peer/boost/" + t, "boost")]))
    for kind in ("drand48", "erand48", "lrand48"):
        series, summary = rand48_series(kind)
        out.append(Panel(kind, kind + " SIMD forms", "rand48_bench", series, [("glibc " + kind, "glibc_" + kind, "glibc")],
                         summary=summary))
    return out


# ---------------------------------------------------------------- input

class Result:
    def __init__(self, b):
        self.name = b.get("run_name", b.get("name", "?"))
        self.error = b.get("error_message", "error") if b.get("error_occurred") else None
        rate = b.get("items_per_second", b.get("values/s"))
        self.per_ns = rate / 1e9 if isinstance(rate, (int, float)) and rate > 0 else None
        self.time = b.get("real_time")
        self.unit = b.get("time_unit", "ns")
        self.counters = {k: v for k, v in b.items() if k.endswith("_ms") or k.endswith("ratio")}
        # Values per iteration, where a benchmark gives them (limits_bench).
        self.values = b.get("values") if isinstance(b.get("values"), (int, float)) else None


def load(paths):
    """Returns {executable: {name: Result}} and the contexts, in file order.
    A file that cannot be read (say, cut short by a crashed benchmark) is
    reported and left out."""
    data, contexts = {}, []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
            if not isinstance(doc, dict) or not isinstance(doc.get("benchmarks", []), list):
                raise ValueError("not the JSON output of a benchmark")
        except (OSError, ValueError) as e:
            print("bench_report: %s: %s; left out" % (path, e), file=sys.stderr)
            continue
        ctx = doc.get("context") if isinstance(doc.get("context"), dict) else {}
        exe = os.path.basename(str(ctx.get("executable", ""))) or os.path.splitext(os.path.basename(path))[0]
        contexts.append((exe, ctx))
        runs = data.setdefault(exe, {})
        aggregated = set()
        for b in doc.get("benchmarks", []):
            if not isinstance(b, dict):
                continue
            r = Result(b)
            # With repetitions, the median stands for the benchmark; the
            # fastest repetition ("min", where a benchmark computes it) is
            # kept beside it as FASTEST + name.
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    runs[r.name] = r
                    aggregated.add(r.name)
                elif b.get("aggregate_name") == "min":
                    runs[FASTEST + r.name] = r
            elif r.name not in aggregated:
                runs[r.name] = r
    return data, contexts


def cpu_model(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return "unknown", set()
    model = re.search(r"^model name\s*:\s*(.+)$", text, re.M)
    flags = re.search(r"^flags\s*:\s*(.+)$", text, re.M)
    return (model.group(1).strip() if model else "unknown"), set(flags.group(1).split() if flags else ())


def compiler_of(build_dir):
    for path in sorted(glob.glob(os.path.join(build_dir, "CMakeFiles", "*", "CMakeCXXCompiler.cmake"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        cid = re.search(r'set\(CMAKE_CXX_COMPILER_ID "([^"]*)"\)', text)
        ver = re.search(r'set\(CMAKE_CXX_COMPILER_VERSION "([^"]*)"\)', text)
        if cid:
            return (cid.group(1) + " " + (ver.group(1) if ver else "")).strip()
    return "unknown"


# ---------------------------------------------------------------- tables

def fmt_value(v):
    return "%.3f" % v if v < 10 else "%.1f" % v


def cell(runs, name):
    """(text, values per ns or None) of one benchmark."""
    r = runs.get(name)
    if r is None:
        return "not run", None
    if r.error:
        return "skipped (%s)" % r.error, None
    if r.per_ns is None:
        return "no rate", None
    return fmt_value(r.per_ns), r.per_ns


def md_escape(text):
    return text.replace("|", "\\|").replace("<", "&lt;").replace(">", "&gt;")


def panel_table(p, runs):
    """Peers first, then our values: one row per width with the sets side by
    side when the series are the sets, else one row per benchmark."""
    peers = [(short, cell(runs, name)[1]) for _, name, short in p.peers if name in runs]
    lines = ["Peers: " + "; ".join("%s (%s) %s" % (md_escape(label), short, cell(runs, name)[0])
                                   for label, name, short in p.peers if name in runs) + ".", ""]
    if not peers:
        lines = []
    reasons = set()

    def cells(name):
        text, v = cell(runs, name)
        if text.startswith("skipped"):
            reasons.add(runs[name].error)
            text = "skipped"
        return [text] + ["%.2f" % (v / pv) if v and pv else "" for _, pv in peers]

    ratio_heads = "".join(" x %s |" % s for s, _ in peers)
    if all(label in SETS for label in p.series):
        sets = [s for s in SETS if any(n in runs for n in p.series[s].values())]
        lines.append("| width |" + "".join(" %s |%s" % (s, ratio_heads) for s in sets))
        lines.append("|---:|" + "---:|" * (len(sets) * (1 + len(peers))))
        for w in sorted({w for s in sets for w in p.series[s]}):
            row = []
            for s in sets:
                name = p.series[s].get(w)
                row += cells(name) if name in runs else ["not run"] + [""] * len(peers)
            if any(x != "not run" for x in row[::1 + len(peers)]):
                lines.append("| %d | %s |" % (w, " | ".join(row)))
        ref = [(s, n) for s in sets for label, n in p.extra if label.startswith(s + " ") and n in runs]
        if ref:
            row = []
            for s in sets:
                n = dict(ref).get(s)
                row += cells(n) if n else [""] * (1 + len(peers))
            lines.append("| 32, inlined loop without the call | %s |" % " | ".join(row))
    else:
        lines.append("| form | width | values/ns |" + ratio_heads)
        lines.append("|---|---:|---:|" + "---:|" * len(peers))
        for label, widths in p.series.items():
            for w in sorted(widths):
                name = widths[w]
                if name in runs:
                    shown = name if name.startswith("_simd") else label
                    lines.append("| %s | %d | %s |" % (md_escape(shown), w, " | ".join(cells(name))))
    if reasons:
        lines += ["", "skipped: " + "; ".join(sorted(reasons)) + "."]
    return lines


def measured(p, data):
    runs = data.get(p.bench, {})
    return any(n in runs for n in p.names())


def summary_table(ps, data):
    lines = ["| family | best peer, values/ns | sse2 | lumoavx2 | lumoavx512 |", "|---|---:|---:|---:|---:|"]
    for p in ps:
        if not measured(p, data):
            continue
        runs = data[p.bench]
        peers = [(l, cell(runs, n)[1]) for l, n, _ in p.peers]
        peers = [(l, v) for l, v in peers if v]
        best = max(peers, key=lambda x: x[1]) if peers else None
        cells = []
        for s in SETS:
            name = p.summary.get(s)
            text, v = cell(runs, name) if name else ("", None)
            if text == "not run":
                text = ""
            elif v and best:
                text = "%s (%.1fx)" % (text, v / best[1])
            elif text.startswith("skipped"):
                text = "skipped"
            cells.append(text)
        peer = "%s (%s)" % (fmt_value(best[1]), md_escape(best[0])) if best else "not run"
        lines.append("| %s | %s | %s |" % (md_escape(p.title), peer, " | ".join(cells)))
    return lines


def machine_lines(contexts, args):
    model, flags = cpu_model(args.cpuinfo)
    ctx = contexts[0][1] if contexts else {}
    # The programs record the sets the CPU runs (vekra::cpu_supports); older
    # results only have the CPU flags to go by.
    run = [c["vekra_sets_run"] for _, c in contexts if "vekra_sets_run" in c]
    if run:
        have = [x for x in run[0].split(",") if x]
    else:
        have = [s for s, need in (("sse2", "ssse3"), ("lumoavx2", "avx2"), ("lumoavx512", "avx512bw")) if need in flags]
    loads = [c.get("load_avg", [None])[0] for _, c in contexts if c.get("load_avg")]
    dates = sorted(c.get("date", "") for _, c in contexts if c.get("date"))
    virtual = " (a virtual machine)" if "hypervisor" in flags else ""
    lines = ["- CPU: %s%s, %s logical cores at %s MHz" % (model, virtual, ctx.get("num_cpus", os.cpu_count()),
                                                        ctx.get("mhz_per_cpu", "?")),
             "- sets this CPU runs: %s" % (", ".join(have) if have else "unknown"),
             "- compiler: %s" % (args.compiler or compiler_of(args.build_dir)),
             "- date: %s" % (dates[0] if dates else "unknown")]
    if loads:
        lines.append("- load average (1 min) when each benchmark started: %.1f to %.1f (the machine may be shared)"
                     % (min(loads), max(loads)))
    return lines


EMULATOR_BENCHES = ("emulator_peers_bench", "emulator_workloads_bench")


def row_counters(runs):
    """{row: {counter: value}} from counters named row/counter, over every
    benchmark of `runs` (the emulator's benchmarks report one row a counter
    group: a host program, or a case)."""
    rows = {}
    for r in runs.values():
        for k, v in r.counters.items():
            row, _, what = k.rpartition("/")
            if row and isinstance(v, (int, float)):
                rows.setdefault(row, {})[what] = v
    return rows


def geomean(values):
    values = [v for v in values if v and v > 0]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values))


def fmt_ms(v):
    return "%.3f" % v if isinstance(v, (int, float)) and v > 0 else ""


def fmt_ratio(v):
    return "%.2f" % v if isinstance(v, (int, float)) and v > 0 else ""


def emulator_lines(data):
    """The emulation platform against POCL: the host programs' kernel and
    build ratios and the checking mode's cost (emulator_peers_bench), and the
    per-command costs (emulator_workloads_bench), with geometric means."""
    lines = []
    programs = row_counters(data.get("emulator_peers_bench", {}))
    if programs:
        lines += ["", "## The emulation platform against POCL (emulator_peers_bench)", "",
                  "The runtime's host programs, each run as a process of its own, the platforms taking turns: "
                  "kernel time per enqueue (ms, medians) and the ratios ours / POCL's time of the kernel and of the "
                  "build from source to the first result (below 1 is faster); \"checked\" is the checking mode's "
                  "kernel time over the unchecked one.", "",
                  "| program | kernel, ours | kernel, POCL | kernel ratio | build ratio | checked | checked / unchecked |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        kernel, build, checked = [], [], []
        for name in sorted(programs):
            c = programs[name]
            ours, chk = c.get("orvel_ms"), c.get("orvel-checked_ms")
            cost = chk / ours if chk and ours else None
            kernel.append(c.get("kernel_ratio"))
            build.append(c.get("build_ratio"))
            checked.append(cost)
            lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                md_escape(name), fmt_ms(ours), fmt_ms(c.get("pocl_ms")), fmt_ratio(c.get("kernel_ratio")),
                fmt_ratio(c.get("build_ratio")), fmt_ms(chk), fmt_ratio(cost)))
        lines.append("| geometric mean | | | %s | %s | | %s |" % (
            fmt_ratio(geomean(kernel)), fmt_ratio(geomean(build)), fmt_ratio(geomean(checked))))
    cases = row_counters(data.get("emulator_workloads_bench", {}))
    if cases:
        lines += ["", "## Per-command costs against POCL (emulator_workloads_bench)", "",
                  "Short launches, 24-bit integers, transfers and program builds, each case the median of its "
                  "rounds; the ratio is ours / POCL's time (below 1 is faster).", "",
                  "| case | ours, ms | POCL, ms | ratio |", "|---|---:|---:|---:|"]
        ratios = []
        for name in sorted(cases):
            c = cases[name]
            ratios.append(c.get("ratio"))
            lines.append("| %s | %s | %s | %s |" % (md_escape(name), fmt_ms(c.get("orvel_ms")),
                                                     fmt_ms(c.get("pocl_ms")), fmt_ratio(c.get("ratio"))))
        lines.append("| geometric mean | | | %s |" % fmt_ratio(geomean(ratios)))
    return lines


def other_lines(data, ps):
    used = {}
    for p in ps:
        used.setdefault(p.bench, set()).update(p.names())
    lines = []
    for exe in sorted(data):
        if exe == "limits_bench" or exe in EMULATOR_BENCHES:
            continue
        rest = [r for n, r in data[exe].items() if n not in used.get(exe, ())]
        if not rest:
            continue
        lines += ["", "### %s" % exe, "", "| benchmark | time per iteration | values/ns | counters |",
                  "|---|---:|---:|---|"]
        for r in rest:
            if r.error:
                lines.append("| %s | skipped (%s) | | |" % (md_escape(r.name), md_escape(r.error)))
                continue
            t = "%.4g %s" % (r.time, r.unit) if isinstance(r.time, (int, float)) else ""
            v = fmt_value(r.per_ns) if r.per_ns else ""
            c = ", ".join("%s %.4g" % (k, val) for k, val in sorted(r.counters.items()) if isinstance(val, (int, float)))
            lines.append("| %s | %s | %s | %s |" % (md_escape(r.name), t, v, c))
    return lines


FASTEST = "fastest of: "
LIMIT_MODES = ("api", "registers", "memory")
LIMIT_CALLS = ["mcg31m1 generate32_uint", "mcg59 generate32_ulong", "mt19937 generate32_uint",
               "uniform generate32_float", "normal generate32_float", "normal generate32_double"]


def limit_rows(runs):
    """(set, call, {mode: ns per value or None}) of limits_bench by set, then
    call; its benchmarks are named set/call/mode."""
    rows, seen = [], {}
    for name, r in runs.items():
        if name.startswith(FASTEST):
            continue
        fast = runs.get(FASTEST + name)
        if fast and fast.values and fast.time and not r.error:
            r = fast  # ns per value from its time per iteration
        parts = name.rsplit("/", 1)
        if len(parts) != 2 or parts[1] not in LIMIT_MODES or "/" not in parts[0]:
            continue
        s, call = parts[0].split("/", 1)
        if (s, call) not in seen:
            seen[(s, call)] = {}
            rows.append((s, call, seen[(s, call)]))
        if r is fast:
            ns = r.time * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}.get(r.unit, 1) / r.values
        else:
            ns = (1 / r.per_ns) if r.per_ns and not r.error else None
        seen[(s, call)][parts[1]] = ns
    order = lambda row: (SETS.index(row[0]) if row[0] in SETS else len(SETS),
                         LIMIT_CALLS.index(row[1]) if row[1] in LIMIT_CALLS else len(LIMIT_CALLS), row[1])
    return sorted(rows, key=order)


def limit_lines(runs):
    """The hot calls against the same arithmetic inlined: with the state in
    registers, and with the state through memory once per call (the floor of
    any call interface); "of" columns are the call's speed as a fraction of
    the limit's."""
    lines = ["Each call against the same arithmetic inlined without the call: with the state kept in registers, "
             "and with the state stored and loaded once per call behind a compiler barrier (the floor of any call "
             "interface). ns per value (the fastest of interleaved repetitions); the \"of\" columns give the call's "
             "speed as a fraction of the limit's (1 = at the limit).", "",
             "| set | call | call, ns/value | registers | memory | of registers | of memory |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for s, call, ns in limit_rows(runs):
        a, reg, mem = (ns.get(m) for m in LIMIT_MODES)
        if not a:
            lines.append("| %s | %s | skipped | | | | |" % (s, md_escape(call)))
            continue
        cells = ["%.3f" % a] + ["%.3f" % v if v else "" for v in (reg, mem)]
        cells += ["%.2f" % (v / a) if v else "" for v in (reg, mem)]
        lines.append("| %s | %s | %s |" % (s, md_escape(call), " | ".join(cells)))
    return lines + [""] + LIMIT_NOTES


# What the call boundary costs where a call stays below 0.8 of its memory
# limit, or came close: kept with the table, which every run rewrites.
LIMIT_NOTES = [
    "Notes on the call boundary:", "",
    "- Every exported `generateN_uint` and `generateN_ulong` jumps to its engine's entry, which returns to the "
    "caller itself: the handle test, the kind's record and one indirect jump (six instructions). Results "
    "returned in memory (the structs of vectors) used to be called instead, GCC keeping the result slot's "
    "address across the call to return it.",
    "- `lumoavx512` mt19937 `generate32_uint` stays at about 0.78 of its memory limit: its 27-instruction kernel "
    "does the work of the limit's loop, but each call adds, outside the body, the caller's call through the PLT "
    "(a call and an indirect jump), the exported function's six instructions and indirect jump, the reload of "
    "the two tempering masks, `vzeroupper`, the return of the result slot's address and the return: about a "
    "dozen instructions and four taken branches on 32 values that the limit makes in about nine cycles. The "
    "exported signature fixes the result in memory, the frame fixes the dispatch through the kind's record, and "
    "the caller's linkage fixes the PLT; no bit-identical form of the kernel avoids them. The narrower sets do "
    "more work per call, so the same boundary costs them less (0.9 and above).",
    "- mcg59 `generate32_ulong` in `sse2` and `lumoavx2`: the disassembly shows the kernel to be the limit's "
    "arithmetic and nothing more (per vector three 32 x 32-bit multiplies, a shift, two adds and a mask, the "
    "product of the state first so that the serial chain is one product); it runs at 0.96 to 1.02 of its "
    "memory limit, in the build before these changes as after them, so a figure near 0.8 did not reproduce "
    "on this machine. Its 256-byte result is returned in memory, so the exported function used to call the "
    "kernel and return itself; it now jumps. Against the limit with the state in registers it stays near 0.75 "
    "in `lumoavx2`: the state's store and reload, a store-forwarding round trip on the chain of products, is "
    "the floor of any call.",
    "- The 48-bit forms keep a pointer to the table row in use beside the selector (set by `srand48`, `seed48` "
    "and `lcong48`), so a call loads X and the row and does no address arithmetic on the selector (the memory "
    "limit loads the same two words), and the x2 and x4 forms read their double constants as memory operands "
    "(27, 20 and 15 instructions for x2, x4, x8). What is left is the call itself: each limit's loop makes a "
    "request in about four cycles (1.2 ns), and the call adds about one, the caller's call, the jump through "
    "the PLT slot (which the load-time binding fills for the dispatched names) and the return, three taken "
    "branches. The ratios are therefore near 0.8 (x2 0.81 to 0.83, x4 0.78 to 0.80 in runs of the 48-bit "
    "forms alone) and swing with the load on the core's other thread (x8: 0.88 to 0.91 alone, 0.74 to 0.80 in "
    "the full runs of the table). The results already travel in registers; no bit-identical form needs fewer "
    "instructions or branches.",
]


def markdown(data, contexts, args, ps):
    out = ["# Benchmark results", "",
           "Written by `make bench` (tools/bench_report.py). Values per nanosecond, one thread; "
           "\"x peer\" is ours / peer, above 1 is faster. A set this CPU lacks shows as skipped.", "",
           "## Machine", ""] + machine_lines(contexts, args)
    out += ["", "## Summary", "", "The widest call of each set (for the 48-bit family: x2 plain, x4 AVX2, x8 _qrx) "
            "against the fastest peer.", ""] + summary_table(ps, data)
    out += ["", "![values per nanosecond](bench.svg)"]
    if data.get("limits_bench"):
        out += ["", "## Calls against their limits (limits_bench)", ""] + limit_lines(data["limits_bench"])
    missing = sorted({p.bench for p in ps if p.bench not in data})
    for p in ps:
        if measured(p, data):
            out += ["", "## %s (%s)" % (p.title, p.bench), ""] + panel_table(p, data[p.bench])
    out += emulator_lines(data)
    other = other_lines(data, ps)
    if other:
        out += ["", "## Other benchmarks"] + other
    if missing:
        out += ["", "Not measured in this run: %s." % ", ".join(missing)]
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------- chart

COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf"]
PEER_COLORS = ["#444444", "#c00000", "#7f7f7f"]
# The same colour for a set, or for a 48-bit level, in every panel.
SERIES_COLORS = {"sse2": COLORS[0], "lumoavx2": COLORS[1], "lumoavx512": COLORS[2], "plain names": COLORS[0],
                 "_avx1": COLORS[3], "_avx2": COLORS[1], "_qrx": COLORS[2]}
PW, PH = 390, 320          # panel size
PL, PR, PT, PB = 48, 12, 30, 132  # plot margins inside a panel


def nice_max(v):
    """The smallest 1, 2, 2.5 or 5 times a power of ten that is at least v."""
    if v <= 0:
        return 1.0
    return min(s * 10.0 ** e for e in range(-4, 6) for s in (1, 2, 2.5, 5) if s * 10.0 ** e >= v)


def texter(el):
    return lambda x, y, s, **kw: el.append('<text x="%.1f" y="%.1f"%s>%s</text>' % (
        x, y, "".join(' %s="%s"' % (k.replace("_", "-"), v) for k, v in kw.items()), escape(s)))


def frame(el, title, values, x0, y0, xlabel):
    """Title, box, grid and y axis of a panel; returns (left, right, bottom, y of a value)."""
    t = texter(el)
    t(x0 + PW / 2, y0 + 18, title, text_anchor="middle", font_weight="bold")
    top = nice_max(max([v for v in values if v] or [1]) * 1.05)
    left, right, ptop, bottom = x0 + PL, x0 + PW - PR, y0 + PT, y0 + PH - PB
    y = lambda v: bottom - (bottom - ptop) * v / top
    el.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#999"/>' % (
        left, ptop, right - left, bottom - ptop))
    steps = 4 if "%.3g" % top in ("1", "2", "10", "20", "0.1", "0.2", "100", "200") else 5
    for i in range(steps + 1):
        v = top * i / steps
        el.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y(v), right, y(v)))
        t(left - 4, y(v) + 4, "%g" % round(v, 4), text_anchor="end", font_size="10")
    t(left - 40, ptop - 6, "values/ns", font_size="10")
    t((left + right) / 2, bottom + 27, xlabel, text_anchor="middle", font_size="10", fill="#666")
    return left, right, bottom, y


def draw_legend(el, legend, x0, ly):
    t = texter(el)
    for color, dashed, label in legend:
        if dashed:
            el.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-dasharray="6 3"/>' % (
                x0 + 10, ly - 4, x0 + 30, ly - 4, color))
        else:
            el.append('<rect x="%d" y="%d" width="20" height="6" fill="%s"/>' % (x0 + 10, ly - 7, color))
        t(x0 + 36, ly, label if len(label) < 58 else label[:55] + "...", font_size="10")
        ly += 13


def svg_bars(title, group_panels, data, x0, y0):
    """One bar group per panel (kind): a bar per set and a grey bar for the peer."""
    el = []
    t = texter(el)
    groups = []
    for p in group_panels:
        runs = data[p.bench]
        bars = [(COLORS[i], SETS[i]) + cell(runs, p.series[s][max(p.series[s])])[::-1]
                for i, s in enumerate(SETS)]
        bars += [("#888888", "peer") + cell(runs, name)[::-1] for _, name, _ in p.peers[:1] if name in runs]
        groups.append((p.key, bars))
    left, right, bottom, y = frame(el, title, [b[2] for _, bars in groups for b in bars], x0, y0,
                                   "generate32 of each kind")
    gw = (right - left) / max(1, len(groups))
    for g, (key, bars) in enumerate(groups):
        bw = gw * 0.8 / max(1, len(bars))
        gx = left + g * gw + gw * 0.1
        for i, (color, _, v, text) in enumerate(bars):
            bx = gx + i * bw
            if v:
                el.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"/>' % (
                    bx, y(v), bw - 2, bottom - y(v), color))
            elif text.startswith("skipped"):
                t(bx + bw / 2, bottom - 4, "skipped", font_size="9", text_anchor="start",
                  transform="rotate(-90 %.1f %.1f)" % (bx + bw / 2, bottom - 4))
        t(left + (g + 0.5) * gw, bottom + 14, key, text_anchor="middle", font_size="10")
    legend = [(COLORS[i], False, s) for i, s in enumerate(SETS)]
    legend.append(("#888888", False, "peer: std engine, same constants"))
    draw_legend(el, legend, x0, bottom + 44)
    return el


def svg_panel(p, runs, x0, y0):
    el = []
    t = texter(el)
    widths = sorted({w for ws in p.series.values() for w in ws})
    left, right, bottom, y = frame(el, p.title, [cell(runs, n)[1] for n in p.names()], x0, y0,
                                   "values per call (width)")
    xs = {w: left + (right - left) * ((i + 0.5) / len(widths)) for i, w in enumerate(widths)}
    for w in widths:
        t(xs[w], bottom + 14, str(w), text_anchor="middle", font_size="10")
    legend = []
    for i, (label, name, _) in enumerate(p.peers):
        if name not in runs:
            continue
        text, v = cell(runs, name)
        color = PEER_COLORS[i % len(PEER_COLORS)]
        if v:
            el.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s" stroke-dasharray="6 3"/>' % (
                left, y(v), right, y(v), color))
        legend.append((color, True, "peer %s: %s" % (label, text)))
    for i, (label, ws) in enumerate(p.series.items()):
        color = SERIES_COLORS.get(label, COLORS[-1])
        pts, notes = [], []
        if not any(n in runs for n in ws.values()):
            continue
        for w in sorted(ws):
            text, v = cell(runs, ws[w])
            if v:
                pts.append((xs[w], y(v)))
            elif text.startswith("skipped"):
                notes.append("skipped")
        if len(pts) > 1:
            el.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>' % (
                color, " ".join("%.1f,%.1f" % q for q in pts)))
        for q in pts:
            el.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (q[0], q[1], color))
        note = "" if pts or not notes else " (skipped on this CPU)"
        legend.append((color, False, label + note))
    draw_legend(el, legend, x0, bottom + 44)
    return el


def svg(data, contexts, args, ps):
    shown, bars = [], []
    for p in ps:
        if measured(p, data):
            if p.bench == "congruential_bench":
                if not bars:
                    shown.append(bars)
                bars.append(p)
            else:
                shown.append(p)
    cols = 3
    rows = max(1, (len(shown) + cols - 1) // cols)
    width, height = cols * PW, rows * PH + 40
    model, _ = cpu_model(args.cpuinfo)
    date = sorted(c.get("date", "") for _, c in contexts if c.get("date"))
    head = "libvekra values per nanosecond against the peers, one thread - %s, %s" % (
        model, (date[0] if date else "")[:10])
    el = ['<?xml version="1.0" encoding="UTF-8"?>',
          '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
          'font-family="sans-serif" font-size="12">' % (width, height, width, height),
          '<rect width="100%" height="100%" fill="white"/>',
          '<text x="%d" y="24" text-anchor="middle" font-size="15" font-weight="bold">%s</text>' % (
              width / 2, escape(head))]
    for i, p in enumerate(shown):
        x0, y0 = (i % cols) * PW, 40 + (i // cols) * PH
        if isinstance(p, list):
            el += svg_bars("raw uint, " + ", ".join(q.key for q in p), p, data, x0, y0)
        else:
            el += svg_panel(p, data[p.bench], x0, y0)
    el.append("</svg>")
    return "\n".join(el) + "\n"


# ---------------------------------------------------------------- main

def update_readme(path, block):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = "<!-- bench:begin -->", "<!-- bench:end -->"
    i, j = text.find(begin), text.find(end)
    if i < 0 or j < i:
        print("bench_report: %s has no %s ... %s block; left alone" % (path, begin, end), file=sys.stderr)
        return
    new = text[:i + len(begin)] + "\n" + block + text[j:]
    if new != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)


def main(argv):
    ap = argparse.ArgumentParser(description="Markdown and SVG from the benchmarks' JSON output.")
    ap.add_argument("results", nargs="+", help="JSON files written with --benchmark_out")
    ap.add_argument("--md", default="docs/bench.md", help="Markdown output (default docs/bench.md)")
    ap.add_argument("--svg", default="docs/bench.svg", help="SVG output (default docs/bench.svg)")
    ap.add_argument("--readme", help="file whose bench:begin/bench:end block gets the summary")
    ap.add_argument("--build-dir", default="build-bench", help="build directory, for the compiler's name")
    ap.add_argument("--cpuinfo", default="/proc/cpuinfo", help="where to read the CPU model")
    ap.add_argument("--compiler", help="compiler name and version (default: from the build directory)")
    args = ap.parse_args(argv)
    data, contexts = load(args.results)
    if not contexts:
        print("bench_report: no readable results; nothing written", file=sys.stderr)
        return 1
    ps = panels()
    md = markdown(data, contexts, args, ps)
    for path, text in ((args.md, md), (args.svg, svg(data, contexts, args, ps))):
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    if args.readme:
        block = "\n".join(["Measured on:", ""] + machine_lines(contexts, args) + [""] + summary_table(ps, data) + [""])
        update_readme(args.readme, block)
    print("bench_report: wrote %s and %s" % (args.md, args.svg))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
