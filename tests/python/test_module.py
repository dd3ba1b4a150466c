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
    assert v.DATE is DType.DATE and v.TIMESTAMP is DType.TIMESTAMP
    assert list(DType.__members__) == ["STRING", "INT64", "FLOAT64", "BOOL", "NULL_TYPE", "DATE",
                                       "TIMESTAMP"]
    assert [int(m) for m in DType.__members__.values()] == [0, 1, 2, 3, 4, 5, 6]
    assert DType(7).name == "???"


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
    members = ["STRING", "INT64", "FLOAT64", "BOOL", "NULL_TYPE", "DATE", "TIMESTAMP"]
    order = ["DType", *members, "Column", "Frame", "CsvConfig", "CsvBatches", "CsvRangeCount",
             "CsvRange", "CsvSchema", "CsvReader",
             "drop_nulls",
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


def test_the_type_checked_script_uses_every_public_class():
    # make test runs mypy --strict on it against the installed module.
    script = Path(__file__).resolve().parents[1] / "typing" / "uses_every_class.py"
    classes = [name for name, member in vars(v).items()
               if isinstance(member, type) and not name.startswith("_")]
    assert classes and [name for name in classes if f"v.{name}" not in script.read_text()] == []


@pytest.mark.parametrize("cls", [Column, Frame, v._StorageBytes, v.CsvBatches],
                         ids=["Column", "Frame", "pickled bytes", "batches"])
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
CAST_INSIDE = {"to_numpy_float", "to_numpy_int", "to_numpy_bool", "to_numpy_datetime"}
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


def test_version_is_the_projects():
    tomllib = pytest.importorskip("tomllib")
    pyproject = Path(__file__).resolve().parents[2] / "pyproject.toml"
    with open(pyproject, "rb") as f:
        assert v.__version__ == tomllib.load(f)["project"]["version"]


def stub_docstrings():
    tools = Path(__file__).resolve().parents[2] / "tools"
    sys.path.insert(0, str(tools))
    try:
        import stub_docs
    finally:
        sys.path.remove(str(tools))
    return stub_docs.docstrings(tools.parent / "src" / "python" / "_velto_cpp.pyi")


def runtime_object(name):
    """The module ("") or its class, method or function of that name ("CsvReader.read")."""
    target = v
    for part in filter(None, name.split(".")):
        target = getattr(target, part)
    return target


def runtime_docstring(name):
    """The docstring the module gives `name`, without the signature the binding library puts
    before that of a function or method."""
    target = runtime_object(name)
    doc = target.__doc__
    if isinstance(target, type) or target is v:
        # An enumeration's docstring goes on with its members.
        return doc.split("\n\nMembers:\n", 1)[0]
    if getattr(target, "__self__", None) is v:
        # The pickles' loaders are the module's own functions, not the binding library's.
        return doc
    signature, _, text = doc.partition("\n\n")
    assert signature.startswith(name.rsplit(".", 1)[-1] + "("), signature
    return text.removesuffix("\n")


def test_stub_docstrings_are_the_modules():
    documented = stub_docstrings()
    assert {"", "Frame", "CsvReader.read", "Frame.from_dict", "drop_nulls"} <= documented.keys()
    for name, text in documented.items():
        assert runtime_docstring(name) == text, name


# Members the binding library makes for every enumeration, with no docstring to give them.
GENERATED = {"DType"}
DOCUMENTED_DUNDERS = {"__init__", "__repr__", "__arrow_c_schema__", "__arrow_c_array__",
                      "__arrow_c_stream__", "__reduce_ex__"}


def test_every_class_method_and_function_has_a_docstring():
    documented = stub_docstrings()
    expected = []
    for name, member in vars(v).items():
        if name.startswith("__") or name in DType.__members__:
            continue
        expected.append(name)
        # A private class (_StorageBytes) has no constructor of its own to document.
        if isinstance(member, type) and name not in GENERATED and not name.startswith("_"):
            expected += [f"{name}.{attr}" for attr, value in vars(member).items()
                         if callable(value) and (not attr.startswith("_")
                                                 or attr in DOCUMENTED_DUNDERS)]
    missing = [name for name in expected if name not in documented]
    assert missing == []
    # CsvConfig's attributes stay bare.
    assert not any(name.startswith("CsvConfig.") and name[10:] in vars(CsvConfig)
                   and isinstance(vars(CsvConfig)[name[10:]], property) for name in documented)


def test_signatures_name_their_arguments():
    for name in stub_docstrings():
        target = runtime_object(name)
        if not isinstance(target, type) and target is not v:
            assert "arg0" not in target.__doc__.splitlines()[0], name
    assert v.CsvReader.read.__doc__.startswith("read(self: _velto_cpp.CsvReader, path: ")
    assert ", /) -> _velto_cpp.Frame\n" in v.CsvReader.read.__doc__


@pytest.mark.parametrize("call", [
    lambda: Column("a", INT64).at(i=0),
    lambda: Column("a", INT64).is_null(i=0),
    lambda: Column("a", INT64).push_back(value=1),
    lambda: Frame().has_column(name="a"),
    lambda: Frame().column_by_index(i=0),
    lambda: Frame().column_by_name(name="a"),
    lambda: Frame().add_column(column=Column("a", INT64)),
    lambda: v._frame_from_parts(columns=[]),
], ids=["at", "is_null", "push_back", "has_column", "column_by_index", "column_by_name",
        "add_column", "_frame_from_parts"])
def test_arguments_that_were_positional_stay_positional(call):
    with pytest.raises(TypeError):
        call()
