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
