"""Small helpers shared by the CSV test files."""

import _velto_cpp as v


def config(**options) -> v.CsvConfig:
    cfg = v.CsvConfig()
    for name, value in options.items():
        setattr(cfg, name, value)
    return cfg


def read(path: str, **options) -> v.Frame:
    return v.CsvReader(config(**options)).read(path)


def scan(path: str, **options) -> dict:
    return v.CsvReader(config(**options)).scan_schema(path)


def cells(frame: v.Frame) -> list:
    """The cells of each column (None for null), in column order."""
    result = []
    for i in range(frame.num_cols()):
        column = frame.column_by_index(i)
        result.append([column.at(row) for row in range(column.size())])
    return result


def columns(frame: v.Frame) -> dict:
    """Column name to the list of its cells, in column order (names assumed distinct)."""
    return dict(zip(frame.column_names(), cells(frame)))


def rows(frame: v.Frame) -> list:
    return [list(row) for row in zip(*cells(frame))]


def names_of(frame_or_schema) -> list:
    if isinstance(frame_or_schema, dict):
        return list(frame_or_schema)
    return frame_or_schema.column_names()


# Header rules hold for read and scan_schema alike; tests take one of these by parameter.
ENTRY_POINTS = {"read": read, "scan_schema": scan}
