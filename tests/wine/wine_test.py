#!/usr/bin/env python3
"""The Windows players under Wine, on a virtual X display (Xvfb) and a real sound server (PulseAudio
with null sinks whose monitors are recorded).

Subcommands:
  start   X display, a fresh Wine prefix, a sound server with two sinks of our own, and
          timedplayer.exe started in the background (it plays 213 s, so it runs while the rest of CI
          does)
  check   the DirectSound output over a scripted buffer; the runtime pieces of the programs without a
          C runtime; the whole song's hash from a program built like the players; player.exe with
          its box, sound and exit; both programs without a sound server; then waits for
          timedplayer.exe and checks its run; cleans up. Ends with the line "wine: N passed, N failed".
  stop    cleans up whatever start left (safe to call twice)
  compare after start: the time from launch to the first sound in the recording, and the share of a
          processor while playing, of timedplayer.exe from --win and from each --against DIR, in
          turns; a measurement for the record, which fails only when a program does not sound

Options: --win DIR (the .exe files of the cross build), --host DIR (the Linux songrender for the
reference renders), --work DIR (screenshots, recordings, logs).
"""
import argparse
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import levels  # noqa: E402
# levels puts the end-to-end tests' directory on the path.
import recording as recorder  # noqa: E402
import stalls  # noqa: E402

CAPTION = "[Sondrel3] Morvath - Quandrel"
TEXT = "Playing Song ... Press OK to quit"
# A song of its own for songtool exe, and the caption its header gives.
OWN_SONG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "release_song.song")
OWN_CAPTION = "[Crew] K. Lee - Night Ride"
ERROR_CAPTION = "Veltrane 3 - Error"
# Without any sound server, Wine finds no sound device at all, so the first step of opening the
# output already fails.
NO_SERVER_TEXT = "Couldn't initialize DirectSound!"

# The sound server: by default a server of this run alone, in a fresh runtime directory, so that no
# other run on the machine (another suite, or these tests started twice) can share its sinks or stop
# it under timedplayer.exe. VELTRANE_WINE_PULSE_RUNTIME names the directory of a server to share
# instead; one already answering there is used as it is and left running.
SHARED_RUNTIME = os.environ.get("VELTRANE_WINE_PULSE_RUNTIME")
PLAYER_SINK = "veltrane_wine_player"
TIMED_SINK = "veltrane_wine_timed"

TIMED_SECONDS = 213.0
# Launch to exit may exceed 213 s by Wine's process start and the loading of the song (pad tables)
# before the wait begins: measured 0.4 s on an idle machine and 1.3 s beside the unit tests; 10 s
# leave room for a machine several times busier.
TIMED_STARTUP_SLACK = 10.0
# The sound itself is timed on the recording's own clock, which needs no slack for start-up: the
# first note sounds when the wait begins and the last when the process ends. What remains is the
# device latency at either end (a 512 ms ring of which about 64 ms are queued, plus the server's
# buffer) and one 10 ms window.
TIMED_SOUND_SLACK = 1.0
PLAYER_SECONDS = 12
# The box players' recordings are held sample for sample to songrender with the same pinned tick
# over the song's first seconds.
SAMPLE_SECONDS = 10
SAMPLE_TICK = 1
BOX_TIMEOUT = 60.0
# The whole song at tick 1 under Wine: about 12 s on an idle machine.
RENDER_HASH_TIMEOUT = 600
# compare: how long each program plays, and the stretch of it whose processor time is counted (after
# the start, whose loading would count otherwise).
COMPARE_SECONDS = 14.0
COMPARE_CPU_FROM = 4.0


class Failure(Exception):
    pass


def note(message):
    print(message, flush=True)


def state_path(args):
    return os.path.join(args.work, "state.json")


def load_state(args):
    try:
        with open(state_path(args)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save_state(args, state):
    with open(state_path(args), "w") as f:
        json.dump(state, f)


def pulse_env(state):
    env = dict(os.environ)
    for name in ("PULSE_SERVER", "PULSE_SINK", "PULSE_CLIENTCONFIG"):
        env.pop(name, None)
    if "runtime" in state:
        env["XDG_RUNTIME_DIR"] = state["runtime"]
    return env


def wine_env(state, **extra):
    env = pulse_env(state)
    env.update(DISPLAY=state["display"], WINEPREFIX=state["prefix"], WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.update(extra)
    return env


def no_server_env(state, empty):
    """A client environment that reaches no sound server and may not spawn one."""
    conf = os.path.join(empty, "client.conf")
    with open(conf, "w") as f:
        f.write("autospawn = no\n")
    env = wine_env(state, XDG_RUNTIME_DIR=empty, PULSE_SERVER="unix:" + os.path.join(empty, "none"),
                   PULSE_CLIENTCONFIG=conf)
    return env


def run(command, env=None, check=True, timeout=120):
    return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          check=check, timeout=timeout)


def run_wine(args, command, env, log_name, check=True, timeout=120):
    """A Wine command with its output in a file: Wine's own background processes inherit the
    output, and a pipe would stay open as long as they live."""
    path = os.path.join(args.work, log_name)
    with open(path, "w") as log:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                timeout=timeout)
    with open(path, errors="replace") as log:
        output = log.read()
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed with {result.returncode}: {output}")
    return result.returncode, output


def server_up(state):
    return subprocess.run(["pactl", "info"], env=pulse_env(state), stdin=subprocess.DEVNULL,
                          capture_output=True).returncode == 0


def start_sound_server(state):
    if SHARED_RUNTIME:
        state["runtime"] = SHARED_RUNTIME
        if server_up(state):
            note(f"sound server already up in {SHARED_RUNTIME}: shared")
            return
        os.makedirs(SHARED_RUNTIME, mode=0o700, exist_ok=True)
    else:
        state["runtime"] = tempfile.mkdtemp(prefix="veltrane-wine-pulse-")
    runtime = state["runtime"]
    subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit", "-n",
                    "--load=module-native-protocol-unix", f"--log-target=file:{runtime}/pulseaudio.log"],
                   env=pulse_env(state), stdin=subprocess.DEVNULL, check=True)
    for _ in range(100):
        if server_up(state):
            break
        time.sleep(0.1)
    else:
        raise Failure(f"the sound server did not come up; see {runtime}/pulseaudio.log")
    state["started_server"] = True
    note(f"sound server started in {runtime}")


def load_sinks(state):
    state.setdefault("modules", [])
    for sink in (PLAYER_SINK, TIMED_SINK):
        module = run(["pactl", "load-module", "module-null-sink", f"sink_name={sink}"], env=pulse_env(state)).stdout
        state["modules"].append(module.strip())


def start_display(args, state):
    log = open(os.path.join(args.work, "xvfb.log"), "w")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
                             "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        raise Failure("Xvfb did not start; see xvfb.log")
    state["xvfb"] = xvfb.pid
    state["display"] = ":" + number
    note(f"X display {state['display']}")


def boot_prefix(args, state):
    state["prefix"] = tempfile.mkdtemp(prefix="veltrane-wine-")
    env = wine_env(state)
    began = time.monotonic()
    # A persistent server: every later program starts without waiting for a new one.
    run_wine(args, ["wineserver", "-p"], env, "wineserver.log")
    # Plain wineboot sets up the empty prefix once. "wineboot -i" on an empty prefix boots it twice;
    # the second service manager then keeps the RPC service from starting, and every program that
    # later starts the desktop anew waits 10 s for it.
    run_wine(args, ["wineboot"], env, "wineboot.log", timeout=600)
    # Wine draws the window frames itself, so the screenshots show the caption without a window
    # manager.
    run_wine(args, ["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f"],
             env, "reg.log")
    note(f"Wine prefix {state['prefix']} ready in {time.monotonic() - began:.1f} s")


class Recording(recorder.Recording):
    def __init__(self, state, sink, path):
        try:
            super().__init__(sink, path, pulse_env(state), latency_ms=100, ready_seconds=0.25)
        except recorder.RecordingError as error:
            raise Failure(str(error))


class WineProgram:
    """A Windows program started by window_probe --run, which reports the exit code that Windows
    records for it. The Unix exit status of a program started directly by wine is no such measure:
    when a program ends with its DirectSound stream still open (as the players do), Wine 8's own
    teardown dies of a segmentation fault in about one exit in five on a busy machine (6 of 30), after
    the program has called ExitProcess(0). Started from a Windows parent it has not happened (0 of 30).
    Offers what the tests use of a Popen: pid (the Unix process whose X windows carry it), poll,
    wait, kill and returncode."""

    def __init__(self, args, name, env, log_name, directory=None):
        self.log_path = os.path.join(args.work, log_name + ".log")
        # The program inherits the marker, which tells its Unix process from the others of the same name.
        self.marker = f"{log_name}-{time.monotonic_ns()}"
        env = dict(env, VELTRANE_WINE_RUN=self.marker)
        windows_path = "Z:" + os.path.join(directory or args.win, name).replace("/", "\\")
        with open(self.log_path, "w") as log:
            self.launcher = subprocess.Popen(["wine", os.path.join(args.win, "window_probe.exe"), "--run",
                                              windows_path], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                             stderr=subprocess.STDOUT, cwd=args.work)
        self.returncode = None
        self.pid = self._find_pid(windows_path)

    def _find_pid(self, windows_path):
        deadline = time.monotonic() + 30
        wanted = ("VELTRANE_WINE_RUN=" + self.marker).encode()
        while time.monotonic() < deadline:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        if not f.read().startswith(windows_path.encode()):
                            continue
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if wanted in f.read().split(b"\0"):
                            return int(entry)
                except OSError:
                    continue
            if self.poll() is not None:
                raise Failure(f"{windows_path} ended at once: {self.output()}")
            time.sleep(0.1)
        raise Failure(f"{windows_path} did not start within 30 s: {self.output()}")

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def _finish(self, code):
        if code is None:
            return None
        if self.returncode is None:
            words = [line.split() for line in self.output().splitlines()]
            codes = [w[1] for w in words if len(w) == 2 and w[0] == "exit"]
            # Without a reported code the program was killed, or the launcher failed.
            self.returncode = int(codes[-1]) if codes else -1000 - code
        return self.returncode

    def poll(self):
        return self._finish(self.launcher.poll())

    def wait(self, timeout=None):
        return self._finish(self.launcher.wait(timeout))

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.launcher.wait(10)
        except subprocess.TimeoutExpired:
            self.launcher.kill()
        self._finish(self.launcher.wait())


def visible_windows(state, pid):
    """The visible X windows of a process, by the process id that Wine puts on each of them."""
    result = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid)],
                            env=wine_env(state), stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result.stdout.split()


def wait_for_box(state, caption, process, timeout=BOX_TIMEOUT):
    """The X window of a visible top-level window with exactly this caption."""
    deadline = time.monotonic() + timeout
    pattern = "^" + "".join("\\" + c if c in r"\^$.|?*+()[]{}" else c for c in caption) + "$"
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure(f"the program ended (code {process.returncode}) before showing \"{caption}\"")
        found = run(["xdotool", "search", "--onlyvisible", "--name", pattern], env=wine_env(state),
                    check=False).stdout.split()
        if found:
            if len(found) > 1:
                raise Failure(f"{len(found)} windows are called \"{caption}\"")
            window = found[0]
            title = run(["xdotool", "getwindowname", window], env=wine_env(state)).stdout.rstrip("\n")
            if title != caption:
                raise Failure(f"the window's title is \"{title}\", not \"{caption}\"")
            owner = run(["xdotool", "getwindowpid", window], env=wine_env(state), check=False).stdout.strip()
            if owner != str(process.pid):
                raise Failure(f"\"{caption}\" belongs to process {owner}, not to the program ({process.pid})")
            return window
        time.sleep(0.25)
    raise Failure(f"no window \"{caption}\" within {timeout:.0f} s")


def probe(args, state, caption):
    """What the Windows side knows of the box: class, owner, styles, icon, text and buttons."""
    code, output = run_wine(args, ["wine", os.path.join(args.win, "window_probe.exe"), caption], wine_env(state),
                            "probe.log", check=False)
    facts = {"text": [], "button": []}
    for line in output.splitlines():
        key, _, value = line.rstrip("\r").partition(" ")
        if key in facts:
            facts[key].append(value)
        else:
            facts[key] = value
    if code != 0:
        raise Failure(f"window_probe found no single \"{caption}\" (code {code}): {output}")
    return facts


def check_box(args, state, caption, text, icon):
    facts = probe(args, state, caption)
    expected = {"class": "#32770", "owner": "none", "topmost": "1", "icon": icon, "text": [text],
                "button": ["OK"]}
    for key, value in expected.items():
        if facts.get(key) != value:
            raise Failure(f"\"{caption}\": {key} is {facts.get(key)!r}, expected {value!r}")
    note(f"box \"{caption}\": text \"{text}\", {icon} icon, OK button, topmost, no owner window")


def confirm(state, window, process, what, exits):
    """Presses Return on the box. When the program should exit, it must do so at once with 0."""
    # A real key press through the X server to the focused box. A key sent to the window directly
    # (key --window) arrives without its release in Wine's view, and the next box that opens then
    # closes by itself.
    run(["xdotool", "windowfocus", "--sync", window], env=wine_env(state))
    pressed = time.monotonic()
    run(["xdotool", "key", "Return"], env=wine_env(state))
    if not exits:
        return
    try:
        code = process.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} still running 10 s after its box was confirmed")
    took = time.monotonic() - pressed
    note(f"{what}: exit code {code} {took * 1000:.0f} ms after Return")
    if code != 0:
        raise Failure(f"{what} exited with {code}")
    # Wine needs a moment to tear the process down, the program itself none.
    if took > 3.0:
        raise Failure(f"{what} took {took:.2f} s to exit after its box was confirmed")


def screenshot(state, path):
    """The whole X display as a PNG file."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=wine_env(state), stdin=subprocess.DEVNULL,
                          capture_output=True, check=True).stdout
    width, height, rows = xwd_rows(data)
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    return width, rows


def xwd_rows(data):
    """Width, height and the RGB rows of a true-colour xwd dump."""
    header = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format, _, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line, visual_class = header[7], header[11], header[12], header[13]
    masks, colors = header[14:17], header[19]
    if version != 7 or pixmap_format != 2 or visual_class not in (4, 5) or bits_per_pixel not in (24, 32):
        raise Failure(f"unexpected xwd format {header}")
    pixels = data[header_size + 12 * colors:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + step * width]
        row = bytearray(3 * width)
        for x in range(width):
            value = int.from_bytes(line[x * step:(x + 1) * step], order)
            row[3 * x:3 * x + 3] = bytes((value & m) >> s for m, s in zip(masks, shifts))
        rows.append(bytes(row))
    return width, height, rows


def check_drawn(state, window, rows, what):
    """The box must be painted: inside its frame most pixels differ from the empty screen."""
    geometry = run(["xdotool", "getwindowgeometry", "--shell", window], env=wine_env(state)).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    background = rows[0][0:3]
    painted = sum(1 for row in rows[y:y + h] for i in range(x, x + w) if row[3 * i:3 * i + 3] != background)
    share = painted / max(1, w * h)
    note(f"{what}: {w} x {h} at {x},{y}, {share:.0%} of it painted")
    if w < 100 or h < 40 or share < 0.9:
        raise Failure(f"{what} is not painted on the screen ({w} x {h}, {share:.0%} painted)")


def songrender(args, seconds, path, tick, song=None):
    """seconds None renders the song once through; song is a stream file instead of the embedded song."""
    run([os.path.join(args.host, "songrender"), *(["--seconds", str(seconds)] if seconds is not None else []),
         *(["--song", song] if song else []), "--tick", str(tick), "--out", path])
    return levels.read_wav(path)


# ---------------------------------------------------------------------------------------------
# start


def cmd_start(args):
    cmd_stop(args)
    state = {}
    try:
        start_sound_server(state)
        save_state(args, state)
        load_sinks(state)
        save_state(args, state)
        start_display(args, state)
        save_state(args, state)
        boot_prefix(args, state)
        save_state(args, state)
        for name in ("timed.json", "timed.wav", "timed-launched", "timed-stalls.txt"):
            if os.path.exists(os.path.join(args.work, name)):
                os.remove(os.path.join(args.work, name))
        if args.skip_timed:
            return
        runner = subprocess.Popen([sys.executable, os.path.abspath(__file__), "timed-run", "--win", args.win,
                                   "--host", args.host, "--work", args.work], stdin=subprocess.DEVNULL,
                                  stdout=open(os.path.join(args.work, "timed-runner.log"), "w"),
                                  stderr=subprocess.STDOUT, start_new_session=True)
        state["runner"] = runner.pid
        save_state(args, state)
        # Returns only once the program runs, so that whatever the caller starts next (the Linux
        # suite's own timed run, with its stress test after it) starts later and ends later.
        deadline = time.monotonic() + 60
        while not any(os.path.exists(os.path.join(args.work, name)) for name in ("timed-launched", "timed.json")):
            if runner.poll() is not None or time.monotonic() > deadline:
                raise Failure("timedplayer.exe did not start; see timed-runner.log")
            time.sleep(0.1)
        note(f"timedplayer.exe playing in the background (runner {runner.pid})")
    except Failure as failure:
        note("FAIL: " + str(failure))
        sys.exit(1)


def cmd_timed_run(args):
    """Plays timedplayer.exe into its own sink, records it and watches for windows of its own."""
    state = load_state(args)
    result = {}
    recording = None
    watcher = stalls.Watcher(os.path.join(args.work, "timed-stalls.txt"))
    try:
        recording = Recording(state, TIMED_SINK, os.path.join(args.work, "timed.wav"))
        started = time.monotonic()
        process = WineProgram(args, "timedplayer.exe", wine_env(state, PULSE_SINK=TIMED_SINK), "timedplayer")
        open(os.path.join(args.work, "timed-launched"), "w").close()
        windows = set()
        polls = 0
        while process.poll() is None:
            windows.update(visible_windows(state, process.pid))
            polls += 1
            time.sleep(1)
        result = {"code": process.returncode, "seconds": time.monotonic() - started, "windows": sorted(windows),
                  "polls": polls, "origin": recording.origin}
        time.sleep(0.5)
    except (Failure, OSError, subprocess.SubprocessError) as failure:
        result = {"error": str(failure)}
    finally:
        if recording is not None:
            recording.stop()
        watcher.stop()
        with open(os.path.join(args.work, "timed.json"), "w") as f:
            json.dump(result, f)


# ---------------------------------------------------------------------------------------------
# check


def test_output_logic(args, state):
    """The DirectSound output's ring logic over a scripted buffer (lost buffers, failed locks,
    wrapping writes, the queue measure), as a Windows program."""
    code, output = run_wine(args, ["wine", os.path.join(args.win, "directsound_output_test.exe")], wine_env(state),
                            "directsound_output_test.log", check=False)
    lines = [line for line in output.splitlines() if line.startswith(("FAIL", "directsound_output_test:"))]
    note("\n".join(lines))
    if code != 0 or not lines or not lines[-1].endswith(" 0 failed"):
        raise Failure(f"directsound_output_test exited with {code}")


def play_on_its_box(args, state, exe, caption, render, directory=None, check_drawing=False):
    """A player with its clock pinned to SAMPLE_TICK shows its box, plays into the sink until the box
    is confirmed and exits 0; its recording is held to the render sample for sample."""
    name = exe[:-len(".exe")]
    recording = Recording(state, PLAYER_SINK, os.path.join(args.work, name + ".wav"))
    process = WineProgram(args, exe, wine_env(state, PULSE_SINK=PLAYER_SINK, VELTRANE_TICK=str(SAMPLE_TICK)), name,
                          directory=directory)
    try:
        window = wait_for_box(state, caption, process)
        shown = time.monotonic()
        check_box(args, state, caption, TEXT, "question")
        if check_drawing:
            _, rows = screenshot(state, os.path.join(args.work, name + ".png"))
            check_drawn(state, window, rows, "the player's box")
        time.sleep(max(0.0, PLAYER_SECONDS - (time.monotonic() - shown)))
        if process.poll() is not None:
            raise Failure(f"{exe} ended by itself (code {process.returncode})")
        confirm(state, window, process, exe, exits=True)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        time.sleep(0.3)
        samples = recording.stop()
    levels.compare_with_render(samples, render, SAMPLE_SECONDS, SAMPLE_TICK, exe, note, Failure)


def test_player(args, state):
    """player.exe shows its box, plays the song into the sink and exits 0 when the box is confirmed."""
    render = songrender(args, SAMPLE_SECONDS, os.path.join(args.work, "opening.wav"), SAMPLE_TICK)
    play_on_its_box(args, state, "player.exe", CAPTION, render, check_drawing=True)


def test_no_server(args, state):
    """Without a sound server both programs show the device error, go on with their lifecycle and
    player.exe still exits 0."""
    empty = tempfile.mkdtemp(prefix="veltrane-wine-no-server-")
    os.chmod(empty, 0o700)
    try:
        env = no_server_env(state, empty)
        process = WineProgram(args, "player.exe", env, "player-no-server")
        try:
            error = wait_for_box(state, ERROR_CAPTION, process)
            check_box(args, state, ERROR_CAPTION, NO_SERVER_TEXT, "error")
            _, rows = screenshot(state, os.path.join(args.work, "error.png"))
            check_drawn(state, error, rows, "the error box")
            confirm(state, error, process, "player.exe without a sound server", exits=False)
            window = wait_for_box(state, CAPTION, process)
            check_box(args, state, CAPTION, TEXT, "question")
            confirm(state, window, process, "player.exe without a sound server", exits=True)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

        process = WineProgram(args, "timedplayer.exe", env, "timedplayer-no-server")
        try:
            error = wait_for_box(state, ERROR_CAPTION, process)
            check_box(args, state, ERROR_CAPTION, NO_SERVER_TEXT, "error")
            confirm(state, error, process, "timedplayer.exe without a sound server", exits=False)
            time.sleep(3)
            if process.poll() is not None:
                raise Failure(f"timedplayer.exe without a sound server ended early (code {process.returncode})")
            left = visible_windows(state, process.pid)
            if left:
                raise Failure(f"timedplayer.exe shows windows {left} after the error box")
            note("timedplayer.exe without a sound server: after the error box, no window and still waiting")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    finally:
        shutil.rmtree(empty, ignore_errors=True)


def test_bare_runtime(args, state):
    """What the players bring in place of a C runtime (memcpy, memset, memmove, constructors, exit
    code, standard output, the environment), as bare_runtime_test.exe checks it."""
    env = wine_env(state, VELTRANE_BARE_EMPTY="", VELTRANE_BARE_TICK="123")
    env.pop("VELTRANE_BARE_NEVER_SET", None)
    code, output = run_wine(args, ["wine", os.path.join(args.win, "bare_runtime_test.exe")], env,
                            "bare_runtime_test.log", check=False)
    lines = [line for line in output.splitlines() if line.startswith(("FAIL", "bare_runtime_test:"))]
    note("\n".join(lines))
    if code != 0 or not lines or not lines[-1].endswith(" 0 failed"):
        raise Failure(f"bare_runtime_test exited with {code}")


def golden_hash():
    """The native whole-song golden, from the test that holds it."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "song", "embedded_song_test.cpp")
    with open(path) as f:
        found = re.search(r"kExpectedHash = (0x[0-9a-f]+)ull", f.read())
    if not found:
        raise Failure(f"no kExpectedHash in {path}")
    return found.group(1)


def test_render_hash(args, state):
    """render_hash.exe, built like the players (no C runtime, packed), renders the whole song at tick 1
    to the native golden: the engine gives the same bits in the Windows build."""
    expected = golden_hash()
    code, output = run_wine(args, ["wine", os.path.join(args.win, "render_hash.exe")], wine_env(state),
                            "render_hash.log", check=False, timeout=RENDER_HASH_TIMEOUT)
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    note("render_hash.exe: " + "; ".join(lines[-2:]))
    if code != 0 or not lines:
        raise Failure(f"render_hash.exe exited with {code}: {output.strip()}")
    hashes = [line for line in lines if re.fullmatch(r"0x[0-9a-f]{16}", line)]
    if hashes != [expected]:
        raise Failure(f"render_hash.exe printed {hashes}, expected {expected}")


def test_own_song(args, state):
    """A song of its own (two instruments, its own title and group) joined to the templates by
    songtool exe: render_hash made so prints the native hash of that song, and its player shows the
    song's caption and plays it into the sink."""
    songtool = os.path.join(args.host, "songtool")
    stream = os.path.join(args.work, "own-song.bin")
    run([songtool, "compile", OWN_SONG, "-o", stream])
    for program in ("render_hash", "player"):
        run([songtool, "exe", OWN_SONG, "--template", os.path.join(args.win, program + "_template.exe"),
             "-o", os.path.join(args.work, "own_" + program + ".exe")])
    native = os.path.join(args.work, "own-song.wav")
    songrender(args, None, native, 1, stream)
    with open(native, "rb") as f:
        pcm = f.read()[44:]
    value = 14695981039346656037
    for byte in pcm:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    expected = f"0x{value:016x}"
    code, output = run_wine(args, ["wine", os.path.join(args.work, "own_render_hash.exe")], wine_env(state),
                            "own_render_hash.log", check=False, timeout=RENDER_HASH_TIMEOUT)
    hashes = [line.strip() for line in output.splitlines() if re.fullmatch(r"0x[0-9a-f]{16}", line.strip())]
    note(f"own_render_hash.exe: {hashes}, native {expected}")
    if code != 0 or hashes != [expected]:
        raise Failure(f"own_render_hash.exe exited with {code} and printed {hashes}, expected {expected}")

    render = songrender(args, SAMPLE_SECONDS, os.path.join(args.work, "own-opening.wav"), SAMPLE_TICK, stream)
    play_on_its_box(args, state, "own_player.exe", OWN_CAPTION, render, directory=args.work)


def test_library_hash(args, state):
    """library_hash.exe, an ordinary C program linked with the C library's static Windows build (the
    players' settings), renders the whole song at tick 1 in calls of odd sizes to the native golden;
    the library's size is reported."""
    expected = golden_hash()
    code, output = run_wine(args, ["wine", os.path.join(args.win, "library_hash.exe"), expected], wine_env(state),
                            "library_hash.log", check=False, timeout=RENDER_HASH_TIMEOUT)
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    note("library_hash.exe: " + "; ".join(lines[-1:]))
    archive = os.path.join(args.win, "lib", "libveltrane.a")
    try:
        sizes = subprocess.run(["x86_64-w64-mingw32-size", "-t", archive], capture_output=True, text=True,
                               check=True).stdout.splitlines()[-1].split()
        note(f"libveltrane.a for Windows: {os.path.getsize(archive)} bytes, code {sizes[0]}, data {sizes[1]}, "
             f"zero-filled {sizes[2]}; library_hash.exe {os.path.getsize(os.path.join(args.win, 'library_hash.exe'))} bytes")
    except (OSError, subprocess.CalledProcessError, IndexError) as failure:
        note(f"the library's size could not be read: {failure}")
    if code != 0 or not any(line.startswith(expected + " ") for line in lines):
        raise Failure(f"library_hash.exe exited with {code}, expected {expected}: {output.strip()}")


def test_timed(args, state):
    """timedplayer.exe ran 213 s without a window, exited 0, and sounded all that time."""
    if "runner" not in state:
        raise Failure("timedplayer.exe was not started")
    # Rendered first, while timedplayer.exe may still be playing.
    render = songrender(args, TIMED_SECONDS, os.path.join(args.work, "song-213s.wav"), 1)
    result_path = os.path.join(args.work, "timed.json")
    deadline = time.monotonic() + TIMED_SECONDS + 120
    while not os.path.exists(result_path):
        if time.monotonic() > deadline:
            raise Failure("timedplayer.exe has not ended; see timed-runner.log")
        time.sleep(1)
    with open(result_path) as f:
        result = json.load(f)
    if "error" in result:
        raise Failure("timedplayer.exe could not be run: " + result["error"])
    note(f"timedplayer.exe: exit code {result['code']} after {result['seconds']:.2f} s from launch, "
         f"{len(result['windows'])} visible windows in {result['polls']} looks")
    if result["code"] != 0:
        raise Failure(f"timedplayer.exe exited with {result['code']}")
    if result["windows"] or result["polls"] < 100:
        raise Failure(f"timedplayer.exe showed windows {result['windows']} ({result['polls']} looks)")
    if not TIMED_SECONDS <= result["seconds"] <= TIMED_SECONDS + TIMED_STARTUP_SLACK:
        raise Failure(f"timedplayer.exe ran {result['seconds']:.2f} s; expected {TIMED_SECONDS:.0f} s "
                      f"plus at most {TIMED_STARTUP_SLACK:.0f} s of start-up")
    recording = levels.read_wav(os.path.join(args.work, "timed.wav"))
    levels.compare_sound_span(recording, render, TIMED_SOUND_SLACK, note, Failure, result.get("origin"),
                              os.path.join(args.work, "timed-stalls.txt"))


def cmd_check(args):
    state = load_state(args)
    if "modules" not in state:
        note("FAIL: nothing was started; run start first")
        sys.exit(1)
    tests = [("the DirectSound output over a scripted buffer", test_output_logic),
             ("the runtime pieces of the programs without a C runtime", test_bare_runtime),
             ("the whole song rendered by a program built like the players", test_render_hash),
             ("the whole song through the C library's static Windows build", test_library_hash),
             ("player.exe plays and quits on its box", test_player),
             ("a song of its own through songtool exe", test_own_song),
             ("both programs without a sound server", test_no_server),
             ("timedplayer.exe", test_timed)]
    if args.only:
        tests = [t for t in tests if t[1].__name__ == "test_" + args.only]
    failed = 0
    for title, test in tests:
        note(f"--- {title}")
        began = time.monotonic()
        try:
            test(args, state)
            note(f"PASS: {title} ({time.monotonic() - began:.1f} s)")
        except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as failure:
            failed += 1
            note(f"FAIL: {title}: {failure}")
    if not args.keep:
        cmd_stop(args)
    note(f"wine: {len(tests) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


# ---------------------------------------------------------------------------------------------
# compare


def boot_seconds():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def process_times(pid):
    """(seconds since boot at which the process started, processor seconds it has used)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[19]) / tick, (int(fields[11]) + int(fields[12])) / tick


def measure_program(args, state, directory, label, render):
    """timedplayer.exe from directory, started by wine itself: seconds from the launch command (and
    from the start of its own process) to the song's first row in the recording, and the share of
    one processor its process takes while the song plays."""
    recording = Recording(state, PLAYER_SINK, os.path.join(args.work, f"compare-{label}.wav"))
    process = None
    try:
        launched = time.monotonic()
        launched_boot = boot_seconds()
        process = WineProgram(args, "timedplayer.exe", wine_env(state, PULSE_SINK=PLAYER_SINK), f"compare-{label}",
                              directory=directory)
        started_boot, _ = process_times(process.pid)
        time.sleep(COMPARE_CPU_FROM - (time.monotonic() - launched))
        _, cpu_before = process_times(process.pid)
        counted_from = time.monotonic()
        time.sleep(COMPARE_SECONDS - COMPARE_CPU_FROM)
        _, cpu_after = process_times(process.pid)
        share = (cpu_after - cpu_before) / (time.monotonic() - counted_from)
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        samples = recording.stop()
    lag, _ = levels.align(render, samples)
    if lag is None:
        raise Failure(f"{label}: no song in the recording")
    first_row = recording.origin + lag / levels.RATE
    # The launcher (window_probe) starts first and then the program: the program's own process
    # start is the fairer origin of the two.
    from_process = first_row - (launched + (started_boot - launched_boot))
    return first_row - launched, from_process, share


def cmd_compare(args):
    state = load_state(args)
    if "modules" not in state:
        note("FAIL: nothing was started; run start first")
        sys.exit(1)
    render = songrender(args, 8, os.path.join(args.work, "compare-render.wav"), 1)
    programs = [("built", args.win)] + [(os.path.basename(os.path.normpath(d)), os.path.abspath(d))
                                         for d in args.against]
    results = {label: [] for label, _ in programs}
    try:
        for round_number in range(args.rounds):
            for label, directory in programs:
                result = measure_program(args, state, directory, f"{label}-{round_number}", render)
                results[label].append(result)
                note(f"round {round_number + 1}, {label}: first sound {result[0]:.3f} s after the launch command, "
                     f"{result[1]:.3f} s after its process started; {result[2]:.1%} of a processor while playing")
    except (Failure, subprocess.SubprocessError, OSError) as failure:
        note(f"FAIL: {failure}")
        sys.exit(1)
    for label, directory in programs:
        rows = sorted(results[label])
        median = [sorted(r[i] for r in rows)[len(rows) // 2] for i in range(3)]
        size = os.path.getsize(os.path.join(directory, "timedplayer.exe"))
        note(f"{label} ({size} bytes): median first sound {median[0]:.3f} s after launch, {median[1]:.3f} s after "
             f"its process started; {median[2]:.1%} of a processor while playing")


# ---------------------------------------------------------------------------------------------
# stop


def kill_group(pid):
    try:
        os.killpg(pid, signal.SIGTERM)
    except (ProcessLookupError, PermissionError):
        pass


def cmd_stop(args):
    state = load_state(args)
    if not state:
        return
    if "runner" in state:
        kill_group(state["runner"])
    if "prefix" in state:
        subprocess.run(["wineserver", "-k"], env=wine_env(state), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if "xvfb" in state:
        kill_group(state["xvfb"])
    for module in state.get("modules", []):
        subprocess.run(["pactl", "unload-module", module], env=pulse_env(state), stdin=subprocess.DEVNULL,
                       capture_output=True)
    if state.get("started_server"):
        subprocess.run(["pulseaudio", "--kill"], env=pulse_env(state), stdin=subprocess.DEVNULL, capture_output=True)
        if not SHARED_RUNTIME:
            shutil.rmtree(state["runtime"], ignore_errors=True)
    if "prefix" in state:
        shutil.rmtree(state["prefix"], ignore_errors=True)
    os.remove(state_path(args))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["start", "timed-run", "check", "stop", "compare"])
    parser.add_argument("--win", default="build-win")
    parser.add_argument("--host", default="build")
    parser.add_argument("--work", default="build/wine")
    parser.add_argument("--skip-timed", action="store_true", help="start: leave timedplayer.exe out")
    parser.add_argument("--only", choices=["output_logic", "bare_runtime", "render_hash", "library_hash", "player", "own_song", "no_server",
                                           "timed"],
                        help="check: run one test")
    parser.add_argument("--against", action="append", default=[], metavar="DIR",
                        help="compare: another directory with a timedplayer.exe (may be given more than once)")
    parser.add_argument("--rounds", type=int, default=3, help="compare: how often each program is measured")
    parser.add_argument("--keep", action="store_true", help="check: leave everything running")
    args = parser.parse_args()
    for name in ("win", "host", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.work, exist_ok=True)
    globals()["cmd_" + args.command.replace("-", "_")](args)


if __name__ == "__main__":
    main()
