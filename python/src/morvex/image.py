"""A fingerprint image: one grey byte per pixel, row 0 (the top) first."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

DEFAULT_WIDTH = 256
DEFAULT_HEIGHT = 288


@dataclass(frozen=True)
class Image:
    """An image as the module delivers it. ``bytes(image)`` gives the pixels."""

    width: int
    height: int
    data: bytes

    def __post_init__(self) -> None:
        object.__setattr__(self, "data", bytes(self.data))
        if self.width <= 0 or self.height <= 0:
            raise ValueError(f"bad image size {self.width} x {self.height}")
        if len(self.data) != self.width * self.height:
            raise ValueError(
                f"{len(self.data)} bytes do not make a {self.width} x {self.height} image"
            )

    def __bytes__(self) -> bytes:
        return self.data

    def row(self, index: int) -> bytes:
        """Row ``index`` (0 is the top)."""
        if not 0 <= index < self.height:
            raise IndexError(f"row {index} outside 0..{self.height - 1}")
        return self.data[index * self.width : (index + 1) * self.width]

    def to_pillow(self) -> Any:
        """A Pillow image in mode "L", row 0 on top (needs Pillow)."""
        try:
            from PIL import Image as PillowImage
        except ImportError as error:
            raise ImportError("to_pillow() needs Pillow (pip install pillow)") from error
        return PillowImage.frombytes("L", (self.width, self.height), self.data)

    def to_numpy(self) -> Any:
        """A (height, width) uint8 array, row 0 first (needs numpy); a copy, writable."""
        try:
            import numpy
        except ImportError as error:
            raise ImportError("to_numpy() needs numpy (pip install numpy)") from error
        return numpy.frombuffer(self.data, dtype=numpy.uint8).reshape(
            self.height, self.width
        ).copy()

    @classmethod
    def from_pillow(cls, picture: Any) -> "Image":
        """From any Pillow image, converted to grey."""
        grey = picture.convert("L")
        return cls(grey.width, grey.height, grey.tobytes())

    @classmethod
    def from_numpy(cls, array: Any) -> "Image":
        """From a (height, width) array of values 0..255."""
        import numpy

        pixels = numpy.ascontiguousarray(array, dtype=numpy.uint8)
        if pixels.ndim != 2:
            raise ValueError(f"a grey image has 2 dimensions, not {pixels.ndim}")
        height, width = pixels.shape
        return cls(int(width), int(height), pixels.tobytes())
