"""Level envelopes of 16-bit stereo recordings and renders: reading, windowed RMS, alignment and
silent gaps. Standard library only."""
import array
import math
import sys
import wave

RATE = 44100
# Below this a window counts as silent: 16-bit digital silence and one-bit dither both stay under
# it, while the quietest tail the song lets through stays above.
SILENCE_DB = -80.0
FLOOR_DB = -100.0


def read_wav(path):
    """The interleaved 16-bit samples of a stereo 44100 Hz WAV file."""
    with wave.open(path, "rb") as f:
        if f.getsampwidth() != 2 or f.getnchannels() != 2 or f.getframerate() != RATE:
            raise ValueError(f"{path}: expected 16-bit stereo at {RATE} Hz, got {f.getsampwidth() * 8}-bit "
                             f"{f.getnchannels()} channels at {f.getframerate()} Hz")
        data = f.readframes(f.getnframes())
    samples = array.array("h")
    # A recording stopped by a signal can end in half a frame.
    samples.frombytes(data[:len(data) - len(data) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def decibels(rms):
    return 20.0 * math.log10(rms / 32768.0) if rms > 0.0 else FLOOR_DB


def window_rms(samples, window_frames, start_frame=0, count=None, channel=None):
    """Linear RMS over consecutive windows of the given length, of both channels or of one
    (0 left, 1 right)."""
    values = []
    step = 2 * window_frames
    position = 2 * start_frame
    while position + step <= len(samples) and (count is None or len(values) < count):
        if channel is None:
            piece = samples[position:position + step]
        else:
            piece = samples[position + channel:position + step:2]
        values.append(math.sqrt(math.fsum(s * s for s in piece) / len(piece)))
        position += step
    return values


def best_lag(reference, signal):
    """The lag (in windows) at which the reference envelope best matches the signal's: the
    highest Pearson correlation of the two envelopes in decibels. In decibels the step from
    silence into sound weighs as much as the loud part, so a song that starts from silence is
    placed by its onset, not only by its broad shape."""
    n = len(reference)
    if n == 0 or len(signal) < n:
        return None, 0.0
    mean = math.fsum(reference) / n
    centred = [r - mean for r in reference]
    norm = math.sqrt(math.fsum(c * c for c in centred))
    best = (None, -2.0)
    for lag in range(len(signal) - n + 1):
        piece = signal[lag:lag + n]
        piece_mean = math.fsum(piece) / n
        piece_norm = math.sqrt(math.fsum((p - piece_mean) ** 2 for p in piece))
        if norm == 0.0 or piece_norm == 0.0:
            continue
        score = math.fsum(c * (p - piece_mean) for c, p in zip(centred, piece)) / (norm * piece_norm)
        if score > best[1]:
            best = (lag, score)
    return best


def first_sound(samples, start_frame, end_frame):
    """The first frame in the range with a sample that is not zero, or None."""
    for frame in range(max(start_frame, 0), min(end_frame, len(samples) // 2)):
        if samples[2 * frame] or samples[2 * frame + 1]:
            return frame
    return None


def sound_span(envelope_db):
    """First and last window above the silence threshold, or None for silence throughout."""
    loud = [i for i, level in enumerate(envelope_db) if level > SILENCE_DB]
    return (loud[0], loud[-1]) if loud else None


def longest_silence(envelope_db, first, last):
    """Longest run of silent windows between two windows (inclusive)."""
    longest = run = 0
    for level in envelope_db[first:last + 1]:
        run = run + 1 if level <= SILENCE_DB else 0
        longest = max(longest, run)
    return longest


def silent_gaps(envelope_db, first, last, longer_than):
    """(first window, windows) of each run of silent windows between two windows (inclusive) that is
    longer than longer_than windows."""
    gaps = []
    run = 0
    for i in range(first, last + 2):
        if i <= last and envelope_db[i] <= SILENCE_DB:
            run += 1
            continue
        if run > longer_than:
            gaps.append((i - run, run))
        run = 0
    return gaps


# Frames a realignment looks for after a disturbance: long enough to be found only where it belongs.
PROBE_FRAMES = 256
# How far on from where it stopped matching the render a realignment looks. It looks only onwards,
# and the nearest place first: a server that played nothing for a while resumes where it stopped or
# further on, and a stretch that repeats (a held level, a loop) must not be found too early.
REALIGN_AFTER = 10 * RATE
# The shortest probe taken between two silences.
SHORT_PROBE_FRAMES = 16
# The longest a probe that starts on a held value may run on to find something else.
HELD_PROBE_FRAMES = 5 * RATE
CHUNK_FRAMES = RATE // 10


def _frames(samples, first, count):
    return samples[2 * first:2 * (first + count)]


def _first_difference(reference, recording, ref_at, rec_at, frames):
    """The first frame (counted from the starts given) where the two differ within the frames, or None."""
    done = 0
    while done < frames:
        count = min(CHUNK_FRAMES, frames - done)
        a = _frames(reference, ref_at + done, count)
        b = _frames(recording, rec_at + done, count)
        if a != b:
            for i in range(min(len(a), len(b)) // 2):
                if a[2 * i] != b[2 * i] or a[2 * i + 1] != b[2 * i + 1]:
                    return done + i
            return done + min(len(a), len(b)) // 2
        done += count
    return None


def _realign(reference, recording, ref_at, rec_at):
    """After a disturbance at these frames: (reference frame, recording frame) where the recording's
    next sound is found in the reference again, or None. Digital silence the recording holds there is
    skipped first, as a server that played nothing for a while leaves it."""
    rec_frames = len(recording) // 2
    start = rec_at
    while start < rec_frames and recording[2 * start] == 0 and recording[2 * start + 1] == 0:
        start += 1
    # The probe stops short at the next silence, where the recording may be disturbed again.
    end = start
    while end < min(start + PROBE_FRAMES, rec_frames) and (recording[2 * end] or recording[2 * end + 1]):
        end += 1
    if end - start < SHORT_PROBE_FRAMES or (end - start < PROBE_FRAMES and end == rec_frames):
        return None
    probe = _frames(recording, start, end - start)
    # A probe of one held value (a decay's last sample, a DC level) fits anywhere along a stretch
    # of that value, so it runs on until it holds something else, short of the next silence; only
    # a stretch that holds nothing else up to the next silence is placed at its nearest fit.
    if probe == _frames(recording, start, 1) * (end - start):
        held = probe[0:2]
        limit = min(rec_frames, start + HELD_PROBE_FRAMES)
        while end < limit and recording[2 * end:2 * end + 2] == held:
            end += 1
        stop = min(end + PROBE_FRAMES, limit)
        while end < stop and (recording[2 * end] or recording[2 * end + 1]):
            end += 1
        probe = _frames(recording, start, end - start)
    low = ref_at
    window = _frames(reference, low, REALIGN_AFTER).tobytes()
    needle = probe.tobytes()
    at = window.find(needle)
    while at != -1 and at % 4 != 0:
        at = window.find(needle, at + 1)
    if at == -1:
        return None
    return low + at // 4, start


def _held_until_silence(recording, rec_at):
    """Frames lost inside a held value (a decay's last sample, a DC level) show only where the
    reference stops holding it, a click say, while the recording still holds it up to the silence
    the loss left: the disturbance then starts at that silence. Otherwise it starts here."""
    if rec_at == 0:
        return rec_at
    held = recording[2 * rec_at - 2:2 * rec_at]
    end = rec_at
    rec_frames = len(recording) // 2
    while end < rec_frames and recording[2 * end:2 * end + 2] == held:
        end += 1
    if end < rec_frames and end > rec_at and not recording[2 * end] and not recording[2 * end + 1]:
        return end
    return rec_at


def compare_samples(reference, recording, rec_start, frames):
    """Holds the recording from frame rec_start against the reference's first frames, sample for
    sample. Returns (mismatch, disturbances): mismatch is None or (reference frame, recording frame)
    of the first sample that differs and cannot be found again in the reference; each disturbance is
    (reference frame, recording frame, frames the recording lost (< 0) or gained (> 0)) where the
    recording stopped matching, held only digital silence, and went on matching further on in the
    reference: what a server that played nothing for a while or a recorder that dropped frames leaves."""
    disturbances = []
    ref_at, rec_at = 0, rec_start
    frames = min(frames, len(reference) // 2)
    while ref_at < frames:
        left = min(frames - ref_at, len(recording) // 2 - rec_at)
        if left <= 0:
            return (ref_at, rec_at), disturbances
        differs = _first_difference(reference, recording, ref_at, rec_at, left)
        if differs is None:
            if left < frames - ref_at:
                return (ref_at + left, rec_at + left), disturbances
            return None, disturbances
        ref_at += differs
        rec_at += differs
        silence_at = _held_until_silence(recording, rec_at)
        found = _realign(reference, recording, ref_at, silence_at)
        # Found again (PROBE_FRAMES the same) only further on in the reference, with nothing but
        # digital silence (or nothing) in the recording between.
        if found is None or found[0] < ref_at or any(_frames(recording, silence_at, found[1] - silence_at)):
            return (ref_at, rec_at), disturbances
        disturbances.append((ref_at, rec_at, (found[1] - rec_at) - (found[0] - ref_at)))
        ref_at, rec_at = found
    return None, disturbances


def hold_to_render(render, recording, frames, tick, name):
    """The recording of a program whose tick was pinned held to songrender --tick's render from the
    first sound of each, over the frames: (the one-line failure or None, the disturbances)."""
    ref_onset = first_sound(render, 0, len(render) // 2)
    rec_onset = first_sound(recording, 0, len(recording) // 2)
    if ref_onset is None or rec_onset is None:
        return f"{name}: no sound to compare sample for sample", []
    mismatch, disturbances = compare_samples(render, recording, rec_onset - ref_onset, frames)
    if mismatch is None:
        return None, disturbances
    at, rec_at = mismatch
    return (f"{name}'s recording differs from songrender --tick {tick} at sample {at} of the song "
            f"({at / RATE:.4f} s; frame {rec_at} of the recording): render {render[2 * at:2 * at + 2].tolist()}, "
            f"recording {recording[2 * rec_at:2 * rec_at + 2].tolist()}"), disturbances


def describe_disturbance(name, at, shift):
    return (f"{name}: at {at / RATE:.4f} s the recording holds silence and {'gains' if shift > 0 else 'loses'} "
            f"{abs(shift)} frames, then goes on with the song exactly")
