#!/usr/bin/env python3
"""Packs a linked Windows program image for the small unpacker in front of it (app/packed_program_main.cpp).

  pack_program.py --songtool SONGTOOL --map IMAGE.map IMAGE.exe -o OUT.cpp
  pack_program.py --song-block SONG.player -o OUT.cpp

Lays the image's sections out as they lie in memory (from the first section to the last byte that
is not zero; the rest is the zero-filled memory the unpacker starts from), makes the targets of
calls and jumps in the code absolute (so that calls of one function look alike wherever they are),
packs it with `songtool pack` and writes a C++ file with the packed bytes and the layout
(app/packed_program.h). The image carries no song: its room for one (song/song_place.h, found in
its linker map) is its last, zero-filled section, which packing leaves out, and the unpacker fills
it with the song it carries packed on its own.
The image must have been linked without a C runtime: it may import only by name and may have no
unwind tables, thread-local data, resources or delayed imports, which the unpacker would not set
up. Exit code 1 with one line when it has any of them, or no room for the song.

With --song-block it writes the C++ file of the packed song instead (from `songtool compile
--player`): the unpacker's last bytes, which `songtool exe` replaces for another song.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

DIRECTORY_NAMES = ["exports", "imports", "resources", "unwind tables", "security", "relocations", "debug",
                   "architecture", "global pointer", "thread-local data", "load configuration", "bound imports",
                   "import address table", "delayed imports", "runtime header"]
# What the unpacker handles (imports, relocations) or can leave alone (the address table lies inside
# the imports it binds; exports are never looked at).
ALLOWED_DIRECTORIES = {0, 1, 5, 12}


# song/song_place.h: the header ahead of the stream, and the stream's room.
SONG_ROOM_BYTES = 136 + (1 << 20)


class PackError(Exception):
    pass


def read_image(data):
    """The fields the unpacker needs, and the sections as (name, address, bytes in memory, initialized bytes)."""
    if data[:2] != b"MZ":
        raise PackError("not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PackError("no PE signature")
    machine, section_count = struct.unpack_from("<HH", data, pe + 4)
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if machine != 0x8664 or magic != 0x20B:
        raise PackError("not a 64-bit x86 program")
    entry = struct.unpack_from("<I", data, optional + 16)[0]
    base = struct.unpack_from("<Q", data, optional + 24)[0]
    image_bytes = struct.unpack_from("<I", data, optional + 56)[0]
    directory_count = struct.unpack_from("<I", data, optional + 108)[0]
    directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(directory_count)]
    for index, (address, size) in enumerate(directories):
        if size != 0 and index not in ALLOWED_DIRECTORIES:
            raise PackError(f"the image has {DIRECTORY_NAMES[index]}, which the unpacker does not set up")
    sections = []
    table = optional + optional_size
    for i in range(section_count):
        name, virtual_size, address, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        characteristics = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
        initialized = min(virtual_size, raw_size)
        sections.append((name.rstrip(b"\0").decode(), address, virtual_size, data[raw_at:raw_at + initialized],
                         characteristics))
    return {"entry": entry, "base": base, "image_bytes": image_bytes, "directories": directories,
            "sections": sections}


def lay_out(image):
    """The image as it lies in memory from offset 0 up to its last non-zero byte."""
    memory = bytearray(image["image_bytes"])
    for _, address, _, content, _ in image["sections"]:
        memory[address:address + len(content)] = content
    return bytes(memory).rstrip(b"\0")


def check_imports(memory, imports_at):
    """Every import must go by name: the unpacker binds only those."""
    at = imports_at
    while True:
        lookup, _, _, name, bound = struct.unpack_from("<IIIII", memory, at)
        if name == 0:
            return
        if lookup == 0:
            raise PackError("an import descriptor has no name table")
        entry_at = lookup
        while True:
            entry = struct.unpack_from("<Q", memory, entry_at)[0]
            if entry == 0:
                break
            if entry >> 63:
                raise PackError("the image imports a function by number")
            entry_at += 8
        at += 20


def absolute_call_targets(code):
    """E8 (call) and E9 (jump) take a target relative to the next instruction; made relative to the
    code's start instead, repeated calls of one function become repeated bytes. Every such byte is
    taken, opcode or not, and the four after it are stepped over, so that the unpacker's walk
    (restoreCallTargets) meets the same bytes and undoes it exactly."""
    code = bytearray(code)
    i = 0
    while i + 5 <= len(code):
        if code[i] & 0xFE != 0xE8:
            i += 1
            continue
        i += 5
        value = struct.unpack_from("<I", code, i - 4)[0]
        struct.pack_into("<I", code, i - 4, (value + i) & 0xFFFFFFFF)
    return bytes(code)


def run_songtool(songtool, command, content):
    """songtool pack or unpack over bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "in")
        target = os.path.join(scratch, "out")
        with open(source, "wb") as f:
            f.write(content)
        result = subprocess.run([songtool, command, source, "-o", target], capture_output=True, text=True)
        if result.returncode != 0:
            raise PackError(f"songtool {command} failed: {result.stderr.strip()}")
        with open(target, "rb") as f:
            return f.read()


def pack(songtool, unpacked):
    return run_songtool(songtool, "pack", unpacked)


def song_place(map_text, base, image_bytes):
    """Where the image's room for the song starts, from its linker map; the room ends the image."""
    found = re.search(r"^\s*0x([0-9a-f]+)\s+kEmbeddedSongSize\b", map_text, re.MULTILINE)
    if not found:
        raise PackError("the map names no kEmbeddedSongSize: the image has no room for the song")
    start = int(found.group(1), 16) - base
    if start + SONG_ROOM_BYTES > image_bytes:
        raise PackError("the room for the song does not fit in the image")
    return start


def write_song_block(packed_path, output):
    with open(packed_path, "rb") as f:
        packed = f.read()
    with open(output, "w") as f:
        f.write(f"// {os.path.basename(packed_path)} for the unpacker, by scripts/pack_program.py; generated at build time.\n"
                "#include \"app/packed_program.h\"\n\n"
                f"extern const PackedSongBlock kPackedSongBlock PACKED_SONG_SECTION = {{{len(packed)}, {{\n"
                f"{c_array(packed)}\n}}}};\n")


def c_array(content):
    lines = []
    for i in range(0, len(content), 24):
        lines.append("    " + ",".join(str(b) for b in content[i:i + 24]) + ",")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--songtool")
    parser.add_argument("--map", help="the image's linker map")
    parser.add_argument("--song-block", help="the song packed by songtool compile --player")
    parser.add_argument("image", nargs="?")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    if args.song_block:
        try:
            write_song_block(args.song_block, args.output)
        except OSError as error:
            print(f"pack_program.py: {error}", file=sys.stderr)
            return 1
        return 0
    if not (args.songtool and args.map and args.image):
        parser.error("--songtool, --map and the image are needed")
    name = os.path.basename(args.image)
    try:
        with open(args.image, "rb") as f:
            image = read_image(f.read())
        with open(args.map, errors="replace") as f:
            song_start = song_place(f.read(), image["base"], image["image_bytes"])
        memory = bytearray(lay_out(image))
        codes = [s for s in image["sections"] if s[4] & 0x20]
        if len(codes) != 1:
            raise PackError(f"the image has {len(codes)} code sections; the unpacker restores one")
        _, code_start, _, code_content, _ = codes[0]
        code_bytes = len(code_content)
        memory[code_start:code_start + code_bytes] = absolute_call_targets(memory[code_start:code_start + code_bytes])
        imports_at, imports_size = image["directories"][1]
        relocations_at, relocations_size = image["directories"][5] if len(image["directories"]) > 5 else (0, 0)
        if imports_size == 0:
            raise PackError("the image imports nothing; it cannot even end its process")
        check_imports(memory, imports_at)
        start = min(s[1] for s in image["sections"])
        packed = pack(args.songtool, bytes(memory[start:].rstrip(b"\0")))
    except (OSError, PackError, struct.error) as error:
        print(f"pack_program.py: {name}: {error}", file=sys.stderr)
        return 1
    layout = (f"0x{image['base']:x}ull, {image['image_bytes']}, {start}, {code_start}, {code_bytes}, "
              f"{image['entry']}, {imports_at}, {relocations_at}, {relocations_size}, {song_start}")
    with open(args.output, "w") as f:
        f.write(f"// {name} packed by scripts/pack_program.py; generated at build time, not edited.\n"
                "#include \"app/packed_program.h\"\n\n"
                "// In the code section: a section of its own would cost a header and half a page on average.\n"
                "#define IN_CODE __attribute__((section(\".text$packed\")))\n"
                f"extern const uint8_t kPackedProgram[] IN_CODE = {{\n{c_array(packed)}\n}};\n"
                f"extern const uint32_t kPackedProgramSize IN_CODE = {len(packed)};\n"
                f"extern const ProgramLayout kProgramLayout IN_CODE = {{{layout}}};\n")
    unpacked = len(memory[start:].rstrip(b"\0"))
    print(f"{name}: {unpacked} bytes of image packed to {len(packed)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
