"""Render many files on a Dask cluster: one task per file, a results log that lets a rerun resume,
and a catalog of what every file carried and what the render did to it.

    python3 -m clearweaver.batch music/ -o clean/ --grid auto --repair --workers 8
    python3 -m clearweaver.batch --list files.txt -o clean/ --scheduler tcp://head:8786

See docs/batch.md.
"""

import argparse
import csv
import datetime
import hashlib
import io
import json
import logging
import os
import random
import signal
import socket
import struct
import sys
import tempfile
import time
import wave

import clearweaver

PROG = "clearweaver.batch"
LOG_NAME = "clearweaver-batch.jsonl"
CATALOG_NAME = "clearweaver-catalog"

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130

# Extension -> the format the renderer keeps when nothing asks for another one. Everything else in
# AUDIO_EXTENSIONS is decoded by FFmpeg and written as WAV.
_NATIVE_FORMATS = {".wav": "wav", ".wave": "wav", ".aif": "aiff", ".aiff": "aiff", ".aifc": "aiff", ".flac": "flac"}
_FORMAT_EXTENSIONS = {"wav": ".wav", "aiff": ".aiff", "flac": ".flac"}
AUDIO_EXTENSIONS = frozenset({".wav", ".aif", ".aiff", ".aifc", ".flac",
                              ".mp3", ".m4a", ".mp4", ".aac", ".ogg", ".opus"})

CATALOG_COLUMNS = ["input", "output", "status", "error", "grid", "comb_before_db", "comb_after_db",
                   "loudness_before_lufs", "loudness_after_lufs", "peak_before_db", "peak_after_db",
                   "peak_kind", "duration_seconds", "seconds"]


class UsageError(Exception):
    pass


def module_version():
    return str(getattr(clearweaver, "__version__", "unknown"))


# ---------------------------------------------------------------------------------------------
# Work done on the workers. Module-level so Dask pickles them by reference: a worker needs the
# clearweaver package installed, not this client's code.

def render_task(input, output, options):
    """Render one file; an unreadable or unwritable file is an answer, not an exception, so Dask
    does not retry it. Only a worker that dies makes the scheduler run the task again."""
    started = time.monotonic()
    entry = {"worker": _worker_name()}
    try:
        # The output named in full: the file the log and the duplicate check know is the one written.
        # Its sub-folder is made here, on the worker, as a folder output's would be by the renderer.
        os.makedirs(os.path.dirname(output), exist_ok=True)
        report = clearweaver.render_file(input, output, **options)
    except (OSError, ValueError) as error:
        entry.update(ok=False, error=str(error) or type(error).__name__)
    else:
        report = dict(report)
        # The per-band table is the renderer's --report material; a log line per file stays short.
        report.pop("bands", None)
        entry.update(ok=bool(report.get("ok", True)), report=report)
        if not entry["ok"]:
            entry["error"] = str(report.get("error", "render failed"))
    entry["seconds"] = round(time.monotonic() - started, 3)
    return entry


def dask_setup(worker):
    """Run by Dask in every worker of the local cluster (a preload). A Ctrl-C in the terminal reaches
    the whole process group: the client alone handles it and closes the cluster, rather than each
    worker dying with a traceback of its own."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def worker_version():
    return module_version()


def _worker_name():
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return socket.gethostname()


# ---------------------------------------------------------------------------------------------
# Command line

class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def _parser():
    p = _Parser(prog="python3 -m " + PROG, allow_abbrev=False,
                description="Render audio files with the Clearweaver chain on a Dask cluster, one task per "
                            "file, resumable through a results log.")
    p.add_argument("inputs", nargs="*", metavar="IN",
                   help="audio files, or folders searched recursively for " +
                        ", ".join(sorted(e[1:] for e in AUDIO_EXTENSIONS)))
    p.add_argument("-o", "--output", metavar="OUT_DIR",
                   help="where the outputs go; a folder's inputs keep their sub-folders under it")
    p.add_argument("--list", action="append", default=[], metavar="FILE",
                   help="a file naming one input per line ('-': standard input); repeatable")

    r = p.add_argument_group("render options (as clearweaver-render's)")
    r.add_argument("--grid", metavar="auto|344.53|375|86.13")
    r.add_argument("--repair", action="store_true")
    r.add_argument("--repair-amount", type=float, metavar="PERCENT")
    r.add_argument("--normalize", type=float, metavar="LUFS")
    r.add_argument("--true-peak", type=float, metavar="DBTP")
    r.add_argument("-p", "--preset", metavar="NAME")
    r.add_argument("-s", "--set", action="append", default=[], metavar="ID=VALUE")
    r.add_argument("--state", metavar="FILE")
    r.add_argument("--dither", choices=["on", "off"])
    r.add_argument("--float", action="store_true")
    r.add_argument("--format", choices=["wav", "flac", "aiff"])
    r.add_argument("--bits", type=int, choices=[16, 24])
    r.add_argument("--no-tags", action="store_true")
    r.add_argument("--album", action="store_true", help=argparse.SUPPRESS)

    b = p.add_argument_group("batch")
    b.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="an existing Dask scheduler; without it a local cluster is started")
    b.add_argument("--workers", type=int, metavar="N",
                   help="worker processes of the local cluster (default: the number of cores)")
    b.add_argument("--connect-timeout", type=float, default=5.0, metavar="SECONDS",
                   help="how long to wait for the scheduler to answer (default 5)")
    b.add_argument("--log", metavar="FILE", help="the results log (default OUT_DIR/" + LOG_NAME + ")")
    b.add_argument("--force", action="store_true",
                   help="render files again even when the log says they are done")
    b.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    return p


def render_options(args):
    """The keyword arguments of clearweaver.render_file that the command line asks for."""
    if args.album:
        raise UsageError("--album is not available here: every file is an independent task, so no gain can be "
                         "measured over the whole album. Render an album with clearweaver-render --normalize "
                         "LUFS --album")
    options = {}
    if args.grid is not None:
        options["grid"] = args.grid
    if args.repair:
        options["repair"] = True
    for name in ("repair_amount", "normalize", "true_peak", "preset", "dither", "format", "bits"):
        value = getattr(args, name)
        if value is not None:
            options[name] = value
    if args.set:
        settings = {}
        for item in args.set:
            name, sep, value = item.partition("=")
            if not sep or not name.strip():
                raise UsageError(f"--set {item}: expected ID=VALUE")
            settings[name.strip()] = value.strip()
        options["set"] = settings
    if args.state is not None:
        if not os.path.isfile(args.state) or not os.access(args.state, os.R_OK):
            raise UsageError(f"--state {args.state}: no readable file")
        options["state"] = os.path.abspath(args.state)
    if args.float:
        options["float"] = True
    if args.no_tags:
        options["tags"] = False
    return options


def settings_fingerprint(options):
    """The render options in one canonical form: spellings that render the same bytes compare equal,
    and a state file counts by its content, so editing it makes every file render again."""
    canon = {}
    for name, value in options.items():
        if name == "set":
            value = sorted([str(k), str(v).strip()] for k, v in value.items())
        elif name == "state":
            with open(value, "rb") as f:
                value = hashlib.sha256(f.read()).hexdigest()
        elif name == "preset":
            value = value.strip().lower()
        elif isinstance(value, bool):
            pass
        elif isinstance(value, (int, float)):
            value = repr(float(value))
        elif name == "grid":
            try:
                value = repr(float(value))
            except ValueError:
                value = value.strip().lower()
        canon[name] = value
    return canon


def settings_key(fingerprint, version, input_stat, output):
    blob = json.dumps({"options": fingerprint, "version": version, "size": input_stat.st_size,
                       "mtime_ns": input_stat.st_mtime_ns, "output": output}, sort_keys=True)
    return hashlib.sha256(blob.encode()).hexdigest()[:32]


def check_options(options):
    """Render a one-second generated clip with the options, so a misspelt preset, parameter or grid is a
    usage error here rather than the same failure on every file once the cluster is busy."""
    with tempfile.TemporaryDirectory(prefix="clearweaver-batch-") as tmp:
        clip = os.path.join(tmp, "check.wav")
        rate = 44100
        rng = random.Random(0)
        samples = [int(rng.gauss(0.0, 600.0)) for _ in range(rate * 2)]
        with wave.open(clip, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack(f"<{len(samples)}h", *samples))
        try:
            clearweaver.render_file(clip, os.path.join(tmp, "out") + os.sep, **options)
        except ValueError as error:
            raise UsageError(str(error)) from None
        except OSError as error:
            raise UsageError(f"the options do not render a test clip: {error}") from None


# ---------------------------------------------------------------------------------------------
# Inputs and their outputs

def read_list(path):
    try:
        if path == "-":
            text = sys.stdin.read()
        else:
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
    except OSError as error:
        raise UsageError(f"--list {path}: {error.strerror or error}") from None
    return [line.rstrip("\r") for line in text.split("\n") if line.strip()]


def find_inputs(paths, out_dir):
    """(input, sub-folder under OUT_DIR) for every named file and every audio file under every named
    folder, in a stable order, each input once."""
    out_real = os.path.realpath(out_dir)
    found, seen = [], set()

    def add(path, sub):
        real = os.path.realpath(path)
        if real not in seen:
            seen.add(real)
            found.append((os.path.abspath(path), sub))

    for path in paths:
        if os.path.isdir(path):
            top = os.path.abspath(path)
            for folder, dirs, files in os.walk(top):
                # Our own output folder inside an input folder would feed outputs back in as inputs.
                dirs[:] = sorted(d for d in dirs
                                 if not d.startswith(".") and os.path.realpath(os.path.join(folder, d)) != out_real)
                sub = os.path.relpath(folder, top)
                for name in sorted(files):
                    # Dot files are temporaries (ours included) and macOS resource forks.
                    if not name.startswith(".") and os.path.splitext(name)[1].lower() in AUDIO_EXTENSIONS:
                        add(os.path.join(folder, name), "" if sub == "." else sub)
        elif os.path.exists(path):
            add(path, "")
        else:
            raise UsageError(f"{path}: no such file or folder")
    return found


def output_name(name, options):
    """The file name the renderer gives the output of `name` in an output folder."""
    stem, ext = os.path.splitext(name)
    source = _NATIVE_FORMATS.get(ext.lower())
    if options.get("float"):
        target = "wav"
    elif options.get("format"):
        target = options["format"]
    else:
        target = source or "wav"
    return name if target == source else stem + _FORMAT_EXTENSIONS[target]


class Item:
    """One input of the run and what became of it."""

    def __init__(self, input, sub, out_dir, options):
        self.input = input
        self.output_dir = os.path.join(out_dir, sub, "")
        self.output = os.path.join(self.output_dir, output_name(os.path.basename(input), options))
        self.key = None
        self.entry = None       # the log entry that describes this file's output
        self.status = None      # "ok", "skipped" or "failed"


def plan(found, out_dir, options):
    items = [Item(path, sub, out_dir, options) for path, sub in found]
    inputs = {os.path.normcase(os.path.realpath(i.input)) for i in items}
    by_output = {}
    for item in items:
        by_output.setdefault(os.path.normcase(item.output), []).append(item)
    refused = []
    for same in by_output.values():
        for item in same:
            if len(same) > 1:
                others = ", ".join(o.input for o in same if o is not item)
                item.entry = {"ok": False, "error": f"refused: {others} would write the same output {item.output}"}
            elif os.path.normcase(os.path.realpath(item.output)) in inputs:
                item.entry = {"ok": False, "error": f"refused: the output {item.output} is an input of this run"}
            else:
                continue
            refused.append(item)
    return items, refused


# ---------------------------------------------------------------------------------------------
# The results log

def read_log(path):
    """The last entry per input. A line that does not parse (the torn end of a killed run) is skipped."""
    entries = {}
    try:
        with open(path, "rb") as f:
            for raw in f:
                try:
                    entry = json.loads(raw)
                except ValueError:
                    continue
                if isinstance(entry, dict) and isinstance(entry.get("input"), str):
                    entries[entry["input"]] = entry
    except FileNotFoundError:
        pass
    return entries


class ResultsLog:
    def __init__(self, path):
        self.file = open(path, "ab")
        # A killed client can leave a line without its end; the next entry must not be glued to it.
        if self.file.tell() > 0:
            with open(path, "rb") as f:
                f.seek(-1, os.SEEK_END)
                if f.read(1) != b"\n":
                    self.file.write(b"\n")

    def append(self, entry):
        self.file.write(json.dumps(entry, ensure_ascii=False).encode("utf-8", "surrogateescape") + b"\n")
        self.file.flush()
        os.fsync(self.file.fileno())

    def close(self):
        self.file.close()


def log_entry(item, options, result):
    entry = {"input": item.input, "output": item.output, "key": item.key, "ok": result["ok"]}
    if not result["ok"]:
        entry["error"] = result["error"]
    report = result.get("report")
    if report and report.get("output"):
        entry["output"] = report["output"]
    entry.update(seconds=result.get("seconds"), worker=result.get("worker"),
                 finished=datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
                 version=module_version(), options=options)
    if report is not None:
        entry["report"] = report
    return entry


# ---------------------------------------------------------------------------------------------
# The catalog

def _grid_label(report):
    if "detected_grid" not in report:
        return ""
    grid = report["detected_grid"]
    if not grid:
        return "none"
    return f"{float(grid):.2f}".rstrip("0").rstrip(".")


def catalog_row(item):
    entry = item.entry or {}
    report = entry.get("report") or {}
    row = dict.fromkeys(CATALOG_COLUMNS, "")
    row.update(input=item.input, output=entry.get("output", item.output) if entry.get("ok") else "",
               status=item.status, error=entry.get("error", "") if item.status == "failed" else "",
               seconds=entry.get("seconds", ""))
    if report:
        comb = report.get("comb") or {}
        finishing = report.get("finishing") or {}
        before, after = finishing.get("before") or {}, finishing.get("after") or {}
        if before and after:
            loud = (before.get("integratedLufs"), after.get("integratedLufs"))
            peak = (before.get("truePeakDbtp"), after.get("truePeakDbtp"))
            kind = "dBTP"
        else:
            inl, outl = report.get("inputLevel") or {}, report.get("outputLevel") or {}
            loud = (inl.get("integratedLufs"), outl.get("integratedLufs"))
            peak = (inl.get("peakDbfs"), outl.get("peakDbfs"))
            kind = "dBFS"
        row.update(grid=_grid_label(report), comb_before_db=comb.get("beforeDb"), comb_after_db=comb.get("afterDb"),
                   loudness_before_lufs=loud[0], loudness_after_lufs=loud[1],
                   peak_before_db=peak[0], peak_after_db=peak[1], peak_kind=kind,
                   duration_seconds=report.get("durationSeconds"))
    return {k: ("" if v is None else v) for k, v in row.items()}


def catalog_totals(items, wall_seconds):
    rendered = [i for i in items if i.status == "ok"]
    grids = {}
    for item in items:
        if item.status in ("ok", "skipped"):
            label = _grid_label((item.entry or {}).get("report") or {}) or "unknown"
            grids[label] = grids.get(label, 0) + 1

    def hours(group):
        return sum(float(((i.entry or {}).get("report") or {}).get("durationSeconds") or 0) for i in group) / 3600

    audio_hours = hours(rendered)
    wall_hours = wall_seconds / 3600
    return {
        "files": len(items),
        "rendered": len(rendered),
        "skipped": sum(i.status == "skipped" for i in items),
        "failed": sum(i.status == "failed" for i in items),
        "grids": dict(sorted(grids.items())),
        "audio_hours": round(audio_hours, 6),
        "audio_hours_with_skipped": round(audio_hours + hours([i for i in items if i.status == "skipped"]), 6),
        "wall_seconds": round(wall_seconds, 3),
        "audio_hours_per_hour": round(audio_hours / wall_hours, 3) if wall_hours > 0 else 0.0,
        "files_per_hour": round(len(rendered) / wall_hours, 1) if wall_hours > 0 else 0.0,
    }


def _write_atomically(path, text):
    folder, name = os.path.split(path)
    tmp = os.path.join(folder, f".{name}.part-{os.getpid()}")
    try:
        with open(tmp, "w", encoding="utf-8", newline="", errors="surrogateescape") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_catalog(out_dir, items, totals):
    rows = [catalog_row(i) for i in items]
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=CATALOG_COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    base = os.path.join(out_dir, CATALOG_NAME)
    _write_atomically(base + ".csv", text.getvalue())
    _write_atomically(base + ".json", json.dumps({"files": rows, "totals": totals}, indent=1, ensure_ascii=False) + "\n")
    return base + ".csv"


# ---------------------------------------------------------------------------------------------
# The run

def _error(message):
    print(f"{PROG}: error: {message}", file=sys.stderr, flush=True)


def _check_writable(path, folder):
    """Refuse, before any cluster is started, a folder or file that plainly cannot be made: the path
    itself is of the wrong kind or not writable, or its nearest existing ancestor is no writable folder."""
    target = probe = os.path.abspath(path)
    while not os.path.lexists(probe) and os.path.dirname(probe) != probe:
        probe = os.path.dirname(probe)
    if probe == target:
        if folder and not os.path.isdir(target):
            raise UsageError(f"the output folder {path} is not a folder")
        if not folder and os.path.isdir(target):
            raise UsageError(f"the log {path} is a folder")
        if not os.access(target, (os.W_OK | os.X_OK) if folder else os.W_OK):
            raise UsageError(f"cannot write {path}: permission denied")
    elif not os.path.isdir(probe):
        raise UsageError(f"cannot create {path}: {probe} is not a folder")
    elif not os.access(probe, os.W_OK | os.X_OK):
        raise UsageError(f"cannot create {path}: permission denied in {probe}")


def _quiet_dask():
    # Dask reports a worker's death and restart as warnings; the run's own report says what happened
    # to each file. Spawned worker processes read this at import.
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
    logging.getLogger("distributed").setLevel(logging.ERROR)


def connect(args):
    """A Dask client, and the local cluster it owns (or None)."""
    from distributed import Client, LocalCluster
    if args.scheduler:
        from distributed.comm.addressing import parse_address
        from distributed.comm.registry import get_backend
        try:
            # A Client made for an address Dask has no transport for is left half-built, and hangs
            # the interpreter's exit; refuse the address first.
            get_backend(parse_address(args.scheduler)[0])
        except ValueError as error:
            raise UsageError(f"cannot connect to the Dask scheduler {args.scheduler}: {error}") from None
        try:
            client = Client(args.scheduler, timeout=args.connect_timeout, set_as_default=False)
        except Exception as error:
            raise UsageError(f"cannot connect to the Dask scheduler {args.scheduler}: {error}") from None
        return client, None
    workers = args.workers or len(os.sched_getaffinity(0))
    # Without a dashboard the scheduler still serves its health routes over HTTP, by default on 8787,
    # which another cluster on this machine may hold: a port of its own, on this machine only.
    # A worker samples its threads' stacks every 10 ms for Dask's profiler: work for a dashboard
    # nobody looks at, taken from the renders' two cores.
    import dask
    with dask.config.set({"distributed.worker.profile.enabled": False}):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                               silence_logs=logging.ERROR, preload=["clearweaver.batch"])
    try:
        return Client(cluster, set_as_default=False), cluster
    except BaseException:
        cluster.close()
        raise


def check_workers(client):
    """Every worker must be able to import the module; a different version is worth a warning."""
    try:
        versions = client.run(worker_version)
    except Exception as error:
        raise UsageError(f"the Dask workers cannot run clearweaver's tasks ({type(error).__name__}: {error}); "
                         "install the clearweaver module on every worker") from None
    if not versions:
        print(f"{PROG}: the scheduler has no workers yet; the files wait for them", file=sys.stderr, flush=True)
    mine = module_version()
    for address, version in sorted(versions.items()):
        if version != mine:
            print(f"{PROG}: warning: worker {address} has clearweaver {version}, this client {mine}",
                  file=sys.stderr, flush=True)


def _progress(total, quiet):
    from tqdm import tqdm
    return tqdm(total=total, unit="file", file=sys.stderr, disable=quiet or not sys.stderr.isatty(),
                dynamic_ncols=True, smoothing=0.1)


def run(args, started):
    if args.workers is not None and args.workers < 1:
        raise UsageError("--workers must be 1 or more")
    if not args.output:
        raise UsageError("-o OUT_DIR is required")
    options = render_options(args)
    paths = list(args.inputs)
    for listed in args.list:
        paths += read_list(listed)
    if not paths:
        raise UsageError("no inputs: name files or folders, or --list FILE")
    out_dir = os.path.abspath(args.output)
    log_path = os.path.abspath(args.log) if args.log else os.path.join(out_dir, LOG_NAME)
    found = find_inputs(paths, out_dir)
    if not found:
        raise UsageError("no audio files found in " + ", ".join(paths))
    _check_writable(out_dir, folder=True)
    _check_writable(log_path, folder=False)
    check_options(options)

    items, refused = plan(found, out_dir, options)
    version, fingerprint = module_version(), settings_fingerprint(options)
    done = {} if args.force else read_log(log_path)
    todo = []
    for item in items:
        if item.entry is not None:
            continue
        try:
            item.key = settings_key(fingerprint, version, os.stat(item.input), item.output)
        except OSError as error:
            item.entry, item.status = {"ok": False, "error": f"{error.strerror}: {item.input}"}, "failed"
            refused.append(item)
            continue
        previous = done.get(item.input)
        if (previous and previous.get("ok") and previous.get("key") == item.key
                and os.path.exists(previous.get("output") or item.output)):
            item.entry, item.status = previous, "skipped"
        else:
            todo.append(item)

    _quiet_dask()
    client = cluster = log = futures = None
    bar = _progress(len(todo), args.quiet)
    try:
        if todo:
            client, cluster = connect(args)
            check_workers(client)
        try:
            os.makedirs(out_dir, exist_ok=True)
            if os.path.dirname(log_path):
                os.makedirs(os.path.dirname(log_path), exist_ok=True)
            log = ResultsLog(log_path)
        except OSError as error:
            raise UsageError(f"cannot write {error.filename or out_dir}: {error.strerror or error}") from None

        for item in refused:
            item.status = "failed"
            item.entry = dict(input=item.input, output=item.output, key=item.key, **item.entry,
                              finished=datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"))
            log.append(item.entry)
            _report_failure(bar, item)

        if todo:
            from distributed import as_completed
            futures = {}
            for item in todo:
                future = client.submit(render_task, item.input, item.output, options, pure=False,
                                       key=f"clearweaver-{os.path.basename(item.input)}-{item.key}-{os.getpid()}")
                futures[future] = item
            for future in as_completed(list(futures), loop=client.loop):
                finish(futures.pop(future), future, options, log, bar)
    except KeyboardInterrupt:
        if futures:
            # Files already rendered are logged, so the next run does not do them again.
            for future in [f for f in futures if f.status == "finished"]:
                finish(futures.pop(future), future, options, log, bar)
            client.cancel(list(futures))
        raise
    finally:
        bar.close()
        if log is not None:
            log.close()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()

    totals = catalog_totals(items, time.monotonic() - started)
    try:
        csv_path = write_catalog(out_dir, items, totals)
    except OSError as error:
        _error(f"cannot write the catalog: {error}")
        csv_path = None
    if not args.quiet:
        print(summary(totals, csv_path, log_path))
    return EXIT_FAILED if totals["failed"] or not csv_path else EXIT_OK


def finish(item, future, options, log, bar):
    try:
        result = future.result()
    except Exception as error:
        if type(error).__name__ == "KilledWorker":
            # The scheduler gave it to another worker after each death, up to its allowed-failures.
            message = "KilledWorker: every worker that rendered it died"
        else:
            # A task that could not even start on the worker.
            message = f"{type(error).__name__}: {error}"
        result = {"ok": False, "error": message}
    item.entry = log_entry(item, options, result)
    item.status = "ok" if result["ok"] else "failed"
    log.append(item.entry)
    if not result["ok"]:
        _report_failure(bar, item)
    bar.update(1)


def _report_failure(bar, item):
    error = item.entry["error"]
    # The renderer's messages name the file already.
    bar.write(f"{PROG}: {error}" if item.input in error else f"{PROG}: {item.input}: {error}", file=sys.stderr)


def summary(totals, csv_path, log_path):
    lines = [f"{totals['files']} files: {totals['rendered']} rendered, {totals['skipped']} skipped, "
             f"{totals['failed']} failed in {totals['wall_seconds']:.1f} s "
             f"({totals['audio_hours']:.3f} audio hours, {totals['audio_hours_per_hour']:.1f} audio hours per hour, "
             f"{totals['files_per_hour']:.0f} files per hour)"]
    if totals["grids"]:
        lines.append("grids found: " + ", ".join(f"{g}: {n}" for g, n in totals["grids"].items()))
    if csv_path:
        lines.append(f"catalog: {csv_path} (and .json)")
    lines.append(f"log: {log_path}")
    return "\n".join(lines)


def main(argv=None):
    started = time.monotonic()
    try:
        args = _parser().parse_args(argv)
        return run(args, started)
    except UsageError as error:
        _error(str(error))
        return EXIT_USAGE
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; the files rendered so far are in the log, run again to do the rest",
              file=sys.stderr, flush=True)
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
