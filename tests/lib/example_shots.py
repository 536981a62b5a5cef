#!/usr/bin/env python3
"""The example in examples/ built against the installed library as a program of one's own is, and
its pictures: drawn on a kick's first frame and halfway to the next kick, they differ in the flash
band at the top (bright on the kick, dark between) and the flash is nowhere else.

  example_shots.py PREFIX SONGTOOL SOURCE_DIR WORKDIR [--png OUT.png]

--png also writes the kick's picture as a PNG (for the README and notes).
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

FLASH_HEIGHT = 90


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def read_bmp(path):
    """Rows top first of (r, g, b) from a 32-bit BMP as SDL writes it."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 32:
        sys.exit(f"{path}: {bits}-bit BMP, expected 32")
    masks = struct.unpack_from("<III", data, 54)
    shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
    rows = []
    for y in range(abs(height)):
        start = offset + y * width * 4
        row = []
        for x in range(width):
            pixel, = struct.unpack_from("<I", data, start + 4 * x)
            row.append(tuple((pixel >> shift) & 0xFF for shift in shifts))
        rows.append(row)
    return rows if height < 0 else rows[::-1]


def write_png(rows, path):
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def brightness(rows, top, bottom):
    values = [sum(pixel) for row in rows[top:bottom] for pixel in row]
    return sum(values) / len(values)


def main():
    args = sys.argv[1:]
    png = None
    if "--png" in args:
        at = args.index("--png")
        png = args[at + 1]
        del args[at:at + 2]
    if len(args) != 4:
        sys.exit(__doc__)
    prefix, songtool, source_dir, work = args
    shutil.rmtree(work, ignore_errors=True)
    run(["cmake", "-S", os.path.join(source_dir, "examples"), "-B", work, f"-DCMAKE_PREFIX_PATH={prefix}",
         f"-DVELTRANE_SONGTOOL={songtool}"])
    run(["cmake", "--build", work])
    program = os.path.join(work, "sync_view")
    kicks = [int(line) for line in run([program, "--kicks", "6"]).split()]
    if len(kicks) != 6:
        sys.exit(f"expected six kicks, found {kicks}")
    kick, following = kicks[4], kicks[5]
    on_kick, between = os.path.join(work, "kick.bmp"), os.path.join(work, "between.bmp")
    run([program, "--shot", str(kick + 1), on_kick])
    run([program, "--shot", str((kick + following) // 2), between])
    lit, dark = read_bmp(on_kick), read_bmp(between)
    band_lit, band_dark = brightness(lit, 0, FLASH_HEIGHT), brightness(dark, 0, FLASH_HEIGHT)
    print(f"kicks at frames {kicks}; flash band on the kick at frame {kick}: {band_lit:.0f}, "
          f"between kicks: {band_dark:.0f} (sum of r, g, b)")
    failed = False
    if band_lit < 600 or band_dark > 100:
        print("the flash band should be bright on the kick and dark between kicks")
        failed = True
    # The band is one colour in each picture: the flash is the band, and the rest is drawn apart.
    if len({pixel for row in lit[:FLASH_HEIGHT] for pixel in row}) != 1:
        print("the flash band is not one colour")
        failed = True
    if brightness(lit, FLASH_HEIGHT, len(lit)) > 300:
        print("the flash reaches below its band")
        failed = True
    if png:
        write_png(lit, png)
        print(f"wrote {png}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
