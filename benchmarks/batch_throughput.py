"""Throughput of the Dask batch runner against clearweaver-render's own parallel jobs, on the same
generated files, and the memory one worker needs for one long file.

    PYTHONPATH=build/release/python CLEARWEAVER_RENDER=build/release/bin/clearweaver-render \\
        /usr/bin/python3 benchmarks/batch_throughput.py --files 24 --seconds 10 --workers 2 --repeats 3
    ... benchmarks/batch_throughput.py --long-minutes 60        # peak resident memory of one long render

Three ways over the same files, in alternating order so that a warm or cold disk cache favours none:
the renderer with --jobs W; the batch with its own cluster of W workers (its start included); the batch
on a cluster already running (its start excluded). Prints medians, the spread and a markdown table.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

RATE = 44100


def write_song(path, seconds, seed, chunk_seconds=30):
    """24-bit stereo WAV: noise shaped a little towards the bass, a few tones, and a weak comb on the
    harmonics of 44100/128 Hz, written chunk by chunk so an hour-long file costs no more memory than
    a short one."""
    rng = np.random.default_rng(seed)
    total = int(seconds * RATE)
    harmonics = np.arange(1, 58) * (RATE / 128)
    phases = rng.uniform(0, 2 * np.pi, len(harmonics))
    tones = 110.0 * 2 ** (rng.integers(0, 36, 4) / 12)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(RATE)
        box = np.ones(8) / 8
        # The comb's harmonics are of 44100/128 Hz exactly: one 128-sample period, repeated.
        k = np.arange(128) / RATE
        period = sum(np.sin(2 * np.pi * f * k + p) for f, p in zip(harmonics, phases))
        for start in range(0, total, chunk_seconds * RATE):
            n = min(chunk_seconds * RATE, total - start)
            t = (start + np.arange(n)) / RATE
            white = rng.standard_normal((n, 2)) * 0.1
            # A short moving average tilts the noise towards the bass, as music is.
            x = np.stack([np.convolve(white[:, c], box, mode="same") * 2 + white[:, c] * 0.3 for c in range(2)], axis=1)
            for f in tones:
                x += 0.05 * np.sin(2 * np.pi * f * t)[:, None]
            x += 0.002 * np.resize(np.roll(period, -(start % 128)), n)[:, None]
            ints = (np.clip(x, -1, 1) * (2 ** 23 - 1)).round().astype("<i4")
            w.writeframes(ints.view(np.uint8).reshape(-1, 4)[:, :3].tobytes())


def timed(cmd, env):
    started = time.perf_counter()
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    elapsed = time.perf_counter() - started
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(cmd)}\n{result.stderr}")
    return elapsed


def spread(values):
    return f"{min(values):.1f}–{max(values):.1f}"


def throughput(args, renderer, env, work):
    songs = work / "songs"
    songs.mkdir()
    files = []
    for k in range(args.files):
        path = songs / f"song{k:03d}.wav"
        write_song(path, args.seconds, seed=k)
        files.append(str(path))
    options = args.options.split()
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=40) as cluster, Client(cluster) as client:
        client.run(lambda: __import__("clearweaver").__version__)  # the workers have the module loaded
        ways = {
            "clearweaver-render --jobs": lambda out: [renderer, *files, "-o", f"{out}/", "--jobs",
                                                      str(args.workers), "--quiet", *options],
            "batch, own cluster": lambda out: [sys.executable, "-m", "clearweaver.batch", *files, "-o", str(out),
                                               "--workers", str(args.workers), "--quiet", *options],
            "batch, running cluster": lambda out: [sys.executable, "-m", "clearweaver.batch", *files, "-o", str(out),
                                                   "--scheduler", cluster.scheduler_address, "--quiet", *options],
        }
        times = {name: [] for name in ways}
        for rep in range(args.repeats):
            order = list(ways) if rep % 2 == 0 else list(reversed(ways))
            for name in order:
                out = work / "out"
                shutil.rmtree(out, ignore_errors=True)
                times[name].append(timed(ways[name](out), env))
                print(f"  repeat {rep + 1}: {name}: {times[name][-1]:.2f} s", file=sys.stderr)

    audio_hours = args.files * args.seconds / 3600
    base = statistics.median(times["clearweaver-render --jobs"])
    print(f"\n{args.files} files × {args.seconds:g} s (44.1 kHz stereo 24-bit), {args.workers} workers, "
          f"options: {args.options or '(none)'}, {args.repeats} repeats, {os.cpu_count()} cores\n")
    print("| how | wall time, median (s) | spread (s) | files per hour | audio hours per hour | time vs renderer |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"| {name} | {median:.2f} | {spread(values)} | {args.files / median * 3600:.0f} | "
              f"{audio_hours / median * 3600:.1f} | {median / base:.2f} |")


def long_file_memory(args, env, work):
    path = work / "long.wav"
    print(f"writing a {args.long_minutes:g}-minute file...", file=sys.stderr)
    write_song(path, args.long_minutes * 60, seed=99)
    options = {}
    opts = args.options.split()
    for i, word in enumerate(opts):  # "--grid auto --repair" as render_file's keywords
        if word.startswith("--"):
            value = opts[i + 1] if i + 1 < len(opts) and not opts[i + 1].startswith("--") else True
            options[word[2:].replace("-", "_")] = value
    # The child reports its own high-water mark (VmHWM): a child's ru_maxrss would start from this
    # process's size at the fork, which writing the long file made large.
    report = "print(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')))\n"
    code = ("import json, sys, clearweaver\n"
            "clearweaver.render_file(sys.argv[1], sys.argv[2], **json.loads(sys.argv[3]))\n" + report)
    baseline = "import clearweaver, distributed\n" + report

    def peak_rss(script, *argv):
        started = time.perf_counter()
        result = subprocess.run([sys.executable, "-c", script, *argv], env=env, stdout=subprocess.PIPE, text=True)
        if result.returncode != 0:
            sys.exit(f"the long render failed ({result.returncode})")
        return int(result.stdout.split()[-1]) / 1024, time.perf_counter() - started  # VmHWM is in kB

    idle, _ = peak_rss(baseline)
    peak, seconds = peak_rss(code, str(path), f"{work}/long-out/", json.dumps(options))
    size = os.path.getsize(path) / 2 ** 20
    print(f"\n| {args.long_minutes:g}-minute file ({size:.0f} MiB, 24-bit stereo) | peak resident memory (MiB) |")
    print("|---|---:|")
    print(f"| python3 with clearweaver and distributed imported, idle | {idle:.0f} |")
    print(f"| render_file({', '.join(f'{k}={v!r}' for k, v in options.items())}), {seconds:.0f} s | {peak:.0f} |")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--files", type=int, default=24)
    p.add_argument("--seconds", type=float, default=10.0, help="length of each file")
    p.add_argument("--workers", type=int, default=2, help="renderer jobs and batch workers")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--options", default="--grid auto --repair", help="render options for every run")
    p.add_argument("--long-minutes", type=float,
                   help="instead: the peak memory of render_file on one file this long")
    p.add_argument("--work", help="a folder for the files (default: a temporary one, removed after)")
    args = p.parse_args()

    renderer = os.environ.get("CLEARWEAVER_RENDER") or shutil.which("clearweaver-render")
    if not renderer:
        sys.exit("clearweaver-render not found (set CLEARWEAVER_RENDER)")
    env = dict(os.environ)
    with tempfile.TemporaryDirectory(prefix="clearweaver-bench-", dir=args.work) as tmp:
        from pathlib import Path
        if args.long_minutes:
            long_file_memory(args, env, Path(tmp))
        else:
            throughput(args, renderer, env, Path(tmp))


if __name__ == "__main__":
    main()
