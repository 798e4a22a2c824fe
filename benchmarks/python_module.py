"""What the Python module costs against the renderer it wraps, and whether threads share the cores.

    PYTHONPATH=build/release/python CLEARWEAVER_RENDER=build/release/bin/clearweaver-render \
        /usr/bin/python3 benchmarks/python_module.py [--seconds 180] [--repeats 5]

Prints a markdown table of medians (with the spread of the repeats), all measured in this run:
- Processor.process on a generated song against `clearweaver-render --float` on the same file (the
  renderer's time includes reading and writing the file and its report's measurements);
- the same song streamed in 1000-frame pieces against one call;
- four songs on four Python threads against the same four one after the other: the speed-up says
  whether the GIL is released and the cores are shared (2 cores: at most 2x).
"""

import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
from conftest import RATE, music, write_float_wav  # noqa: E402

import clearweaver as cw  # noqa: E402


def timed(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), (max(times) - min(times)) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=180.0)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    renderer = os.environ.get("CLEARWEAVER_RENDER", "clearweaver-render")

    song = music(args.seconds, seed=101)
    songs = [music(args.seconds / 2, seed=200 + k) for k in range(4)]
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "song.wav")
        write_float_wav(path, song)
        processor = cw.Processor()
        one = timed(lambda: processor.process(song, RATE), args.repeats)
        cli = timed(lambda: subprocess.run([renderer, path, "-o", os.path.join(tmp, "out.wav"), "--float",
                                            "--quiet"], check=True), args.repeats)

        def stream():
            for i in range(0, song.shape[1], 1000):
                processor.process(song[:, i:i + 1000], RATE, reset=False)
            processor.flush()
        streamed = timed(stream, args.repeats)

        def serial():
            for s in songs:
                cw.Processor().process(s, RATE)

        def threaded():
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                list(pool.map(lambda s: cw.Processor().process(s, RATE), songs))
        alone = timed(serial, args.repeats)
        together = timed(threaded, args.repeats)

    audio = args.seconds
    rows.append(("Processor.process, one call", one, audio / one[0], ""))
    rows.append(("clearweaver-render --float (file in and out)", cli, audio / cli[0],
                 f"module / renderer time {one[0] / cli[0]:.2f}"))
    rows.append(("Processor.process, 1000-frame pieces", streamed, audio / streamed[0],
                 f"pieces / one call {streamed[0] / one[0]:.2f}"))
    rows.append(("4 songs, one after the other", alone, 2 * audio / alone[0], ""))
    rows.append(("4 songs on 4 threads", together, 2 * audio / together[0],
                 f"speed-up {alone[0] / together[0]:.2f} on {os.cpu_count()} cores"))

    print(f"{args.seconds:.0f} s stereo at 44.1 kHz, default settings, median of {args.repeats} "
          f"(± half the spread)\n")
    print("| run | wall time | x real time | note |")
    print("|---|---|---|---|")
    for name, (median, spread), speed, note in rows:
        print(f"| {name} | {median:.2f} s ± {spread:.2f} | {speed:.0f}x | {note} |")


if __name__ == "__main__":
    main()
