"""The batch runner on real Dask clusters with worker processes, over generated files written to disk:
a worker killed mid-run, a corrupt file, resume from the log, --force, the embedded cluster and its
catalog, bad input, and Ctrl-C."""

import csv
import json
import os
import signal
import socket
import subprocess
import sys
import time
import wave

import numpy as np
import pytest

import clearweaver
from clearweaver import batch
from conftest import RATE, music, renderer_path

OPTIONS = ["--grid", "auto", "--repair"]


def write_wav(path, audio):
    """16-bit PCM WAV of float (channels, frames)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(audio.shape[0])
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(audio.T, -1, 1) * 32767).round().astype("<i2").tobytes())


def frames(path):
    with wave.open(str(path), "rb") as w:
        return w.getnframes()


def run_batch(*args, timeout=240):
    return subprocess.run([sys.executable, "-m", "clearweaver.batch", *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)


def start_batch(*args, **popen):
    return subprocess.Popen([sys.executable, "-m", "clearweaver.batch", *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)


def log_entries(path):
    """Every complete line of a results log, in order."""
    entries = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    entries.append(json.loads(line))
                except ValueError:
                    pass
    return entries


def wait_for_entries(log, count, process, timeout=120):
    deadline = time.monotonic() + timeout
    while len(log_entries(log)) < count:
        assert process.poll() is None, "the batch ended before it logged %d files" % count
        assert time.monotonic() < deadline
        time.sleep(0.02)


def temporaries(folder):
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names
            if n.startswith(".") and ".part-" in n]


def catalog(out):
    with open(out / "clearweaver-catalog.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    with open(out / "clearweaver-catalog.json", encoding="utf-8") as f:
        return rows, json.load(f)


@pytest.fixture(scope="module")
def cluster():
    """A Dask cluster of two worker processes, shared by the tests that pass --scheduler."""
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}) as local:
        with Client(local) as client:
            yield client


# ---------------------------------------------------------------------------------------------
# 40 files, one corrupt, a worker killed while they render

@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """39 songs of 2-3 s (every other one with a comb on the 344.53 Hz harmonics), a third of them in a
    sub-folder, and one WAV whose header announces audio that is not there."""
    root = tmp_path_factory.mktemp("corpus")
    songs = root / "music"
    good = []
    for k in range(39):
        path = songs / ("live" if k % 3 == 2 else "") / f"song{k:02d}.wav"
        write_wav(path, music(2 + (k % 3) * 0.5, seed=k, comb_db=-30 if k % 2 == 0 else None))
        good.append(path)
    corrupt = songs / "live" / "corrupt.wav"
    data = open(good[0], "rb").read()
    corrupt.write_bytes(data[:len(data) // 3])
    return root, songs, good, corrupt


@pytest.fixture(scope="module")
def reference(corpus):
    """The renderer's own outputs for the same files and options, by file name."""
    root, _, good, corrupt = corpus
    out = root / "reference"
    subprocess.run([renderer_path(), *map(str, good + [corrupt]), "-o", f"{out}/", "--quiet", "--jobs=2", *OPTIONS],
                   capture_output=True)
    return {p.name: (out / p.name).read_bytes() for p in good}


@pytest.fixture(scope="module")
def first_run(corpus, cluster):
    """The batch over the whole folder on the shared cluster; one worker is SIGKILLed once a few files
    are logged. The log and the outputs are captured as the run left them."""
    root, songs, good, _ = corpus
    out = root / "out"
    log = out / "clearweaver-batch.jsonl"
    process = start_batch(songs, "-o", out, "--scheduler", cluster.scheduler.address, *OPTIONS)
    wait_for_entries(log, 3, process)
    busy = [w for w, keys in cluster.processing().items() if keys]
    pids = cluster.run(os.getpid)
    victim = busy[0] if busy else sorted(pids)[0]
    os.kill(pids[victim], signal.SIGKILL)
    stdout, stderr = process.communicate(timeout=240)
    assert pids[victim] not in cluster.run(os.getpid).values()
    outputs = {p: out / p.relative_to(songs) for p in good}
    return dict(process=process, stdout=stdout, stderr=stderr, out=out, log=log, entries=log_entries(log),
                outputs=outputs,
                mtimes={p: os.stat(o).st_mtime_ns for p, o in outputs.items() if o.exists()})


def test_every_good_file_is_logged_once_and_matches_the_renderer(corpus, first_run, reference):
    _, _, good, _ = corpus
    ok = [e for e in first_run["entries"] if e["ok"]]
    assert sorted(e["input"] for e in ok) == sorted(str(p) for p in good)
    for entry in ok:
        output = first_run["outputs"][next(p for p in good if str(p) == entry["input"])]
        assert entry["output"] == str(output)
        assert output.read_bytes() == reference[output.name], output
    assert not temporaries(first_run["out"])


def test_the_corrupt_file_is_one_failure_and_the_run_goes_on(corpus, first_run):
    _, _, _, corrupt = corpus
    failures = [e for e in first_run["entries"] if not e["ok"]]
    assert [e["input"] for e in failures] == [str(corrupt)]
    assert "truncated" in failures[0]["error"]
    assert first_run["process"].returncode == 1, first_run["stderr"]
    assert str(corrupt) in first_run["stderr"]
    assert not (first_run["out"] / "live" / "corrupt.wav").exists()


def test_a_rerun_skips_what_the_log_holds_even_after_a_torn_line(corpus, first_run, cluster):
    root, songs, good, corrupt = corpus
    log = first_run["log"]
    with open(log, "a") as f:
        f.write('{"input": "' + str(good[0]) + '", "ok": tr')  # a client killed mid-write
    before = len(log_entries(log))
    result = run_batch(songs, "-o", first_run["out"], "--scheduler", cluster.scheduler.address, *OPTIONS)
    assert result.returncode == 1, result.stderr
    new = log_entries(log)[before:]
    assert [(e["input"], e["ok"]) for e in new] == [(str(corrupt), False)]
    assert {p: os.stat(o).st_mtime_ns for p, o in first_run["outputs"].items()} == first_run["mtimes"]
    _, summary = catalog(first_run["out"])
    assert (summary["totals"]["skipped"], summary["totals"]["rendered"], summary["totals"]["failed"]) == (39, 0, 1)


def test_force_renders_a_subset_again(corpus, first_run, cluster, reference, tmp_path):
    _, _, good, _ = corpus
    subset = [p for p in good if p.parent.name == "music"][:3]
    listing = tmp_path / "subset.txt"
    listing.write_text("".join(f"{p}\n" for p in subset))
    before = len(log_entries(first_run["log"]))
    result = run_batch("--list", listing, "-o", first_run["out"], "--scheduler", cluster.scheduler.address,
                       "--force", *OPTIONS)
    assert (result.returncode, result.stderr) == (0, "")  # not a terminal: no bar, and Dask's chatter kept in
    new = log_entries(first_run["log"])[before:]
    assert sorted(e["input"] for e in new if e["ok"]) == sorted(map(str, subset)) and len(new) == 3
    for p in good:
        output = first_run["outputs"][p]
        assert output.read_bytes() == reference[p.name]
        assert (os.stat(output).st_mtime_ns != first_run["mtimes"][p]) == (p in subset)


def test_a_file_that_keeps_killing_its_workers_fails_and_the_run_goes_on(cluster, tmp_path):
    doomed, fine = tmp_path / "in" / "doomed.wav", tmp_path / "in" / "fine.wav"
    write_wav(doomed, music(60, seed=400))
    write_wav(fine, music(2, seed=401))
    out = tmp_path / "out"
    process = start_batch(tmp_path / "in", "-o", out, "--scheduler", cluster.scheduler.address, *OPTIONS)
    killed = set()
    while process.poll() is None:
        # Whichever worker has the long file is killed, as a file that crashes its renderer would.
        for worker, keys in cluster.processing().items():
            if worker not in killed and any("doomed.wav" in str(k) for k in keys):
                pid = cluster.run(os.getpid, workers=[worker], on_error="ignore").get(worker)
                if pid:
                    os.kill(pid, signal.SIGKILL)
                    killed.add(worker)
        time.sleep(0.02)
    process.communicate()
    assert process.returncode == 1
    entries = {e["input"]: e for e in log_entries(out / "clearweaver-batch.jsonl")}
    assert entries[str(fine)]["ok"]
    assert not entries[str(doomed)]["ok"] and entries[str(doomed)]["error"].startswith("KilledWorker")
    assert len(killed) > 1  # the scheduler gave it to another worker before giving up
    assert not (out / "doomed.wav").exists()


@pytest.mark.parametrize("first, second, same", [
    (["--normalize", "-14"], ["--normalize", "-14.0"], True),
    (["--preset", "Suno Grid Clean"], ["--preset", "suno grid clean"], True),
    (["--set", "gridThreshold=6", "--set", "tapeOn=off"], ["-s", "tapeOn=off", "-s", "gridThreshold= 6"], True),
    (["--grid", "344.53"], ["--grid", "344.530"], True),
    ([], ["--repair-amount", "50"], False),
    (["--set", "gridThreshold=6"], ["--set", "gridThreshold=7"], False),
    (["--grid", "auto"], ["--grid", "375"], False),
    ([], ["--no-tags"], False),
    (["--bits", "16"], ["--bits", "24"], False),
])
def test_the_settings_key_follows_what_changes_the_output(first, second, same):
    def fingerprint(argv):
        return batch.settings_fingerprint(batch.render_options(batch._parser().parse_args(["x.wav", *argv])))
    assert (fingerprint(first) == fingerprint(second)) == same


def test_an_edited_input_or_state_renders_again(tmp_path):
    song = tmp_path / "a.wav"
    write_wav(song, music(1, seed=1))
    state = tmp_path / "tuned.xml"
    state.write_text("<x/>")

    def key(options):
        fingerprint = batch.settings_fingerprint(options)
        return batch.settings_key(fingerprint, "1", os.stat(song), "/out/a.wav")
    first = key({"state": str(state)})
    state.write_text("<y/>")
    assert key({"state": str(state)}) != first
    second = key({})
    os.utime(song, ns=(0, 12345))
    assert key({}) != second


# ---------------------------------------------------------------------------------------------
# Output names: the runner predicts them to refuse two inputs that would write the same one

@pytest.fixture(scope="module")
def formats(tmp_path_factory):
    root = tmp_path_factory.mktemp("formats")
    source = root / "tone.wav"
    write_wav(source, music(1, seed=3))
    made = {"tone.wav": source, "TONE.WAV": root / "TONE.WAV"}
    made["TONE.WAV"].write_bytes(source.read_bytes())
    for name in ("tone.aif", "tone.aifc", "tone.flac"):
        clearweaver.render_file(source, root / name)
        made[name] = root / name
    return made


@pytest.mark.parametrize("name, options", [
    ("tone.wav", {}), ("TONE.WAV", {}), ("TONE.WAV", {"format": "wav"}), ("tone.wav", {"format": "flac"}),
    ("tone.aif", {}), ("tone.aifc", {"format": "aiff"}), ("tone.aif", {"float": True}),
    ("tone.flac", {}), ("tone.flac", {"format": "aiff"}),
])
def test_the_predicted_output_name_is_the_renderers(formats, tmp_path, name, options):
    report = clearweaver.render_file(formats[name], f"{tmp_path}/", **options)
    assert os.path.basename(report["output"]) == batch.output_name(name, options)


# ---------------------------------------------------------------------------------------------
# The embedded cluster, its catalog, and two inputs that would write one output

@pytest.fixture(scope="module")
def small_run(tmp_path_factory):
    root = tmp_path_factory.mktemp("small")
    songs = [root / "songs" / f"s{k}.wav" for k in range(4)]
    for k, path in enumerate(songs):
        write_wav(path, music(3, seed=100 + k, comb_db=-30 if k < 2 else None))
    twins = [root / "a" / "x.wav", root / "b" / "x.wav"]
    for k, path in enumerate(twins):
        write_wav(path, music(2, seed=200 + k))
    out = root / "out"
    result = run_batch(root / "songs", *twins, "-o", out, "--workers", "2", *OPTIONS,
                       "--normalize", "-14", "--true-peak", "-1")
    return dict(result=result, out=out, songs=songs, twins=twins)


def test_the_embedded_cluster_renders_and_refuses_twins(small_run):
    result, out = small_run["result"], small_run["out"]
    assert result.returncode == 1, result.stderr
    for song in small_run["songs"]:
        assert frames(out / song.name) == frames(song)
    assert not (out / "x.wav").exists()
    entries = log_entries(out / "clearweaver-batch.jsonl")
    refused = [e for e in entries if not e["ok"]]
    assert sorted(e["input"] for e in refused) == sorted(map(str, small_run["twins"]))
    assert all("same output" in e["error"] for e in refused)
    assert "4 rendered" in result.stdout and "2 failed" in result.stdout
    # Its own cluster's workers and scheduler say nothing on stderr; only the two refusals are there.
    assert [line.split(": ")[0] for line in result.stderr.splitlines()] == ["clearweaver.batch"] * 2


def test_the_catalog_lists_every_file_and_its_totals_add_up(small_run):
    rows, summary = catalog(small_run["out"])
    assert list(rows[0]) == batch.CATALOG_COLUMNS
    assert rows == [{k: str(v) for k, v in r.items()} for r in summary["files"]]
    by_input = {r["input"]: r for r in rows}
    assert set(by_input) == set(map(str, small_run["songs"] + small_run["twins"]))
    for k, song in enumerate(small_run["songs"]):
        row = by_input[str(song)]
        assert (row["status"], row["grid"], row["peak_kind"]) == ("ok", "344.53" if k < 2 else "none", "dBTP")
        assert abs(float(row["loudness_after_lufs"]) + 14) < 0.5
        assert float(row["peak_after_db"]) <= -0.9
        if k < 2:
            assert float(row["comb_before_db"]) > float(row["comb_after_db"]) + 10
        assert float(row["duration_seconds"]) == 3.0 and float(row["seconds"]) > 0
    for twin in small_run["twins"]:
        assert by_input[str(twin)]["status"] == "failed" and by_input[str(twin)]["error"]
    totals = summary["totals"]
    assert totals["files"] == totals["rendered"] + totals["skipped"] + totals["failed"] == 6
    assert totals["grids"] == {"344.53": 2, "none": 2}
    assert totals["audio_hours"] == pytest.approx(4 * 3 / 3600, abs=1e-6)
    assert totals["files_per_hour"] == pytest.approx(4 / (totals["wall_seconds"] / 3600), rel=0.01)
    assert totals["audio_hours_per_hour"] == pytest.approx(totals["audio_hours"] / (totals["wall_seconds"] / 3600),
                                                           rel=0.01)


# ---------------------------------------------------------------------------------------------
# Bad input: exit 2, a message that says what is wrong, nothing written

def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def one_song(tmp_path_factory):
    path = tmp_path_factory.mktemp("one") / "one.wav"
    write_wav(path, music(2, seed=7))
    return path


def _read_only_dir(tmp):
    folder = tmp / "locked"
    folder.mkdir()
    folder.chmod(0o555)
    try:
        (folder / "probe").write_bytes(b"")
    except PermissionError:
        return folder / "out"
    pytest.skip("this user writes into read-only folders (root)")


BAD_INPUT = {
    "a scheduler that does not answer": (lambda s, tmp: [s, "-o", tmp / "out", "--scheduler",
                                                         f"tcp://127.0.0.1:{_free_port()}"], "cannot connect"),
    "an unknown scheduler protocol": (lambda s, tmp: [s, "-o", tmp / "out", "--scheduler", "carrier://pigeon"],
                                      "cannot connect"),
    "an output folder under a file": (lambda s, tmp: [s, "-o", s / "out"], "not a folder"),
    "an output folder in a read-only folder": (lambda s, tmp: [s, "-o", _read_only_dir(tmp)], "permission"),
    "--album": (lambda s, tmp: [s, "-o", tmp / "out", "--normalize", "-14", "--album"], "independent task"),
    "an unknown option": (lambda s, tmp: [s, "-o", tmp / "out", "--frobnicate"], "unrecognized arguments"),
    "a missing input": (lambda s, tmp: [s, tmp / "nothere.wav", "-o", tmp / "out"], "nothere.wav: no such file"),
    "an unreadable list": (lambda s, tmp: ["--list", tmp / "nolist.txt", "-o", tmp / "out"], "nolist.txt"),
    "no inputs": (lambda s, tmp: ["-o", tmp / "out"], "no inputs"),
    "no audio in a folder": (lambda s, tmp: [tmp, "-o", tmp / "out"], "no audio files"),
    "no output folder": (lambda s, tmp: [s], "-o OUT_DIR"),
    "an unknown preset": (lambda s, tmp: [s, "-o", tmp / "out", "--preset", "Nope"], 'unknown preset "Nope"'),
    "a --set without a value": (lambda s, tmp: [s, "-o", tmp / "out", "--set", "gridThreshold"], "ID=VALUE"),
    "a normalize target out of range": (lambda s, tmp: [s, "-o", tmp / "out", "--normalize", "5"], "normalize"),
}


@pytest.mark.parametrize("case", BAD_INPUT, ids=list(BAD_INPUT))
def test_bad_input_is_a_usage_error_and_writes_nothing(case, one_song, tmp_path):
    make, message = BAD_INPUT[case]
    args = make(one_song, tmp_path)
    started = time.monotonic()
    result = run_batch(*args, timeout=60)
    assert result.returncode == 2, result.stderr
    assert message in result.stderr and "Traceback" not in result.stderr
    assert time.monotonic() - started < 15
    assert not (tmp_path / "out").exists()
    assert not (one_song.parent / "out").exists()


# ---------------------------------------------------------------------------------------------
# Ctrl-C

def test_ctrl_c_stops_cleanly_and_the_next_run_does_the_rest(tmp_path, cluster):
    songs = [tmp_path / "in" / f"t{k:02d}.wav" for k in range(12)]
    for k, path in enumerate(songs):
        write_wav(path, music(8, seed=300 + k, comb_db=-30))
    out = tmp_path / "out"
    log = out / "clearweaver-batch.jsonl"
    # A session of its own, so the SIGINT reaches the batch and its workers as a terminal's Ctrl-C does.
    process = start_batch(tmp_path / "in", "-o", out, "--workers", "2", *OPTIONS, start_new_session=True)
    wait_for_entries(log, 1, process)
    os.killpg(process.pid, signal.SIGINT)
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 130, stderr
    assert "interrupted" in stderr and "Traceback" not in stderr
    logged = log_entries(log)
    assert 1 <= len(logged) < len(songs) and all(e["ok"] for e in logged)
    for entry in logged:
        assert frames(entry["output"]) == frames(entry["input"])
    assert not [t for t in temporaries(out) if t.endswith(f"-{process.pid}")]

    result = run_batch(tmp_path / "in", "-o", out, "--scheduler", cluster.scheduler.address, *OPTIONS)
    assert (result.returncode, result.stderr) == (0, "")
    _, summary = catalog(out)
    assert summary["totals"]["skipped"] == len(logged)
    assert summary["totals"]["rendered"] == len(songs) - len(logged)
    assert sorted(e["input"] for e in log_entries(log)) == sorted(map(str, songs))
    for song in songs:
        assert frames(out / song.name) == frames(song)
    assert not temporaries(out)
