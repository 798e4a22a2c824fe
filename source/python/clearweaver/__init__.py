"""Verimount Clearweaver Mastering for Python: the plug-in's chain, the grid analysis, the offline
repair, loudness finishing and the renderer, over numpy arrays and audio files.

Audio is a numpy array: 1-D (mono), ``(channels, frames)``, or with ``channels_first=False``
``(frames, channels)``; one or two channels; float32 or float64. Results are float32
``(channels, frames)``, with the input's length, lined up with it sample for sample.

The work runs without the GIL, so calls from several threads run side by side; every object
pickles by its settings, so it travels to worker processes. Bad input raises ``ValueError``
(a shape, a rate, a value out of range, an unknown parameter) or ``OSError`` (files).

    >>> import clearweaver
    >>> clearweaver.analyze(audio, 44100)["detected_grid"]
    344.53125
    >>> clean = clearweaver.repair(audio, 44100, grid=344.53)
    >>> out = clearweaver.Processor(preset="Suno Grid Clean", gridThreshold=6).process(clean, 44100)
    >>> report = clearweaver.render_file("song.mp3", "clean/", grid="auto", repair=True, normalize=-14)
"""

import json as _json
import math as _math
import os as _os
import warnings as _warnings

import numpy as _np

from . import _clearweaver as _c

__all__ = [
    "analyze", "repair", "Processor", "finish", "loudness", "render_file",
    "parameters", "presets", "GRIDS", "LATENCY", "__version__",
]

__version__ = _c.version
#: The chain's latency in frames (constant in every setting).
LATENCY = _c.latency
#: The grids the analysis knows: {"344.53": 344.53125, "375": 375.0, "86.13": 86.1328125}.
GRIDS = {name.split(" ")[0]: hz for name, _origin, hz in _c.grids}


# --- arrays -------------------------------------------------------------------------------------

def _planes(audio, channels_first=True):
    """audio as float32 (channels, frames), C-contiguous: a view when it already is one."""
    if not isinstance(audio, _np.ndarray):
        raise ValueError(f"audio must be a numpy array, not {type(audio).__name__}")
    if audio.dtype not in (_np.float32, _np.float64):
        raise ValueError(f"audio must be float32 or float64, not {audio.dtype}")
    if audio.ndim == 1:
        audio = audio[_np.newaxis, :]
    elif audio.ndim == 2:
        if not channels_first:
            audio = audio.T
    else:
        raise ValueError(f"audio must be 1-D (mono) or 2-D, not {audio.ndim}-D of shape {audio.shape}")
    channels, frames = audio.shape
    if channels not in (1, 2):
        hint = (" (for (frames, channels) arrays pass channels_first=False)"
                if channels_first and frames in (1, 2) else "")
        raise ValueError(f"audio must have 1 or 2 channels, not {channels}: shape {audio.shape}{hint}")
    if frames == 0:
        raise ValueError("audio is empty (0 frames)")
    return _np.ascontiguousarray(audio, dtype=_np.float32)


def _finite(planes):
    """planes with every non-finite sample as 0 (a copy only when there is one), and how many."""
    bad = ~_np.isfinite(planes)
    count = int(bad.sum())
    if count:
        planes = _np.where(bad, _np.float32(0.0), planes)
    return planes, count


def _rate(sample_rate):
    try:
        rate = float(sample_rate)
    except (TypeError, ValueError):
        raise ValueError(f"sample_rate must be a number of Hz, not {sample_rate!r}") from None
    if not (_c.minimum_sample_rate <= rate <= _c.maximum_sample_rate):
        raise ValueError(f"sample_rate {sample_rate!r} is out of range "
                         f"({_c.minimum_sample_rate:.0f} to {_c.maximum_sample_rate:.0f} Hz)")
    return rate


def _ranged(name, value, low, high, unit):
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None
    if not (low <= v <= high):
        raise ValueError(f"{name} must be from {low:g} to {high:g} {unit}, not {value!r}")
    return v


def _grid_hz(grid):
    """A grid named as --grid names it (344.53, "375", "86.13 Hz", 44100/512) as its frequency."""
    for name, hz in GRIDS.items():
        if isinstance(grid, str):
            text = grid.strip().lower().removesuffix("hz").strip()
            if text in (name, f"{hz:.2f}"):
                return hz
        elif isinstance(grid, (int, float)) and not isinstance(grid, bool) and abs(float(grid) - hz) < 0.01:
            return hz
    raise ValueError(f"grid must be one of 344.53, 375 or 86.13 (Hz), not {grid!r}")


# --- analysis, repair, finishing ----------------------------------------------------------------

def analyze(audio, sample_rate, *, channels_first=True):
    """The grid analysis of a signal, with the figures ``clearweaver-render --analyze`` reports.

    Returns a dict: ``detected_grid`` (Hz, or None when the signal carries no grid), ``grid_scores``
    (the comb score in dB of each grid, by name: "344.53", "375", "86.13"), ``gridRunnerUp`` (Hz),
    ``gridMarginDb`` (how far the decision is from changing), ``gridNote`` (when the signal is too
    short or silent to tell), ``durationSeconds`` and ``nonFiniteSamples`` (counted, analysed as 0).
    """
    planes, bad = _finite(_planes(audio, channels_first))
    rate = _rate(sample_rate)
    result = _json.loads(_c.analyze(planes, rate))
    result["durationSeconds"] = round(planes.shape[1] / rate, 3)
    result["nonFiniteSamples"] = bad
    return result


def repair(audio, sample_rate, grid, amount=1.0, *, channels_first=True):
    """The grid's comb subtracted from a whole signal (``clearweaver-render --repair``).

    ``grid``: 344.53, 375 or 86.13 (Hz; a number or its text), or "auto" for the grid
    :func:`analyze` finds (a signal with none is returned unchanged). ``amount``: the share of the
    estimated comb taken out, 0 to 1. Each harmonic's line is estimated over seconds (its exact
    frequency, its slow drift, a level that may follow the music) and taken out; the music under and
    beside it stays. Non-finite samples enter as 0. A signal shorter than the repair's frame (0.1 s)
    is returned unchanged. Returns float32 (channels, frames), lined up with the input.
    """
    planes = _planes(audio, channels_first)
    rate = _rate(sample_rate)
    amount = _ranged("amount", amount, 0.0, 1.0, "(a share of the comb)")
    if isinstance(grid, str) and grid.strip().lower() == "auto":
        found = analyze(planes, rate)["detected_grid"]
        if found is None:
            return planes.copy()
        grid = found
    repaired, _stats = _c.repair(planes, rate, _grid_hz(grid), amount)
    return repaired


def loudness(audio, sample_rate, *, channels_first=True):
    """EBU R128 / ITU-R BS.1770 figures of a signal, as the renderer's report measures them.

    Returns a dict: ``integratedLufs`` (-inf for silence or under 0.4 s), ``loudnessRangeLu``,
    ``truePeakDbtp`` and ``samplePeakDbfs`` (-inf for silence), ``nonFiniteSamples`` (measured as 0).
    """
    planes, bad = _finite(_planes(audio, channels_first))
    figures = _c.loudness(planes, _rate(sample_rate))
    figures["nonFiniteSamples"] = bad
    return figures


def finish(audio, sample_rate, lufs=None, true_peak=-1.0, *, channels_first=True):
    """Loudness finishing as the renderer's ``--normalize`` / ``--true-peak``.

    With ``lufs`` (-70 to 0): one gain bringing the signal to that integrated loudness. A look-ahead
    true-peak limiter holds ``true_peak`` (dBTP, -20 to 0) only where the gain would break it (then
    the gain is found again by trials, so the limited signal lands on the target). Without ``lufs``
    the limiter alone at 0 dB gain. Returns float32 (channels, frames) with the input's length,
    lined up with it (the limiter's look-ahead taken off).
    """
    planes, _bad = _finite(_planes(audio, channels_first))
    rate = _rate(sample_rate)
    target = None if lufs is None else _ranged("lufs", lufs, -70.0, 0.0, "LUFS")
    ceiling = _ranged("true_peak", true_peak, -20.0, 0.0, "dBTP")
    finished, info = _c.finish(planes, rate, target, ceiling)
    if "note" in info:
        _warnings.warn(info["note"], RuntimeWarning, stacklevel=2)
    return finished


# --- the chain ----------------------------------------------------------------------------------

def _value_text(value):
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, (int, float, _np.integer, _np.floating)):
        return repr(float(value)) if isinstance(value, (float, _np.floating)) else str(int(value))
    if isinstance(value, str):
        return value
    raise ValueError(f"a parameter's value must be a number, a bool or its text, not {value!r}")


def _state_bytes(state):
    if state is None or isinstance(state, bytes):
        return state
    if isinstance(state, (bytearray, memoryview)):
        return bytes(state)
    if isinstance(state, (str, _os.PathLike)):
        with open(state, "rb") as f:  # OSError names the file
            return f.read()
    raise ValueError(f"state must be a saved state's path or bytes, not {type(state).__name__}")


class Processor:
    """The plug-in's chain, as a host runs it.

    ``Processor(preset=None, state=None, **parameters)``: a saved state (a ``.vstpreset``, the
    plug-in's state block or its XML text: a path or bytes), then a factory preset by name (see
    :func:`presets`), then parameters by ID with values as ``clearweaver-render --set`` takes them
    (``gridThreshold=6``, ``lpfSlope="6 dB/oct"``, ``tapeOn=False``, ``gridF0=375``), applied in
    that order as in the plug-in. A value out of range is clamped with a warning; an unknown ID or an
    unreadable value raises ValueError. :func:`parameters` lists them.

    ``process(audio, sample_rate, reset=True)``: with ``reset=True`` one call is a whole signal:
    the output has the input's length and lines up with it (the latency taken off and the tail
    flushed), exactly as ``clearweaver-render --float`` renders a file. With ``reset=False`` the
    chain streams: its state carries from call to call, each call returns as many frames as it was
    given, ``latency`` frames behind as in a host, and :meth:`flush` returns the last ``latency``
    frames and ends the stream. The pieces joined, less their first ``latency`` frames, equal the
    one-call output. A stream keeps its rate and channel count.

    Non-finite samples enter the chain as 0 and are counted in ``non_finite_samples``. Calls on one
    object are serialised; separate objects run side by side in threads. Pickles by its settings.
    """

    latency = LATENCY

    def __init__(self, preset=None, state=None, **parameters):
        self._settings = (preset, _state_bytes(state), dict(parameters))
        sets = [f"{pid}={_value_text(v)}" for pid, v in parameters.items()]
        if preset is not None and not isinstance(preset, str):
            raise ValueError(f"preset must be a factory preset's name, not {preset!r}")
        self._chain = _c.Chain(self._settings[1], preset or "", sets)
        for w in self._chain.warnings:
            _warnings.warn(w, UserWarning, stacklevel=2)

    def __reduce__(self):
        preset, state, parameters = self._settings
        return (_rebuild_processor, (preset, state, parameters))

    def __repr__(self):
        preset, state, parameters = self._settings
        parts = ([f"preset={preset!r}"] if preset else []) + (["state=<bytes>"] if state else []) + \
            [f"{k}={v!r}" for k, v in parameters.items()]
        return f"Processor({', '.join(parts)})"

    def process(self, audio, sample_rate, reset=True, *, channels_first=True):
        """The chain over ``audio``; see the class's description of ``reset``."""
        planes = _planes(audio, channels_first)
        rate = _rate(sample_rate)
        if reset:
            self._chain.reset()
            return self._chain.process_whole(planes, rate)
        return self._chain.process_stream(planes, rate)

    def flush(self):
        """The stream's last ``latency`` frames (the chain run on with silence); the stream ends.
        ``None`` when no stream is running."""
        return self._chain.flush()

    def reset(self):
        """Ends a stream without its tail: the next ``process(..., reset=False)`` starts afresh."""
        self._chain.reset()

    @property
    def non_finite_samples(self):
        """Input samples that were NaN or infinite (and entered as 0), over this object's life."""
        return self._chain.non_finite_samples

    @property
    def parameters(self):
        """Every parameter after the set-up, as the plug-in displays it: {"gridThreshold": "6.0 dB", ...}."""
        return self._chain.parameters()

    def state(self):
        """The state block the plug-in saves with these settings (loadable as ``state=``)."""
        return self._chain.state()


def _rebuild_processor(preset, state, parameters):
    with _warnings.catch_warnings():
        _warnings.simplefilter("ignore")  # warned when it was first built
        return Processor(preset=preset, state=state, **parameters)


def parameters():
    """One line per parameter: its ID, range and unit or choices, and default."""
    return list(_c.parameters())


def presets():
    """The factory presets' names."""
    return list(_c.presets())


# --- files --------------------------------------------------------------------------------------

# Options of the renderer that do something other than render one file.
_NOT_FOR_RENDER_FILE = {"analyze", "analyse", "help", "version", "list_presets", "list_parameters",
                        "make_demo", "rate_check", "dry_run", "output", "o"}


def _option_arguments(options):
    """Keywords as the renderer's options: foo_bar=v is --foo-bar=v, True a bare flag, False or
    None nothing; set={ID: value} (or parameters=) one --set each; tags=False --no-tags;
    dither=True/False --dither on/off. The renderer checks them: it is their one definition."""
    args = []
    for key, value in options.items():
        if key in _NOT_FOR_RENDER_FILE:
            raise ValueError(f"render_file renders one file; {key}= is not one of its options")
        if key in ("set", "parameters"):
            for pid, v in dict(value).items():
                args.append(f"--set={pid}={_value_text(v)}")
        elif key == "tags":
            if not value:
                args.append("--no-tags")
        elif key == "dither" and isinstance(value, bool):
            args.append("--dither=" + ("on" if value else "off"))
        elif value is True:
            args.append("--" + key.replace("_", "-"))
        elif value is False or value is None:
            continue
        else:
            if isinstance(value, (_os.PathLike,)):
                value = _os.fspath(value)
            if isinstance(value, float) and not _math.isfinite(value):
                raise ValueError(f"{key}= must be finite, not {value!r}")
            args.append(f"--{key.replace('_', '-')}={value}")
    return args


def _messages(text, kind):
    prefix = f"clearweaver-render: {kind}: "
    return [line[len(prefix):] for line in text.splitlines() if line.startswith(prefix)]


def render_file(input, output=None, **options):
    """Renders one file as ``clearweaver-render INPUT -o OUTPUT [options]`` does, and returns the
    report's entry for it (the dict ``--report`` writes per file: levels, the grid found, the comb
    before and after, the repair's and the finishing's figures, tags...).

    ``output``: a file (its extension may pick the format), a directory (ending in "/", or
    existing: the input's name in it), or None for NAME.clearweaver.EXT beside the input. Every
    renderer option has a keyword: ``grid="auto"``, ``repair=True``, ``repair_amount=50``,
    ``normalize=-14``, ``true_peak=-1``, ``preset="Suno Grid Clean"``, ``state="a.vstpreset"``,
    ``set={"gridThreshold": 6}``, ``dither=False``, ``float=True``, ``format="flac"``, ``bits=24``,
    ``tags=False``, ``skip_existing=True``, ``report="r.json"``, ``plot="p.png"``.

    The file is written under a hidden temporary name and renamed when complete, never over an
    input; Ctrl-C stops it and removes the temporary (a Ctrl-C after the rename still raises
    KeyboardInterrupt, and the file is whole). Raises ValueError for a bad option and
    OSError when the file cannot be read, rendered or written.
    """
    args = ["--quiet", "--jobs=1"] + _option_arguments(options)
    if output is not None:
        args += ["-o", _os.fspath(output)]
    args += ["--", _os.fspath(input)]  # a name that starts with "-" is still a file
    status, report, _out, err = _c.run_renderer(args)
    for w in _messages(err, "warning"):
        _warnings.warn(w, UserWarning, stacklevel=2)
    errors = _messages(err, "error")
    if status == 2:
        raise ValueError("; ".join(errors) or "unusable options")
    if not report:
        raise OSError("; ".join(errors) or f"the render failed (status {status})")
    entry = _json.loads(report)["files"][0]
    if not entry.get("ok"):
        raise OSError(entry.get("error") or "; ".join(errors) or "the render failed")
    if status != 0 and errors:  # the file rendered; something after it (a plot, the report) did not
        raise OSError("; ".join(errors))
    return entry
