import copy
import datetime as dt
import gc
import io
import pickle
from pathlib import Path

import pytest

import _velto_cpp as v
from _velto_cpp import (BOOL, DATE, FLOAT64, INT64, NULL_TYPE, STRING, TIMESTAMP, Column,
                        CsvConfig, CsvReader, DType, Frame)

from helpers import column_of, every_kind_frame, make_frame

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
DATA = Path(__file__).parent / "data"


def out_of_band(obj):
    buffers = []
    data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
    return data, buffers


def odd_frame() -> Frame:
    """Cells a frame can hold that no reader or cleaning step makes: columns of unequal length,
    a repeated name, a NULL_TYPE cell not marked null, a column of an unknown type, text that is
    not UTF-8, and more cells than one bitmap word holds."""
    frame = every_kind_frame()
    frame.add_column(column_of(NULL_TYPE, 1, None, "x", name="marked"))
    frame.add_column(column_of(INT64, *range(70), name="i"))
    frame.add_column(Column("odd", DType(7)))
    frame.add_column(column_of(STRING, b"\xff", name="raw"))
    return frame


def state(frame: Frame) -> list:
    """Everything that tells two frames apart: names, types, null flags, and the value slots
    themselves, a null cell's slot included."""
    result = []
    for i in range(frame.num_cols()):
        column = frame.column_by_index(i)
        if column.dtype() == INT64:
            raw = column.to_numpy_int().tobytes()
        elif column.dtype() == FLOAT64:
            raw = column.to_numpy_float().tobytes()
        elif column.dtype() == BOOL:
            raw = column.to_numpy_bool().tolist()
        elif column.dtype() in (STRING, DATE, TIMESTAMP):
            # Values (lengths and bytes for text, which need not decode) and the time zone, as
            # the in-band pickle holds them.
            raw = column.__reduce_ex__(2)[1][4:]
        else:
            raw = None
        result.append((column.name(), int(column.dtype()), column.get_null_mask().tolist(), raw))
    return result


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_frames_roundtrip_exactly_under_every_protocol(protocol):
    frame = odd_frame()
    loaded = pickle.loads(pickle.dumps(frame, protocol=protocol))
    assert state(loaded) == state(frame)
    assert loaded.column_names() == frame.column_names() and loaded.has_column("odd")


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_columns_roundtrip_exactly_under_every_protocol(protocol):
    frame = odd_frame()
    for i in range(frame.num_cols()):
        column = frame.column_by_index(i)
        loaded = pickle.loads(pickle.dumps(column, protocol=protocol))
        assert type(loaded) is Column and state(frame_of(loaded)) == state(frame_of(column))


class OnlyVelto(pickle.Unpickler):
    """An unpickler that loads no name outside _velto_cpp, as a cautious consumer would."""

    def __init__(self, data: bytes):
        super().__init__(io.BytesIO(data))
        self.found = set()

    def find_class(self, module, name):
        if module != "_velto_cpp":
            raise pickle.UnpicklingError(f"{module}.{name} is not allowed")
        self.found.add(name)
        return super().find_class(module, name)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_pickles_name_nothing_outside_the_module(protocol):
    frame = odd_frame()
    for obj, loader in [(frame, "_frame_from_parts"),
                        (frame.column_by_name("raw"), "_column_from_parts")]:
        unpickler = OnlyVelto(pickle.dumps(obj, protocol=protocol))
        assert type(unpickler.load()) is type(obj) and unpickler.found == {loader}


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_every_protocol_pickles_a_dtype_and_refuses_what_holds_no_data(protocol, tmp_path):
    # Below protocol 2 these ended the process where copyreg called the binding's base class.
    for dtype in (STRING, TIMESTAMP, DType(7)):
        unpickler = OnlyVelto(pickle.dumps(dtype, protocol=protocol))
        assert unpickler.load() == dtype and unpickler.found == {"DType"}
    path = tmp_path / "a.csv"
    path.write_text("a\n1\n")
    with CsvReader().iter_batches(str(path)) as batches:
        for obj in (CsvConfig(), CsvReader(), batches):
            with pytest.raises(TypeError, match=f"cannot pickle '_velto_cpp.{type(obj).__name__}'"):
                pickle.dumps(obj, protocol=protocol)


@pytest.mark.parametrize("protocol", [2, 5])
def test_pickles_made_before_the_loaders_were_module_functions_still_load(protocol):
    # Written by the module as it was then (its loaders pickled through builtins.eval): the
    # frame odd_frame() gives and its column "s", as a pair.
    data = (DATA / f"pickled_before_0.1_protocol{protocol}.pickle").read_bytes()
    frame, column = pickle.loads(data)
    # The module had no date columns then.
    expected = [c for c in state(odd_frame()) if c[1] not in (int(DATE), int(TIMESTAMP))]
    assert state(frame) == expected
    assert column.to_python_list() == ["a", None, "", "é€😀"]


def frame_of(column):
    frame = Frame()
    frame.add_column(column)
    return frame


def test_cells_changed_through_a_view_are_pickled_as_they_are_now():
    frame = make_frame(("n", INT64, [1, None, 3]), ("x", FLOAT64, [0.5, None]))
    ints = frame.column_by_name("n").to_numpy_int()
    floats = frame.column_by_name("x").to_numpy_float()
    ints[0], ints[1], floats[1] = 10, 20, float("nan")  # the null cells keep their flags
    data, buffers = out_of_band(frame)
    ints[2] = 30  # after the pickle is made: the pickle does not see it
    loaded = pickle.loads(data, buffers=buffers)
    assert loaded.column_by_name("n").to_numpy_int().tolist() == [10, 20, 3]
    assert loaded.column_by_name("n").to_python_list() == [10, None, 3]
    assert loaded.column_by_name("x").to_numpy_float().tobytes() == floats.tobytes()
    assert loaded.column_by_name("x").is_null(1)


def test_protocol_5_sends_the_buffers_out_of_band():
    frame = make_frame(("n", INT64, list(range(10_000))), ("s", STRING, ["text"] * 10_000))
    data, buffers = out_of_band(frame)
    assert len(data) < 1_000 and sum(memoryview(b).nbytes for b in buffers) > 120_000
    assert all(memoryview(b).readonly for b in buffers)
    assert state(pickle.loads(data, buffers=buffers)) == state(frame)


def test_out_of_band_buffers_outlive_their_frame_and_its_changes():
    frame = make_frame(("n", INT64, [1, 2, 3]), ("s", STRING, ["a", "b", "c"]))
    expected = state(frame)
    data, buffers = out_of_band(frame)
    column = frame.column_by_name("n")
    for i in range(100_000):
        column.push_back(i)
    column.to_numpy_int()[:3] = -1
    del frame, column
    gc.collect()
    assert state(pickle.loads(data, buffers=buffers)) == expected


def test_loaded_frames_own_their_cells():
    frame = make_frame(("n", INT64, [1, 2]))
    buffers = []
    data = pickle.dumps(frame, protocol=5, buffer_callback=buffers.append)
    writable = [bytearray(b) for b in buffers]
    loaded = pickle.loads(data, buffers=writable)
    writable[0][:] = bytes(len(writable[0]))
    writable[1][:] = bytes(len(writable[1]))
    assert loaded.column_by_name("n").to_python_list() == [1, 2]


def test_copy_and_deepcopy_give_independent_frames():
    frame = make_frame(("n", INT64, [1]))
    for duplicate in (copy.copy(frame), copy.deepcopy(frame)):
        duplicate.column_by_name("n").push_back(2)
        assert frame.column_by_name("n").to_python_list() == [1]


@pytest.mark.parametrize(
    "dtype, size, validity, values, text",
    [(INT64, 2, b"\x03" + bytes(7), bytes(8), b""),
     (INT64, 2, bytes(7), bytes(16), b""),
     (BOOL, 65, bytes(16), bytes(8), b""),
     (STRING, 2, bytes(8), b"\x01", b"a"),
     (STRING, 1, bytes(8), b"\x01\x00\x00", b"a"),
     (STRING, 1, bytes(8), b"\x05", b"abc"),
     (STRING, 2, bytes(8), b"\x01\x01", b"abc"),
     (STRING, 2, bytes(8), b"\xff" * 8 + (2).to_bytes(8, "little"), b"a"),
     (STRING, 0, b"", b"\x00", b""),
     (FLOAT64, 1, bytes(8), bytes(8), b"x"),
     (NULL_TYPE, 1, bytes(8), bytes(8), b""),
     (DATE, 1, bytes(8), bytes(8), b""),
     (TIMESTAMP, 1, bytes(8), bytes(4), b""),
     (INT64, 2**64 - 1, b"", b"", b"")],
    ids=["values short", "validity short", "bool words short", "lengths short",
         "lengths of three bytes", "lengths past the bytes", "lengths short of the bytes",
         "lengths wrapping around", "lengths without cells", "bytes for a number column",
         "values for a null column", "date of eight bytes", "timestamp of four bytes",
         "length at the limit"],
)
def test_parts_that_do_not_fit_are_refused(dtype, size, validity, values, text):
    with pytest.raises(ValueError) as err:
        v._column_from_parts(b"c", int(dtype), size, validity, values, text)
    assert str(err.value) == f"Column parts do not fit a column of {size} cells"


@pytest.mark.parametrize("code", [99, -1, 2**31, -(2**31) - 1])
def test_type_codes_of_no_member_load_only_as_the_empty_column(code):
    loader, parts = column_of(INT64, 1, None).__reduce_ex__(4)
    with pytest.raises(ValueError) as err:
        loader(parts[0], code, *parts[2:])
    assert str(err.value) == f"Column parts of an unknown type ({code}) must be empty"
    if -(2**31) <= code < 2**31:
        empty = pickle.loads(pickle.dumps(Column("c", DType(code))))
        assert empty.dtype() == DType(code) and empty.size() == 0
        with pytest.raises(ValueError):
            loader(b"c", code, 0, b"", b"", b"\x00")


@pytest.mark.parametrize("longest", [0, 255, 256, 65_536, 70_000],
                         ids=["empty", "one byte", "two bytes", "four bytes", "four bytes more"])
def test_text_roundtrips_whatever_the_width_of_its_lengths(longest):
    cells = ["", None, "x" * longest, "é", "y" * (longest // 2)]
    column = column_of(STRING, *cells)
    for protocol in (2, 5):
        assert pickle.loads(pickle.dumps(column, protocol=protocol)).to_python_list() == cells


def test_bits_past_the_length_are_cleared_on_load():
    column = v._column_from_parts(b"c", int(BOOL), 2, b"\xff" * 8, b"\xff" * 8, b"")
    column.push_back(False)
    column.push_null()
    assert column.to_python_list() == [True, True, False, None] and column.size() == 4


def test_pickles_made_before_time_zones_were_a_part_still_load():
    # Columns pickled before TIMESTAMP had a zone give six parts: they load, naive.
    frame = make_frame(("i", INT64, [7, None]), ("s", STRING, ["ab", None]),
                       ("t", TIMESTAMP, [dt.datetime(2024, 2, 29, 1, 2, 3), None]))
    loader, (columns,) = frame.__reduce_ex__(2)
    assert all(len(parts) == 7 and parts[6] is None for parts in columns)
    old = [parts[:6] for parts in columns]
    assert state(loader(old)) == state(frame)
    column = v._column_from_parts(*old[2])
    assert state(frame_of(column)) == state(frame_of(frame.column_by_index(2)))


def test_the_time_zone_travels_and_is_checked():
    column = column_of(TIMESTAMP, dt.datetime(2024, 1, 1, tzinfo=dt.timezone.utc), None,
                       time_zone="UTC")
    for protocol in PROTOCOLS:
        loaded = pickle.loads(pickle.dumps(column, protocol=protocol))
        assert loaded.time_zone() == "UTC" and loaded.to_python_list() == column.to_python_list()
    parts = list(column.__reduce_ex__(2)[1])
    assert parts[6] == "UTC"
    with pytest.raises(ValueError, match="^time_zone must be None or 'UTC'$"):
        v._column_from_parts(*parts[:6], "CET")
    parts[1] = int(INT64)
    with pytest.raises(ValueError, match="^Column parts do not fit a column of 2 cells$"):
        v._column_from_parts(*parts)
