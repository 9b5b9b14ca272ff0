# The extension module behind the velmora package.
from typing import Any, Iterable, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str
PICTURE_NAMES: tuple[str, str, str, str, str]
MAX_PLUS: int
MAX_JOBS: int

Path = Union[str, bytes, Any]
Label = tuple[bytes, Optional[float], Optional[float], Optional[float]]

class AnalysisError(ValueError):
    pictures: dict[str, npt.NDArray[np.uint8]]
    ellipse: Optional[dict[str, Any]]

def read(path: Path, channels: str = "rgb") -> npt.NDArray[np.uint8]: ...
def analyse(image: npt.NDArray[np.uint8], plus: int = 0, channels: str = "rgb",
            keep: Union[str, Iterable[str]] = (), method: str = "two-stage") -> dict[str, Any]: ...
def analyse_file(path: Path, plus: int = 0, channels: str = "rgb",
                 keep: Union[str, Iterable[str]] = (), method: str = "two-stage") -> dict[str, Any]: ...
def _time_core(image: npt.NDArray[np.uint8], plus: int = 0, repeats: int = 10) -> float: ...

class RunOptions:
    @staticmethod
    def parse(arguments: Sequence[Path]) -> tuple[RunOptions, str]: ...
    files: list[bytes]
    method: str
    plus: int
    csv: bool
    jobs: int
    save: Optional[bytes]
    truth: Optional[bytes]
    plot: Optional[bytes]
    help: bool
    version: bool
    first: int
    end: Optional[int]
    every: int

class Labels:
    @staticmethod
    def load(path: Path) -> Labels: ...
    def __len__(self) -> int: ...
    def find(self, file: Path) -> Optional[list[Label]]: ...
    def for_input(self, file: Path) -> Optional[Labels]: ...

class FileResult:
    json: bytes
    csv: bytes
    failed: bool
    labelled: bool
    score: Optional[tuple[float, Optional[float], bool, bool]]

class RunScores:
    def __init__(self, options: RunOptions) -> None: ...
    def add(self, result: FileResult) -> None: ...
    def summary(self) -> bytes: ...

def csv_header(options: RunOptions, with_truth: bool = False, with_frames: bool = False) -> str: ...
def probe_inputs(files: Sequence[Path]) -> list[tuple[bool, int]]: ...
def process_pictures(options: RunOptions, items: Sequence[tuple[Path, Optional[Labels]]], with_truth: bool = False,
                     with_frames: bool = False) -> list[FileResult]: ...
def process_video(options: RunOptions, file: Path, labels: Optional[Labels] = None, with_truth: bool = False,
                  with_frames: bool = True, first: int = 0,
                  end: Optional[int] = None) -> tuple[list[FileResult], bool]: ...
def error_result(options: RunOptions, file: Path, message: str, labels: Optional[Labels] = None,
                 with_truth: bool = False, with_frames: bool = False, counted: bool = True) -> FileResult: ...
def usage_text() -> str: ...
def find_stem_clash(files: Sequence[Path]) -> str: ...
def prepare_save_dir(path: Path) -> str: ...

class _VideoFrames:
    def __init__(self, path: Path, fps: float = 30.0, first: int = 0, end: Optional[int] = None, every: int = 1,
                 analyse: bool = False, plus: int = 0, channels: str = "rgb", method: str = "two-stage",
                 tracking: bool = True, mm_per_px: Optional[float] = None) -> None: ...
    def __iter__(self) -> _VideoFrames: ...
    def __next__(self) -> Any: ...
