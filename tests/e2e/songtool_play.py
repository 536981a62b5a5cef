#!/usr/bin/env python3
"""End-to-end checks of `songtool play` against the sound server of e2e.py (run server-start first):

  play-from    `songtool play song/veltrane3.song --from 1:40 --tick 1` records the breakdown's level,
               not the intro's, and songrender --tick 1's samples from there; a quit signal ends it
               with exit code 0
  play-start   `songtool play song/veltrane3.song --tick 1` from the start: its recording equals
               songrender --tick 1 sample for sample over the first 90 s
  play-keys    in a terminal: the status line redraws in place, space pauses and resumes, q and
               Ctrl-C quit at once with the terminal's settings restored
  play-watch   a saved edit of a watched song is heard in the recording, how long after the save,
               and the sound runs on through the swap without a gap
Common options: --bin DIR (the built programs) and --work DIR (recordings and logs).
"""
import argparse
import math
import os
import pty
import re
import select
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio  # noqa: E402
import e2e  # noqa: E402
import stalls  # noqa: E402

SONG = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "song",
                                     "veltrane3.song"))
# 1:40 is row 1033, in the breakdown (rows 1024 to 1279); the intro is rows 0 to 255.
FROM = "1:40"
FROM_BLOCK = 100 * audio.RATE // 384
COMPARED_SECONDS = 8
LEVEL_FRAMES = audio.RATE // 4
# Each 250 ms window of a recording strays from a render with another clock tick by a decibel or
# two; over 32 windows the mean difference stays well under this.
LEVEL_TOLERANCE_DB = 2.0
# The breakdown plays about 6 dB above the intro; a recording of the intro would be that far off.
SECTIONS_APART_DB = 3.0
OPENING = re.compile(r"songtool: playing .* from ([0-9:.]+) \(bar ([0-9.]+), row (\d+)\); "
                     r"rendering the part before it took ([0-9.]+) s")
SWAPPED = re.compile(r"swapped in (\d+) ms after the save")
# A watched edit must be heard within this long of its save.
SAVE_TO_SOUND_LIMIT = 1.0


def songtool(args):
    return os.path.join(args.bin, "songtool")


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def wait_for_text(path, pattern, seconds, process):
    """The first match of the pattern in the growing file, or a failure after the seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        match = re.search(pattern, read_text(path))
        if match:
            return match
        if process.poll() is not None:
            e2e.fail(f"songtool ended early (code {process.returncode}):\n{read_text(path)}")
        time.sleep(0.05)
    e2e.fail(f"'{pattern.pattern if hasattr(pattern, 'pattern') else pattern}' did not appear in {seconds} s:\n"
             f"{read_text(path)}")


def interrupt_and_check_exit(process, name):
    process.send_signal(signal.SIGINT)
    try:
        code = process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        e2e.fail(f"{name} still running 5 s after SIGINT")
    e2e.note(f"{name}: exit code {code} after SIGINT")
    if code != 0:
        e2e.fail(f"{name} exited with {code} after SIGINT")


def mean_level(samples, start, windows):
    levels = [audio.decibels(v) for v in audio.window_rms(samples, LEVEL_FRAMES, start, windows)]
    if len(levels) < windows:
        e2e.fail(f"only {len(levels) / 4:.2f} s of sound to compare, not {windows / 4:.2f}")
    return math.fsum(levels) / len(levels), levels


def cmd_play_from(args):
    render = e2e.songrender(args, 100 + COMPARED_SECONDS + 1, os.path.join(args.work, "play-from-render.wav"),
                            e2e.SAMPLE_TICK)
    windows = COMPARED_SECONDS * 4
    intro, _ = mean_level(render, 0, windows)
    breakdown, breakdown_levels = mean_level(render, FROM_BLOCK * 384, windows)
    e2e.note(f"render: the intro's first {COMPARED_SECONDS} s at {intro:.2f} dB, the {COMPARED_SECONDS} s from "
             f"{FROM} at {breakdown:.2f} dB")
    if breakdown - intro < SECTIONS_APART_DB:
        e2e.fail("the breakdown and the intro are too close in level to tell apart")

    recording = e2e.Recording(e2e.MAIN_SINK, os.path.join(args.work, "play-from.wav"))
    out_path = os.path.join(args.work, "play-from.stdout")
    err_path = os.path.join(args.work, "play-from.stderr")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        process = subprocess.Popen([songtool(args), "play", SONG, "--from", FROM, "--tick", str(e2e.SAMPLE_TICK)],
                                   env=e2e.server_env(),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        opening = wait_for_text(out_path, OPENING, 120, process)
        time.sleep(COMPARED_SECONDS + 1.5)
        interrupt_and_check_exit(process, "songtool play")
    samples = recording.stop()
    e2e.note(f"songtool: starts at {opening.group(1)}, bar {opening.group(2)}, row {opening.group(3)}; "
             f"the jump there took {opening.group(4)} s")
    if (opening.group(1), opening.group(3)) != ("1:40.0", "1033"):
        e2e.fail("songtool play did not start at 1:40.0, row 1033")
    errors = read_text(err_path)
    if errors:
        e2e.fail("songtool play wrote to stderr with a working sound server:\n" + errors)
    text = read_text(out_path)
    status = [line for line in text.splitlines() if line.startswith("playing ")]
    if len(status) < COMPARED_SECONDS or "\r" in text or "\x1b" in text:
        e2e.fail("without a terminal the status should come as plain lines, one a second:\n" + text)
    if not re.search(r"songtool: stopped; the device ran dry \d+ times", text):
        e2e.fail("songtool play did not say it stopped:\n" + text)

    # The song starts at its block, which is sounding already: its first sample starts the comparison.
    onset = audio.first_sound(samples, 0, len(samples) // 2)
    if onset is None:
        e2e.fail("the recording is silent")
    heard, heard_levels = mean_level(samples, onset, windows)
    worst = max(abs(h - b) for h, b in zip(heard_levels, breakdown_levels))
    e2e.note(f"recording: sound from {onset / audio.RATE:.3f} s, {heard:.2f} dB over {COMPARED_SECONDS} s: "
             f"{heard - breakdown:+.2f} dB from the breakdown (largest window {worst:.2f} dB), "
             f"{heard - intro:+.2f} dB from the intro")
    if abs(heard - breakdown) > LEVEL_TOLERANCE_DB:
        e2e.fail(f"the recording is {heard - breakdown:+.2f} dB from the breakdown's level")
    if abs(heard - intro) < abs(heard - breakdown) + SECTIONS_APART_DB:
        e2e.fail("the recording is as close to the intro as to the breakdown")
    # With the tick pinned the recording is the render from the block on, sample for sample.
    from_render = render[2 * FROM_BLOCK * 384:]
    e2e.compare_with_render(from_render, samples, None, text, "songtool play --from " + FROM, COMPARED_SECONDS)


def cmd_play_start(args):
    seconds = e2e.SAMPLE_SECONDS
    render = e2e.songrender(args, seconds + 1, os.path.join(args.work, "play-start-render.wav"), e2e.SAMPLE_TICK)
    recording = e2e.Recording(e2e.MAIN_SINK, os.path.join(args.work, "play-start.wav"))
    # A second recorder of the same sink tells a gap the sound server made from one a recorder made.
    witness = e2e.Recording(e2e.MAIN_SINK, os.path.join(args.work, "play-start-witness.wav"))
    out_path = os.path.join(args.work, "play-start.stdout")
    err_path = os.path.join(args.work, "play-start.stderr")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        process = subprocess.Popen([songtool(args), "play", SONG, "--tick", str(e2e.SAMPLE_TICK)],
                                   env=e2e.server_env(), stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        wait_for_text(out_path, re.compile(r"songtool: playing "), 60, process)
        time.sleep(seconds + 2)
        interrupt_and_check_exit(process, "songtool play")
    samples = recording.stop()
    witness_samples = witness.stop()
    errors = read_text(err_path)
    if errors:
        e2e.fail("songtool play wrote to stderr with a working sound server:\n" + errors)
    text = read_text(out_path)
    if not re.search(r"songtool: stopped; the device ran dry \d+ times", text):
        e2e.fail("songtool play did not say it stopped:\n" + text)
    e2e.compare_with_render(render, samples, witness_samples, text, "songtool play", seconds)


class Terminal:
    """songtool play on a pseudo-terminal of its own, read as it writes."""

    def __init__(self, args, arguments):
        self.output = b""
        env = e2e.server_env(TERM="xterm")
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(songtool(args), [songtool(args), "play", *arguments], env)
        self.pid = pid
        self.fd = fd

    def read(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    self.output += os.read(self.fd, 65536)
                except OSError:
                    return

    def wait_for(self, text, seconds):
        end = time.monotonic() + seconds
        while text not in self.output.decode(errors="replace"):
            if time.monotonic() > end:
                e2e.fail(f"'{text}' did not appear on the terminal in {seconds} s:\n{self.output[-2000:]!r}")
            self.read(0.1)

    def key(self, byte):
        os.write(self.fd, byte)

    def exit_code(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.read(0.2)
                return os.waitstatus_to_exitcode(status)
            self.read(0.05)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return None


def cmd_play_keys(args):
    # The settings a fresh terminal starts with, which songtool must leave as it found them.
    master, slave = os.openpty()
    fresh = termios.tcgetattr(slave)
    os.close(master)
    os.close(slave)
    for quit_key, name in ((b"q", "q"), (b"\x03", "Ctrl-C")):
        terminal = Terminal(args, [SONG, "--from", "0:20", "--loop", "192:255"])
        terminal.wait_for("space pauses and resumes, q quits", 60)
        terminal.wait_for("loop 192-255", 5)
        raw = termios.tcgetattr(terminal.fd)
        if raw[3] & (termios.ICANON | termios.ECHO):
            e2e.fail("while playing the terminal still echoes or waits for lines")
        terminal.key(b" ")
        terminal.wait_for("\rpaused ", 3)
        terminal.key(b" ")
        before = len(terminal.output)
        end = time.monotonic() + 3
        while b"\rplaying " not in terminal.output[before:]:
            if time.monotonic() > end:
                e2e.fail("space did not resume playing")
            terminal.read(0.1)
        # A second of playing: ten redraws of the status line.
        terminal.read(1.0)
        sent = time.monotonic()
        terminal.key(quit_key)
        code = terminal.exit_code(5)
        took = time.monotonic() - sent
        restored = termios.tcgetattr(terminal.fd)
        os.close(terminal.fd)
        screen = terminal.output.decode(errors="replace")
        e2e.note(f"{name}: exit code {code} {took * 1000:.0f} ms after the key; status lines redrawn in place: "
                 f"{screen.count(chr(13) + 'playing ')}")
        if code != 0 or took > 2.0:
            e2e.fail(f"{name} should quit at once with exit code 0 (code {code} after {took:.2f} s)")
        if restored[:4] != fresh[:4] or restored[6] != fresh[6]:
            e2e.fail(f"{name} left the terminal's settings changed: {restored[:4]} against {fresh[:4]}")
        if "\x1b[K" not in screen or screen.count("\rplaying ") < 5:
            e2e.fail("the status line is not redrawn in place:\n" + repr(screen[-1000:]))
        if "songtool: stopped; the device ran dry" not in screen:
            e2e.fail("songtool did not say it stopped")


def tone_song(voice_gain):
    """A triangle that plays a note on every row at tempo 600 (rows of 25 ms), at a voice gain."""
    rows = "".join(f"  {row:02d}  {'C-4 00' if row % 2 == 0 else 'E-4 00'}\n" for row in range(64))
    return ("song \"tone\"\nid 1\ntempo 600\n\ninstrument 0 \"tone\"\n  WavePoint1Spacing 50\n"
            "  WavePoint1Level 100\n  WavePoint1Curve 50\n  WaveEndCurve 50\n  OscVolume 100\n  OscPan 50\n"
            f"  OscOctave 50\n  VoiceGain {voice_gain}\nend\n\npattern 1 rows 64 channels 1\n{rows}end\n\n"
            "playlist\n     0    1\nend\n")


def save(path, text):
    """As editors save: a new file renamed over the old one."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def cmd_play_watch(args):
    song = os.path.join(args.work, "watched.song")
    save(song, tone_song(20))
    watcher = stalls.Watcher(os.path.join(args.work, "play-watch-stalls.txt"))
    recording = e2e.Recording(e2e.MAIN_SINK, os.path.join(args.work, "play-watch.wav"))
    out_path = os.path.join(args.work, "play-watch.stdout")
    err_path = os.path.join(args.work, "play-watch.stderr")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        process = subprocess.Popen([songtool(args), "play", song, "--watch"], env=e2e.server_env(),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        wait_for_text(out_path, "watching", 30, process)
        time.sleep(3)
        # The edit raises the voice gain from 0.2 (a gain of 0.16) to 1 (a gain of 11): 37 dB louder.
        save(song, tone_song(100))
        saved = time.monotonic()
        swapped = wait_for_text(out_path, SWAPPED, 10, process)
        time.sleep(3)
        interrupt_and_check_exit(process, "songtool play --watch")
    samples = recording.stop()
    watcher.stop()
    errors = read_text(err_path)
    if errors:
        e2e.fail("songtool play --watch wrote to stderr:\n" + errors)

    window = audio.RATE // 200
    envelope = [audio.decibels(v) for v in audio.window_rms(samples, window)]
    span = audio.sound_span(envelope)
    if span is None:
        e2e.fail("the recording is silent")
    saved_window = int((saved - recording.origin) * 200)
    if not span[0] < saved_window < span[1]:
        e2e.fail("the save does not fall within the recorded sound")
    before = sorted(envelope[max(span[0], saved_window - 200):saved_window])
    quiet = before[len(before) // 2]
    louder = next((i for i in range(saved_window, span[1] + 1) if envelope[i] > quiet + 20.0), None)
    if louder is None:
        e2e.fail(f"the edit is not heard: the level stays near {quiet:.1f} dB after the save")
    save_to_sound = (louder - saved_window) / 200.0
    e2e.note(f"the tool swapped the edit in {swapped.group(1)} ms after the save; the recording is louder "
             f"({quiet:.1f} dB before) {save_to_sound * 1000:.0f} ms after it")
    if save_to_sound > SAVE_TO_SOUND_LIMIT:
        e2e.fail(f"the edit was heard {save_to_sound:.2f} s after the save")
    # The tone never stops, so any silent window between its first and last sound is a gap.
    gaps = audio.silent_gaps(envelope, span[0], span[1], 0)
    unexplained = stalls.unexplained_gap(gaps, window / audio.RATE, recording.origin,
                                         os.path.join(args.work, "play-watch-stalls.txt"), e2e.note)
    if unexplained:
        dry = re.search(r"the device ran dry (\d+) times", read_text(out_path))
        if dry and dry.group(1) == "0":
            # The tool's ring never ran dry, so the silence came after it: its stream reached the
            # sound server late, which a machine loaded by other jobs can cause. Still a failure.
            unexplained += ("; songtool play never ran dry, so its stream reached the sound server late "
                            "(a machine loaded by other jobs can cause this)")
        e2e.fail(unexplained)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["play-from", "play-start", "play-keys", "play-watch"])
    parser.add_argument("--bin", default="build")
    parser.add_argument("--work", default="build/e2e")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    if not e2e.server_up():
        e2e.fail("no sound server: run e2e.py server-start first")
    globals()["cmd_" + args.command.replace("-", "_")](args)


if __name__ == "__main__":
    main()
