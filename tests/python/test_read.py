"""CsvReader.read: names, row limits, column selection, ragged rows and file errors."""

import os

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING
from csv_helpers import columns, config, read, rows


def test_typed_columns(csv_file):
    frame = read(csv_file(b"id,score,ok\n1,2.5,true\n2,,FALSE\n3,7,true\n"))
    assert frame.shape() == (3, 3)
    assert [frame.column_by_index(i).dtype() for i in range(3)] == [INT64, FLOAT64, BOOL]
    assert columns(frame) == {"id": [1, 2, 3], "score": [2.5, None, 7.0],
                              "ok": [True, False, True]}


@pytest.mark.parametrize("data, options, expected", [
    (b"", {}, {}),
    (b"", {"has_header": False}, {}),
    (b"a,b\n", {}, {"a": [], "b": []}),
    (b"a,b\n1,2\n", {"nrows": 0}, {"a": [], "b": []}),
    (b"1,2\n", {"has_header": False, "nrows": 0}, {}),
    (b"a,b\n", {"usecols": []}, {}),
], ids=["empty", "empty-no-header", "header-only", "nrows-0", "nrows-0-no-header",
        "usecols-empty"])
def test_frames_without_rows(csv_file, data, options, expected):
    frame = read(csv_file(data), **options)
    assert columns(frame) == expected
    assert all(frame.column_by_index(i).dtype() == STRING for i in range(frame.num_cols()))


def test_generated_names_and_ragged_rows(csv_file):
    frame = read(csv_file(b"1,2,3\n4,5\n6,7,8,9\n"), has_header=False)
    assert columns(frame) == {"col_0": [1, 4, 6], "col_1": [2, 5, 7], "col_2": [3, None, 8]}


def test_names_past_ten_have_no_leading_zeros(csv_file):
    frame = read(csv_file(b",".join(b"1" for _ in range(12)) + b"\n"), has_header=False)
    assert frame.column_names()[9:] == ["col_9", "col_10", "col_11"]


def test_column_no_row_reaches_is_null_strings(csv_file):
    frame = read(csv_file(b"a,b,c\n1\n2,x\n"))
    assert columns(frame) == {"a": [1, 2], "b": [None, "x"], "c": [None, None]}
    assert frame.column_by_name("c").dtype() == STRING


def test_bom_without_header_stays_in_the_first_cell(csv_file):
    frame = read(csv_file(b"\xef\xbb\xbf1,2\n3,4\n"), has_header=False)
    assert columns(frame) == {"col_0": ["\ufeff1", "3"], "col_1": [2, 4]}


def test_cr_only_line_in_an_lf_file_is_blank_too(csv_file):
    frame = read(csv_file(b"a,b\n1,2\n\r\n\r\r\n3,4\n"))
    assert columns(frame) == {"a": [1, 3], "b": [2, 4]}


@pytest.mark.parametrize("nrows, expected", [(1, [1]), (2, [1, 2]), (3, [1, 2, 3]), (9, [1, 2, 3])])
def test_nrows_counts_only_data_records(csv_file, nrows, expected):
    frame = read(csv_file(b"a\n\n1\n\r\n\n2\n3\n"), nrows=nrows)
    assert columns(frame) == {"a": expected}


def test_nrows_still_reads_the_next_record(csv_file):
    path = csv_file(b'a\n1\n2\n"open\n')
    assert columns(read(path, nrows=1)) == {"a": [1]}
    with pytest.raises(RuntimeError) as err:
        read(path, nrows=2)
    assert str(err.value) == "Unterminated quoted CSV record"


def test_rows_past_nrows_do_not_change_types(csv_file):
    frame = read(csv_file(b"a,b\n1,x\n2.5,y\n"), nrows=1)
    assert frame.dtypes() == {"a": "int64", "b": "string"}


@pytest.mark.parametrize("usecols, expected", [
    (["b", "a"], {"b": ["x", "y"], "a": [1, 2]}),
    (["c"], {"c": [True, None]}),
], ids=["reordered", "one"])
def test_usecols(csv_file, usecols, expected):
    frame = read(csv_file(b"a,b,c\n1,x,true\n2,y\n"), usecols=usecols)
    assert columns(frame) == expected


def test_usecols_repeats_a_column(csv_file):
    frame = read(csv_file(b"a,b\n1,x\n2,y\n"), usecols=["b", "a", "b"])
    assert frame.column_names() == ["b", "a", "b"]
    assert rows(frame) == [["x", 1, "x"], ["y", 2, "y"]]
    assert frame.column_by_index(2).at(1) == "y"


def test_usecols_without_header_use_generated_names(csv_file):
    frame = read(csv_file(b"1,x\n2,y\n"), has_header=False, usecols=["col_1"])
    assert columns(frame) == {"col_1": ["x", "y"]}


@pytest.mark.parametrize("data, options, message", [
    (b"a,b\n1,2\n", {"usecols": ["a", "z", "y"]}, "Column not found: z"),
    (b"", {"usecols": ["id"]}, "Column not found: id"),
    (b"1,2\n", {"has_header": False, "usecols": ["a"]}, "Column not found: a"),
    (b'a\n1\n"open', {"usecols": ["z"]}, "Unterminated quoted CSV record"),
    (b"a,a\n", {"usecols": ["z"]}, "Duplicate column name: a"),
], ids=["missing", "empty-file", "generated", "broken-record-first", "header-first"])
def test_selection_errors(csv_file, data, options, message):
    with pytest.raises(RuntimeError) as err:
        read(csv_file(data), **options)
    assert str(err.value) == message


def test_reader_keeps_its_own_copy_of_the_config(csv_file):
    path = csv_file(b"a;b\n1;2\n")
    cfg = config(delimiter=";")
    reader = v.CsvReader(cfg)
    cfg.delimiter = ","
    cfg.usecols = ["zzz"]
    assert reader.read(path).column_names() == ["a", "b"]
    assert v.CsvReader(config=cfg).scan_schema(path) == {"a;b": "string"}


def test_reader_constructor_arguments():
    assert v.CsvReader().read is not None
    with pytest.raises(TypeError):
        v.CsvReader(config="x")
    # pybind11 3 refuses None before any reference conversion is attempted.
    with pytest.raises(TypeError):
        v.CsvReader(None)


@pytest.mark.parametrize("method", ["read", "scan_schema"])
def test_path_kinds(csv_file, tmp_path, method):
    path = csv_file(b"a\n1\n")
    reader = v.CsvReader()
    assert getattr(reader, method)(path.encode()) is not None
    with pytest.raises(TypeError):
        getattr(reader, method)(tmp_path / "input.csv")


@pytest.mark.parametrize("method", ["read", "scan_schema"])
def test_missing_file_and_directory(tmp_path, method):
    for path in (str(tmp_path / "missing.csv"), str(tmp_path)):
        with pytest.raises(RuntimeError) as err:
            getattr(v.CsvReader(), method)(path)
        assert str(err.value) == "Cannot open file: " + path


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_unreadable_file(csv_file):
    path = csv_file(b"a\n1\n")
    os.chmod(path, 0)
    with pytest.raises(RuntimeError) as err:
        read(path)
    assert str(err.value) == "Cannot open file: " + path


@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs Linux /proc")
def test_read_error_is_not_the_end_of_the_file():
    # The process's own memory file opens but fails to read at offset 0.
    for method in ("read", "scan_schema"):
        with pytest.raises(RuntimeError) as err:
            getattr(v.CsvReader(), method)("/proc/self/mem")
        assert str(err.value) == "Cannot read file: /proc/self/mem"


def test_quoted_fields_in_string_and_number_columns(csv_file):
    frame = read(csv_file(b'n,s\n"1","a""b"\n"",""\n" 2","x\r\ny"\r\n'))
    assert columns(frame) == {"n": [1, None, 2], "s": ['a"b', None, "x\r\ny"]}


def test_memory_usage_matches_cells(csv_file):
    frame = read(csv_file(b"a,b\n1,x\n2,\n"))
    assert frame.memory_usage() > 0
    assert frame.column_by_name("b").is_null(1) and not frame.column_by_name("b").is_null(0)
