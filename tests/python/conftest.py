import pytest


@pytest.fixture
def csv_file(tmp_path):
    """Writes the given bytes to a file and returns its path as a str."""

    def write(data: bytes, name: str = "input.csv") -> str:
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)

    return write
