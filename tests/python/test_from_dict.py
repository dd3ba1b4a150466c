import pytest

from _velto_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, DType, Frame

from helpers import contents

CAST_ERROR = "Unable to cast Python instance of type"


@pytest.mark.parametrize(
    "values, dtype, stored",
    [([1, 2, 3], INT64, [1, 2, 3]),
     ([None, 2.5], FLOAT64, [None, 2.5]),
     ([True, 0], BOOL, [True, False]),
     ([1, True], INT64, [1, 1]),
     ([1.0, 2], FLOAT64, [1.0, 2.0]),
     (["t", 1, 2.5, True], STRING, ["t", "1", "2.5", "True"]),
     ([b"ab"], STRING, ["b'ab'"]),
     ([], STRING, []),
     ([None, None], STRING, [None, None]),
     ("abc", STRING, ["a", "b", "c"]),
     ((4, 5), INT64, [4, 5]),
     (range(3), INT64, [0, 1, 2]),
     ((x for x in [0.5]), FLOAT64, [0.5])],
    ids=["ints", "float after None", "bools", "int then bool", "float then int", "mixed text",
         "bytes", "empty", "only None", "str", "tuple", "range", "generator"],
)
def test_inferred_types(values, dtype, stored):
    assert contents(Frame.from_dict({"a": values})) == [("a", dtype, stored)]


def test_numpy_scalars_infer_by_python_type():
    np = pytest.importorskip("numpy")
    frame = Frame.from_dict({"f": [np.float64(1.5)], "i": [np.int64(3)], "b": [np.bool_(True)]})
    assert [frame.column_by_index(i).dtype() for i in range(3)] == [FLOAT64, STRING, STRING]
    assert Frame.from_dict({"i": [np.int64(3)]}, {"i": INT64}).column_by_index(0).at(0) == 3


@pytest.mark.parametrize(
    "values, hint, stored",
    [([1, 2], FLOAT64, [1.0, 2.0]),
     ([1, None], STRING, ["1", None]),
     ([2, 0.0, None], BOOL, [True, False, None]),
     ([True], INT64, [1]),
     ([1, None], NULL_TYPE, [None, None]),
     ([], DType(7), [])],
    ids=["float", "string", "bool", "int from bool", "null type", "unknown, empty"],
)
def test_hints(values, hint, stored):
    frame = Frame.from_dict({"a": values}, {"a": hint, "unused": INT64})
    assert contents(frame) == [("a", hint, stored)]


def test_columns_keep_dict_order_and_lengths():
    frame = Frame.from_dict(cols_dict={"x": [1, 2], "y": ["a"]}, dtype_hints={})
    assert frame.column_names() == ["x", "y"] and frame.shape() == (2, 2)
    assert Frame.from_dict({}).shape() == (0, 0)


def test_bytes_key_is_the_same_name():
    frame = Frame.from_dict({"k": [1], b"k": [2.5]}, {"k": STRING})
    assert frame.column_names() == ["k", "k"]
    assert contents(frame) == [("k", STRING, ["1"]), ("k", STRING, ["2.5"])]
    assert frame.column_by_name("k").at(0) == "2.5"


class Indexable:
    def __index__(self):
        return 7


@pytest.mark.parametrize(
    "cols, hints, refused_type",
    [({"a": [1, 2.5]}, {}, "float"),
     ({"a": ["12"]}, {"a": INT64}, "str"),
     ({"a": [2**63]}, {}, "int"),
     ({"a": ["1.5"]}, {"a": FLOAT64}, "str"),
     ({"a": [10**400]}, {"a": FLOAT64}, "int"),
     ({"a": ["x"]}, {"a": BOOL}, "str"),
     ({"a": [[1]]}, {"a": BOOL}, "list"),
     ({1: [1]}, {}, "int"),
     ({"a": [1]}, {"a": "int64"}, "str"),
     ({"a": [1]}, {"a": 2}, "int"),
     ({"a": ["\ud800"]}, {}, "str")],
    ids=["float in int column", "digits with int hint", "int too big", "text with float hint",
         "int too big for a double", "text with bool hint", "list with bool hint", "int key",
         "hint by name", "hint by number", "unencodable text"],
)
def test_cast_errors(cols, hints, refused_type):
    with pytest.raises(RuntimeError) as err:
        Frame.from_dict(cols, hints)
    assert str(err.value).startswith(f"{CAST_ERROR} <class '{refused_type}'>")


def test_objects_with_conversion_methods_are_accepted():
    frame = Frame.from_dict({"i": [Indexable()], "f": [Indexable()]}, {"i": INT64, "f": FLOAT64})
    assert contents(frame) == [("i", INT64, [7]), ("f", FLOAT64, [7.0])]


def test_other_failures():
    with pytest.raises(TypeError):
        Frame.from_dict({"a": 1})
    for bad in (None, [("a", [1])]):
        with pytest.raises(TypeError) as err:
            Frame.from_dict(bad)
        assert "incompatible function arguments" in str(err.value)
    with pytest.raises(TypeError):
        Frame.from_dict({"a": [1]}, None)
    with pytest.raises(RuntimeError) as err:
        Frame.from_dict({"a": [1]}, {"a": None})
    assert str(err.value) == ""
    with pytest.raises(RuntimeError) as err:
        Frame.from_dict({"a": [None]}, {"a": DType(7)})
    assert str(err.value) == "Column type inconsistency: dtype does not match data variant"
    with pytest.raises(UnicodeDecodeError):
        Frame.from_dict({b"\xff": [1]})


# A conversion method of the cell that raises: inside a number conversion, which is the binding
# library's, the error is a failed cast; str() is the interpreter's own, and its error goes
# through unchanged. (hint, first cell, failing method, error, start of its message)
CONVERSION_ERRORS = {
    "index-int": (INT64, 2, "__index__", RuntimeError, CAST_ERROR),
    "float-float": (FLOAT64, 2, "__float__", RuntimeError, CAST_ERROR),
    "index-float": (FLOAT64, 2, "__index__", RuntimeError, CAST_ERROR),
    "str-string": (STRING, 2, "__str__", ZeroDivisionError, "__str__"),
    "str-inferred-string": (None, "x", "__str__", ZeroDivisionError, "__str__"),
}


@pytest.mark.parametrize(("hint", "first", "method", "error", "message"),
                         CONVERSION_ERRORS.values(), ids=CONVERSION_ERRORS.keys())
def test_errors_inside_conversion_methods(hint, first, method, error, message):
    def fail(self):
        raise ZeroDivisionError(method)

    failing = type("Failing", (), {method: fail})
    cols = {"ok": [1, 2], "bad": [first, failing()]}
    with pytest.raises(error) as err:
        Frame.from_dict(cols, {} if hint is None else {"bad": hint})
    assert str(err.value).startswith(message)
    assert len(cols["bad"]) == 2 and cols["ok"] == [1, 2]
    # No error is left pending behind the one raised.
    assert contents(Frame.from_dict({"a": [1]})) == [("a", INT64, [1])]


# The hints are asked `in`, then `[]`: a dict subclass's own versions of those two are honoured,
# errors and all; its other methods are never called.
@pytest.mark.parametrize(("method", "raises"), [
    ("__contains__", True), ("__getitem__", True),
    ("keys", False), ("items", False), ("__iter__", False), ("get", False),
])
def test_hint_lookup_through_a_dict_subclass(method, raises):
    def fail(self, *args):
        raise LookupError(method)

    hints = type("Hints", (dict,), {method: fail})(a=FLOAT64)
    if raises:
        with pytest.raises(LookupError) as err:
            Frame.from_dict({"a": [1]}, hints)
        assert str(err.value) == method
    else:
        assert contents(Frame.from_dict({"a": [1]}, hints)) == [("a", FLOAT64, [1.0])]


def test_dict_subclass_lookup_is_honoured():
    class Hints(dict):
        def __contains__(self, key):
            return True

        def __getitem__(self, key):
            return FLOAT64

    assert contents(Frame.from_dict({"a": [1]}, Hints())) == [("a", FLOAT64, [1.0])]


def test_conversion_that_empties_the_list_is_safe():
    values = []

    class Shrinking:
        def __index__(self):
            values.clear()
            return 1

    values.extend([Shrinking(), 2, 3])
    frame = Frame.from_dict({"a": values}, {"a": INT64})
    assert contents(frame) == [("a", INT64, [1])]
