import gc

import pytest

from _velto_cpp import FLOAT64, INT64, STRING, Column, DType, Frame

from helpers import column_of, make_frame

INCONSISTENT = "Column type inconsistency: dtype does not match data variant"


def test_empty_frame():
    frame = Frame()
    assert frame.shape() == (0, 0) and frame.num_rows() == 0 and frame.num_cols() == 0
    assert frame.column_names() == [] and frame.dtypes() == {}
    assert frame.memory_usage() > 0


@pytest.mark.parametrize("sizes, shape", [((3, 5), (3, 2)), ((5, 3), (5, 2))])
def test_rows_follow_the_first_column(sizes, shape):
    frame = make_frame(*((f"c{n}", INT64, range(n)) for n in sizes))
    assert frame.shape() == shape


def test_repeated_name_last_wins_by_name():
    frame = make_frame(("a", INT64, [1]), ("a", STRING, ["x"]))
    assert frame.num_cols() == 2 and frame.column_names() == ["a", "a"]
    assert frame.column_by_name("a").dtype() == STRING
    assert frame.column_by_index(0).dtype() == INT64
    assert frame.dtypes() == {"a": "string"}
    clone = frame.clone()
    assert clone.column_names() == ["a", "a"]
    assert clone.column_by_name("a").dtype() == STRING and clone.column_by_index(0).at(0) == 1


def test_lookup_errors():
    frame = make_frame(("a", INT64, [1]))
    with pytest.raises(IndexError) as err:
        frame.column_by_index(1)
    assert str(err.value) == "Column index out of range"
    with pytest.raises(IndexError) as err:
        frame.column_by_name("zz")
    assert str(err.value) == "Column not found: zz"
    assert frame.has_column("zz") is False and frame.has_column(b"a") is True
    with pytest.raises(TypeError):
        frame.add_column("a")


def test_handed_out_column_is_a_reference_into_the_frame():
    original = column_of(INT64, 1, 2, 3, name="a")
    frame = Frame()
    frame.add_column(original)
    frame.add_column(column_of(FLOAT64, 1.0, 2.0, 3.0, name="b"))
    first = frame.column_by_index(0)
    assert frame.column_by_name("a") is first
    first.push_back(4)
    assert frame.num_rows() == 4 and frame.column_by_index(1).size() == 3
    original.push_back(99)  # add_column copied it
    assert frame.column_by_index(0).size() == 4 and frame.column_by_index(0).at(3) == 4


def test_handed_out_column_keeps_the_frame_alive():
    frame = make_frame(("a", STRING, ["x", None, "z"]))
    column = frame.column_by_name("a")
    del frame
    gc.collect()
    assert [column.at(i) for i in range(3)] == ["x", None, "z"]
    column.push_back("w")
    assert column.at(3) == "w"


def test_handed_out_column_survives_many_add_column_calls():
    frame = make_frame(("a", INT64, [1, 2]))
    column = frame.column_by_index(0)
    for i in range(10_000):
        frame.add_column(column_of(INT64, i, name=f"c{i}"))
    column.push_back(1)
    assert [column.at(i) for i in range(3)] == [1, 2, 1]
    assert frame.column_by_index(0) is column and frame.num_rows() == 3
    assert frame.column_by_name("c9999").at(0) == 9999


def test_clone_is_deep():
    frame = make_frame(("a", INT64, [1]))
    clone = frame.clone()
    clone.column_by_index(0).push_back(2)
    assert frame.num_rows() == 1 and clone.num_rows() == 2


def test_memory_usage_adds_up_the_columns():
    frame = make_frame(("a", INT64, range(50)), ("b", STRING, ["x" * 100]))
    columns = [frame.column_by_index(i).memory_usage() for i in range(2)]
    assert frame.memory_usage() == Frame().memory_usage() + sum(columns)


def test_unknown_dtype_column_in_a_frame():
    frame = make_frame(("ok", INT64, [1]))
    frame.add_column(Column("bad", DType(7)))
    assert frame.dtypes() == {"ok": "int64", "bad": "unknown"}
    for call in (frame.memory_usage, frame.clone):
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == INCONSISTENT
