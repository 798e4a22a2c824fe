"""Type stubs of the clearweaver package (the docstrings are in __init__.py)."""

import os
from typing import Any, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str
LATENCY: int
GRIDS: dict[str, float]

Audio = Union[npt.NDArray[np.float32], npt.NDArray[np.float64]]
Output = npt.NDArray[np.float32]
GridName = Union[float, str]
StatePath = Union[str, os.PathLike[str], bytes]
ParameterValue = Union[float, int, bool, str]

def analyze(audio: Audio, sample_rate: float, *, channels_first: bool = True) -> dict[str, Any]:
    """The grid analysis: detected_grid, grid_scores, gridRunnerUp, gridMarginDb, gridNote."""

def repair(audio: Audio, sample_rate: float, grid: Union[GridName, Literal["auto"]], amount: float = 1.0, *,
           channels_first: bool = True) -> Output:
    """The grid's comb subtracted from a whole signal (--repair)."""

def loudness(audio: Audio, sample_rate: float, *, channels_first: bool = True) -> dict[str, float]:
    """integratedLufs, loudnessRangeLu, truePeakDbtp, samplePeakDbfs, nonFiniteSamples."""

def finish(audio: Audio, sample_rate: float, lufs: Optional[float] = None, true_peak: float = -1.0, *,
           channels_first: bool = True) -> Output:
    """One gain to `lufs` under a true-peak ceiling (--normalize, --true-peak)."""

class Processor:
    """The plug-in's chain as a host runs it."""
    latency: int
    def __init__(self, preset: Optional[str] = None, state: Optional[StatePath] = None,
                 **parameters: ParameterValue) -> None: ...
    def process(self, audio: Audio, sample_rate: float, reset: bool = True, *,
                channels_first: bool = True) -> Output:
        """reset=True: a whole signal, aligned; reset=False: a stream, `latency` frames behind."""
    def flush(self) -> Optional[Output]:
        """The stream's last `latency` frames; the stream ends."""
    def reset(self) -> None: ...
    @property
    def non_finite_samples(self) -> int: ...
    @property
    def parameters(self) -> dict[str, str]: ...
    def state(self) -> bytes: ...

def parameters() -> list[str]: ...
def presets() -> list[str]: ...

def render_file(input: Union[str, os.PathLike[str]], output: Optional[Union[str, os.PathLike[str]]] = None, *,
                grid: Optional[str] = ..., repair: bool = ..., repair_amount: float = ...,
                normalize: Optional[float] = ..., true_peak: Optional[float] = ..., album: bool = ...,
                preset: Optional[str] = ..., state: Optional[Union[str, os.PathLike[str]]] = ...,
                set: Optional[dict[str, ParameterValue]] = ..., dither: Union[bool, Literal["on", "off"]] = ...,
                float: bool = ..., format: Optional[Literal["wav", "flac", "aiff"]] = ...,
                bits: Optional[Literal[16, 24]] = ..., tags: bool = ..., skip_existing: bool = ...,
                report: Optional[str] = ..., plot: Optional[str] = ...) -> dict[str, Any]:
    """Renders one file as clearweaver-render does; the report's entry for it."""
