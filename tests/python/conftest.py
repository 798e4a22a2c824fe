"""Shared fixtures: generated music with and without a grid comb, float WAV written and read back
by hand (so no test depends on an audio library this package is compared with), and the renderer."""

import os
import shutil
import struct

import numpy as np
import pytest

RATE = 44100


def renderer_path():
    path = os.environ.get("CLEARWEAVER_RENDER") or shutil.which("clearweaver-render")
    if not path:
        pytest.skip("clearweaver-render not found (set CLEARWEAVER_RENDER)")
    return path


@pytest.fixture(scope="session")
def renderer():
    return renderer_path()


def music(seconds, seed, channels=2, rate=RATE, comb_db=-30.0, grid_hz=44100 / 128):
    """Noise-like music (filtered noise, a few decaying notes) with a comb of steady lines on the
    grid's harmonics, comb_db under the music's RMS; comb_db None for none. float32 (channels, frames)."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    t = np.arange(n) / rate
    # Pink noise: white noise shaped by 1/sqrt(f) in one transform.
    spectrum = np.fft.rfft(rng.standard_normal((channels, n)), axis=1)
    spectrum /= np.sqrt(np.maximum(np.fft.rfftfreq(n, 1 / rate), 20.0))
    x = np.fft.irfft(spectrum, n, axis=1)
    for k in range(int(seconds * 2)):
        f = 110.0 * 2 ** (rng.integers(0, 36) / 12)
        start = int(rng.uniform(0, max(seconds - 0.5, 0.01)) * rate)
        length = min(n - start, 2 * rate)  # a note dies away within 2 s
        env = np.exp(-np.arange(length) / (0.4 * rate))
        x[:, start:start + length] += 0.3 * env * np.sin(2 * np.pi * f * t[:length] + rng.uniform(0, 6))
    x *= 0.25 / (np.sqrt(np.mean(x ** 2)) + 1e-12)
    if comb_db is not None:
        level = 0.25 * 10 ** (comb_db / 20)
        h = np.arange(1, int(0.45 * rate / grid_hz) + 1)
        phases = rng.uniform(0, 2 * np.pi, len(h))
        comb = sum(np.sin(2 * np.pi * grid_hz * k * t + p) for k, p in zip(h, phases)) / np.sqrt(len(h) / 2)
        x += level * comb
    return x.astype(np.float32)


def write_float_wav(path, audio, rate=RATE):
    """32-bit float WAV of float32 (channels, frames)."""
    audio = np.atleast_2d(audio)
    channels = audio.shape[0]
    data = np.ascontiguousarray(audio.T, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    """float32 (channels, frames) of a 32-bit float WAV, chunk by chunk."""
    b = open(path, "rb").read()
    assert b[:4] == b"RIFF" and b[8:12] == b"WAVE"
    pos, channels, data = 12, None, None
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        body = b[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            assert bits == 32 and tag in (3, 0xFFFE)
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    return np.frombuffer(data, "<f4").reshape(-1, channels).T.copy()
