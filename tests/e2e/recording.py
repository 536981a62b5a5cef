"""parecord of a null sink's monitor into a 16-bit stereo 44100 Hz WAV file, for the Linux and the
Wine end-to-end checks. Standard library only."""
import os
import signal
import subprocess
import time

import audio


class RecordingError(Exception):
    pass


class Recording:
    """Starts recording at once and returns when ready_seconds of (silent) sound have reached the
    file: the stream takes a while to connect, and what plays before it does is not recorded.
    origin is the monotonic time at which the file's first frame came in."""

    def __init__(self, sink, path, env, latency_ms, ready_seconds, timeout=20.0):
        self.path = path
        # The wait below watches the file grow, so an old recording must not stand in for it.
        if os.path.exists(path):
            os.remove(path)
        self.process = subprocess.Popen(
            ["parecord", f"--device={sink}.monitor", f"--rate={audio.RATE}", "--channels=2", "--format=s16le",
             f"--latency-msec={latency_ms}", "--file-format=wav", path], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        ready_bytes = 44 + int(ready_seconds * audio.RATE) * 4
        deadline = time.monotonic() + timeout
        while not os.path.exists(path) or os.path.getsize(path) < ready_bytes:
            if self.process.poll() is not None:
                raise RecordingError(f"parecord on {sink}.monitor ended at once (code {self.process.returncode})")
            if time.monotonic() > deadline:
                raise RecordingError(f"parecord on {sink}.monitor recorded nothing in {timeout:.0f} s")
            time.sleep(0.05)
        self.origin = time.monotonic() - (os.path.getsize(path) - 44) / 4 / audio.RATE

    def stop(self):
        """Ends the recording and returns its samples."""
        # An interrupt lets parecord finish the WAV header.
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        return audio.read_wav(self.path)
