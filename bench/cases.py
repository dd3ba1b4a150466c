"""Every benchmark case: for each library (and threading mode) a set-up that builds its input and
returns the call to time. Libraries are imported inside the set-ups, so a measuring process loads
only the one it measures.

A mode is "" for libraries that have one thread only (velto, pandas, NumPy), and "1 thread" or
"default" for peers that can run threads; the runner sets POLARS_MAX_THREADS=1 before a
"1 thread" process starts, and the set-ups pass the other libraries' switches themselves.
"""

import os
import random
from dataclasses import dataclass, field

from inputs import size_mb

SINGLE, THREADED = "1 thread", "default"
BOTH = (SINGLE, THREADED)


@dataclass
class Case:
    name: str
    unit: str                       # "MB" (of the input file), "rows" or "" (no throughput)
    amount: float                   # MB or rows per call
    impls: dict                     # (library, mode) -> set-up(single: bool) -> call
    targets: list = field(default_factory=list)   # (library, mode, least peer/velto ratio)
    same_cost_as: str = ""          # a case velto must take about as long on (bounded work)


def _peer(library, modes, setup):
    return {(library, mode): setup for mode in modes}


# ---- CSV reading --------------------------------------------------------------------------------

def _velto_read(path):
    import _velto_cpp as v

    reader = v.CsvReader()
    return lambda: reader.read(path)


def _pandas_read(path, **options):
    import pandas as pd

    return lambda: pd.read_csv(path, **options)


def _pyarrow_read(path, single, multiline):
    from pyarrow import csv

    read_options = csv.ReadOptions(use_threads=not single)
    parse_options = csv.ParseOptions(newlines_in_values=multiline)
    return lambda: csv.read_csv(path, read_options=read_options, parse_options=parse_options)


def _polars_read(path):
    import polars as pl

    return lambda: pl.read_csv(path)


def _duckdb_read(path, single):
    import duckdb

    con = duckdb.connect(config={"threads": 1} if single else {})
    return lambda: con.execute("CREATE OR REPLACE TABLE t AS SELECT * FROM read_csv(?)", [path])


def read_case(label, path, multiline):
    impls = {("velto", ""): lambda single: _velto_read(path)}
    impls |= _peer("pandas", ("",), lambda single: _pandas_read(path))
    impls |= _peer("pyarrow", BOTH, lambda single: _pyarrow_read(path, single, multiline))
    impls |= _peer("polars", BOTH, lambda single: _polars_read(path))
    impls |= _peer("duckdb", BOTH, lambda single: _duckdb_read(path, single))
    targets = [("pandas", "", 8), ("pyarrow", SINGLE, 2), ("polars", SINGLE, 1.5),
               ("pyarrow", THREADED, 1)]
    return Case(f"read {label}", "MB", size_mb(path), impls, targets)


def scan_case(label, path, same_cost_as=""):
    def velto(single):
        import _velto_cpp as v

        reader = v.CsvReader()
        return lambda: reader.scan_schema(path)

    def polars(single):
        import polars as pl

        return lambda: pl.scan_csv(path).collect_schema()

    impls = {("velto", ""): velto}
    impls |= _peer("pandas", ("",), lambda single: _pandas_read(path, nrows=100))
    impls |= _peer("polars", BOTH, polars)
    return Case(f"scan_schema {label}", "", 0, impls, same_cost_as=same_cost_as)


# ---- Cleaning operations on one mixed frame -----------------------------------------------------

def op_cases(path, rows):
    """Each operation with the pandas and polars calls that do the same work. pandas reads the
    frame with its nullable dtypes, the ones that hold typed values with nulls as velto does."""

    def velto(op):
        def setup(single):
            import _velto_cpp as v

            frame = v.CsvReader().read(path)
            return lambda: op(v, frame)
        return setup

    def pandas(op):
        def setup(single):
            import pandas as pd

            df = pd.read_csv(path, dtype_backend="numpy_nullable")
            return lambda: op(df)
        return setup

    def polars(op):
        def setup(single):
            import polars as pl

            df = pl.read_csv(path)
            return lambda: op(pl, df)
        return setup

    def strings(method):
        return lambda pl, df: df.with_columns(getattr(pl.col("s").str, method)())

    table = [
        ("drop_nulls", lambda v, f: v.drop_nulls(f), lambda df: df.dropna(),
         lambda pl, df: df.drop_nulls(), 5),
        ("fill_nulls numbers", lambda v, f: v.fill_nulls(f, 0, ["n", "x"]),
         lambda df: df.fillna({"n": 0, "x": 0.0}),
         lambda pl, df: df.with_columns(pl.col("n", "x").fill_null(0)), 5),
        ("fill_nulls text", lambda v, f: v.fill_nulls(f, "?", ["s", "k"]),
         lambda df: df.fillna({"s": "?", "k": "?"}),
         lambda pl, df: df.with_columns(pl.col("s", "k").fill_null("?")), 5),
    ]
    for keep, pandas_keep in (("first", "first"), ("last", "last"), ("none", False)):
        table.append((f"drop_duplicates keep={keep}",
                      lambda v, f, keep=keep: v.drop_duplicates(f, keep=keep),
                      lambda df, keep=pandas_keep: df.drop_duplicates(keep=keep),
                      lambda pl, df, keep=keep: df.unique(keep=keep, maintain_order=True), 2))
        table.append((f"drop_duplicates [n,k] keep={keep}",
                      lambda v, f, keep=keep: v.drop_duplicates(f, ["n", "k"], keep=keep),
                      lambda df, keep=pandas_keep: df.drop_duplicates(["n", "k"], keep=keep),
                      lambda pl, df, keep=keep: df.unique(["n", "k"], keep=keep,
                                                          maintain_order=True), 2))
    table += [
        ("strip_whitespace", lambda v, f: v.strip_whitespace(f, ["s"]),
         lambda df: df.assign(s=df["s"].str.strip()), strings("strip_chars"), 5),
        ("normalize_case lower", lambda v, f: v.normalize_case(f, ["s"], "lower"),
         lambda df: df.assign(s=df["s"].str.lower()), strings("to_lowercase"), 5),
        ("normalize_case upper", lambda v, f: v.normalize_case(f, ["s"], "upper"),
         lambda df: df.assign(s=df["s"].str.upper()), strings("to_uppercase"), 5),
        ("normalize_case title", lambda v, f: v.normalize_case(f, ["s"], "title"),
         lambda df: df.assign(s=df["s"].str.title()), strings("to_titlecase"), 5),
        ("rename_columns", lambda v, f: v.rename_columns(f, {"n": "number", "s": "text"}),
         lambda df: df.rename(columns={"n": "number", "s": "text"}),
         lambda pl, df: df.rename({"n": "number", "s": "text"}), 5),
        ("cast_types int64->float64", lambda v, f: v.cast_types(f, {"n": "float64"}),
         lambda df: df.astype({"n": "Float64"}),
         lambda pl, df: df.with_columns(pl.col("n").cast(pl.Float64)), 5),
        ("cast_types int64->string", lambda v, f: v.cast_types(f, {"n": "string"}),
         lambda df: df.astype({"n": "string"}),
         lambda pl, df: df.with_columns(pl.col("n").cast(pl.String)), 5),
        ("cast_types float64->string", lambda v, f: v.cast_types(f, {"x": "string"}),
         lambda df: df.astype({"x": "string"}),
         lambda pl, df: df.with_columns(pl.col("x").cast(pl.String)), 5),
    ]
    cases = []
    for name, ours, theirs, polars_op, least in table:
        impls = {("velto", ""): velto(ours), ("pandas", ""): pandas(theirs)}
        impls |= _peer("polars", BOTH, polars(polars_op))
        unit = "" if name == "rename_columns" else "rows"  # renaming does not visit the rows
        cases.append(Case(name, unit, rows, impls, [("pandas", "", least), ("polars", SINGLE, 1)]))
    return cases


# ---- Export to NumPy and lists, Frame.from_dict -------------------------------------------------

def _cells(kind, rows):
    rng = random.Random(42)
    if kind == "int64":
        return [rng.randrange(-10**9, 10**9) for _ in range(rows)]
    if kind == "float64":
        return [rng.random() * 1e6 for _ in range(rows)]
    if kind == "bool":
        return [rng.random() < 0.5 for _ in range(rows)]
    return [f"item-{rng.randrange(10**6)}" for _ in range(rows)]


def export_cases(rows):
    def velto_column(kind, method):
        def setup(single):
            import numpy  # noqa: F401  (imported here so that the first export does not time it)
            import _velto_cpp as v

            column = v.Frame.from_dict({"c": _cells(kind, rows)}).column_by_index(0)
            return getattr(column, method)
        return setup

    def numpy_array(kind, call):
        def setup(single):
            import numpy as np

            array = np.array(_cells(kind, rows))  # text: fixed width, tolist() builds each str
            return lambda: call(np, array)
        return setup

    def build(library, kind):
        def setup(single):
            cells = _cells(kind, rows)
            if library == "velto":
                import _velto_cpp as v

                return lambda: v.Frame.from_dict({"c": cells})
            if library == "pandas":
                import pandas as pd

                return lambda: pd.DataFrame({"c": cells})
            import numpy as np

            return lambda: np.array(cells)
        return setup

    cases = [
        Case("to_numpy_float (view)", "", 0, {
            ("velto", ""): velto_column("float64", "to_numpy_float"),
            ("numpy", ""): numpy_array("float64", lambda np, a: a.view())}),
        Case("to_numpy_int (view)", "", 0, {
            ("velto", ""): velto_column("int64", "to_numpy_int"),
            ("numpy", ""): numpy_array("int64", lambda np, a: a.view())}),
        Case("to_numpy_bool (copy)", "rows", rows, {
            ("velto", ""): velto_column("bool", "to_numpy_bool"),
            ("numpy", ""): numpy_array("bool", lambda np, a: a.copy())}),
        Case("get_null_mask", "rows", rows, {
            ("velto", ""): velto_column("float64", "get_null_mask"),
            ("numpy", ""): numpy_array("float64", lambda np, a: np.isnan(a))}),
    ]
    for kind in ("int64", "float64", "bool", "string"):
        cases.append(Case(f"to_python_list {kind}", "rows", rows, {
            ("velto", ""): velto_column(kind, "to_python_list"),
            ("numpy", ""): numpy_array(kind, lambda np, a: a.tolist())}, [("numpy", "", 1)]))
    for kind in ("int64", "float64", "bool", "string"):
        targets = [("pandas", "", 1)] if kind != "string" else []
        cases.append(Case(f"from_dict {kind}", "rows", rows,
                          {(lib, ""): build(lib, kind) for lib in ("velto", "pandas", "numpy")},
                          targets))
    return cases


# ---- The end-to-end pipeline --------------------------------------------------------------------

def pipeline_case(path):
    """Read, clean and export the mixed file; each library does the same steps in its own way."""

    def velto(single):
        import numpy  # noqa: F401
        import _velto_cpp as v

        def run():
            f = v.CsvReader().read(path)
            f = v.drop_nulls(f, ["price"])
            f = v.fill_nulls(f, 0, ["quantity", "score"])
            f = v.drop_duplicates(f)
            f = v.strip_whitespace(f, ["note"])
            f = v.normalize_case(f, ["city", "note"], "lower")
            f = v.cast_types(f, {"quantity": "float64"})
            col = f.column_by_name
            return [col("id").to_numpy_int(), col("price").to_numpy_float(),
                    col("quantity").to_numpy_float(), col("ratio").to_numpy_float(),
                    col("active").to_numpy_bool(), col("active").get_null_mask()]
        return run

    def pandas(single):
        import pandas as pd

        def run():
            df = pd.read_csv(path)
            df = df.dropna(subset=["price"])
            df = df.fillna({"quantity": 0, "score": 0})
            df = df.drop_duplicates()
            df["note"] = df["note"].str.strip()
            df["city"] = df["city"].str.lower()
            df["note"] = df["note"].str.lower()
            df = df.astype({"quantity": "float64"})
            return [df[c].to_numpy() for c in ("id", "price", "quantity", "ratio", "active")] + [
                df["active"].isna().to_numpy()]
        return run

    def polars(single):
        import polars as pl

        def run():
            df = pl.read_csv(path)
            df = df.drop_nulls(subset=["price"])
            df = df.with_columns(pl.col("quantity", "score").fill_null(0))
            df = df.unique(keep="first", maintain_order=True)
            df = df.with_columns(pl.col("note").str.strip_chars())
            df = df.with_columns(pl.col("city", "note").str.to_lowercase())
            df = df.with_columns(pl.col("quantity").cast(pl.Float64))
            return [df[c].to_numpy() for c in ("id", "price", "quantity", "ratio", "active")] + [
                df["active"].is_null().to_numpy()]
        return run

    impls = {("velto", ""): velto, ("pandas", ""): pandas} | _peer("polars", BOTH, polars)
    return Case(f"pipeline mixed {size_mb(path):.0f} MB", "MB", size_mb(path), impls,
                [("pandas", "", 5), ("polars", SINGLE, 1)])


def all_cases(paths, sizes):
    """The whole suite, in the order of the table."""
    multiline = {"mixed"}
    cases = [read_case(f"{role} {size_mb(paths[role]):.0f} MB", paths[role], role in multiline)
             for role in ("mixed", "float", "int", "text", "wide")]
    small = scan_case(f"{size_mb(paths['small']):.0f} MB", paths["small"])
    cases += [scan_case(f"{size_mb(paths['big']):.0f} MB", paths["big"], small.name), small]
    cases += op_cases(paths["frame"], sizes.frame_rows)
    cases += export_cases(sizes.list_rows)
    cases.append(pipeline_case(paths["mixed"]))
    return cases


def environment(mode):
    """The environment of a measuring process in the given mode."""
    env = dict(os.environ)
    if mode == SINGLE:
        env["POLARS_MAX_THREADS"] = "1"
    else:
        env.pop("POLARS_MAX_THREADS", None)
    return env
