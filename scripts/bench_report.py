#!/usr/bin/env python3
"""Runs the benchmarks scripts/bench built and prints one report.

- Units: every "unit:" benchmark of veltrane_bench, the engine's form next to its plain form, as
  CPU nanoseconds per frame (the median of the repetitions, which run interleaved) and their ratio.
- Whole song: songrender --tick 1 on one thread and on N threads, runs taken in turn, the real-time
  factor of each from songrender's own timing line (median of the runs).
- Start-up: process start to exit of a one-block render, the pad tables included (median).

With --baseline-songrender, another songrender (say, one built from an earlier commit) takes its
turn in the same rounds, so that its figures and the ratios come from the same minutes.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

TIMING = re.compile(r"\(([0-9.]+)x real time")


def run_units(bench, repetitions, min_time):
    command = [bench, "--benchmark_filter=^unit:", "--benchmark_format=json",
               f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
               f"--benchmark_min_time={min_time}"]
    result = subprocess.run(command, capture_output=True, text=True, check=True)
    report = json.loads(result.stdout)
    samples = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        unit, form = entry["run_name"][len("unit:"):].rsplit("/", 1)
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
        ns_per_frame = entry["cpu_time"] * scale / entry["frames"]
        samples.setdefault(unit, {}).setdefault(form, []).append(ns_per_frame)
    return {unit: {form: statistics.median(v) for form, v in forms.items()} for unit, forms in samples.items()}


def supports_threads(songrender):
    help_text = subprocess.run([songrender, "--help"], capture_output=True, text=True).stdout
    return "--threads" in help_text


def song_factor(songrender, threads):
    command = [songrender, "--tick", "1"]
    if threads is not None:
        command += ["--threads", str(threads)]
    result = subprocess.run(command, capture_output=True, text=True)
    match = TIMING.search(result.stderr)
    if result.returncode != 0 or match is None:
        sys.exit(f"bench: {' '.join(command)} failed: {result.stderr.strip()}")
    return float(match.group(1))


def startup_ms(songrender, threads):
    # One 384-frame block: loading, the pad tables, the first block and the exit.
    command = [songrender, "--tick", "1", "--seconds", "0.0087"]
    if threads is not None:
        command += ["--threads", str(threads)]
    started = time.perf_counter()
    result = subprocess.run(command, capture_output=True, text=True)
    elapsed = time.perf_counter() - started
    if result.returncode != 0:
        sys.exit(f"bench: {' '.join(command)} failed: {result.stderr.strip()}")
    return elapsed * 1000.0


def main():
    parser = argparse.ArgumentParser(description="Runs the render's benchmarks and prints one report.")
    parser.add_argument("--build", default="build", help="the build directory (default: build)")
    parser.add_argument("--threads", type=int, default=os.cpu_count() or 1,
                        help="threads for the many-thread song render (default: the processors)")
    parser.add_argument("--runs", type=int, default=3, help="whole-song renders per setting (default 3)")
    parser.add_argument("--repetitions", type=int, default=5, help="repetitions of each unit (default 5)")
    parser.add_argument("--min-time", default="0.2", help="seconds per unit repetition (default 0.2)")
    parser.add_argument("--baseline-songrender", help="another songrender to time in the same rounds")
    parser.add_argument("--skip-units", action="store_true", help="only the song and the start-up")
    args = parser.parse_args()

    bench = os.path.join(args.build, "veltrane_bench")
    songrender = os.path.join(args.build, "songrender")
    print(f"machine: {os.cpu_count()} processors, load {os.getloadavg()[0]:.2f} at the start")

    if not args.skip_units:
        units = run_units(bench, args.repetitions, args.min_time)
        print("\nunit                 engine ns/frame   plain ns/frame   plain / engine")
        for unit in sorted(units):
            forms = units[unit]
            fast, plain = forms.get("fast"), forms.get("plain")
            ratio = plain / fast if fast and plain else float("nan")
            print(f"{unit:<20} {fast:15.2f} {plain:16.2f} {ratio:14.2f}x")

    settings = [("this songrender, 1 thread", songrender, 1),
                (f"this songrender, {args.threads} threads", songrender, args.threads)]
    if args.baseline_songrender:
        base_threads = 1 if supports_threads(args.baseline_songrender) else None
        settings.append(("baseline songrender, 1 thread", args.baseline_songrender, base_threads))
    factors = {name: [] for name, _, _ in settings}
    startups = {name: [] for name, _, _ in settings if "1 thread" in name}
    for _ in range(args.runs):
        for name, program, threads in settings:
            factors[name].append(song_factor(program, threads))
    for _ in range(5):
        for name, program, threads in settings:
            if name in startups:
                startups[name].append(startup_ms(program, threads))

    print("\nwhole song (songrender --tick 1), real-time factor, median of", args.runs)
    for name, _, _ in settings:
        values = ", ".join(f"{v:.1f}" for v in factors[name])
        print(f"  {name:<34} {statistics.median(factors[name]):7.1f}x   ({values})")
    if args.baseline_songrender:
        base = statistics.median(factors["baseline songrender, 1 thread"])
        for name, _, _ in settings[:2]:
            print(f"  {name} / baseline: {statistics.median(factors[name]) / base:.2f}")
    print("\nstart-up (process start to exit of a one-block render), median of 5")
    for name, values in startups.items():
        print(f"  {name:<34} {statistics.median(values):7.1f} ms")
    print(f"\nload {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
