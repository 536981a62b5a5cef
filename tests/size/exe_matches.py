#!/usr/bin/env python3
"""songtool exe of the embedded song must give, byte for byte, the programs the build linked.

  exe_matches.py SONGTOOL SONG BUILD_DIR PROGRAM...

For each PROGRAM, joins SONG to BUILD_DIR/PROGRAM_template.exe and compares with BUILD_DIR/PROGRAM.exe.
"""
import os
import subprocess
import sys
import tempfile


def main():
    songtool, song, build, programs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for program in programs:
            made = os.path.join(scratch, program + ".exe")
            result = subprocess.run([songtool, "exe", song, "--template", os.path.join(build, program + "_template.exe"),
                                     "-o", made], capture_output=True, text=True)
            print(result.stdout.strip() or result.stderr.strip())
            if result.returncode != 0:
                failed = True
                continue
            with open(made, "rb") as f:
                joined = f.read()
            with open(os.path.join(build, program + ".exe"), "rb") as f:
                linked = f.read()
            if joined != linked:
                at = next((i for i, (a, b) in enumerate(zip(joined, linked)) if a != b), min(len(joined), len(linked)))
                print(f"{program}.exe: songtool exe differs from the linked program at byte {at} "
                      f"({len(joined)} against {len(linked)} bytes)")
                failed = True
            else:
                print(f"{program}.exe: the same {len(linked)} bytes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
