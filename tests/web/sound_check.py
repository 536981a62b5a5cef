#!/usr/bin/env python3
"""The page's real sound: Chromium with a window on a virtual display (Xvfb) plays the page at tick 1
into the null sink of a PulseAudio server of this run alone, parecord records the sink, and the
recording must equal `songrender --tick 1` sample for sample over the span compared (0:00 to 1:30),
once aligned; the first differing sample is reported. Meanwhile the machine is made busy (two
stress-ng processes, then WAV downloads in the page): there must be no gap, and the page must count
none. A second recorder of the sink and the server's own log tell whose a gap is: one in a single
recording is that recorder's (reported, not failed); one in both, where the server found the
browser's stream empty, is the browser's audio process falling behind on a loaded machine (reported
as such, the check run once more); any other is the page's. Also reports the time from the click
to the first sound.
Headless Chromium sends no sound to a server, hence the window.

Options: --web DIR (the built page), --host DIR (songrender), --work DIR (recording and logs),
--compare SECONDS, --stress SECONDS, --download SECONDS.
Ends with the line "web sound: N passed, N failed".
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
# The Windows players' check brings the sound server and the display; its levels module puts the
# end-to-end harness (recording, audio, stalls) on the path.
import levels  # noqa: E402
import recording as recorder  # noqa: E402
import audio  # noqa: E402
import stalls  # noqa: E402
import wine_test  # noqa: E402

SINK = "veltrane_web"
TICK = 1
# Frames compared at once, and the frames that must match after a gap for the sound to count as
# going on where it left off.
STEP = 4096
RESUME_FRAMES = 2048
# How far apart the same gap may lie in the two recordings, and a gap and the server's word of it:
# the log's clock, anchored to a recorder's start, was found 0.7 to 1.2 s ahead of the recording's
# (parecord writes its file in large pieces); the server finds the stream empty about once in a
# minute and a half on a loaded machine, so two seconds tell them apart.
NEAR_SECONDS = 0.5
SERVER_NEAR_SECONDS = 2.0
LOG_LINE = re.compile(r"\(\s*([0-9.]+)\|")
# How far a gap may push the sound back, or a loss pull it forward.
LATER_FRAMES = 3 * audio.RATE
EARLIER_FRAMES = audio.RATE // 2


def note(message):
    print(message, flush=True)


def first_sound(samples):
    """The first frame with a sample that is not 0, or None."""
    for index, sample in enumerate(samples):
        if sample != 0:
            return index // 2
    return None


def same(rec, ref, lag, frame, count):
    """Whether count frames of the render from frame equal the recording's, lag frames later."""
    start = 2 * (lag + frame)
    if start < 0 or start + 2 * count > len(rec):
        return False
    return rec[start:start + 2 * count] == ref[2 * frame:2 * (frame + count)]


def find_lag(rec, ref, lag, frame):
    """Where the render goes on in the recording after its frame differed at lag: past the silence
    that follows in the recording, the render's frame found there (the same one if the sound was
    only delayed, a later one if some was lost). (lag, frame), or None if it goes on nowhere."""
    at = lag + frame
    while 2 * at < len(rec) and rec[2 * at] == 0 and rec[2 * at + 1] == 0:
        at += 1
    count = RESUME_FRAMES
    for candidate in range(max(0, frame - EARLIER_FRAMES), min(len(ref) // 2 - count, frame + LATER_FRAMES)):
        if 2 * at + 1 < len(rec) and ref[2 * candidate] == rec[2 * at] and ref[2 * candidate + 1] == rec[2 * at + 1] \
                and any(ref[2 * candidate:2 * (candidate + count)]) and same(rec, ref, at - candidate, candidate, count):
            return at - candidate, candidate
    return None


def compare(rec, ref, frames):
    """Walks the render's first frames through the recording. Returns (gaps, difference): each gap
    as (frame of the render, frames it moved later in the recording, frames of it lost, frame of the
    recording where it starts), and the
    first differing sample as (frame, channel, render's, recording's) or None."""
    ref_first = first_sound(ref)
    rec_first = first_sound(rec)
    if ref_first is None or rec_first is None:
        raise wine_test.Failure("the render or the recording of the page is silent")
    lag = rec_first - ref_first
    gaps = []
    frame = 0
    while frame < frames:
        count = min(STEP, frames - frame)
        if same(rec, ref, lag, frame, count):
            frame += count
            continue
        # The first frame that differs, then whether the sound goes on from it later or earlier.
        while same(rec, ref, lag, frame, 1):
            frame += 1
        resumed = find_lag(rec, ref, lag, frame)
        if resumed is None:
            at = 2 * (lag + frame)
            for channel in (0, 1):
                theirs = rec[at + channel] if 0 <= at + channel < len(rec) else None
                if theirs != ref[2 * frame + channel]:
                    return gaps, (frame, channel, ref[2 * frame + channel], theirs)
            return gaps, (frame, 0, ref[2 * frame], None)
        gaps.append((frame, resumed[0] - lag, resumed[1] - frame, lag + frame))
        lag, frame = resumed
    return gaps, None


def check(args, state):
    play_seconds = args.compare + 4
    reference = wine_test.songrender(args, args.compare + 1, os.path.join(args.work, "render.wav"), TICK)
    env = wine_test.pulse_env(state)
    env["DISPLAY"] = state["display"]
    server_log = os.path.join(state["runtime"], "pulseaudio.log")
    log_start = os.path.getsize(server_log) if os.path.exists(server_log) else 0
    try:
        rec = recorder.Recording(SINK, os.path.join(args.work, "page.wav"), env, latency_ms=20, ready_seconds=0.1,
                                 timeout=10)
        # A second recorder of the same sink: a gap in what the server played is in both
        # recordings, a gap one recorder made is in its own only.
        witness = recorder.Recording(SINK, os.path.join(args.work, "witness.wav"), env, latency_ms=20,
                                     ready_seconds=0.1, timeout=10)
    except recorder.RecordingError as error:
        raise wine_test.Failure(str(error))
    try:
        with open(os.path.join(args.work, "chromium.log"), "w") as log:
            played = subprocess.run(["node", os.path.join(HERE, "play_page.mjs"), str(play_seconds), f"?tick={TICK}",
                                     str(args.stress), str(args.download)], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True,
                                    timeout=play_seconds + 180)
    finally:
        time.sleep(1.0)
        samples = rec.stop()
        witness_samples = witness.stop()
    if played.returncode != 0:
        raise wine_test.Failure(f"the page did not play (code {played.returncode}); see chromium.log")
    result = json.loads(played.stdout.strip().splitlines()[-1])
    page = result["state"]
    note(f"page after {play_seconds} s: position {page['positionSeconds']:.2f} s, underruns {page['underruns']}, "
         f"click to first sound seen by the page {page['clickToSoundMs']:.0f} ms, SIMD {page['simd']}")
    for phase in result["phases"][1:-1]:
        extra = f", {phase['downloads']} downloads" if "downloads" in phase else ""
        note(f"{phase['name']}: {phase['end'] - phase['start']:.0f} s from {phase['start'] - result['clicked']:.0f} s "
             f"after the click{extra}; the page had counted {phase['state']['underruns']} underruns by its end")
    if result["errors"]:
        raise wine_test.Failure(f"the page reported errors: {result['errors']}")
    first = first_sound(samples)
    if first is None:
        raise wine_test.Failure("the recording of the page is silent")
    heard = rec.origin + first / audio.RATE - result["clicked"]
    note(f"click to the first sound in the recording: {heard * 1000:.0f} ms")
    frames = int(args.compare * audio.RATE)
    gaps, difference = compare(samples, reference, frames)
    witness_gaps, _ = compare(witness_samples, reference, frames)
    witness_times = [witness.origin + at / audio.RATE for *_, at in witness_gaps]
    underrun_times = server_underruns(server_log, log_start, rec.origin)
    server_count = len(underrun_times)
    played, recorders, servers = [], [], []
    for gap in gaps:
        frame, moved, lost, at = gap
        when = rec.origin + at / audio.RATE
        described = (f"gap at {frame / audio.RATE:.3f} s of the song: the sound goes on {moved / audio.RATE * 1000:.1f} "
                     f"ms later, {lost / audio.RATE * 1000:.1f} ms of it lost")
        if not any(abs(when - other) < NEAR_SECONDS for other in witness_times):
            recorders.append(described)
            note(f"{described}, in this recording only: the second recording of the sink has no gap there, so "
                 "the recorder dropped it, not the page")
        elif any(abs(when - other) < SERVER_NEAR_SECONDS for other in underrun_times):
            # Each time the server found the stream empty explains one gap.
            underrun_times.remove(min(underrun_times, key=lambda other: abs(when - other)))
            servers.append(described)
            note(f"{described}, in both recordings, with the sound server finding the browser's stream empty "
                 "then: the browser's audio process was late handing the server what the page had given it")
        else:
            played.append(described)
            note(f"{described}, in both recordings")
    counted = page["underruns"]
    note(f"the recording equals songrender --tick {TICK} sample for sample over "
         f"{(frames if difference is None else difference[0]) / audio.RATE:.2f} s with {len(gaps)} gaps "
         f"({len(recorders)} the recorder's, {len(servers)} the sound server's); the page counted {counted} "
         f"underruns ({page.get('browserUnderruns')} of them the browser's own count); the server found the "
         f"browser's stream empty {server_count} times")
    problems = []
    if difference is not None:
        frame, channel, theirs, ours = difference
        problems.append(f"the recording departs from songrender --tick {TICK} at frame {frame} "
                        f"({frame / audio.RATE:.4f} s), {'left' if channel == 0 else 'right'} channel: "
                        f"songrender {theirs}, the page {ours}")
    if played or counted:
        # Whatever the server also saw, a gap the page counted is the page's.
        problems.append(f"{len(played) + len(servers)} gaps in the recording (the page counted {counted} underruns"
                        f"{f', the server {len(servers)}' if servers else ''})")
    elif servers:
        problems.append(f"{len(servers)} gaps where the sound server found the browser's stream empty, which the "
                        "page had filled in time: the machine was too loaded for the browser's audio process, "
                        "not a fault of the page")
    if problems:
        raise (LoadFailure if not played and difference is None and not counted
               else wine_test.Failure)("; ".join(problems))


class LoadFailure(wine_test.Failure):
    """Gaps that machine load made outside the page: the check is run once more."""


def server_underruns(path, start, origin):
    """The monotonic times at which the sound server found a playback stream empty, from its log
    past start (its times count from its own start; the first recorder's stream, made at origin,
    anchors them)."""
    anchor = None
    times = []
    try:
        with open(path, errors="replace") as log:
            log.seek(start)
            for line in log:
                match = LOG_LINE.match(line)
                if not match:
                    continue
                seconds = float(match.group(1))
                if anchor is None and "Final latency" in line:
                    anchor = seconds
                elif anchor is not None and "Implicit underrun of" in line:
                    times.append(origin + seconds - anchor)
    except OSError:
        pass
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--web", default="build-web")
    parser.add_argument("--host", default="build")
    parser.add_argument("--work", default="build-web/sound")
    parser.add_argument("--compare", type=float, default=130.0, help="seconds of the song compared")
    parser.add_argument("--stress", type=float, default=60.0, help="seconds with two stress-ng beside")
    parser.add_argument("--download", type=float, default=60.0, help="seconds with downloads rendering")
    args = parser.parse_args()
    for name in ("web", "host", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.work, exist_ok=True)
    os.environ["VELTRANE_WEB_BUILD"] = args.web
    os.environ["VELTRANE_BUILD"] = args.host
    state = {}
    failed = 0
    try:
        wine_test.start_sound_server(state)
        module = wine_test.run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}"],
                               env=wine_test.pulse_env(state)).stdout.strip()
        state["modules"] = [module]
        wine_test.run(["pactl", "set-default-sink", SINK], env=wine_test.pulse_env(state))
        # At debug level the server logs each time it finds a playback stream empty, with times.
        subprocess.run(["pacmd", "set-log-level", "4"], env=wine_test.pulse_env(state), capture_output=True)
        subprocess.run(["pacmd", "set-log-time", "1"], env=wine_test.pulse_env(state), capture_output=True)
        note(f"server log: {state['runtime']}/pulseaudio.log")
        wine_test.start_display(args, state)
        # A recording the whole machine stood still in (tests/e2e/stalls.py) is made once more.
        for attempt in (1, 2):
            watch_path = os.path.join(args.work, f"stalls-{attempt}.txt")
            watcher = stalls.Watcher(watch_path)
            try:
                check(args, state)
                break
            except wine_test.Failure as error:
                watcher.stop()
                realtime, stood = stalls.read(watch_path)
                if attempt == 2 or not (realtime and stood or isinstance(error, LoadFailure)):
                    raise
                if isinstance(error, LoadFailure):
                    note(f"{error}; so once more")
                else:
                    note(f"{error}; the machine stood still {len(stood)} times meanwhile "
                         f"(longest {max(took for _, took in stood) * 1000:.0f} ms), so once more")
            finally:
                watcher.stop()
    except (wine_test.Failure, subprocess.SubprocessError, OSError, ValueError) as error:
        note(f"FAIL: {error}")
        failed = 1
    finally:
        if "xvfb" in state:
            wine_test.kill_group(state["xvfb"])
        for module in state.get("modules", []):
            subprocess.run(["pactl", "unload-module", module], env=wine_test.pulse_env(state),
                           stdin=subprocess.DEVNULL, capture_output=True)
        if "runtime" in state and os.path.exists(os.path.join(state["runtime"], "pulseaudio.log")):
            shutil.copy(os.path.join(state["runtime"], "pulseaudio.log"), os.path.join(args.work, "pulseaudio.log"))
        if state.get("started_server"):
            subprocess.run(["pulseaudio", "--kill"], env=wine_test.pulse_env(state), stdin=subprocess.DEVNULL,
                           capture_output=True)
            if not wine_test.SHARED_RUNTIME:
                shutil.rmtree(state["runtime"], ignore_errors=True)
    note(f"web sound: {1 - failed} passed, {failed} failed")
    sys.exit(failed)


if __name__ == "__main__":
    main()
