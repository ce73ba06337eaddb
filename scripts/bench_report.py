#!/usr/bin/env python3
"""Runs the built benchmark programs with JSON output and prints, per kernel,
this library's time beside its OpenCV peer's on the same arguments, then the
whole preview frame (the same work as the peer's, then our full frame), the
worker turn by stage at the five depth sizes with the heap blocks each stage
takes, then the benchmarks that have no peer.

A pair names two benchmark families; their runs are matched on the full
argument string, so both sides must be registered with the same arguments
(and argument names). A run on either side without its twin, or a family
that is missing altogether, is reported and makes the exit status 1.
"""

import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile

# (kernel, ours, OpenCV peer, note on what differs in the work)
PAIRS = [
    ("resize, bilinear", "BM_RyxResize", "BM_CvResizeLinear", ""),
    ("resize, area", "BM_RyxResizeArea", "BM_CvResizeArea", ""),
    ("median 3x3", "BM_Median3x3", "BM_OpenCvMedian3x3", ""),
    ("box blur 5x5, 8-bit", "BM_BoxBlur8Radius2", "BM_OpenCvBlur8Radius2", ""),
    ("box blur 5x5, 16-bit signed", "BM_BoxBlur16Radius2", "BM_OpenCvBlur16Radius2", ""),
    ("perspective warp, bilinear", "BM_RyxWarpPerspective", "BM_OpenCvWarpPerspective", ""),
    ("tilt warp, inverse map", "BM_WarpingProcessTilt", "BM_OpenCvInverseWarp", ""),
    ("distortion remap, bilinear", "BM_DistortionRemap", "BM_OpenCvRemap", ""),
    ("block matcher, cones", "BM_CensusStereoBM", "BM_OpenCVStereoBM", "census vs SAD"),
    ("block matcher, Middlebury", "BM_CensusMiddlebury", "BM_OpenCVStereoBMMiddlebury", "census vs SAD"),
    ("domain transform NC, 1 iter", "BM_filter_dt", "BM_cv_dtFilter", ""),
    ("domain transform, textbook", "BM_filter_dt_int", "BM_cv_dtFilter", ""),
    ("fast guided filter r10 s4, fixed", "BM_RyxFastGuidedFilterFixed", "BM_OpenCvFastGuidedFilter", ""),
    ("fast guided filter r10 s4, float", "BM_RyxFastGuidedFilterFloat", "BM_OpenCvFastGuidedFilter", ""),
    ("dense pass vs bilateral solver", "BM_TemporalDensePass", "BM_OpenCV_FastBilateralSolver",
     "ours adds the temporal blend"),
]
FRAME = ("whole preview frame, same work", "BM_RyxPreviewFrameSameWork", "BM_OpenCvPreviewFrame",
         "ours adds the temporal blend; median and DT at half size below 420 wide")
# Our full frame (worker turn with self-calibration, tracking and coding, and
# the processing call) has no peer that does the same work.
FULL_FRAME = "BM_RyxPreviewFrame"

# The worker turn by stage: (column, family, counter read from its run or
# None); the processing call's runs carry a third argument, the mode.
STAGES = [
    ("turn", "BM_WorkerTurn", "allocs/turn"),
    ("sparse pass", "BM_TurnSparsePass", "allocs/pass"),
    ("self-calib.", "BM_TurnSelfCalib", "allocs/pass"),
    ("estimate", "BM_TurnSelfCalibEstimate", "allocs/pass"),
    ("dense pass", "BM_TurnDensePass", "allocs/pass"),
]
CALL = "BM_ProcessCall"

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run_benchmarks(build_dir, min_time, repetitions, out_dir):
    """Runs every *_bench program; returns (runs by name, contexts, failures)."""
    programs = sorted(
        f for f in os.listdir(build_dir)
        if f.endswith("_bench") and os.access(os.path.join(build_dir, f), os.X_OK))
    runs, contexts, failures = {}, [], []
    for prog in programs:
        out = os.path.join(out_dir, prog + ".json")
        cmd = [os.path.join(build_dir, prog), "--benchmark_out=" + out, "--benchmark_out_format=json",
               "--benchmark_min_time=%g" % min_time, "--benchmark_repetitions=%d" % repetitions]
        if repetitions > 1:
            cmd.append("--benchmark_report_aggregates_only=true")
        print("running %s" % prog, file=sys.stderr, flush=True)
        # The library logs to standard output; only the JSON file is read.
        with open(os.path.join(out_dir, prog + ".stderr"), "w") as err:
            rc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=err).returncode
        if rc != 0 or not os.path.exists(out):
            failures.append("%s exited with status %d" % (prog, rc))
            continue
        with open(out) as f:
            data = json.load(f)
        contexts.append(data.get("context", {}))
        for b in data.get("benchmarks", []):
            # One value per run: the median of the repetitions (or the run
            # itself with a single repetition); complexity fits are skipped.
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            # A run that skipped with an error has no aggregates.
            if repetitions > 1 and b.get("run_type") != "aggregate" and not b.get("error_occurred"):
                continue
            name = b.get("run_name", b["name"])
            b["program"] = prog
            runs[name] = b
    return runs, contexts, failures


def split_name(name):
    family, _, args = name.partition("/")
    # A run timed by the benchmark itself is named with this suffix; its
    # arguments are those of its twins.
    if args.endswith("/manual_time"):
        args = args[: -len("/manual_time")]
    return family, args


def time_ns(b):
    return b["real_time"] * TO_NS[b.get("time_unit", "ns")]


def unit_for(ns):
    return ("us", 1e3) if ns < 1e6 else ("ms", 1e6)


def fmt_value(x):
    """Three significant digits or more, at most two decimals."""
    return "%.0f" % x if x >= 100 else "%.1f" % x if x >= 10 else "%.2f" % x


def fmt_pair(a_ns, b_ns):
    """Both times in the unit that suits the smaller one."""
    unit, div = unit_for(min(a_ns, b_ns))
    return fmt_value(a_ns / div), fmt_value(b_ns / div), unit


def fmt_one(ns):
    unit, div = unit_for(ns)
    return fmt_value(ns / div) + " " + unit


def describe(args, b):
    label = b.get("label", "")
    text = args if args else "-"
    return text + (" " + label if label else "")


def pair_rows(pair, by_family, problems, used):
    kernel, ours, peer, note = pair
    rows = []
    if ours not in by_family:
        problems.append("pair '%s': no runs of %s" % (kernel, ours))
    if peer not in by_family:
        problems.append("pair '%s': no runs of %s" % (kernel, peer))
    if ours not in by_family or peer not in by_family:
        return rows
    mine, theirs = by_family[ours], by_family[peer]
    for args, b in mine.items():
        if args not in theirs:
            problems.append("pair '%s': %s has no peer run with arguments '%s'" % (kernel, ours, args))
            continue
        p = theirs[args]
        used.add((peer, args))
        errs = [x.get("error_message", "error") for x in (b, p) if x.get("error_occurred")]
        if errs:
            rows.append((kernel, describe(args, b), "skipped", "", "", "; ".join(errs), ""))
            continue
        a_ns, p_ns = time_ns(b), time_ns(p)
        ta, tp, unit = fmt_pair(a_ns, p_ns)
        ratio = a_ns / p_ns if p_ns > 0 else float("inf")
        faster = "ours %.2fx" % (1 / ratio) if ratio < 1 else "OpenCV %.2fx" % ratio
        rows.append((kernel, describe(args, b), "%s %s" % (ta, unit), "%s %s" % (tp, unit), "%.2f" % ratio, faster,
                     note))
    return rows


def fmt_count(b, counter):
    v = b.get(counter)
    return "?" if v is None else "%.0f" % v if abs(v - round(v)) < 0.05 else "%.1f" % v


def stage_rows(by_family, problems):
    """One row per depth size: each stage's time and heap blocks, then the
    processing call's in the long-interval and the short-interval mode."""
    sizes = []
    for _, family, _ in STAGES:
        for args in by_family.get(family, {}):
            if args not in sizes:
                sizes.append(args)
    rows = []
    for args in sizes:
        row = [args]
        for column, family, counter in STAGES:
            b = by_family.get(family, {}).get(args)
            if b is None:
                problems.append("stage table: no run of %s with arguments '%s'" % (family, args))
                row.append("-")
            elif b.get("error_occurred"):
                row.append("skipped")
            else:
                row.append("%s / %s" % (fmt_one(time_ns(b)), fmt_count(b, counter)))
        for mode in ("0", "1"):
            b = by_family.get(CALL, {}).get(args + "/short:" + mode)
            if b is None:
                problems.append("stage table: no run of %s with arguments '%s/short:%s'" % (CALL, args, mode))
                row.append("-")
            elif b.get("error_occurred"):
                row.append("skipped")
            else:
                row.append("%s / %s" % (fmt_one(time_ns(b)), fmt_count(b, "allocs/call")))
        rows.append(tuple(row))
    return rows


def print_table(headers, rows):
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
    line = "  ".join("-" * w for w in widths)
    print("  ".join(str(h).ljust(w) for h, w in zip(headers, widths)).rstrip())
    print(line)
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())


def machine_note(contexts):
    c = contexts[0] if contexts else {}
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for ln in f:
                if ln.startswith("model name"):
                    model = ln.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    loads = c.get("load_avg", [])
    return "%s, %s, %s CPUs at %s MHz%s; load average %s" % (
        platform.machine(), model or "unknown CPU", c.get("num_cpus", "?"), c.get("mhz_per_cpu", "?"),
        "" if not c.get("cpu_scaling_enabled") else ", CPU scaling on",
        " ".join("%.1f" % x for x in loads) if loads else "?")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default="build/release")
    ap.add_argument("--min-time", type=float, default=0.1, help="seconds per repetition of each run")
    ap.add_argument("--repetitions", type=int, default=3, help="the median of these is reported")
    ap.add_argument("--json-dir", help="keep the JSON files here (default: a temporary folder)")
    opts = ap.parse_args()

    tmp = None
    out_dir = opts.json_dir
    if not out_dir:
        tmp = tempfile.TemporaryDirectory(prefix="bench_report_")
        out_dir = tmp.name
    os.makedirs(out_dir, exist_ok=True)
    runs, contexts, failures = run_benchmarks(opts.build_dir, opts.min_time, opts.repetitions, out_dir)

    by_family = {}
    for name, b in runs.items():
        family, args = split_name(name)
        by_family.setdefault(family, {})[args] = b

    problems = list(failures)
    headers = ("kernel", "size/args", "ours", "OpenCV", "ratio", "faster", "note")
    rows, used = [], set()
    for pair in PAIRS:
        rows += pair_rows(pair, by_family, problems, used)
    frame_rows = pair_rows(FRAME, by_family, problems, used)

    # Peer runs that no row used: an argument list drifted on one side.
    paired = {p[1] for p in PAIRS + [FRAME]} | {p[2] for p in PAIRS + [FRAME]}
    for peer in {p[2] for p in PAIRS + [FRAME]}:
        for args in by_family.get(peer, {}):
            if (peer, args) not in used:
                problems.append("%s run '%s' has no run of its pair" % (peer, args))

    print("Machine: %s" % machine_note(contexts))
    print("Times: wall clock, median of %d repetitions; ratio = ours / OpenCV (below 1: ours is faster)."
          % opts.repetitions)
    print()
    print_table(headers, rows)
    print()
    print_table(headers, frame_rows)
    print()
    print("Full preview frame, one worker turn and one processing call (no peer does this work):")
    full = []
    for args, b in by_family.get(FULL_FRAME, {}).items():
        t = "skipped: " + b.get("error_message", "") if b.get("error_occurred") else fmt_one(time_ns(b))
        full.append((FULL_FRAME, describe(args, b), t, fmt_count(b, "allocs/turn"), fmt_count(b, "allocs/call")))
    if not full:
        problems.append("no runs of %s" % FULL_FRAME)
    print_table(("benchmark", "size/args", "time", "allocs/turn", "allocs/call"), full)
    print()
    print("Worker turn by stage (time / heap blocks per turn, pass or call; the estimate is part of the")
    print("self-calibration, which is part of the sparse pass):")
    stage_headers = ("size/args",) + tuple(c for c, _, _ in STAGES) + ("call, long", "call, short")
    print_table(stage_headers, stage_rows(by_family, problems))
    print()
    print("Without an OpenCV peer:")
    lone = []
    for family in sorted(by_family):
        if family in paired or family == FULL_FRAME or family in {f for _, f, _ in STAGES}:
            continue
        for args, b in by_family[family].items():
            t = "skipped: " + b.get("error_message", "") if b.get("error_occurred") else fmt_one(time_ns(b))
            lone.append((family, describe(args, b), t))
    print_table(("benchmark", "size/args", "time"), lone)
    if problems:
        print()
        print("Problems:")
        for p in sorted(set(problems)):
            print("  " + p)
    if tmp:
        tmp.cleanup()
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
