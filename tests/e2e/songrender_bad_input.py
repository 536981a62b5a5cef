#!/usr/bin/env python3
"""songrender given bad arguments and bad files: each case must give exactly one line on stderr,
exit code 2, nothing on stdout, and leave no output file (finished or temporary) behind; a file
that already stood at the output path stays as it was.

usage: songrender_bad_input.py SONGRENDER
"""
import errno
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def u16(v):
    return bytes((v & 0xFF, v >> 8))


def song_section(tempo=155, name=b"x", patterns=b"\0\0", entries=b"\0\0"):
    return b"\1\0\0\0" + u16(tempo) + u16(len(name)) + name + patterns + entries


NO_INSTRUMENTS = bytes(32)


class Case:
    def __init__(self, what, arguments, expected, files=None, prepare=None):
        self.what = what
        self.arguments = arguments
        self.expected = expected  # a fragment of the one error line
        self.files = files or {}
        self.prepare = prepare


def run(songrender, directory, arguments, timeout=60, user=None):
    command = [songrender, *arguments]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    try:
        result = subprocess.run(command, cwd=directory, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return result


def listing(directory):
    return sorted(os.listdir(directory))


def check_error(what, result, expected, before, directory, out_name=None, out_content=None):
    if result is None:
        check(False, f"{what}: songrender hung")
        return
    lines = result.stderr.splitlines()
    check(result.returncode == 2, f"{what}: exit code {result.returncode}, expected 2")
    check(len(lines) == 1, f"{what}: {len(lines)} lines on stderr, expected one: {result.stderr!r}")
    check(bool(lines) and lines[0].startswith("songrender: ") and expected in lines[0],
          f"{what}: stderr {result.stderr!r} does not say {expected!r}")
    check(result.stdout == "", f"{what}: wrote to stdout: {result.stdout!r}")
    check(listing(directory) == before, f"{what}: files changed from {before} to {listing(directory)}")
    if out_name is not None and out_content is not None:
        with open(os.path.join(directory, out_name), "rb") as f:
            check(f.read() == out_content, f"{what}: the existing {out_name} was changed")
    print(f"ok   {what}: {lines[0] if lines else ''}" if result.returncode == 2 and len(lines) == 1
          else f"FAIL {what}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    songrender = os.path.abspath(sys.argv[1])
    directory = tempfile.mkdtemp(prefix="songrender-bad-input-")
    try:
        os.chmod(directory, 0o755)
        subprocess.run([songrender, "--write-song", "good.song"], cwd=directory, check=True)
        with open(os.path.join(directory, "good.song"), "rb") as f:
            good = f.read()
        present = sum(1 for b in good[:32] if b)
        instruments_end = 32 + 129 * present

        # A pattern of 255 rows at start row 65535 at tempo 1 lasts over 270 hours.
        endless = NO_INSTRUMENTS + song_section(
            tempo=1, patterns=u16(1) + bytes((255, 0)) + u16(7), entries=u16(1) + u16(65535) + bytes((0, 7)))
        files = {
            "empty.song": b"",
            "instruments-cut.song": good[:instruments_end // 2],
            "song-cut.song": good[:len(good) // 2],
            "last-byte-missing.song": good[:len(good) - 2],
            "many-patterns.song": NO_INSTRUMENTS + song_section(patterns=u16(65535)),
            "huge-pattern.song": NO_INSTRUMENTS + song_section(patterns=u16(1) + bytes((255, 255)) + u16(0) + bytes(40)),
            "many-entries.song": NO_INSTRUMENTS + song_section(entries=u16(65535) + bytes(8)),
            "long-name.song": NO_INSTRUMENTS + b"\1\0\0\0" + u16(155) + u16(65535) + b"name",
            "all-present.song": b"\1" * 32 + bytes(100),
            "endless.song": endless,
            "source.song": b'song "x"\nid 1\ntempo 155\n\nplaylist\nend\n',
        }
        for name, content in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(content)
        os.mkdir(os.path.join(directory, "folder.song"))
        os.mkfifo(os.path.join(directory, "pipe.song"))
        # Larger than any song stream may be; sparse, so it costs no disk.
        with open(os.path.join(directory, "huge.song"), "wb") as f:
            f.truncate((64 << 20) + 1)
        with open(os.path.join(directory, "existing.wav"), "wb") as f:
            f.write(b"keep me")
        os.symlink("good.song", os.path.join(directory, "link.song"))
        # Refused as cp refuses it, by its mode, so root is stopped too.
        with open(os.path.join(directory, "readonly.wav"), "wb") as f:
            f.write(b"read only")
        os.chmod(os.path.join(directory, "readonly.wav"), 0o444)
        # A null device of its own, so that a songrender that replaced devices would not take the
        # system's /dev/null with it; without the right to make one, /dev/null is safe anyway.
        device = "/dev/null"
        if os.geteuid() == 0:
            device = os.path.join(directory, "null-device")
            os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))

        cases = [
            ("missing file", ["--song", "missing.song", "--out", "x.wav"], "No such file or directory"),
            ("empty file", ["--song", "empty.song", "--out", "x.wav"], "truncated at byte 0 (instrument section)"),
            ("cut in the instrument section", ["--song", "instruments-cut.song", "--out", "x.wav"],
             "(instrument section)"),
            ("cut in the song section", ["--song", "song-cut.song", "--out", "x.wav"], "(song section)"),
            ("last read byte missing", ["--song", "last-byte-missing.song", "--out", "x.wav"],
             f"truncated at byte {len(good) - 2} (song section)"),
            ("directory", ["--song", "folder.song", "--out", "x.wav"], "is a directory"),
            ("named pipe", ["--song", "pipe.song", "--out", "x.wav"], "is not a regular file"),
            ("device", ["--song", device, "--out", "x.wav"], "is not a regular file"),
            ("file over 64 MiB", ["--song", "huge.song", "--out", "x.wav"], "too large"),
            ("65535 patterns announced", ["--song", "many-patterns.song", "--out", "x.wav"], "(song section)"),
            ("255 x 255 cells announced", ["--song", "huge-pattern.song", "--out", "x.wav"], "(song section)"),
            ("65535 entries announced", ["--song", "many-entries.song", "--out", "x.wav"], "(song section)"),
            ("65535-byte name announced", ["--song", "long-name.song", "--out", "x.wav"], "(song section)"),
            ("32 instruments announced", ["--song", "all-present.song", "--out", "x.wav"], "(instrument section)"),
            ("song of 270 hours", ["--song", "endless.song", "--out", "x.wav"], "--seconds"),
            ("seconds overflow", ["--seconds", "1e999", "--out", "x.wav"], "--seconds"),
            ("seconds infinite", ["--seconds", "inf", "--out", "x.wav"], "--seconds"),
            ("seconds past six hours", ["--seconds", "21601", "--out", "x.wav"], "--seconds"),
            ("seconds in hexadecimal", ["--seconds", "0x10", "--out", "x.wav"], "--seconds: '0x10'"),
            ("seconds after a space", ["--seconds", " 5", "--out", "x.wav"], "--seconds: ' 5'"),
            ("seconds with an exponent", ["--seconds", "1e1", "--out", "x.wav"], "--seconds: '1e1'"),
            ("seconds without digits after the point", ["--seconds", "1.", "--out", "x.wav"], "--seconds: '1.'"),
            ("tick in hexadecimal", ["--tick", "0x10", "--out", "x.wav"], "--tick: '0x10'"),
            ("threads after a space", ["--threads", " 2", "--out", "x.wav"], "--threads: ' 2'"),
            ("a song source", ["--song", "source.song", "--out", "x.wav"],
             "source.song is a song source, not a song stream: compile it first with songtool compile source.song"
             " -o source.song.bin"),
            ("output is the song", ["--song", "good.song", "--out", "good.song"], "is the song file it reads"),
            ("output is the song through a link", ["--song", "good.song", "--out", "link.song"],
             "is the song file it reads"),
            ("read-only output", ["--seconds", "0.1", "--out", "readonly.wav"], "is read-only"),
            ("tick negative", ["--tick", "-1", "--out", "x.wav"], "--tick"),
            ("solo overflow", ["--solo", "99999999999999999999", "--out", "x.wav"], "--solo"),
            ("output in a missing directory", ["--seconds", "1", "--out", "nowhere/x.wav"], "cannot write"),
            # Rendering to a device must not replace it with a file (as root, /dev/null itself).
            ("output to a device", ["--seconds", "0.1", "--out", device], "is not a regular file"),
            ("output to a named pipe", ["--seconds", "0.1", "--out", "pipe.song"], "is not a regular file"),
            ("song written to a device", ["--write-song", device], "is not a regular file"),
            ("bad song over an existing file", ["--song", "empty.song", "--out", "existing.wav"], "truncated"),
        ]
        before = listing(directory)
        for what, arguments, expected in cases:
            result = run(songrender, directory, arguments, timeout=20)
            check_error(what, result, expected, before, directory, "existing.wav", b"keep me")
        with open(os.path.join(directory, "good.song"), "rb") as f:
            check(f.read() == good, "the song read was overwritten")
        with open(os.path.join(directory, "readonly.wav"), "rb") as f:
            check(f.read() == b"read only", "the read-only output was replaced")
        check(stat.S_IMODE(os.stat(os.path.join(directory, "readonly.wav")).st_mode) == 0o444,
              "the read-only output became writable")

        # A disk that fills up, as a file size limit gives it without privileges: the cause is said
        # (here "File too large", on a full disk "No space left on device"), for WAV and FLAC alike.
        # FLAC writes its last frames and its header only as the file is closed: a limit just below
        # the whole file's size must fail there too, not leave a cut file and exit 0.
        flac_arguments = ["--seconds", "1", "--tick", "1", "--out", "whole.flac"]
        subprocess.run([songrender, *flac_arguments], cwd=directory, capture_output=True, check=True, timeout=60)
        whole_flac = os.path.getsize(os.path.join(directory, "whole.flac"))
        os.remove(os.path.join(directory, "whole.flac"))

        def file_limit(size):
            def apply():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
            return apply

        for name, arguments, limit in (("full.wav", ["--seconds", "30"], 200 << 10),
                                       ("full.flac", ["--seconds", "30"], 200 << 10),
                                       ("whole.flac", flac_arguments[:-2], whole_flac - 10)):
            result = subprocess.run([songrender, *arguments, "--out", name], cwd=directory, capture_output=True,
                                    text=True, timeout=60, preexec_fn=file_limit(limit))
            check_error(f"disk full writing {name}", result, f"cannot write '{name}': {os.strerror(errno.EFBIG)}",
                        before, directory)

        # Help or statistics that standard output could not take are an error, not a success.
        if os.path.exists("/dev/full"):
            for arguments in (["--help"], ["--seconds", "0.1", "--print-stats"]):
                with open("/dev/full", "w") as full:
                    result = subprocess.run([songrender, *arguments], cwd=directory, stdout=full,
                                            stderr=subprocess.PIPE, text=True, timeout=60)
                lines = result.stderr.splitlines()
                check(result.returncode == 2 and lines and lines[-1] ==
                      "songrender: cannot write to standard output: " + os.strerror(errno.ENOSPC),
                      f"{' '.join(arguments)} to a full standard output: exit {result.returncode}, {result.stderr!r}")

        # A file nobody may read: as root, run as an unprivileged user, who can still reach the
        # program and the directory.
        locked = os.path.join(directory, "locked.song")
        shutil.copy(os.path.join(directory, "good.song"), locked)
        os.chmod(locked, 0)
        before = listing(directory)
        if os.geteuid() == 0:
            program = os.path.join(directory, "songrender-copy")
            shutil.copy(songrender, program)
            os.chmod(program, 0o755)
            result = run(program, directory, ["--song", "locked.song", "--out", "x.wav"], user=65534)
            os.remove(program)
        else:
            result = run(songrender, directory, ["--song", "locked.song", "--out", "x.wav"])
        check_error("unreadable file", result, "Permission denied", before, directory)
        check(stat.S_ISCHR(os.stat(device).st_mode), f"{device} is still a device")

        # An interrupted render leaves neither the file nor its temporary behind.
        before = listing(directory)
        process = subprocess.Popen([songrender, "--seconds", "3600", "--out", "long.wav"], cwd=directory,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        check(any(name.startswith(".long.wav.") for name in os.listdir(directory)),
              "the render writes to a temporary name beside the target")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        check_error("interrupted render", subprocess.CompletedProcess(process.args, process.returncode, out, err),
                    "interrupted", before, directory)

        # And a good render still works and leaves only its file.
        result = run(songrender, directory, ["--seconds", "0.5", "--out", "ok.wav"])
        check(result is not None and result.returncode == 0, f"a good render failed: {result}")
        check(listing(directory) == sorted(before + ["ok.wav"]), f"a good render left {listing(directory)}")
        check(os.path.getsize(os.path.join(directory, "ok.wav")) == 44 + 58 * 384 * 4,
              "half a second is 58 blocks of 384 frames after a 44-byte header")
    finally:
        for root, folders, _ in os.walk(directory):
            for name in folders:
                os.chmod(os.path.join(root, name), stat.S_IRWXU)
        shutil.rmtree(directory, ignore_errors=True)

    for message in failures:
        print("FAIL: " + message, file=sys.stderr)
    print(f"{len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
