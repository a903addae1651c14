#!/usr/bin/env python3
"""check_report.py <bench_report.py> <dir with the samples>: runs the report
generator on the sample JSON and checks its Markdown, SVG and README block."""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

TOOL, HERE = sys.argv[1], sys.argv[2]
SAMPLES = [os.path.join(HERE, f) for f in sorted(os.listdir(HERE)) if f.startswith("sample") and f.endswith(".json")]


def run(tmp, *extra, inputs=SAMPLES):
    cmd = [sys.executable, TOOL, "--md", os.path.join(tmp, "bench.md"), "--svg", os.path.join(tmp, "bench.svg"),
           "--cpuinfo", os.path.join(HERE, "cpuinfo"), "--compiler", "TestCC 1.0", *extra, *inputs]
    return subprocess.run(cmd, capture_output=True, text=True)


def tables(md):
    """Lists of rows (lists of cells) of every Markdown table."""
    out, cur = [], None
    for line in md.splitlines():
        if line.startswith("|"):
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            if cur is None:
                cur = []
                out.append(cur)
            cur.append(cells)
        else:
            cur = None
    return out


def rate(sample, name):
    with open(os.path.join(HERE, sample)) as f:
        for b in json.load(f)["benchmarks"]:
            if b["name"] == name:
                return b["items_per_second"] / 1e9
    raise KeyError(name)


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.readme = os.path.join(cls.tmp.name, "README.md")
        with open(cls.readme, "w") as f:
            f.write("# x\n\nbefore\n<!-- bench:begin -->\nold table\n<!-- bench:end -->\nafter\n")
        cls.proc = run(cls.tmp.name, "--readme", cls.readme)
        with open(os.path.join(cls.tmp.name, "bench.md")) as f:
            cls.md = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_runs_and_names_the_machine(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertIn("Test CPU 9000", self.md)
        self.assertIn("TestCC 1.0", self.md)
        self.assertIn("sets this CPU runs: sse2, lumoavx2", self.md)
        self.assertIn("2026-", self.md)

    def test_families_and_missing_benchmarks(self):
        for head in ("## raw uint, mcg31m1 (engines_bench)", "## uniform float on [-5, 5), mcg31m1",
                     "## drand48 SIMD forms (rand48_bench)"):
            self.assertIn(head, self.md)
        self.assertNotIn("## normal float", self.md)
        self.assertRegex(self.md, r"Not measured in this run: .*normal_bench")

    def test_tables_are_well_formed(self):
        ts = tables(self.md)
        self.assertGreaterEqual(len(ts), 4)
        for t in ts:
            self.assertGreaterEqual(len(t), 3)
            self.assertTrue(all(re.fullmatch(r"-+:?", c) for c in t[1]), t[1])
            for row in t:
                self.assertEqual(len(row), len(t[0]), row)
        self.assertNotRegex(self.md.lower(), r"\b(nan|inf)\b")

    def test_skipped_set_and_ratios(self):
        t = next(t for t in tables(self.md) if t[0][:2] == ["width", "sse2"])
        self.assertEqual(t[0], ["width", "sse2", "x minstd_rand", "lumoavx2", "x minstd_rand", "lumoavx512",
                                "x minstd_rand"])
        row32 = next(r for r in t if r[0] == "32")
        self.assertEqual(row32[5:], ["skipped", ""])
        ours, peer = (rate("sample_engines_haswell.json", n) for n in ("sse2/generate32_uint", "std::minstd_rand"))
        self.assertEqual(row32[2], "%.2f" % (ours / peer))
        self.assertIn("skipped: this CPU lacks the set.", self.md)

    def test_limits_table(self):
        t = next(t for t in tables(self.md) if t[0][:2] == ["set", "call"])
        self.assertEqual([r[:2] for r in t[2:]], [["sse2", "mcg31m1 generate32_uint"], ["sse2", "normal generate32_float"],
                                                 ["lumoavx512", "mcg31m1 generate32_uint"]])
        # the fastest repetition where the sample has one, else the median
        self.assertEqual(t[2][2:], ["0.380", "0.350", "0.300", "0.92", "0.79"])
        self.assertEqual(t[3][5:], ["0.80", "0.75"])
        self.assertEqual(t[4][2], "skipped")

    def test_emulator_against_pocl(self):
        t = next(t for t in tables(self.md) if t[0][:2] == ["program", "kernel, ours"])
        with open(os.path.join(HERE, "sample_emulator_peers.json")) as f:
            counters = {k: v for b in json.load(f)["benchmarks"] for k, v in b.items() if "/" in k}
        rows = {r[0]: r for r in t[2:]}
        self.assertEqual(sorted(rows), ["geometric mean", "reduction", "vector_add"])
        c = lambda name: counters["vector_add/" + name]
        self.assertEqual(rows["vector_add"][3], "%.2f" % c("kernel_ratio"))
        self.assertEqual(rows["vector_add"][6], "%.2f" % (c("orvel-checked_ms") / c("orvel_ms")))
        mean = math.sqrt(c("kernel_ratio") * counters["reduction/kernel_ratio"])
        self.assertEqual(rows["geometric mean"][3], "%.2f" % mean)
        self.assertNotIn("### emulator_peers_bench", self.md)

    def test_svg_parses_and_stays_inside(self):
        root = ET.parse(os.path.join(self.tmp.name, "bench.svg")).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        w, h = float(root.get("width")), float(root.get("height"))
        ns = "{http://www.w3.org/2000/svg}"
        # sse2 and lumoavx2 (raw), sse2 and lumoavx512 (uniform), the plain and _qrx 48-bit forms
        self.assertEqual(len(root.findall(ns + "polyline")), 6)
        texts = "".join(e.text or "" for e in root.iter(ns + "text"))
        self.assertIn("lumoavx512 (skipped on this CPU)", texts)
        self.assertIn("glibc drand48", texts)
        for e in root.iter():
            for k in ("x", "y", "x1", "y1", "x2", "y2", "cx", "cy"):
                if e.get(k) is not None and not e.get(k).endswith("%"):
                    v = float(e.get(k))
                    self.assertTrue(math.isfinite(v) and -1 <= v <= max(w, h) + 1, (e.tag, k, v))

    def test_readme_block_replaced_only(self):
        with open(self.readme) as f:
            text = f.read()
        self.assertTrue(text.startswith("# x\n\nbefore\n<!-- bench:begin -->\nMeasured on:\n\n- CPU: Test CPU 9000,"))
        self.assertTrue(text.endswith("<!-- bench:end -->\nafter\n"))
        self.assertNotIn("old table", text)
        self.assertIn("| raw uint, mcg31m1 |", text)

    def test_bad_and_empty_input(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.json")
            with open(bad, "w") as f:
                f.write("{not json")
            p = run(tmp, inputs=[bad])
            self.assertEqual(p.returncode, 1)
            self.assertIn("bench_report: no readable results", p.stderr)
            self.assertNotIn("Traceback", p.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "bench.md")))
            # A file cut short is left out; the others still make the report.
            p = run(tmp, inputs=[bad, SAMPLES[0]])
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("bad.json", p.stderr)
            self.assertNotIn("Traceback", p.stderr)
            empty = os.path.join(tmp, "empty.json")
            with open(empty, "w") as f:
                json.dump({"context": {}, "benchmarks": []}, f)
            p = run(tmp, inputs=[empty])
            self.assertEqual(p.returncode, 0, p.stderr)
            ET.parse(os.path.join(tmp, "bench.svg"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
