#!/usr/bin/env python3
"""The page's real sound: Chromium with a window on a virtual display (Xvfb) plays the page into the
null sink of a PulseAudio server of this run alone, parecord records the sink, and the recording's
level envelope must match songrender's within the tolerance rule of the Windows players' check
(tests/wine/levels.py). Also reports the time from the click to the first sound in the recording.
Headless Chromium sends no sound to a server, hence the window.

Options: --web DIR (the built page), --host DIR (songrender), --work DIR (recording and logs).
Ends with the line "web sound: N passed, N failed".
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
# The Windows players' check brings the sound server, the display and the level comparison; its
# levels module puts the end-to-end harness (recording, audio, stalls) on the path.
import levels  # noqa: E402
import recording as recorder  # noqa: E402
import stalls  # noqa: E402
import wine_test  # noqa: E402

SINK = "veltrane_web"
PLAY_SECONDS = 14
ENVELOPE_SECONDS = 10
RENDER_TICKS = wine_test.RENDER_TICKS


def note(message):
    print(message, flush=True)


def check(args, state):
    renders = [wine_test.songrender(args, ENVELOPE_SECONDS, os.path.join(args.work, f"opening-tick{tick}.wav"), tick)
               for tick in RENDER_TICKS]
    env = wine_test.pulse_env(state)
    env["DISPLAY"] = state["display"]
    try:
        rec = recorder.Recording(SINK, os.path.join(args.work, "page.wav"), env, latency_ms=20, ready_seconds=0.1,
                                 timeout=10)
    except recorder.RecordingError as error:
        raise wine_test.Failure(str(error))
    try:
        with open(os.path.join(args.work, "chromium.log"), "w") as log:
            played = subprocess.run(["node", os.path.join(HERE, "play_page.mjs"), str(PLAY_SECONDS)], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True,
                                    timeout=PLAY_SECONDS + 120)
    finally:
        time.sleep(1.0)
        samples = rec.stop()
    if played.returncode != 0:
        raise wine_test.Failure(f"the page did not play (code {played.returncode}); see chromium.log")
    result = json.loads(played.stdout.strip().splitlines()[-1])
    page = result["state"]
    note(f"page after {PLAY_SECONDS} s: position {page['positionSeconds']:.2f} s, underruns {page['underruns']}, "
         f"click to first sound seen by the page {page['clickToSoundMs']:.0f} ms")
    if result["errors"]:
        raise wine_test.Failure(f"the page reported errors: {result['errors']}")
    first = levels.first_sound(samples, 0, len(samples) // 2)
    if first is None:
        raise wine_test.Failure("the recording of the page is silent")
    heard = rec.origin + first / levels.RATE - result["clicked"]
    note(f"click to the first sound in the recording: {heard * 1000:.0f} ms")
    levels.compare_levels(samples, renders, ENVELOPE_SECONDS, note, wine_test.Failure)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--web", default="build-web")
    parser.add_argument("--host", default="build")
    parser.add_argument("--work", default="build-web/sound")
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
                if attempt == 2 or not (realtime and stood):
                    raise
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
        if state.get("started_server"):
            subprocess.run(["pulseaudio", "--kill"], env=wine_test.pulse_env(state), stdin=subprocess.DEVNULL,
                           capture_output=True)
            if not wine_test.SHARED_RUNTIME:
                shutil.rmtree(state["runtime"], ignore_errors=True)
    note(f"web sound: {1 - failed} passed, {failed} failed")
    sys.exit(failed)


if __name__ == "__main__":
    main()
