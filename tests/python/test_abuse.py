# Calls no well-behaved caller makes: wrong selves, odd positions, huge options, frames changed
# behind the operations' backs, broken columns, failing conversions, objects dropped while views
# of them live. Each gives its documented exception or result and leaves every object whole.

import gc
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING, Column, CsvConfig, CsvReader, DType, Frame

from conftest import SANITIZED, contents, make_frame

OPERATIONS = {
    "drop_nulls": lambda f: v.drop_nulls(f),
    "fill_nulls": lambda f: v.fill_nulls(f, 0),
    "drop_duplicates": lambda f: v.drop_duplicates(f),
    "strip_whitespace": lambda f: v.strip_whitespace(f),
    "normalize_case": lambda f: v.normalize_case(f),
    "rename_columns": lambda f: v.rename_columns(f, {"a": "z"}),
    "cast_types": lambda f: v.cast_types(f, {"a": "string"}),
}

INSTANCES = {Column: lambda: Column("a", INT64), Frame: Frame, CsvConfig: CsvConfig,
             CsvReader: CsvReader}


# Arguments that a right self would accept, so that only the self is wrong.
ARGUMENTS = {"is_null": (0,), "at": (0,), "push_back": (1,), "has_column": ("a",),
             "column_by_index": (0,), "column_by_name": ("a",), "add_column": (Column("a", INT64),),
             "read": ("/nonexistent",), "scan_schema": ("/nonexistent",)}

WRONG_SELF_CALLS = [
    (cls, name) for cls in INSTANCES for name, member in vars(cls).items()
    if not name.startswith("_") and callable(member) and not isinstance(member, staticmethod)
]


@pytest.mark.parametrize("cls, name", WRONG_SELF_CALLS,
                         ids=[f"{cls.__name__}.{name}" for cls, name in WRONG_SELF_CALLS])
def test_every_method_through_its_class_with_a_wrong_self(cls, name):
    others = [make() for other, make in INSTANCES.items() if other is not cls]
    method = getattr(cls, name)
    for self in [None, 42, "text", *others]:
        # The exports take self as a plain object and cast it inside: a failed cast there is a
        # RuntimeError; everywhere else the argument check refuses the call.
        with pytest.raises((TypeError, RuntimeError)) as error:
            method(self, *ARGUMENTS.get(name, ()))
        if error.type is RuntimeError:
            assert str(error.value).startswith("Unable to cast Python instance of type")


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operations_on_what_is_not_a_frame(name):
    for wrong in (None, Column("a", INT64), CsvConfig()):
        with pytest.raises(TypeError):
            OPERATIONS[name](wrong)


def test_properties_through_their_class_with_a_wrong_self():
    for name, member in vars(CsvConfig).items():
        if isinstance(member, property):
            with pytest.raises(TypeError):
                member.__get__(Frame())
            with pytest.raises(TypeError):
                member.__set__(Frame(), None)


@pytest.mark.parametrize("position, error", [
    (-1, TypeError), (1.0, TypeError), (2**64, TypeError), (2**63, IndexError),
    (np.int64(-1), TypeError), (np.float64(0), TypeError), (True, IndexError),
])
def test_odd_positions(position, error):
    column = Column("a", INT64)
    column.push_back(5)
    frame = make_frame(("a", INT64, [5]))
    for call in (column.at, column.is_null, frame.column_by_index):
        with pytest.raises(error):
            call(position)
    assert column.at(np.int64(0)) == 5 and column.is_null(np.uint8(0)) is False
    assert frame.column_by_index(np.int32(0)).at(0) == 5
    assert contents(frame) == [("a", INT64, [5])]


def test_nrows_at_the_top_of_its_range(csv_file):
    config = CsvConfig()
    config.nrows = 2**64 - 1
    assert config.nrows == 2**64 - 1
    frame = CsvReader(config).read(csv_file(b"a\n1\n2\n"))
    assert contents(frame) == [("a", INT64, [1, 2])]
    for bad in (2**64, -1, 1.0):
        with pytest.raises(TypeError):
            config.nrows = bad
    assert config.nrows == 2**64 - 1


def test_usecols_with_a_hundred_thousand_names(csv_file):
    names = [f"c{i}" for i in range(100_000)]
    path = csv_file(",".join(names).encode() + b"\n" + ",".join(map(str, range(100_000))).encode())
    config = CsvConfig()
    config.usecols = names[::-1]
    frame = CsvReader(config).read(path)
    assert frame.column_names() == names[::-1]
    assert frame.column_by_index(0).at(0) == 99_999
    config.usecols = ["c0"] * 100_000
    assert CsvReader(config).read(path).shape() == (1, 100_000)
    config.usecols = names + ["missing"]
    with pytest.raises(RuntimeError, match="^Column not found: missing$"):
        CsvReader(config).read(path)


def uneven_frame():
    """Columns a (3 cells, one null) and b: grown to 4 cells through the frame."""
    frame = make_frame(("a", INT64, [1, None, 1]), ("b", STRING, [" x", "y", " x"]))
    frame.column_by_index(1).push_back("z")
    return frame


def short_first_frame():
    frame = uneven_frame()
    frame.column_by_index(0).push_back(1)
    frame.column_by_index(0).push_back(None)
    return frame


@pytest.mark.parametrize("name", list(OPERATIONS))
@pytest.mark.parametrize("build", [uneven_frame, short_first_frame], ids=["long_last", "long_first"])
def test_operations_on_frames_of_unequal_columns(name, build):
    frame = build()
    before = contents(frame)
    try:
        result = OPERATIONS[name](frame)
    except IndexError as error:
        assert str(error) == "Column index out of range"
        assert build is short_first_frame
    else:
        # Rows are counted by the first column; nothing reads past any column's end.
        rows = result.num_rows()
        assert rows <= frame.num_rows()
        for i in range(result.num_cols()):
            column = result.column_by_index(i)
            assert column.to_python_list() is not None and len(column.get_null_mask()) == column.size()
    assert contents(frame) == before


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_frame_changed_while_the_arguments_are_converted(name):
    # A subset sequence whose reading grows the frame's first column: the operation sees the
    # frame as it is once every argument is converted.
    frame = make_frame(("a", INT64, [1, None]), ("b", STRING, ["x", "y"]))

    class Growing:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i >= 1:
                raise IndexError
            frame.column_by_index(1).push_back("w")
            return "a"

    call = {
        "drop_nulls": lambda: v.drop_nulls(frame, Growing()),
        "fill_nulls": lambda: v.fill_nulls(frame, 0, Growing()),
        "drop_duplicates": lambda: v.drop_duplicates(frame, Growing()),
        "strip_whitespace": lambda: v.strip_whitespace(frame, Growing()),
        "normalize_case": lambda: v.normalize_case(frame, Growing()),
        "rename_columns": lambda: v.rename_columns(frame, {Growing()[0]: "z"}),
        "cast_types": lambda: v.cast_types(frame, {Growing()[0]: "float64"}),
    }[name]
    result = call()
    assert frame.column_by_index(1).size() == 3 and frame.num_rows() == 2
    assert result.num_cols() == 2 and result.column_by_index(0).size() <= 2


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operations_on_a_column_of_an_unknown_dtype(name):
    frame = make_frame(("a", INT64, [1, 2]))
    frame.add_column(Column("odd", DType(7)))
    before = frame.column_names()
    try:
        result = OPERATIONS[name](frame)
    except RuntimeError as error:
        assert str(error) == "Column type inconsistency: dtype does not match data variant"
    except IndexError as error:
        # The odd column can hold no cell, so it is shorter than the first.
        assert str(error) == "Column index out of range"
    except ValueError as error:
        # No value fits a column of no known type.
        assert name == "fill_nulls"
        assert str(error) == "Fill value is incompatible with target column type"
    else:
        assert result.column_names() in (before, ["z", "odd"])
        assert result.dtypes()["odd"] == "unknown"
    assert frame.column_names() == before and frame.column_by_index(0).to_python_list() == [1, 2]


class Raises:
    def __init__(self, method, error):
        setattr(self, method, self.fail)
        self.error = error

    def fail(self, *args):
        raise self.error


# The number conversions are the binding library's: an error inside them is a failed cast.
# str() is the interpreter's own, and its error goes through unchanged.
@pytest.mark.parametrize("method, hint, error, message", [
    ("__index__", INT64, RuntimeError, "Unable to cast Python instance of type"),
    ("__float__", FLOAT64, RuntimeError, "Unable to cast Python instance of type"),
    ("__index__", FLOAT64, RuntimeError, "Unable to cast Python instance of type"),
    ("__str__", STRING, ZeroDivisionError, "__str__"),
])
def test_conversion_errors_inside_from_dict(method, hint, error, message):
    def fail(self):
        raise ZeroDivisionError(method)

    failing = type("Failing", (), {method: fail})
    cols = {"ok": [1, 2], "bad": [2, failing()]}
    with pytest.raises(error) as raised:
        Frame.from_dict(cols, {"bad": hint})
    assert str(raised.value).startswith(message)
    assert len(cols["bad"]) == 2 and cols["ok"] == [1, 2]
    # No error is left pending behind the one raised.
    assert Frame.from_dict({"a": [1]}).shape() == (1, 1)


@pytest.mark.parametrize("failing", ["__getitem__", "keys", "items", "__iter__"])
def test_dict_lookup_errors_inside_from_dict_propagate(failing):
    class Hints(dict):
        pass

    def fail(self, *args):
        raise LookupError(failing)

    setattr(Hints, failing, fail)
    hints = Hints(a=FLOAT64)
    try:
        frame = Frame.from_dict({"a": [1]}, hints)
    except LookupError as error:
        assert str(error) == failing
    else:
        # Read as a plain dict where the override is never consulted.
        assert contents(frame) == [("a", FLOAT64, [1.0])]


@pytest.mark.parametrize("drop", ["frame", "column", "both"])
def test_views_outlive_their_frames_and_columns(drop):
    frame = make_frame(("a", FLOAT64, [1.5, 2.5]), ("i", INT64, [1, 2]))
    column = frame.column_by_index(0)
    floats, ints = column.to_numpy_float(), frame.column_by_name("i").to_numpy_int()
    if drop in ("frame", "both"):
        del frame
    if drop in ("column", "both"):
        del column
    gc.collect()
    floats[0] = 9.0
    assert floats.tolist() == [9.0, 2.5] and ints.tolist() == [1, 2]
    if drop == "frame":
        column.push_back(3.5)
        assert column.to_python_list() == [9.0, 2.5, 3.5] and floats.tolist() == [9.0, 2.5]


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime reserves far more address space")
def test_memory_exhaustion_on_read_leaves_the_interpreter_usable(tmp_path):
    big = tmp_path / "big.csv"
    with open(big, "wb") as out:
        out.truncate(1 << 30)  # sparse: no disk used
    small = tmp_path / "small.csv"
    small.write_bytes(b"a\n1\n")
    code = textwrap.dedent(f"""
        import resource
        import _velto_cpp as v
        size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        limit = size + (256 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            v.CsvReader().read({str(big)!r})
        except MemoryError:
            print("MemoryError")
        frame = v.CsvReader().read({str(small)!r})
        print(frame.column_by_index(0).to_python_list())
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.path.dirname(v.__file__)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["MemoryError", "[1]"]
