#!/usr/bin/env python3
"""Moments when the whole machine stood still, and the silent gaps in a recording they explain.

The test machines are virtual and shared: now and then the host does not run them at all for 50 to
150 ms. Every sound server and player on the machine then misses its deadline at once, and each
recording made meanwhile shows a silent gap at the same moment, which is no fault of the player. A
watcher at real-time priority, which no process of ours can hold off, sleeps 2 ms at a time and logs
each wake-up that comes more than 20 ms late. A gap in a recording is excused only when such a stall
was logged within a second of it and lasted at least as long, less one fragment of the server;
without real-time priority (not root) the watcher's delays could be our own load, so it excuses
nothing.

Run as a script: stalls.py FILE watches until terminated and writes to FILE the line "realtime 1"
or "realtime 0", then "START SECONDS" (monotonic clock) for each stall.
"""
import os
import signal
import subprocess
import sys
import time

LATE = 0.020
# Reading the recording's clock against the monotonic one is good to a fragment or two.
NEAR = 1.0
# What the sound server and the player hold queued can cover part of a stall, never lengthen it;
# one server fragment of slack for where the gap's windows fall.
GAP_SLACK = 0.1


def watch(path):
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(50))
        realtime = 1
    except (OSError, AttributeError):
        realtime = 0
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(path, "w") as f:
        f.write(f"realtime {realtime}\n")
        f.flush()
        last = time.monotonic()
        while True:
            time.sleep(0.002)
            now = time.monotonic()
            if now - last > LATE:
                f.write(f"{last:.4f} {now - last:.4f}\n")
                f.flush()
            last = now


class Watcher:
    """The watcher as a child process, for as long as a recording runs."""

    def __init__(self, path):
        self.path = path
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), path], stdin=subprocess.DEVNULL,
                                        start_new_session=True)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def read(path):
    """Whether the watcher ran at real-time priority, and its stalls as (start, seconds)."""
    if path is None:
        return False, []
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError:
        return False, []
    realtime = lines[0] == "realtime 1"
    stalls = []
    for line in lines[1:]:
        parts = line.split()
        if len(parts) == 2:
            stalls.append((float(parts[0]), float(parts[1])))
    return realtime, stalls


def unexplained_gaps(gaps, window_seconds, origin, stalls_path, note):
    """Each gap, (first window, windows) of a recording whose frame 0 was recorded at monotonic time
    origin, that is no stall of the machine: (first window, windows, description) for each."""
    if not gaps:
        return []
    realtime, stalls = read(stalls_path)
    left = []
    for first, length in gaps:
        at = first * window_seconds
        seconds = length * window_seconds
        when = origin + at if origin is not None else None
        cause = None
        if realtime and when is not None:
            cause = next(((start, took) for start, took in stalls
                          if abs(start - when) <= NEAR and seconds <= took + GAP_SLACK), None)
        if cause is None:
            known = "" if realtime else " (no real-time watcher to tell a stalled machine)"
            left.append((first, length, f"the recording has a silent gap of {seconds * 1000:.0f} ms at {at:.2f} s{known}"))
            continue
        note(f"a silent gap of {seconds * 1000:.0f} ms at {at:.2f} s is the machine standing still: "
             f"nothing ran for {cause[1] * 1000:.0f} ms, {cause[0] - when:+.2f} s from it")
    return left


def unexplained_gap(gaps, window_seconds, origin, stalls_path, note):
    """The first gap that is no stall of the machine, described, or None."""
    left = unexplained_gaps(gaps, window_seconds, origin, stalls_path, note)
    return left[0][2] if left else None


if __name__ == "__main__":
    watch(sys.argv[1])
