"""The Python module against the renderer it wraps: the same samples for the same settings, the
chain streamed in pieces equal to one call, arrays in every layout, threads, pickling, bad input."""

import concurrent.futures
import json
import multiprocessing
import os
import pickle
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import clearweaver as cw
from conftest import RATE, music, read_float_wav, write_float_wav


@pytest.fixture(scope="module")
def song(tmp_path_factory):
    """8 s of stereo music with a 344.53 Hz comb, as an array and as a float WAV."""
    audio = music(8, seed=11)
    path = tmp_path_factory.mktemp("song") / "song.wav"
    write_float_wav(path, audio)
    return audio, path


def render(renderer, path, out, *options):
    subprocess.run([renderer, str(path), "-o", str(out), "--float", "--quiet", *options], check=True)
    return read_float_wav(out)


# Each case: the renderer's options, the same through the module, and how close they must be.
# --float output is the samples as they are. The repair and the finishing are bit for bit; the chain
# within 1e-6: the module and the executable are separate link-time-optimised builds of the engine,
# and where the grid and the de-esser work together they have been seen to round 1 LSB apart
# (3e-8) on a fraction of a per cent of the samples.
CHAIN_TOLERANCE = 1e-6
EQUAL_TO_RENDERER = {
    "chain at defaults": ([], lambda a: cw.Processor().process(a, RATE)),
    "chain with a preset and parameters": (
        ["--preset", "Suno Grid Clean", "--set", "gridThreshold=6", "--set", "lpfSlope=6 dB/oct"],
        lambda a: cw.Processor(preset="Suno Grid Clean", gridThreshold=6, lpfSlope="6 dB/oct").process(a, RATE)),
    "repair alone": (["--repair", "--grid", "344.53", "--set", "bypass=1"], lambda a: cw.repair(a, RATE, 344.53)),
    "repair at half, grid auto": (["--repair", "--repair-amount", "50", "--grid", "auto", "--set", "bypass=1"],
                                  lambda a: cw.repair(a, RATE, "auto", amount=0.5)),
    "finishing alone, limiter acting": (["--normalize", "-9", "--true-peak", "-2", "--set", "bypass=1"],
                                        lambda a: cw.finish(a, RATE, lufs=-9, true_peak=-2)),
    "repair, chain, finishing": (
        ["--repair", "--grid", "344.53", "--normalize", "-14"],
        lambda a: cw.finish(cw.Processor(gridF0="344.53", gridOn=True).process(cw.repair(a, RATE, 344.53), RATE),
                            RATE, lufs=-14)),
}


@pytest.mark.parametrize("case", list(EQUAL_TO_RENDERER))
def test_same_samples_as_the_renderer(case, song, renderer, tmp_path):
    options, through_module = EQUAL_TO_RENDERER[case]
    audio, path = song
    expected = render(renderer, path, tmp_path / "out.wav", *options)
    got = through_module(audio)
    assert got.dtype == np.float32 and got.shape == audio.shape
    if "bypass=1" in options:
        np.testing.assert_array_equal(got, expected)
    else:
        np.testing.assert_allclose(got, expected, rtol=0, atol=CHAIN_TOLERANCE)


def test_render_file_writes_what_the_renderer_writes_and_returns_its_report(song, renderer, tmp_path):
    _audio, path = song
    options = ["--grid", "auto", "--repair", "--normalize", "-14", "--float"]
    subprocess.run([renderer, str(path), "-o", str(tmp_path / "cli.wav"), "--report", str(tmp_path / "r.json"),
                    "--quiet", *options], check=True)
    entry = cw.render_file(path, tmp_path / "py.wav", grid="auto", repair=True, normalize=-14, float=True)
    np.testing.assert_allclose(read_float_wav(tmp_path / "py.wav"), read_float_wav(tmp_path / "cli.wav"), rtol=0,
                               atol=CHAIN_TOLERANCE)
    cli = json.load(open(tmp_path / "r.json"))["files"][0]
    for key in ("output",):
        entry.pop(key), cli.pop(key)
    assert entry == cli
    assert entry["detected_grid"] == pytest.approx(344.53125) and entry["repair"]["applied"]


def test_render_file_decodes_compressed_input_as_the_renderer_does(song, renderer, tmp_path):
    """An MP3 from ffmpeg's LAME encoder: the module opens FFmpeg's libraries itself (they are not
    linked) and reads the same samples as the executable, at the source's length."""
    audio, path = song
    mp3 = tmp_path / "song.mp3"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-c:a", "libmp3lame", "-b:a", "192k",
                    str(mp3)], check=True)
    cli = render(renderer, mp3, tmp_path / "cli.wav", "--set", "bypass=1")
    cw.render_file(mp3, tmp_path / "py.wav", set={"bypass": True}, float=True)
    got = read_float_wav(tmp_path / "py.wav")
    assert got.shape == audio.shape
    np.testing.assert_array_equal(got, cli)


def test_mono_and_every_layout_give_the_same_samples(song):
    audio, _path = song
    processor = cw.Processor()
    reference = processor.process(audio, RATE)
    layouts = {
        "float64": audio.astype(np.float64),
        "(frames, channels)": np.ascontiguousarray(audio.T),
        "a strided view": np.asfortranarray(audio),
    }
    for name, a in layouts.items():
        got = processor.process(a, RATE, channels_first=(name != "(frames, channels)"))
        np.testing.assert_array_equal(got, reference, err_msg=name)
    # Mono through a stereo pair comes back as the pair's mean: the mono result itself.
    mono = processor.process(audio[0], RATE)
    assert mono.shape == (1, audio.shape[1])
    pair = processor.process(np.stack([audio[0], audio[0]]), RATE)
    np.testing.assert_array_equal(mono[0], pair[0])


def test_streaming_in_pieces_equals_one_call():
    audio = music(180, seed=3)  # three minutes, the length of a song
    processor = cw.Processor(gridF0="344.53", gridThreshold=4)
    whole = processor.process(audio, RATE)
    pieces = [processor.process(audio[:, i:i + 1000], RATE, reset=False) for i in range(0, audio.shape[1], 1000)]
    assert all(p.shape[1] == min(1000, audio.shape[1] - i) for p, i in zip(pieces, range(0, audio.shape[1], 1000)))
    pieces.append(processor.flush())
    joined = np.concatenate(pieces, axis=1)[:, cw.LATENCY:]
    np.testing.assert_array_equal(joined, whole)
    assert processor.flush() is None  # the stream ended with its tail


def test_a_stream_behaves_as_a_host():
    audio = music(2, seed=4)
    # The latency is the delay of an impulse through the chain (bypassed: the delay alone).
    impulse = np.zeros((2, 4096), np.float32)
    impulse[:, 100] = 0.5
    delayed = cw.Processor(bypass=True).process(impulse, RATE, reset=False)
    assert np.flatnonzero(delayed[0]).tolist() == [100 + cw.LATENCY] and delayed[0, 100 + cw.LATENCY] == 0.5
    processor = cw.Processor()
    processor.process(impulse, RATE, reset=False)
    processor.process(audio, RATE, reset=False)
    with pytest.raises(ValueError, match="rate"):
        processor.process(audio, 48000, reset=False)
    # reset=True ends the stream: a fresh one equals a fresh object's.
    processor.process(audio, RATE, reset=True)
    again = processor.process(impulse, RATE, reset=False)
    np.testing.assert_array_equal(again, cw.Processor().process(impulse, RATE, reset=False))


def test_non_finite_samples_enter_as_zero_and_are_counted():
    audio = music(2, seed=5)
    bad = audio.copy()
    bad[0, 1000] = np.nan
    bad[1, 2000:2003] = np.inf
    bad[0, 5000] = -np.inf
    zeros = np.where(np.isfinite(bad), bad, 0.0).astype(np.float32)
    processor = cw.Processor()
    out = processor.process(bad, RATE)
    assert np.isfinite(out).all()
    np.testing.assert_array_equal(out, cw.Processor().process(zeros, RATE))
    assert processor.non_finite_samples == 5
    np.testing.assert_array_equal(cw.repair(bad, RATE, 344.53), cw.repair(zeros, RATE, 344.53))
    assert cw.loudness(bad, RATE)["nonFiniteSamples"] == 5
    assert cw.loudness(bad, RATE)["integratedLufs"] == cw.loudness(zeros, RATE)["integratedLufs"]
    assert cw.analyze(bad, RATE)["grid_scores"] == cw.analyze(zeros, RATE)["grid_scores"]


def test_analysis_and_loudness_match_the_renderers_figures(song, renderer, tmp_path):
    audio, path = song
    out = subprocess.run([renderer, "--analyze", str(path), "--report", str(tmp_path / "a.json"), "--quiet"],
                         check=True)
    assert out.returncode == 0
    cli = json.load(open(tmp_path / "a.json"))["files"][0]
    got = cw.analyze(audio, RATE)
    for key in ("detected_grid", "grid_scores", "gridRunnerUp", "gridMarginDb", "durationSeconds"):
        assert got[key] == cli[key], key
    report = cw.render_file(path, tmp_path / "o.wav", set={"bypass": 1})
    assert cw.loudness(audio, RATE)["integratedLufs"] == pytest.approx(report["inputLevel"]["integratedLufs"], abs=0.05)


def test_four_threads_at_once_give_the_serial_results_without_holding_the_gil():
    signals = [music(20, seed=20 + k) for k in range(4)]
    settings = [dict(), dict(gridThreshold=3), dict(preset="Analog Master"), dict(gridF0="86.13", gridOn=True)]
    serial = [cw.Processor(**s).process(a, RATE) for s, a in zip(settings, signals)]

    # While the threads work the interpreter keeps running Python: the GIL is released.
    ticks = 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        futures = [pool.submit(cw.Processor(**s).process, a, RATE) for s, a in zip(settings, signals)]
        while not all(f.done() for f in futures):
            ticks += 1
            time.sleep(0.001)
        parallel = [f.result() for f in futures]
    assert ticks > 10
    for a, b in zip(serial, parallel):
        np.testing.assert_array_equal(a, b)


def _process_in_child(processor, audio):
    return processor.process(audio, RATE)


def test_a_processor_pickles_by_its_settings_into_another_process():
    audio = music(2, seed=6)
    processor = cw.Processor(preset="Sibilance Focus", gridThreshold=5, tapeOn=False)
    expected = processor.process(audio, RATE)
    clone = pickle.loads(pickle.dumps(processor))
    np.testing.assert_array_equal(clone.process(audio, RATE), expected)
    # A state block saved from these settings sounds the same.
    np.testing.assert_array_equal(cw.Processor(state=processor.state()).process(audio, RATE), expected)
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        np.testing.assert_array_equal(pool.submit(_process_in_child, processor, audio).result(), expected)


def test_clamped_values_warn_as_the_renderer_does():
    with pytest.warns(UserWarning, match="gridThreshold"):
        processor = cw.Processor(gridThreshold=1000)
    assert processor.parameters["gridThreshold"] == "40.0 dB"


BAD_INPUT = {
    "three channels": (lambda: cw.Processor().process(np.zeros((3, 100), np.float32), RATE), ValueError, "channels"),
    "three dimensions": (lambda: cw.analyze(np.zeros((1, 2, 100), np.float32), RATE), ValueError, "3-D"),
    "integer samples": (lambda: cw.loudness(np.zeros((2, 100), np.int16), RATE), ValueError, "float32 or float64"),
    "a list": (lambda: cw.finish([0.0, 0.1], RATE), ValueError, "numpy array"),
    "empty": (lambda: cw.Processor().process(np.zeros((2, 0), np.float32), RATE), ValueError, "empty"),
    "rate zero": (lambda: cw.repair(np.zeros((2, 100), np.float32), 0, 344.53), ValueError, "out of range"),
    "rate NaN": (lambda: cw.analyze(np.zeros((2, 100), np.float32), float("nan")), ValueError, "out of range"),
    "rate text": (lambda: cw.analyze(np.zeros((2, 100), np.float32), "fast"), ValueError, "sample_rate"),
    "unknown parameter": (lambda: cw.Processor(gridTreshold=6), ValueError, "gridThreshold"),
    "unreadable value": (lambda: cw.Processor(lpfSlope="steep"), ValueError, "lpfSlope"),
    "unknown preset": (lambda: cw.Processor(preset="Loud"), ValueError, "preset"),
    "state that is not one": (lambda: cw.Processor(state=b"not a state"), ValueError, ""),
    "state file missing": (lambda: cw.Processor(state="/nonexistent/x.vstpreset"), OSError, "nonexistent"),
    "repair amount": (lambda: cw.repair(np.zeros((2, 100), np.float32), RATE, 344.53, amount=2), ValueError,
                      "amount"),
    "unknown grid": (lambda: cw.repair(np.zeros((2, 100), np.float32), RATE, 400), ValueError, "grid"),
    "target loudness": (lambda: cw.finish(np.zeros((2, 100), np.float32), RATE, lufs=5), ValueError, "lufs"),
    "ceiling": (lambda: cw.finish(np.zeros((2, 100), np.float32), RATE, true_peak=-40), ValueError, "true_peak"),
    "render: missing file": (lambda: cw.render_file("/nonexistent/a.wav", "/tmp/"), OSError, "nonexistent"),
    "render: unknown option": (lambda: cw.render_file("a.wav", "/tmp/", loudness=3), ValueError, "--loudness"),
    "render: option out of range": (lambda: cw.render_file("a.wav", "/tmp/", normalize=10), ValueError, "normalize"),
    "render: not a render": (lambda: cw.render_file("a.wav", "/tmp/", analyze=True), ValueError, "analyze"),
}


@pytest.mark.parametrize("case", list(BAD_INPUT))
def test_bad_input_raises_an_exception_that_names_it(case):
    call, exception, words = BAD_INPUT[case]
    with pytest.raises(exception, match=words):
        call()


def test_render_file_output_that_cannot_be_written(song, tmp_path):
    _audio, path = song
    blocker = tmp_path / "file"
    blocker.write_text("a file, not a directory")
    with pytest.raises(OSError):
        cw.render_file(path, blocker / "sub" / "out.wav")
    with pytest.raises(ValueError, match="input"):
        cw.render_file(path, path)  # never over its input
    assert blocker.read_text() == "a file, not a directory"


def _signal_while_measuring(out_dir):
    time.sleep(0.2)  # the analysis and loudness passes take over a second of this render


def _signal_while_writing(out_dir):
    deadline = time.monotonic() + 30
    while not (out_dir.exists() and any(p.name.startswith(".") for p in out_dir.iterdir())):
        assert time.monotonic() < deadline, "the render never began its output"
        time.sleep(0.005)


@pytest.fixture(scope="module")
def long_song(tmp_path_factory):
    path = tmp_path_factory.mktemp("long") / "long.wav"
    write_float_wav(path, music(240, seed=7, comb_db=None))
    return path


# The moment the signal arrives is found from the render's own progress, never from a fixed delay:
# a render that finished before the signal would leave its (whole) file, as it should.
@pytest.mark.parametrize("wait", [_signal_while_measuring, _signal_while_writing], ids=["measuring", "writing"])
def test_ctrl_c_stops_render_file_and_leaves_nothing(long_song, tmp_path, wait):
    out_dir = tmp_path / "out"
    code = ("import clearweaver, sys\n"
            "print('ready', flush=True)\n"
            "try:\n"
            f"    clearweaver.render_file({str(long_song)!r}, {str(out_dir) + '/'!r},"
            " normalize=-14, grid='auto', repair=True)\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', flush=True)\n"
            "    sys.exit(130)\n")
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=os.environ)
    assert child.stdout.readline().strip() == "ready"
    wait(out_dir)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=60)
    assert child.returncode == 130 and "interrupted" in out
    left = [p.name for p in out_dir.iterdir()] if out_dir.exists() else []
    assert left == []
