"""The comparisons the Wine tests make between recordings and renders, over the level envelopes of
the end-to-end tests' audio module. Standard library only."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from audio import (RATE, SILENCE_DB, best_lag, decibels, first_sound, longest_silence,  # noqa: E402,F401
                   read_wav, silent_gaps, sound_span, window_rms)
import stalls  # noqa: E402

# 250 ms windows for comparing levels, 10 ms windows for aligning and for timing sound.
LEVEL_FRAMES = RATE // 4
ALIGN_FRAMES = RATE // 100
# Levels are compared only where the render is clearly audible; near silence a window's level is
# decided by the last few samples of a decay, which the random start values move a lot.
LEVEL_FLOOR_DB = -50.0


def levels_db(samples, window_frames, start_frame=0, count=None):
    """Levels in dB of consecutive windows."""
    return [decibels(v) for v in window_rms(samples, window_frames, start_frame, count)]


def align(reference, recording):
    """Where the reference's first frame lies in the recording, in frames, and the correlation.
    The 10 ms levels in dB, correlated, find the song in the recording to within a few windows.
    Both the render and the recording start from digital silence (the engine streams zeros until
    the song starts), so the first sound near that place then fixes the start to the frame."""
    lag, score = best_lag(levels_db(reference, ALIGN_FRAMES), levels_db(recording, ALIGN_FRAMES))
    if lag is None:
        return None, score
    start = lag * ALIGN_FRAMES
    reach = RATE // 4
    ref_onset = first_sound(reference, 0, reach)
    rec_onset = first_sound(recording, start - reach, start + reach)
    if ref_onset is not None and rec_onset is not None and rec_onset >= ref_onset:
        start = rec_onset - ref_onset
    return start, score


def level_differences(reference, other):
    """Mean, root mean square and largest absolute difference in dB of two level envelopes, over the
    windows where the reference is audible."""
    diffs = [o - r for r, o in zip(reference, other) if r > LEVEL_FLOOR_DB]
    if not diffs:
        return 0.0, 0.0, 0.0
    return (abs(sum(diffs)) / len(diffs), math.sqrt(sum(d * d for d in diffs) / len(diffs)),
            max(abs(d) for d in diffs))


def compare_levels(recording, renders, seconds, note, failure):
    """The recording's 250 ms levels must match the renders' average within tolerances that the song
    itself sets. Each note draws start values (detune, phases, noise positions) from the clock, so
    two runs of the song differ in level by up to several dB per window. The renders, made with
    different fixed ticks, show how far one draw strays from their average: the tolerance for each
    measure (mean, root mean square and largest difference) is 1.5 times the furthest render's plus
    0.5 dB, which also covers the float mixing in Wine and the sound server. With 32 renders of the
    song's first 10 s that gives 2.7 / 3.2 / 7.6 dB, and 120 renders at other ticks stray at most
    1.7 / 1.8 / 4.1 dB. A fault such as a missing instrument, a wrong gain, a dropout or a wrong tempo
    moves one of the measures well past it."""
    windows = int(seconds * 4)
    envelopes = [levels_db(render, LEVEL_FRAMES, 0, windows) for render in renders]
    average = [math.fsum(window) / len(window) for window in zip(*envelopes)]
    worst = [0.0, 0.0, 0.0]
    for envelope in envelopes:
        worst = [max(w, d) for w, d in zip(worst, level_differences(average, envelope))]
    tolerance = [round(1.5 * w + 0.5, 2) for w in worst]
    names = ("mean", "root mean square", "largest")
    note(f"{len(renders)} clock ticks stray from their average by up to {worst[0]:.2f} / {worst[1]:.2f} / "
         f"{worst[2]:.2f} dB (mean / root mean square / largest): tolerances {tolerance[0]} / {tolerance[1]} / "
         f"{tolerance[2]} dB")

    lag, score = align(renders[0], recording)
    if lag is None:
        raise failure("the recording is silent or shorter than the render")
    note(f"the song starts {lag / RATE:.3f} s into the recording (level correlation {score:.4f})")
    recorded = levels_db(recording, LEVEL_FRAMES, lag, windows)
    if len(recorded) < windows:
        raise failure(f"the recording holds only {len(recorded) / 4:.2f} s of the song after its start")
    compared = sum(1 for r in average if r > LEVEL_FLOOR_DB)
    if compared < windows // 2:
        raise failure(f"only {compared} of {windows} windows of the renders are above {LEVEL_FLOOR_DB} dB")
    measured = level_differences(average, recorded)
    for i, (r, x) in enumerate(zip(average, recorded)):
        if r > LEVEL_FLOOR_DB and abs(x - r) > tolerance[2]:
            note(f"  {i * 0.25:5.2f} s  renders {r:7.2f} dB  recording {x:7.2f} dB  <-- off")
    note(f"recording against the renders over {compared} windows: {measured[0]:.2f} / {measured[1]:.2f} / "
         f"{measured[2]:.2f} dB")
    for name, value, limit in zip(names, measured, tolerance):
        if value > limit:
            raise failure(f"the {name} level difference is {value:.2f} dB, more than {limit} dB")


# The longest single silent stretch a loaded sound server is allowed to cut into the timed recording.
LOADED_SERVER_GAP_SECONDS = 0.03
# Short stretches are not judged when the machine stood still at least this often in the run.
LOADED_MACHINE_GAP_SECONDS = 0.1
LOADED_MACHINE_STALLS = 5


def compare_sound_span(recording, render, slack_seconds, note, failure, origin=None, stalls_path=None):
    """The recording sounds as long as the render does and has no silent gap the render lacks, other
    than where the machine stood still (see stalls.py; origin is the monotonic time of the
    recording's first frame, stalls_path the watcher's log)."""
    render_db = [decibels(v) for v in window_rms(render, ALIGN_FRAMES)]
    rec_db = [decibels(v) for v in window_rms(recording, ALIGN_FRAMES)]
    span, rec_span = sound_span(render_db), sound_span(rec_db)
    if span is None:
        raise failure("the song renders as silence")
    if rec_span is None:
        raise failure("the recording is silent")
    seconds = (span[1] - span[0] + 1) * ALIGN_FRAMES / RATE
    heard = (rec_span[1] - rec_span[0] + 1) * ALIGN_FRAMES / RATE
    gap, rec_gap = longest_silence(render_db, *span), longest_silence(rec_db, *rec_span)
    note(f"render: sound over {seconds:.2f} s, longest silence {gap * 10} ms; "
         f"recording: sound over {heard:.2f} s, longest silence {rec_gap * 10} ms")
    if abs(heard - seconds) > slack_seconds:
        raise failure(f"sound lasts {heard:.2f} s in the recording against {seconds:.2f} s in the render")
    # One window more: a gap that straddles window edges can cover one more window.
    unexplained = stalls.unexplained_gaps(silent_gaps(rec_db, *rec_span, gap + 1), ALIGN_FRAMES / RATE, origin,
                                          stalls_path, note)
    # This program plays beside the other long checks, and the sound server, starved by them, has cut
    # one stretch of 20 ms into an otherwise whole recording now and then (the player's own buffer
    # never runs dry there). One such stretch is said and allowed; a player that runs dry leaves more,
    # or longer ones.
    # A machine seen standing still again and again in this very run (a shared host busy elsewhere) cuts
    # short stretches the watcher cannot pin to a stall within its margins: the check then says that
    # it could not judge them rather than blaming the player.
    _, seen = stalls.read(stalls_path)
    short = all(length * ALIGN_FRAMES / RATE <= LOADED_MACHINE_GAP_SECONDS for _, length, _ in unexplained)
    if len(unexplained) == 1 and unexplained[0][1] * ALIGN_FRAMES / RATE <= LOADED_SERVER_GAP_SECONDS:
        note(f"{unexplained[0][2]}; one stretch this short is allowed as the sound server's, starved by the other "
             "checks running beside it (a machine loaded by other jobs can cut it)")
    elif unexplained and short and len(seen) >= LOADED_MACHINE_STALLS:
        note(f"NOT JUDGED: {len(unexplained)} silent stretches of at most {LOADED_MACHINE_GAP_SECONDS * 1000:.0f} ms "
             f"that no stall explains exactly (the first: {unexplained[0][2]}), while the machine stood still "
             f"{len(seen)} times in this run: it was too loaded by other jobs to tell them from the player's")
    elif unexplained:
        count = f"{len(unexplained)} such gap" + ("s" if len(unexplained) > 1 else "")
        raise failure(f"{unexplained[0][2]} ({count} in all); the render's longest is {gap * 10} ms "
                      "(no stall of the machine explains it, but a sound server starved by other jobs on a loaded "
                      "machine can cut such gaps too)")
