#!/usr/bin/env python3
"""How the bytes of a Windows program are spent, and whether it fits the limit.

  size_report.py EXE [--map MAP] [--image IMAGE [--image-map MAP]] [--limit BYTES]

Prints the file size and its sections from the PE headers. With the linker's map, also the bytes by
area: each layer folder of the engine, the packed song, the packed program image, the unpacker, the
runtime pieces and the imports (code optimised at link time shows as one area). --image adds the
same for the program image that a packed program unpacks at start. With --limit, exits 1 when EXE is
larger.
"""
import argparse
import re
import struct
import sys
from collections import defaultdict


def pe_sections(data):
    """(headers size, [(name, virtual size, raw size)]) of a PE file."""
    if data[:2] != b"MZ":
        raise ValueError("not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    headers = struct.unpack_from("<I", data, pe + 24 + 60)[0]
    table = pe + 24 + optional_size
    sections = []
    for i in range(count):
        raw = data[table + 40 * i:table + 40 * (i + 1)]
        name = raw[:8].rstrip(b"\0").decode("ascii", "replace")
        virtual_size, _, raw_size = struct.unpack_from("<III", raw, 8)
        sections.append((name, virtual_size, raw_size))
    return headers, sections


# What an input file of the link belongs to, by its path in the map; the first match counts.
AREAS = [
    (r"_packed\.cpp", "the program image (packed)"),
    (r"packed_song_data\.cpp", "the song (packed)"),
    (r"embedded_song\.cpp", "the song (unpacked)"),
    (r"unpack\.cpp", "unpacker"),
    (r"program_image\.cpp|packed_program_main\.cpp", "unpacker: start of the image"),
    (r"math_functions\.cpp", "core: maths functions"),
    (r"math_tables\.cpp", "core: maths tables"),
    (r"veltrane_bare_(runtime|entry)|/bare/", "runtime pieces (own)"),
    (r"libveltrane_(platform|core|song|params|filters|fx|sources|instrument|engine|playback)\.a", None),
    (r"/(app|tests|tools)/", None),
    (r"ltrans", "code optimised at link time"),
    (r"lib(kernel32|user32|dsound|gdi32|msvcrt[a-z_]*)\.a", "imports"),
    (r"libstdc\+\+|libsupc\+\+", "C++ runtime"),
    (r"libgcc", "libgcc"),
    (r"crt[a-z0-9]*\.o|libmingw|libmingwex|libmoldname|libpthread", "C runtime (mingw)"),
]


def area_of(path):
    for pattern, name in AREAS:
        found = re.search(pattern, path)
        if found:
            return name if name else found.group(1).replace("playback", "app")
    return "other: " + path.rsplit("/", 1)[-1]


SECTION_GROUPS = {".text": "code", ".rdata": "read-only data", ".data": "data", ".pdata": "unwind tables",
                  ".xdata": "unwind tables", ".idata": "imports", ".CRT": "data", ".tls": "data"}


def map_contributions(text):
    """{(group, area): bytes} from a GNU ld map of a PE link. Data placed in the code section counts
    as read-only data."""
    sizes = defaultdict(int)
    output = None
    pending = None
    in_memory_map = False
    for line in text.splitlines():
        if line.startswith("Linker script and memory map"):
            in_memory_map = True
            continue
        if not in_memory_map:
            continue
        head = re.match(r"^(\.[A-Za-z]+)(\s|$)", line)
        if head:
            output = head.group(1)
            pending = None
            continue
        if output not in SECTION_GROUPS:
            continue
        entry = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if entry:
            pending = None
            name, size, path = entry.group(1), int(entry.group(3), 16), entry.group(4)
        else:
            wrapped = re.match(r"^ (\.\S+)$", line)
            if wrapped:
                pending = wrapped.group(1)
                continue
            rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if not (rest and pending):
                continue
            name, size, path = pending, int(rest.group(2), 16), rest.group(3)
            pending = None
        if size == 0:
            continue
        group = SECTION_GROUPS[output]
        area = "imports" if group == "imports" else area_of(path)
        if name == ".text$packed":
            group, area = "read-only data", "the program image (packed)"
        elif name == ".idata$8":
            group, area = "read-only data", "the song (packed)"
        sizes[(group, area)] += size
    return sizes


def report(path, map_path, title):
    with open(path, "rb") as f:
        data = f.read()
    headers, sections = pe_sections(data)
    print(f"{title}: {len(data)} bytes")
    print(f"  {'headers':<34} {headers:>7}")
    for section, virtual_size, raw_size in sections:
        used = f"{virtual_size} used" if raw_size else f"{virtual_size} zero-filled in memory"
        print(f"  {section:<34} {raw_size:>7} in the file ({used})")
    if map_path:
        with open(map_path, errors="replace") as f:
            sizes = map_contributions(f.read())
        print("  by area (bytes before section alignment):")
        for group in ("code", "read-only data", "data", "unwind tables", "imports"):
            items = sorted(((a, s) for (g, a), s in sizes.items() if g == group), key=lambda x: -x[1])
            if not items:
                continue
            print(f"    {group + ':':<32} {sum(s for _, s in items):>7}")
            if len(items) > 1 or items[0][0] != "imports":
                for area, size in items:
                    print(f"      {area:<30} {size:>7}")
    return len(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("exe")
    parser.add_argument("--map")
    parser.add_argument("--image")
    parser.add_argument("--image-map")
    parser.add_argument("--limit", type=int)
    args = parser.parse_args()
    name = args.exe.rsplit("/", 1)[-1]
    size = report(args.exe, args.map, name)
    if args.image:
        report(args.image, args.image_map, "the program image it unpacks, " + args.image.rsplit("/", 1)[-1])
    if args.limit is not None:
        if size > args.limit:
            print(f"FAIL: {name} is {size} bytes, {size - args.limit} more than the limit of {args.limit}")
            return 1
        print(f"{name} fits: {size} of {args.limit} bytes ({args.limit - size} to spare)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
