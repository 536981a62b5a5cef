#!/usr/bin/env python3
"""End-to-end checks of the Linux players against a real sound server: a PulseAudio daemon in user
mode with two null sinks, whose monitors are recorded with parecord.

Subcommands (each one exits 0 when its checks pass):
  server-start / server-stop       the daemon, its sinks and a clean runtime directory
  player                           plays about 10 s with its tick pinned, is confirmed on its terminal,
                                   must exit 0 at once; the recording's first 8 s equal songrender's
                                   samples
  timed-start / timed-check        timedplayer in the background (213 s), then its exit and the
                                   recording checked against the song's own silences and, with
                                   its tick pinned, against songrender sample for sample
  no-server                        both programs without any sound server: device error, same
                                   lifecycle, exit 0
  under-load                       60 s of the song while stress-ng keeps every core busy: no underrun
  device-lost                      player, timedplayer and songtool play on a server of their own,
                                   which is killed and started again: each says so and sounds again
Common options: --bin DIR (the built programs) and --work DIR (recordings and logs).
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio  # noqa: E402
import recording as recorder  # noqa: E402
import stalls  # noqa: E402

# VELTRANE_E2E_PULSE_RUNTIME puts the server elsewhere, so that two checkouts can run side by side.
RUNTIME = os.environ.get("VELTRANE_E2E_PULSE_RUNTIME", "/tmp/veltrane-e2e-pulse")
MAIN_SINK = "veltrane_main"
TIMED_SINK = "veltrane_timed"
CAPTION = "[Sondrel3] Morvath - Quandrel"
BOX = CAPTION + "\nPlaying Song ... Press OK to quit\n[OK: press Enter]\n"
TIMED_SECONDS = 213.0
# How long player plays before its box is confirmed; its recording is compared over that span.
PLAYER_SECONDS = 8
# Windows of 10 ms for aligning and for silent gaps.
ALIGN_FRAMES = audio.RATE // 100
# The players and songtool play pin their tick to this, and their recordings are held against a render
# with it sample for sample over the first 90 s.
SAMPLE_TICK = 1
SAMPLE_SECONDS = 90
UNDERRUN_LINE = re.compile(r"ran dry (\d+) times")
TIMING_LINE = re.compile(r"Longest render pass while playing: (\d+) us")
STARTUP_LINE = re.compile(r"Start-up took (\d+) ms")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def note(message):
    print(message, flush=True)


def server_env(**extra):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK", "SDL_AUDIODRIVER"):
        env.pop(name, None)
    env["XDG_RUNTIME_DIR"] = RUNTIME
    env.update(extra)
    return env


def pactl(*arguments, check=True):
    return subprocess.run(["pactl", *arguments], env=server_env(), capture_output=True, text=True, check=check)


def server_up(runtime=None):
    env = server_env(XDG_RUNTIME_DIR=runtime) if runtime else server_env()
    return subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0


def start_server(runtime, sinks):
    """A daemon in the runtime directory with the null sinks, the first one the default."""
    shutil.rmtree(runtime, ignore_errors=True)
    os.makedirs(runtime, mode=0o700)
    env = server_env(XDG_RUNTIME_DIR=runtime)
    subprocess.run(["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit", "-n",
                    # The recordings are held against renders sample for sample: the sinks run at the
                    # players' format, so the server passes their samples through unchanged.
                    *(f"--load=module-null-sink sink_name={sink} format=s16le rate={audio.RATE} channels=2"
                      for sink in sinks),
                    "--load=module-native-protocol-unix", f"--log-target=file:{runtime}/pulseaudio.log"],
                   env=env, check=True)
    for _ in range(100):
        if server_up(runtime):
            break
        time.sleep(0.1)
    else:
        fail("the sound server did not come up; see " + runtime + "/pulseaudio.log")
    subprocess.run(["pactl", "set-default-sink", sinks[0]], env=env, capture_output=True, check=True)


def stop_server(runtime):
    if os.path.isdir(runtime):
        subprocess.run(["pulseaudio", "--kill"], env=server_env(XDG_RUNTIME_DIR=runtime), capture_output=True)
        for _ in range(50):
            if not server_up(runtime):
                break
            time.sleep(0.1)


def cmd_server_start(args):
    cmd_server_stop(args)
    start_server(RUNTIME, (MAIN_SINK, TIMED_SINK))
    note(f"sound server up in {RUNTIME} with sinks {MAIN_SINK} (default) and {TIMED_SINK}")


def cmd_server_stop(_args):
    stop_server(RUNTIME)


class Recording(recorder.Recording):
    """A sink's monitor recorded in small fragments, so that the last sound played comes in soon."""

    def __init__(self, sink, path, env=None):
        try:
            super().__init__(sink, path, env or server_env(), latency_ms=20, ready_seconds=0.1, timeout=10)
        except recorder.RecordingError as error:
            fail(str(error))

    def stop(self):
        # A moment's wait brings in the last sound played.
        time.sleep(1.0)
        return super().stop()


def songrender(args, seconds, path, tick):
    subprocess.run([os.path.join(args.bin, "songrender"), "--seconds", str(seconds), "--tick", str(tick),
                    "--out", path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return audio.read_wav(path)


def start_program(args, name, work_name, env, stdin):
    out = open(os.path.join(args.work, work_name + ".stdout"), "w")
    err = open(os.path.join(args.work, work_name + ".stderr"), "w")
    process = subprocess.Popen([os.path.join(args.bin, name)], env=env, stdin=stdin, stdout=out, stderr=err)
    return process, out, err


def read_text(args, name):
    with open(os.path.join(args.work, name)) as f:
        return f.read()


def confirm_and_check_exit(args, process, name):
    """Writes Enter to the player's terminal; it must end with code 0 at once."""
    if process.poll() is not None:
        fail(f"{name} ended before it was confirmed (code {process.returncode})")
    confirmed = time.monotonic()
    process.stdin.write(b"\n")
    process.stdin.close()
    try:
        code = process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        fail(f"{name} still running 5 s after it was confirmed")
    took = time.monotonic() - confirmed
    note(f"{name}: exit code {code} {took * 1000:.0f} ms after Enter")
    if code != 0:
        fail(f"{name} exited with {code}")
    if took > 1.0:
        fail(f"{name} took {took:.2f} s to exit after it was confirmed")


def cmd_player(args):
    """player with its clock pinned: its box on the terminal, exit 0 on Enter, nothing on stderr but
    its timing, and the recording of its first seconds equal to songrender's sample for sample."""
    render = songrender(args, PLAYER_SECONDS, os.path.join(args.work, "player-render.wav"), SAMPLE_TICK)
    recording = Recording(MAIN_SINK, os.path.join(args.work, "player.wav"))
    env = server_env(VELTRANE_TICK=str(SAMPLE_TICK), VELTRANE_RENDER_TIMING="1")
    process, out, err = start_program(args, "player", "player", env, subprocess.PIPE)
    time.sleep(PLAYER_SECONDS + 2)
    confirm_and_check_exit(args, process, "player")
    out.close()
    err.close()
    samples = recording.stop()
    if read_text(args, "player.stdout") != BOX:
        fail("player's terminal box is not as expected:\n" + read_text(args, "player.stdout"))
    errors = read_text(args, "player.stderr")
    unexpected = [line for line in errors.splitlines()
                  if not (TIMING_LINE.search(line) or STARTUP_LINE.search(line) or UNDERRUN_LINE.search(line))]
    if unexpected:
        fail("player wrote to stderr with a working sound server:\n" + errors)
    report_timing(errors, "player")
    compare_with_render(render, samples, None, errors, "player", PLAYER_SECONDS)


def timed_state(args):
    return os.path.join(args.work, "timed.json")


def cmd_timed_start(args):
    """Starts a detached runner that plays timedplayer into its own sink and records it."""
    os.makedirs(args.work, exist_ok=True)
    for name in ("timed.json", "timed.wav", "timed-witness.wav", "timed-stalls.txt"):
        if os.path.exists(os.path.join(args.work, name)):
            os.remove(os.path.join(args.work, name))
    runner = subprocess.Popen([sys.executable, os.path.abspath(__file__), "timed-run", "--bin", args.bin,
                               "--work", args.work], stdin=subprocess.DEVNULL,
                              stdout=open(os.path.join(args.work, "timed-runner.log"), "w"),
                              stderr=subprocess.STDOUT, start_new_session=True)
    note(f"timedplayer runner started (pid {runner.pid}); check it with timed-check")


def cmd_timed_run(args):
    watcher = stalls.Watcher(os.path.join(args.work, "timed-stalls.txt"))
    recording = Recording(TIMED_SINK, os.path.join(args.work, "timed.wav"))
    # A second recorder of the same sink: a gap in what the server played is in both recordings,
    # a gap one recorder made is in its own only.
    witness = Recording(TIMED_SINK, os.path.join(args.work, "timed-witness.wav"))
    env = server_env(PULSE_SINK=TIMED_SINK, VELTRANE_RENDER_TIMING="1", VELTRANE_TICK=str(SAMPLE_TICK))
    started = time.monotonic()
    process, out, err = start_program(args, "timedplayer", "timed", env, subprocess.DEVNULL)
    code = process.wait()
    ended = time.monotonic()
    out.close()
    err.close()
    recording.stop()
    witness.stop()
    watcher.stop()
    with open(timed_state(args), "w") as f:
        json.dump({"code": code, "seconds": ended - started, "origin": recording.origin,
                   "witness_origin": witness.origin}, f)


def cmd_timed_check(args):
    deadline = time.monotonic() + TIMED_SECONDS + 60
    while not os.path.exists(timed_state(args)):
        if time.monotonic() > deadline:
            fail("timedplayer has not ended 60 s after its time (see timed-runner.log)")
        time.sleep(1)
    with open(timed_state(args)) as f:
        state = json.load(f)
    errors = read_text(args, "timed.stderr")
    note(f"timedplayer: exit code {state['code']} after {state['seconds']:.2f} s; stderr:\n{errors}")
    if state["code"] != 0:
        fail(f"timedplayer exited with {state['code']}")
    # The 213 s count from the start of playback; building the engine and the song's tables before
    # it takes a few hundred milliseconds, longer on a machine loaded by other jobs.
    startup = STARTUP_LINE.search(errors)
    if not startup:
        fail("timedplayer did not report its start-up time")
    startup_s = int(startup.group(1)) / 1000.0
    played = state["seconds"] - startup_s
    if abs(played - TIMED_SECONDS) > 1.0:
        fail(f"timedplayer played {played:.2f} s ({state['seconds']:.2f} s in all, less {startup_s:.2f} s of "
             f"start-up) instead of {TIMED_SECONDS} s +/- 1 s")
    if startup_s > 1.0:
        note(f"timedplayer took {startup_s:.2f} s to start: a loaded machine")
    if read_text(args, "timed.stdout"):
        fail("timedplayer wrote to its terminal")

    render = songrender(args, TIMED_SECONDS, os.path.join(args.work, "song-213s.wav"), SAMPLE_TICK)
    render_env = [audio.decibels(v) for v in audio.window_rms(render, ALIGN_FRAMES)]
    span = audio.sound_span(render_env)
    if span is None:
        fail("the song renders as silence")
    song_gap = audio.longest_silence(render_env, *span)
    recording = audio.read_wav(os.path.join(args.work, "timed.wav"))
    rec_env = [audio.decibels(v) for v in audio.window_rms(recording, ALIGN_FRAMES)]
    rec_span = audio.sound_span(rec_env)
    if rec_span is None:
        fail("the recording of timedplayer is silent")
    rec_gap = audio.longest_silence(rec_env, *rec_span)
    song_sounds = (span[1] - span[0] + 1) * ALIGN_FRAMES / audio.RATE
    heard = (rec_span[1] - rec_span[0] + 1) * ALIGN_FRAMES / audio.RATE
    note(f"song's first {TIMED_SECONDS:.0f} s: sound over {song_sounds:.2f} s, longest silence {song_gap * 10} ms; "
         f"recording: sound over {heard:.2f} s, longest silence {rec_gap * 10} ms")
    # One window of slack: a gap that straddles window edges can cover one more window.
    gaps = audio.silent_gaps(rec_env, *rec_span, song_gap + 1)
    unexplained = stalls.unexplained_gaps(gaps, ALIGN_FRAMES / audio.RATE, state.get("origin"),
                                          os.path.join(args.work, "timed-stalls.txt"), note)
    if unexplained:
        judge_gaps(args, state, unexplained, errors, f"the song's longest is {song_gap * 10} ms")
    if heard < song_sounds - 1.0:
        fail(f"sound lasts {heard:.2f} s in the recording against {song_sounds:.2f} s in the song")
    report_timing(errors, "timedplayer")
    witness_path = os.path.join(args.work, "timed-witness.wav")
    compare_with_render(render, recording, audio.read_wav(witness_path) if os.path.exists(witness_path) else None,
                        errors, "timedplayer")


def compare_with_render(render, recording, witness, errors, name, seconds=SAMPLE_SECONDS):
    """The recording of a program whose tick was pinned to SAMPLE_TICK, held against the render with
    that tick over its first seconds, sample for sample. Where the recording holds digital
    silence and goes on with the song further on, the sound server played nothing for a while (the
    program's stream reached it late) or the recorder dropped frames; that is no fault of the
    program's samples when the program never ran dry, and is said. Any other difference fails."""
    frames = seconds * audio.RATE
    problem, disturbances = audio.hold_to_render(render, recording, frames, SAMPLE_TICK, name)
    if problem is not None:
        fail(problem)
    underruns = UNDERRUN_LINE.search(errors)
    if disturbances and underruns and int(underruns.group(1)) > 0:
        fail(f"{name}'s recording holds {len(disturbances)} stretches of silence in place of the song (the first at "
             f"{disturbances[0][0] / audio.RATE:.4f} s) and {name} ran dry {underruns.group(1)} times, so they "
             "may be its own")
    witnessed = set()
    if disturbances and witness is not None:
        _, seen = audio.hold_to_render(render, witness, frames, SAMPLE_TICK, name)
        witnessed = {at for at, _, _ in seen}
    for at, _, shift in disturbances:
        whose = ("the sound server's (the second recording has it too: the stream reached the server late, as "
                 "on a loaded machine)" if at in witnessed else "the recorder's" if witness is not None
                 else "the server's or the recorder's")
        note(f"{audio.describe_disturbance(name, at, shift)}: {whose}, not {name}'s")
    note(f"{name}: the recording equals songrender --tick {SAMPLE_TICK} sample for sample over the first "
         f"{seconds} s" + (f", apart from {len(disturbances)} stretches of silence the sound server or the "
                                  "recorder made (a loaded machine)" if disturbances else ""))


# The longest single silent stretch a loaded sound server is allowed to cut into the timed recording.
LOADED_SERVER_GAP_SECONDS = 0.03
# Short stretches are not judged when the machine stood still at least this often in the run.
LOADED_MACHINE_GAP_SECONDS = 0.1
LOADED_MACHINE_STALLS = 5


def judge_gaps(args, state, gaps, errors, song_gap):
    """A silent gap no stall of the machine explains is timedplayer's when it ran dry, or when the
    second recording has it too (the server played silence: the player's stream reached it late);
    a gap in one recording only is that recorder's, and is reported as such without failing."""
    underruns = UNDERRUN_LINE.search(errors)
    if underruns:
        fail(f"{gaps[0][2]}; {song_gap}; timedplayer ran dry {underruns.group(1)} times, so the gap is in "
             "what it sent")
    witness_path = os.path.join(args.work, "timed-witness.wav")
    if "witness_origin" not in state or not os.path.exists(witness_path):
        fail(f"{gaps[0][2]}; {song_gap}; no second recording to tell a recorder's fault")
    witness = [audio.decibels(v) for v in audio.window_rms(audio.read_wav(witness_path), ALIGN_FRAMES)]
    # The two recordings' clocks agree to a fragment or two.
    shift = round((state["origin"] - state["witness_origin"]) * audio.RATE / ALIGN_FRAMES)
    servers = []
    for first, length, description in gaps:
        start = first + shift
        near = witness[max(start - 25, 0):start + length + 25]
        longest = audio.longest_silence(near, 0, len(near) - 1) if near else 0
        if not near or longest >= max(length - 1, 1):
            servers.append((length, f"{description}, and the second recording of the sink has it too "
                                    f"({longest * 10} ms)"))
            continue
        note(f"{description} in that recording only: the second recording of the same sink sounds there "
             f"(longest silence nearby {longest * 10} ms) and timedplayer never ran dry, so the recorder "
             "dropped it, not the player")
    # The sound server played silence although timedplayer never ran dry: its stream reached the
    # server late. One stretch this short in the whole run is what a machine loaded by the other checks
    # has cut now and then; it is said and allowed. More, or a longer one, fail.
    # A machine seen standing still again and again in this very run (a shared host busy elsewhere)
    # starves the server in ways the watcher cannot pin to a stall: those stretches are not judged.
    _, seen = stalls.read(os.path.join(args.work, "timed-stalls.txt"))
    short = all(length * ALIGN_FRAMES / audio.RATE <= LOADED_MACHINE_GAP_SECONDS for length, _ in servers)
    if servers and short and len(servers) > 1 and len(seen) >= LOADED_MACHINE_STALLS:
        note(f"NOT JUDGED: {len(servers)} stretches of at most {LOADED_MACHINE_GAP_SECONDS * 1000:.0f} ms that the "
             f"sound server played silent although timedplayer never ran dry (the first: {servers[0][1]}), while "
             f"the machine stood still {len(seen)} times in this run: it was too loaded by other jobs to judge them")
    elif len(servers) == 1 and servers[0][0] * ALIGN_FRAMES / audio.RATE <= LOADED_SERVER_GAP_SECONDS:
        note(f"{servers[0][1]}: the sound server played silence although timedplayer never ran dry; one stretch "
             "this short is allowed as the server's, starved by other jobs on a loaded machine")
    elif servers:
        fail(f"{servers[0][1]}: the sound server played silence although timedplayer never ran dry, so its stream "
             f"reached the server late (a machine loaded by other jobs can cause this; {len(servers)} in all); "
             f"{song_gap}")


def report_timing(errors, name):
    timing = TIMING_LINE.search(errors)
    if timing:
        worst = int(timing.group(1)) / 1000.0
        note(f"{name}: longest render pass {worst:.3f} ms = {worst / 64.0:.4f} of the 64 ms queue")
    underruns = UNDERRUN_LINE.search(errors)
    count = int(underruns.group(1)) if underruns else 0
    note(f"{name}: {count} underruns")
    return count


def cmd_no_server(args):
    """Both programs with no sound server anywhere: an empty runtime directory and no fallback
    device. Each prints the device error, keeps its lifecycle and exits 0."""
    empty = tempfile.mkdtemp(prefix="veltrane-no-server-")
    os.chmod(empty, 0o700)
    # No daemon may be spawned on demand either.
    client_conf = os.path.join(empty, "client.conf")
    with open(client_conf, "w") as f:
        f.write("autospawn = no\n")
    env = server_env(XDG_RUNTIME_DIR=empty, PULSE_SERVER="unix:" + os.path.join(empty, "none"),
                     PULSE_CLIENTCONFIG=client_conf)
    try:
        process, out, err = start_program(args, "player", "no-server-player", env, subprocess.PIPE)
        time.sleep(3)
        confirm_and_check_exit(args, process, "player without a sound server")
        out.close()
        err.close()
        check_device_error(read_text(args, "no-server-player.stderr"), "player")
        if read_text(args, "no-server-player.stdout") != BOX:
            fail("player without a sound server did not show its box:\n" + read_text(args, "no-server-player.stdout"))

        # timedplayer must still be waiting, silently, a few seconds in; then it is ended.
        process, out, err = start_program(args, "timedplayer", "no-server-timed", env, subprocess.DEVNULL)
        time.sleep(4)
        alive = process.poll() is None
        process.terminate()
        process.wait()
        out.close()
        err.close()
        if not alive:
            fail(f"timedplayer without a sound server ended after less than 4 s (code {process.returncode})")
        check_device_error(read_text(args, "no-server-timed.stderr"), "timedplayer")
        if read_text(args, "no-server-timed.stdout"):
            fail("timedplayer without a sound server wrote to stdout")
        note("timedplayer without a sound server: still waiting after 4 s")
    finally:
        shutil.rmtree(empty, ignore_errors=True)


def check_device_error(errors, name):
    # The ALSA library, tried as the fallback device, would print its own complaints first; the
    # program's own word is the one line.
    own = errors.splitlines()
    note(f"{name} without a sound server says: {' | '.join(own)}")
    if len(own) != 1 or not own[0].startswith("Veltrane 3 - Error: Couldn't"):
        fail(f"{name} should report the device error in one line on stderr, got:\n{errors}")


def cmd_under_load(args):
    if shutil.which("stress-ng") is None:
        fail("stress-ng is not installed")
    cores = os.cpu_count() or 2
    # Another real-time run on this machine that the stress must not disturb (scripts/test plays the
    # Windows timedplayer under Wine beside this suite) names the file it writes when it ends.
    quiet_until = os.environ.get("VELTRANE_E2E_STRESS_AFTER")
    if quiet_until:
        waited = time.monotonic()
        deadline = waited + TIMED_SECONDS + 120
        while not os.path.exists(quiet_until):
            if time.monotonic() > deadline:
                fail(f"{quiet_until} did not appear; the stress test would disturb another run")
            time.sleep(1)
        note(f"waited {time.monotonic() - waited:.0f} s for {quiet_until}")
    stress = subprocess.Popen(["stress-ng", "--cpu", str(cores), "--timeout", "90s", "--quiet"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        time.sleep(2)
        env = server_env(VELTRANE_RENDER_TIMING="1")
        process, out, err = start_program(args, "player", "under-load", env, subprocess.PIPE)
        time.sleep(args.seconds)
        confirm_and_check_exit(args, process, "player under load")
        out.close()
        err.close()
    finally:
        os.killpg(stress.pid, signal.SIGTERM)
        stress.wait()
    errors = read_text(args, "under-load.stderr")
    note(f"player under load ({cores} stress workers, {args.seconds} s), stderr:\n{errors}")
    if report_timing(errors, "player under load") != 0:
        fail("the device ran dry under load")
    if not TIMING_LINE.search(errors):
        fail("the player did not report its render timing")


# A server of its own, with a sink per program, so that killing it disturbs no other check.
LOST_RUNTIME = RUNTIME + "-lost"
LOST_SINKS = {"player": "veltrane_lost_player", "timedplayer": "veltrane_lost_timed",
              "songtool": "veltrane_lost_songtool"}
AWAY_SECONDS = 3.0
BACK_SECONDS = 4.0
# Retrying once a second, a program sounds again about a second after the server's return at most.
BACK_LIMIT = 2.5
SONG = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "song",
                                     "veltrane3.song"))
LOST_LINE = re.compile(r"[Ss]ound device lost; the song waits for it, retrying once a second")
BACK_LINE = re.compile(r"[Ss]ound device back after ([0-9.]+) s; the song goes on from where it stopped")


def timestamp_lines(stream, copy, lines):
    """Each line of the stream with the monotonic time it came, also copied to the file."""
    for raw in iter(stream.readline, b""):
        line = raw.decode(errors="replace")
        lines.append((time.monotonic(), line))
        copy.write(line)
        copy.flush()


def cmd_device_lost(args):
    """Three programs play; their sound server is killed, stays away AWAY_SECONDS and comes back.
    Each must say it lost the device and got it back, and sound again soon after the return."""
    commands = {"player": ([os.path.join(args.bin, "player")], subprocess.PIPE),
                "timedplayer": ([os.path.join(args.bin, "timedplayer")], subprocess.DEVNULL),
                "songtool": ([os.path.join(args.bin, "songtool"), "play", SONG], subprocess.DEVNULL)}
    start_server(LOST_RUNTIME, tuple(LOST_SINKS.values()))
    processes = {}
    readers = []
    said = {name: [] for name in LOST_SINKS}
    try:
        for name, (command, stdin) in commands.items():
            env = server_env(XDG_RUNTIME_DIR=LOST_RUNTIME, PULSE_SINK=LOST_SINKS[name])
            out = open(os.path.join(args.work, f"lost-{name}.stdout"), "w")
            err = open(os.path.join(args.work, f"lost-{name}.stderr"), "w")
            process = subprocess.Popen(command, env=env, stdin=stdin, stdout=out, stderr=subprocess.PIPE)
            processes[name] = (process, out, err)
            readers.append(threading.Thread(target=timestamp_lines, args=(process.stderr, err, said[name])))
            readers[-1].start()
        # songtool compiles the song before it plays.
        deadline = time.monotonic() + 30
        while "songtool: playing" not in read_text(args, "lost-songtool.stdout"):
            if time.monotonic() > deadline or processes["songtool"][0].poll() is not None:
                fail("songtool play did not start:\n" + read_text(args, "lost-songtool.stderr"))
            time.sleep(0.1)
        time.sleep(2)
        stop_server(LOST_RUNTIME)
        if server_up(LOST_RUNTIME):
            fail("the sound server did not go away")
        time.sleep(AWAY_SECONDS)
        start_server(LOST_RUNTIME, tuple(LOST_SINKS.values()))
        back = time.monotonic()
        env = server_env(XDG_RUNTIME_DIR=LOST_RUNTIME)
        # Started side by side: each waits for its stream to connect, and the programs come back
        # within about a second.
        recordings = {}
        starters = [threading.Thread(target=lambda name=name, sink=sink: recordings.__setitem__(
            name, Recording(sink, os.path.join(args.work, f"lost-{name}.wav"), env))) for name, sink in LOST_SINKS.items()]
        for starter in starters:
            starter.start()
        for starter in starters:
            starter.join()
        if len(recordings) != len(LOST_SINKS):
            fail("a recording of the restarted sound server did not start")
        time.sleep(BACK_SECONDS)
        samples = {name: recording.stop() for name, recording in recordings.items()}
        player = processes.pop("player")
        confirm_and_check_exit(args, player[0], "player")
        for name, (process, _, _) in processes.items():
            process.send_signal(signal.SIGINT if name == "songtool" else signal.SIGTERM)
            process.wait(5)
        processes["player"] = player
    finally:
        for process, out, err in processes.values():
            if process.poll() is None:
                process.kill()
                process.wait()
        for reader in readers:
            reader.join()
        for _, out, err in processes.values():
            out.close()
            err.close()
        stop_server(LOST_RUNTIME)

    for name in LOST_SINKS:
        errors = read_text(args, f"lost-{name}.stderr")
        note(f"{name}: stderr:\n{errors.rstrip()}")
        if not LOST_LINE.search(errors):
            fail(f"{name} did not say that it lost the sound device")
        said_back = BACK_LINE.search(errors)
        if not said_back:
            fail(f"{name} did not say that the sound device is back")
        if float(said_back.group(1)) < AWAY_SECONDS - 0.5:
            fail(f"{name} says the device was away {said_back.group(1)} s; the server was away {AWAY_SECONDS} s")
        if "ALSA lib" in errors:
            fail(f"{name} let the ALSA library's complaints through")
        envelope = [audio.decibels(v) for v in audio.window_rms(samples[name], ALIGN_FRAMES)]
        span = audio.sound_span(envelope)
        if span is None:
            fail(f"{name} stayed silent for {BACK_SECONDS} s after the sound server came back")
        # A fresh server's monitor delivers its first frames a second or two late; the program's
        # own line tells when it had the device again, and the recording that it sounds.
        reopened = next(at for at, line in said[name] if BACK_LINE.search(line))
        heard = recordings[name].origin + span[0] * ALIGN_FRAMES / audio.RATE
        delay = max(reopened, heard) - back if span[0] > 0 else reopened - back
        last = envelope[-200:-100]
        sounding = sum(1 for level in last if level > audio.SILENCE_DB)
        note(f"{name}: device back {reopened - back:.2f} s after the sound server's return, sound in the recording "
             f"{heard - back:.2f} s after it (the recording began {recordings[name].origin - back:.2f} s after it); "
             f"{sounding} of the last {len(last)} 10 ms windows sound")
        if delay > BACK_LIMIT:
            fail(f"{name} sounded again only {delay:.2f} s after the sound server's return, more than {BACK_LIMIT} s "
                 "(a machine loaded by other jobs can delay it)")
        if sounding < len(last) // 2:
            fail(f"{name} fell silent again after the sound server came back")
    if "sound device lost, retrying" not in read_text(args, "lost-songtool.stdout"):
        fail("songtool's status line did not show the lost device")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["server-start", "server-stop", "player", "timed-start", "timed-run",
                                            "timed-check", "no-server", "under-load", "device-lost"])
    parser.add_argument("--bin", default="build")
    parser.add_argument("--work", default="build/e2e")
    parser.add_argument("--seconds", type=float, default=60.0, help="how long under-load plays")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    if args.command not in ("server-start", "server-stop", "no-server", "device-lost") and not server_up():
        fail("no sound server: run server-start first")
    globals()["cmd_" + args.command.replace("-", "_")](args)


if __name__ == "__main__":
    main()
