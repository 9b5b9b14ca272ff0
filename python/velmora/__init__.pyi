import os
from typing import Any, Iterable, Iterator, Literal, Optional, Protocol, TypedDict, Union

import numpy as np
import numpy.typing as npt

from ._velmora import AnalysisError as AnalysisError
from ._velmora import Labels as Labels

__version__: str
PICTURE_NAMES: tuple[str, str, str, str, str]

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Channels = Literal["rgb", "bgr", "RGB", "BGR"]
PictureName = Literal["hue", "rows", "columns", "overlay", "smoothed"]
Image = npt.NDArray[np.uint8]
Method = Literal["two-stage", "ellipse", "both"]

class PILImage(Protocol):
    """What analyse reads of a PIL image (PIL.Image.Image)."""
    @property
    def mode(self) -> str: ...
    def convert(self, mode: str) -> Any: ...

# What analyse takes: uint8 (H, W), (H, W, 1), (H, W, 3) or (H, W, 4),
# uint16 (H, W), (H, W, 1) or (H, W, 3), or a PIL image.
ImageInput = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], PILImage]

class Ellipse(TypedDict):
    centre: list[float]
    axes: list[float]
    angle: float
    radius: float
    confidence: float

class Record(TypedDict, total=False):
    file: str
    error: str
    width: int
    height: int
    ipf_centre: list[int]
    centre: list[int]
    radius: int
    radius_log: list[list[int]]
    ellipse: Optional[Ellipse]
    pictures: dict[str, Image]

def read(path: PathLike, channels: Channels = "rgb") -> Image: ...
def analyse(image: ImageInput, plus: int = 0, channels: Channels = "rgb",
            keep: Union[PictureName, Iterable[PictureName]] = (), method: Method = "two-stage",
            bits: Optional[int] = None) -> Record: ...
def analyse_file(path: PathLike, plus: int = 0, channels: Channels = "rgb",
                 keep: Union[PictureName, Iterable[PictureName]] = (), method: Method = "two-stage") -> Record: ...

def frames(path: PathLike, channels: Channels = "rgb", fps: float = 30.0, first: int = 0,
           end: Optional[int] = None, every: int = 1) -> Iterator[tuple[int, float, npt.NDArray[np.uint8]]]: ...
def analyse_video(path: PathLike, plus: int = 0, fps: float = 30.0, first: int = 0,
                  end: Optional[int] = None, every: int = 1, method: Method = "two-stage", tracking: bool = True,
                  mm_per_px: Optional[float] = None) -> Iterator[dict[str, Any]]: ...
def as_colour(image: ImageInput, channels: Channels = "rgb", bits: Optional[int] = None) -> Image: ...
def analyse_files(paths: Iterable[PathLike], jobs: Optional[int] = None, method: Method = "two-stage",
                  plus: int = 0) -> Iterator[Record]: ...
class Scores:
    records: list[dict[str, Any]]
    summary: str
    rate_curves: dict[str, list[tuple[float, float]]]
    def __init__(self, records: list[dict[str, Any]], summary: str,
                 rate_curves: dict[str, list[tuple[float, float]]]) -> None: ...

def load_labels(path: PathLike) -> Labels: ...
def score_files(paths: Iterable[PathLike], labels: Union[PathLike, Labels], method: Method = "two-stage",
                jobs: Optional[int] = None, plus: int = 0) -> Scores: ...
def csv_columns(method: Method = "two-stage", frames: bool = False, millimetres: bool = False) -> list[str]: ...
def to_dataframe(records: Iterable[Union[Record, dict[str, Any]]], method: Optional[Method] = None) -> Any: ...
