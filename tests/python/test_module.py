import operator
import pickle
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import _velto_cpp as v
from _velto_cpp import INT64, Column, CsvConfig, CsvReader, DType, Frame

from helpers import SANITIZED


def test_docstring_and_exported_members():
    assert v.__doc__ == "velto C++ backend"
    assert v.FLOAT64 is DType.FLOAT64
    assert list(DType.__members__) == ["STRING", "INT64", "FLOAT64", "BOOL", "NULL_TYPE"]
    assert [int(m) for m in DType.__members__.values()] == [0, 1, 2, 3, 4]


def test_dtype_is_a_classic_non_arithmetic_enum():
    assert DType(1) == DType.INT64
    assert DType.INT64 != 1
    assert int(DType.BOOL) == 3 and operator.index(DType.BOOL) == 3
    assert DType(value=2) == DType.FLOAT64 and DType(value=2).value == 2
    assert str(DType.NULL_TYPE) == "DType.NULL_TYPE"
    assert repr(DType.STRING) == "<DType.STRING: 0>"
    assert DType(9).name == "???"
    assert hash(DType.FLOAT64) == hash(2)
    assert pickle.loads(pickle.dumps(DType.BOOL)) == DType.BOOL
    with pytest.raises(TypeError):
        DType.INT64 < DType.FLOAT64  # noqa: B015


def test_an_int_is_not_a_dtype():
    with pytest.raises(TypeError):
        Column("a", 1)


def test_registration_order():
    public = [name for name in vars(v) if not name.startswith("_")]
    members = ["STRING", "INT64", "FLOAT64", "BOOL", "NULL_TYPE"]
    order = ["DType", *members, "Column", "Frame", "CsvConfig", "CsvReader", "drop_nulls",
             "fill_nulls", "drop_duplicates", "strip_whitespace", "normalize_case",
             "rename_columns", "cast_types"]
    present = [name for name in order if name in public]
    assert public == present


@pytest.mark.skipif(SANITIZED, reason="needs an uninstrumented child interpreter")
def test_other_interpreter_versions_are_refused(tmp_path):
    candidates = [shutil.which("python3.13"),
                  *map(str, Path.home().glob(".pyenv/versions/3.13*/bin/python3.13"))]
    other = next((c for c in candidates
                  if c and subprocess.run([c, "-c", "0"], capture_output=True).returncode == 0),
                 None)
    if other is None:
        pytest.skip("no Python 3.13 interpreter on this machine")
    # Under its own file name the 3.13 interpreter would not even look at a cp312 module, and
    # with eager symbol binding the loader refuses it before the module's own test can run.
    shutil.copy(v.__file__, tmp_path / "_velto_cpp.so")
    code = "import os, sys; sys.setdlopenflags(os.RTLD_LAZY); import _velto_cpp"
    result = subprocess.run([other, "-c", code], cwd=tmp_path, capture_output=True, text=True)
    assert "ImportError: Python version mismatch: module was compiled for Python 3.12, but " \
           "the interpreter version is incompatible: 3.13" in result.stderr


@pytest.mark.skipif(SANITIZED, reason="stubtest imports the module in a fresh process")
def test_stub_matches_module():
    pytest.importorskip("mypy")
    stub_dir = Path(__file__).resolve().parents[2] / "src" / "python"
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "_velto_cpp", "--ignore-disjoint-bases"],
        capture_output=True, text=True, env={"MYPYPATH": str(stub_dir), "PATH": ""},
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("cls", [Column, Frame, v._StorageBytes],
                         ids=["Column", "Frame", "pickled bytes"])
def test_instances_without_init_are_refused(cls):
    with pytest.raises(TypeError):
        cls.__new__(cls)
    with pytest.raises(TypeError):
        object.__new__(cls)


def test_subclasses_still_construct():
    class Named(Column):
        pass

    column = Named("a", INT64)
    column.push_back(3)
    assert column.at(0) == 3 and isinstance(column, Column)


INSTANCES = {Column: lambda: Column("a", INT64), Frame: Frame, CsvConfig: CsvConfig,
             CsvReader: CsvReader}
# Arguments that a right self would accept, so that only the self is wrong.
ARGUMENTS = {"is_null": (0,), "at": (0,), "push_back": (1,), "has_column": ("a",),
             "column_by_index": (0,), "column_by_name": ("a",), "add_column": (Column("a", INT64),),
             "read": ("/nonexistent",), "scan_schema": ("/nonexistent",)}
# These take self as a plain object and cast it inside, where a failed cast is a RuntimeError;
# the binding's own argument check refuses only None there.
CAST_INSIDE = {"to_numpy_float", "to_numpy_int", "to_numpy_bool"}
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
        if name in CAST_INSIDE and self is not None:
            with pytest.raises(RuntimeError) as err:
                method(self, *ARGUMENTS.get(name, ()))
            cast_error = f"Unable to cast Python instance of type {type(self)!r}"
            assert str(err.value).startswith(cast_error)
        else:
            with pytest.raises(TypeError):
                method(self, *ARGUMENTS.get(name, ()))


def test_properties_through_their_class_with_a_wrong_self():
    for name in ("delimiter", "has_header", "usecols", "nrows", "encoding", "trim_headers"):
        member = vars(CsvConfig)[name]
        with pytest.raises(TypeError):
            member.__get__(Frame())
        with pytest.raises(TypeError):
            member.__set__(Frame(), None)
