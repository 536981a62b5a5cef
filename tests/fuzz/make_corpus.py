#!/usr/bin/env python3
"""Writes the seed corpus of the song loader's fuzz target: valid song streams of every shape the
loader knows, the same streams cut short at each field boundary, and (given the compiled embedded
song) its song section under one or two of its own instruments.

usage: make_corpus.py OUTDIR [EMBEDDED_STREAM]
"""
import hashlib
import os
import random
import sys

SLOTS = 32
PARAMETERS = 129


class Stream:
    def __init__(self):
        self.data = bytearray()
        self.marks = []  # offsets where a field ends: cutting there leaves a truncated stream

    def u8(self, v):
        self.data.append(v & 0xFF)
        return self

    def u16(self, v):
        self.data += bytes((v & 0xFF, (v >> 8) & 0xFF))
        return self

    def u32(self, v):
        return self.u16(v & 0xFFFF).u16(v >> 16)

    def mark(self):
        self.marks.append(len(self.data))
        return self

    def instruments(self, slots, value):
        presence = [1 if s in slots else 0 for s in range(SLOTS)]
        self.data += bytes(presence)
        self.mark()
        for n in range(PARAMETERS):
            for s in range(SLOTS):
                if presence[s]:
                    self.u8(value(n, s))
            if n in (0, 64):
                self.mark()
        return self.mark()

    def header(self, song_id, tempo, name):
        self.u32(song_id).mark().u16(tempo).mark().u16(len(name)).mark()
        self.data += name
        return self.mark()

    def patterns(self, records):
        self.u16(len(records)).mark()
        for rows, channels, pattern_id, cell in records:
            self.u8(rows).u8(channels).u16(pattern_id).mark()
            for c in range(channels):
                for r in range(rows):
                    note, instrument, velocity, value, controller = cell(c, r)
                    self.u8(note).u8(instrument).u8(velocity).u8(value).u8(controller)
            self.mark()
        return self

    def entries(self, records):
        self.u16(len(records)).mark()
        for start, track, pattern_id in records:
            self.u16(start).u8(track).u8(pattern_id).mark()
        return self

    def end(self):
        return self.u8(0)


EMPTY = (0, 255, 255, 0, 0)


def arpeggio(instrument):
    def cell(c, r):
        if r % 4 == 0:
            return (41 + (r + 7 * c) % 40, instrument, 255, 0, 0)
        if r % 4 == 2:
            return (128, 255, 255, 0, 0)
        return EMPTY
    return cell


def odd_cells(c, r):
    # Note bytes past the played range, instruments in empty or impossible slots, loud velocities.
    table = [(255, 0, 127, 1, 2), (1, 31, 0, 0, 0), (128, 0, 200, 0, 0), (80, 40, 255, 9, 9),
             (127, 128, 1, 0, 0), (2, 1, 64, 255, 255), (0, 0, 0, 0, 0), (129, 0, 255, 0, 0)]
    return table[(c * 3 + r) % len(table)]


def valid_streams(rng):
    """(name, Stream) pairs that load completely."""
    def preset(n, s):
        return (n * 7 + s * 13) % 101

    yield "no_instruments_empty_song", Stream().instruments([], preset).header(1, 125, b"").patterns([]).entries([]).end()
    yield "one_instrument_arpeggio", (Stream().instruments([0], preset).header(1, 155, b"New song")
        .patterns([(64, 1, 0, arpeggio(0)), (16, 2, 1, arpeggio(0))])
        .entries([(0, 0, 0), (64, 0, 1), (0, 1, 1)]).end())
    yield "two_instruments_all_255", (Stream().instruments([3, 30], lambda n, s: 255).header(7, 300, b"x" * 64)
        .patterns([(8, 3, 5, odd_cells)]).entries([(0, 0, 5), (4, 15, 5), (2, 16, 5)]).end())
    yield "two_instruments_all_zero", (Stream().instruments([0, 1], lambda n, s: 0).header(0, 0, b"zero tempo")
        .patterns([(4, 1, 0, arpeggio(1))]).entries([(0, 0, 0)]).end())
    yield "random_parameters", (Stream().instruments([5], lambda n, s: rng.randrange(256)).header(3, 65535, b"fast")
        .patterns([(255, 1, 9, arpeggio(5))]).entries([(65535, 0, 9), (0, 255, 9)]).end())
    yield "shapes_without_cells", (Stream().instruments([], preset).header(2, 155, b"n" * 70)
        .patterns([(0, 3, 1, odd_cells), (64, 0, 2, odd_cells), (3, 33, 3, odd_cells), (1, 1, 300, odd_cells),
                   (2, 1, 1, odd_cells)])
        .entries([(0, 0, 1), (0, 1, 2), (0, 2, 3), (0, 3, 44), (10, 7, 1)]).end())


def song_section(stream_bytes, present):
    return stream_bytes[SLOTS + PARAMETERS * present:]


def embedded_streams(path):
    """The embedded song's section under subsets of its own instruments."""
    data = open(path, "rb").read()
    presence = list(data[:SLOTS])
    slots = [s for s in range(SLOTS) if presence[s]]
    present = len(slots)
    section = song_section(data, present)

    def parameters(slot):
        j = slots.index(slot)
        return [data[SLOTS + n * present + j] for n in range(PARAMETERS)]

    # Whole streams under several pickings of instruments; cut ones only under the first two,
    # since the long song section is the same in all.
    picks = [[], slots[:1], slots[len(slots) // 2:len(slots) // 2 + 2], slots[-1:]]
    for index, pick in enumerate(picks):
        columns = {s: parameters(s) for s in pick}
        head = Stream().instruments(pick, lambda n, s: columns[s][n])
        name = "embedded_song_slots_" + ("_".join(map(str, pick)) or "none")
        stream = Stream()
        stream.data = head.data + section
        if index < 2:
            stream.marks = head.marks + [len(head.data) + k for k in (4, 6, 8, 16, 18, 22, 342, len(section) // 2,
                                                                      len(section) - 1)]
        yield name, stream


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(2)
    streams = list(valid_streams(rng))
    if len(sys.argv) == 3:
        streams += list(embedded_streams(sys.argv[2]))
    written = 0
    for name, stream in streams:
        def put(label, blob):
            nonlocal written
            # Content-addressed like the fuzzer's own files, with a readable prefix.
            digest = hashlib.sha1(blob).hexdigest()[:12]
            with open(os.path.join(out, f"{label}-{digest}"), "wb") as f:
                f.write(blob)
            written += 1
        put(name, bytes(stream.data))
        for cut in sorted(set(stream.marks)):
            if 0 < cut < len(stream.data):
                put(f"{name}_cut_{cut}", bytes(stream.data[:cut - 1]))
    print(f"{written} seed streams in {out}")


if __name__ == "__main__":
    main()
