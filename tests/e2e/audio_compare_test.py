"""The sample-for-sample comparison the recording checks rest on, held to small made-up recordings:
what a loaded sound server or recorder does to a stream is forgiven, anything else is found."""
import array
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio  # noqa: E402

FRAMES = 20000


def song():
    """A varying stretch, a held level (as a decay ends in a constant sample) with two lone clicks
    in it, then varying again."""
    frames = []
    for i in range(FRAMES):
        value = -146 if 8000 <= i < 14000 else ((i * 7919) % 2001) - 1000
        if i in (12000, 12003):
            value = 10634
        frames += [value, value // 2]
    return array.array("h", frames)


def frames(samples, first, last):
    return samples[2 * first:2 * last]


def silence(count):
    return array.array("h", [0] * (2 * count))


class CompareSamples(unittest.TestCase):
    def test_disturbances_are_forgiven_and_faults_found(self):
        ref = song()
        lead = silence(500)
        cases = [
            # name, recording, mismatch expected, shifts of the disturbances expected
            ("equal", lead + ref, False, []),
            ("silence in the middle of a varying stretch", lead + frames(ref, 0, 5000) + silence(300)
             + frames(ref, 5000, FRAMES), False, [300]),
            ("silence in a held level", lead + frames(ref, 0, 10000) + silence(220) + frames(ref, 10000, FRAMES),
             False, [220]),
            ("frames lost into silence", lead + frames(ref, 0, 5000) + silence(100) + frames(ref, 5400, FRAMES),
             False, [-300]),
            ("frames lost into silence in a held level, a click after", lead + frames(ref, 0, 9000) + silence(50)
             + frames(ref, 9100, FRAMES), False, [-50]),
            ("a click lost with frames before the silence in a held level", lead + frames(ref, 0, 11990)
             + frames(ref, 12005, 12020) + silence(40) + frames(ref, 12030, FRAMES), False, [15]),
            ("a click held over without silence", lead + frames(ref, 0, 12000) + frames(ref, 11990, 11991)
             + frames(ref, 12001, FRAMES), True, []),
            ("silence in a held level, silence again soon after", lead + frames(ref, 0, 9000) + silence(50)
             + frames(ref, 9000, 9100) + silence(30) + frames(ref, 9100, FRAMES), False, [50, 30]),
            ("silence in a varying stretch, silence again soon after", lead + frames(ref, 0, 3000) + silence(50)
             + frames(ref, 3000, 3100) + silence(30) + frames(ref, 3100, FRAMES), False, [50, 30]),
            ("silence in a held level, silence again before anything else", lead + frames(ref, 0, 9000)
             + silence(50) + frames(ref, 9000, 9500) + silence(30) + frames(ref, 9500, FRAMES), False, [50, 30]),
            ("a wrong sample", lead + frames(ref, 0, 3000) + array.array("h", [1, 1]) + frames(ref, 3001, FRAMES),
             True, []),
            ("a stretch played twice", lead + frames(ref, 0, 5000) + frames(ref, 4000, FRAMES), True, []),
            ("a stretch played again after silence", lead + frames(ref, 0, 5000) + silence(50)
             + frames(ref, 4000, FRAMES), True, []),
        ]
        for name, recording, fails, shifts in cases:
            with self.subTest(name):
                mismatch, disturbances = audio.compare_samples(ref, recording, 500, FRAMES)
                self.assertEqual(mismatch is not None, fails, mismatch)
                if not fails:
                    self.assertEqual([shift for _, _, shift in disturbances], shifts)


if __name__ == "__main__":
    unittest.main()
