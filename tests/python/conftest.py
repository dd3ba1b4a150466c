import os

import pytest

# Set by the sanitizer run; the few tests that start a fresh interpreter skip there, since the
# child would need the sanitizer runtime preloaded as well and proves nothing more.
SANITIZED = os.environ.get("VELTO_SANITIZED") == "1"


@pytest.fixture
def csv_file(tmp_path):
    """Writes the given bytes to a file and returns its path as a str."""

    def write(data: bytes, name: str = "input.csv") -> str:
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)

    return write


def make_frame(*columns):
    """A Frame from (name, dtype, cells) triples; None cells become nulls."""
    from _velto_cpp import Column, Frame

    frame = Frame()
    for name, dtype, cells in columns:
        column = Column(name, dtype)
        for cell in cells:
            column.push_back(cell)
        frame.add_column(column)
    return frame


def contents(frame):
    """Every column of a frame as (name, dtype, cells), in order; cells as Column.at reads them."""
    result = []
    for i in range(frame.num_cols()):
        column = frame.column_by_index(i)
        result.append((column.name(), column.dtype(), [column.at(j) for j in range(column.size())]))
    return result
