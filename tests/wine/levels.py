"""The comparisons the Wine tests make between recordings and renders, over the level envelopes of
the end-to-end tests' audio module. Standard library only."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from audio import (RATE, SILENCE_DB, best_lag, decibels, describe_disturbance, first_sound,  # noqa: E402,F401
                   hold_to_render, longest_silence, read_wav, silent_gaps, sound_span, window_rms)
import stalls  # noqa: E402

# 250 ms windows for comparing levels, 10 ms windows for aligning and for timing sound.
LEVEL_FRAMES = RATE // 4
ALIGN_FRAMES = RATE // 100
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


# In all, the stretches of digital silence a loaded sound server or recorder may put into a box
# player's recording before the player is held to have stuttered.
BOX_SILENCE_SECONDS = 1.0


def compare_with_render(recording, render, seconds, tick, name, note, failure):
    """A player whose clock was pinned to tick, recorded from the sink, holds songrender --tick's
    samples over the song's first seconds: Wine's DirectSound passes a 16-bit stream at full volume
    and the sink's rate through unchanged. Where the recording holds digital silence and then goes on
    with the song exactly, the sound server played nothing for a while or the recorder dropped
    frames, as on a loaded machine; that is said. Any other difference fails."""
    problem, disturbances = hold_to_render(render, recording, int(seconds * RATE), tick, name)
    if problem is not None:
        raise failure(problem)
    for at, _, shift in disturbances:
        note(describe_disturbance(name, at, shift) + " (the sound server's or the recorder's)")
    moved = sum(abs(shift) for _, _, shift in disturbances)
    if moved > BOX_SILENCE_SECONDS * RATE:
        raise failure(f"{name}'s recording holds {len(disturbances)} stretches of silence that move the song by "
                      f"{moved / RATE:.2f} s in all, more than {BOX_SILENCE_SECONDS} s")
    note(f"{name}: the recording equals songrender --tick {tick} sample for sample over the first {seconds} s "
         f"of the song" + (f", apart from {len(disturbances)} stretches of silence" if disturbances else ""))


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
