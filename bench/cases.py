"""Every benchmark case: for each library (and threading mode) a set-up that builds its input and
returns the call to time. Libraries are imported inside the set-ups, so a measuring process loads
only the one it measures.

A mode is "" for libraries that have one thread only (velto, pandas, NumPy), and "1 thread" or
"default" for peers that can run threads; velto's reads run once more with `threads = 2` (mode
"2 threads"); the runner sets POLARS_MAX_THREADS=1 before a
"1 thread" process starts, and the set-ups pass the other libraries' switches themselves. pandas
runs with the dtypes `read_csv` gives by default (mode ""), and for the cleaning operations and the
pipeline once more with its nullable dtypes (mode "nullable").
"""

import os
import random
from dataclasses import dataclass, field

from inputs import size_mb

SINGLE, THREADED = "1 thread", "default"
VELTO_THREADS = "2 threads"
BASELINE = "baseline"  # velto as another build of it, with --baseline
BOTH = (SINGLE, THREADED)
NULLABLE = "nullable"  # pandas with dtype_backend="numpy_nullable"
PANDAS_MODES = ("", NULLABLE)
# The full run repeats an operation that takes only milliseconds at least this often.
FAST_REPS = 7


@dataclass
class Case:
    name: str
    unit: str                       # "MB" (of the input file), "rows" or "" (no throughput)
    amount: float                   # MB or rows per call
    impls: dict                     # (library, mode) -> set-up(single: bool) -> call
    targets: list = field(default_factory=list)   # (library, mode, least peer/velto ratio[,
                                                  # velto's mode, "" when not given])
    same_cost_as: str = ""          # a case velto must take about as long on (bounded work)
    cost_bound: float = 2           # ... at most this many times as long
    reps: int = 0                   # least repetitions in the full run (0: the run's default)
    session: str = ""               # cases of one session run in one process, in order, and
                                    # keep what they return until the session's last case
    section: str = ""               # its group in the table and the chart: read, cleaning...
    calls: int = 0                  # timed calls after a first one, each result freed before
                                    # the next, as a program calling it again and again does
                                    # (the median is reported, the first call on its own);
                                    # 0: the first call alone, or a loop when it is short
    peak_as: str = ""               # a read whose peak RSS velto's (in each mode) must stay
    peak_bound: float = 1.1         # ... within this factor of


def _peer(library, modes, setup):
    return {(library, mode): setup for mode in modes}


# ---- CSV reading --------------------------------------------------------------------------------

def _velto_read(path, **options):
    """A read with the given CsvConfig attributes set (all defaults without any)."""
    import _velto_cpp as v

    config = v.CsvConfig()
    for name, value in options.items():
        setattr(config, name, value)
    reader = v.CsvReader(config)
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
    impls = {("velto", ""): lambda single: _velto_read(path),
             ("velto", VELTO_THREADS): lambda single: _velto_read(path, threads=2)}
    impls |= _peer("pandas", ("",), lambda single: _pandas_read(path))
    impls |= _peer("pyarrow", BOTH, lambda single: _pyarrow_read(path, single, multiline))
    impls |= _peer("polars", BOTH, lambda single: _polars_read(path))
    impls |= _peer("duckdb", BOTH, lambda single: _duckdb_read(path, single))
    targets = [("pandas", "", 8), ("pyarrow", SINGLE, 2.5), ("polars", SINGLE, 1.5),
               ("pyarrow", THREADED, 1),
               ("pandas", "", 1.5, VELTO_THREADS), ("polars", THREADED, 1.5, VELTO_THREADS)]
    return Case(f"read {label}", "MB", size_mb(path), impls, targets)


def compressed_read_case(label, path, plain):
    """A gzip or zstd file against the peers that read one: the decompressor's time comes on top
    of the plain read's, for every library alike. velto's peak RSS must stay that of the plain
    read of the same text (`plain`, the case's name), on one thread and on two: the decompressed
    size is not known in advance, and storage reserved on a guess must not cost a copy of the
    frame."""
    impls = {("velto", ""): lambda single: _velto_read(path),
             ("velto", VELTO_THREADS): lambda single: _velto_read(path, threads=2)}
    impls |= _peer("pandas", ("",), lambda single: _pandas_read(path))
    impls |= _peer("polars", BOTH, lambda single: _polars_read(path))
    targets = [("pandas", "", 4), ("polars", SINGLE, 1)]
    return Case(f"read {label}", "MB", size_mb(path), impls, targets, peak_as=plain)


def null_values_case(label, path, plain):
    """The same file read with three null markers, against its plain read (`plain`): every field
    is then tested against them, which must cost little. One marker is as long as the 6-letter
    codes of the mixed file, so those fields are compared in full."""
    def velto(single):
        return _velto_read(path, null_values=["NA", "#NULL!", "-"])

    return Case(f"read {label}, 3 null markers", "MB", size_mb(path), {("velto", ""): velto},
                same_cost_as=plain, cost_bound=1.05)


def session_cases(label, path, count=4):
    """One process reads the same file `count` times and keeps every frame: does a read slow down
    as the process holds more memory? Read k is its own row, timed alone; its peak RSS holds the
    k frames. The file is the same each time, so that every read has the same work to do."""
    impls = {("velto", ""): lambda single: _velto_read(path)}
    impls |= _peer("pandas", ("",), lambda single: _pandas_read(path))
    impls |= _peer("polars", (SINGLE,), lambda single: _polars_read(path))
    names = [f"session read {k} of {count} ({label})" for k in range(1, count + 1)]
    return [Case(name, "MB", size_mb(path), impls, session=f"session {label}",
                 same_cost_as=names[0] if name == names[-1] else "", cost_bound=1.2)
            for name in names]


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

# The dtypes pandas names in a cast, for each of its modes: by default a column of integers with
# nulls is read as float64 and text as str; with the nullable dtypes they are Int64 and string.
PANDAS_DTYPES = {"": {"float": "float64", "string": "str"},
                 NULLABLE: {"float": "Float64", "string": "string"}}


def _velto_op(op, path, rebuilt=None):
    """`rebuilt`: the columns the operation rebuilds (None: all), whose bytes read and written
    the copy bound counts."""
    def setup(single):
        import _velto_cpp as v

        frame = v.CsvReader().read(path)

        def call():
            return op(v, frame)

        def moved(out):
            names = frame.column_names() if rebuilt is None else rebuilt
            return sum(frame.column_by_name(n).memory_usage()
                       + out.column_by_name(n).memory_usage() for n in names)

        call.moved = moved
        return call
    return setup


def _pandas_op(op, path, mode):
    def setup(single):
        import pandas as pd

        options = {"dtype_backend": "numpy_nullable"} if mode == NULLABLE else {}
        df = pd.read_csv(path, **options)
        return lambda: op(df, PANDAS_DTYPES[mode])
    return setup


def _polars_op(op, path):
    def setup(single):
        import polars as pl

        df = pl.read_csv(path)
        return lambda: op(pl, df)
    return setup


def _op_impls(path, ours, theirs, polars_op):
    """velto, pandas in both modes and polars in both, each doing the same work on the file."""
    impls = {("velto", ""): _velto_op(ours, path)}
    impls |= {("pandas", mode): _pandas_op(theirs, path, mode) for mode in PANDAS_MODES}
    return impls | _peer("polars", BOTH, _polars_op(polars_op, path))


def op_cases(frame, big_frame):
    """Each operation with the pandas and polars calls that do the same work, on the 1M-row frame
    and on the 10M-row one. pandas reads the frame as its users get it, and once more with its
    nullable dtypes, the ones that hold typed values with nulls as velto does; it runs on the
    size each operation was first measured at (10M rows for the ones that take milliseconds),
    while velto and polars on one thread run on both. Each case times five calls after a first
    one, each result freed before the next, as a program calling one operation after another
    frees the last result; the first call is reported on its own.

    The target: at least 1.5x polars on one thread, or at least 0.8 of the copy-bandwidth bound
    for the bytes the operation must move (the columns it rebuilds, read and written), whichever
    is lower.

    `frame` and `big_frame` are (path, rows)."""

    def strings(method):
        return lambda pl, df: df.with_columns(getattr(pl.col("s").str, method)())

    # name, velto, pandas (df, dtype names), polars, least pandas/velto, pandas on the bigger
    # frame, the columns rebuilt (None: all)
    table = [
        ("drop_nulls", lambda v, f: v.drop_nulls(f), lambda df, t: df.dropna(),
         lambda pl, df: df.drop_nulls(), 5, True, None),
        ("fill_nulls numbers", lambda v, f: v.fill_nulls(f, 0, ["n", "x"]),
         lambda df, t: df.fillna({"n": 0, "x": 0.0}),
         lambda pl, df: df.with_columns(pl.col("n", "x").fill_null(0)), 5, True, ["n", "x"]),
        ("fill_nulls text", lambda v, f: v.fill_nulls(f, "?", ["s", "k"]),
         lambda df, t: df.fillna({"s": "?", "k": "?"}),
         lambda pl, df: df.with_columns(pl.col("s", "k").fill_null("?")), 5, False,
         ["s", "k"]),
    ]
    for keep, pandas_keep in (("first", "first"), ("last", "last"), ("none", False)):
        table.append((f"drop_duplicates keep={keep}",
                      lambda v, f, keep=keep: v.drop_duplicates(f, keep=keep),
                      lambda df, t, keep=pandas_keep: df.drop_duplicates(keep=keep),
                      lambda pl, df, keep=keep: df.unique(keep=keep, maintain_order=True), 2,
                      False, None))
        table.append((f"drop_duplicates [n,k] keep={keep}",
                      lambda v, f, keep=keep: v.drop_duplicates(f, ["n", "k"], keep=keep),
                      lambda df, t, keep=pandas_keep: df.drop_duplicates(["n", "k"], keep=keep),
                      lambda pl, df, keep=keep: df.unique(["n", "k"], keep=keep,
                                                          maintain_order=True), 2, False, None))
    table += [
        ("strip_whitespace", lambda v, f: v.strip_whitespace(f, ["s"]),
         lambda df, t: df.assign(s=df["s"].str.strip()), strings("strip_chars"), 5, False, ["s"]),
        ("normalize_case lower", lambda v, f: v.normalize_case(f, ["s"], "lower"),
         lambda df, t: df.assign(s=df["s"].str.lower()), strings("to_lowercase"), 5, False,
         ["s"]),
        ("normalize_case upper", lambda v, f: v.normalize_case(f, ["s"], "upper"),
         lambda df, t: df.assign(s=df["s"].str.upper()), strings("to_uppercase"), 5, False,
         ["s"]),
        ("normalize_case title", lambda v, f: v.normalize_case(f, ["s"], "title"),
         lambda df, t: df.assign(s=df["s"].str.title()), strings("to_titlecase"), 5, False,
         ["s"]),
        ("rename_columns", lambda v, f: v.rename_columns(f, {"n": "number", "s": "text"}),
         lambda df, t: df.rename(columns={"n": "number", "s": "text"}),
         lambda pl, df: df.rename({"n": "number", "s": "text"}), 5, True, []),
        ("cast_types int64->float64", lambda v, f: v.cast_types(f, {"n": "float64"}),
         lambda df, t: df.astype({"n": t["float"]}),
         lambda pl, df: df.with_columns(pl.col("n").cast(pl.Float64)), 5, True, ["n"]),
        ("cast_types int64->string", lambda v, f: v.cast_types(f, {"n": "string"}),
         lambda df, t: df.astype({"n": t["string"]}),
         lambda pl, df: df.with_columns(pl.col("n").cast(pl.String)), 5, False, ["n"]),
        ("cast_types float64->string", lambda v, f: v.cast_types(f, {"x": "string"}),
         lambda df, t: df.astype({"x": t["string"]}),
         lambda pl, df: df.with_columns(pl.col("x").cast(pl.String)), 5, False, ["x"]),
    ]
    cases = []
    for name, ours, theirs, polars_op, least, pandas_big, rebuilt in table:
        for path, rows in (frame, big_frame):
            impls = {("velto", ""): _velto_op(ours, path, rebuilt)}
            targets = [("polars", SINGLE, 1.5)]
            if pandas_big == (path == big_frame[0]):
                impls |= {("pandas", mode): _pandas_op(theirs, path, mode)
                          for mode in PANDAS_MODES}
                targets += [("pandas", mode, least) for mode in PANDAS_MODES]
                impls |= _peer("polars", BOTH, _polars_op(polars_op, path))
            else:
                impls |= _peer("polars", (SINGLE,), _polars_op(polars_op, path))
            unit = "" if name == "rename_columns" else "rows"  # renaming visits no rows
            cases.append(Case(f"{name} ({rows / 1e6:g}M rows)", unit, rows, impls, targets,
                              calls=5))
    return cases


# The case changes of pandas and polars, by velto's name.
PEER_CASES = {"lower": ("lower", "to_lowercase"), "upper": ("upper", "to_uppercase"),
              "title": ("title", "to_titlecase")}


def case_cases(text):
    """normalize_case on text outside ASCII, a column of accented Latin words and one of Greek and
    Cyrillic ones (bench/inputs.py), against pandas and polars; the ASCII text of the cleaning
    frame is in op_cases. The words leave out ß and a final sigma, which the peers map to other
    text than Unicode's simple case mapping does, so that all do the same work.

    `text` is (path, rows)."""
    path, rows = text
    cases = []
    for column, label in (("latin", "accented Latin"), ("greek", "Greek/Cyrillic")):
        for case, (pandas_case, polars_case) in PEER_CASES.items():
            impls = _op_impls(
                path,
                lambda v, f, column=column, case=case: v.normalize_case(f, [column], case),
                lambda df, t, column=column, method=pandas_case: df.assign(
                    **{column: getattr(df[column].str, method)()}),
                lambda pl, df, column=column, method=polars_case: df.with_columns(
                    getattr(pl.col(column).str, method)()))
            cases.append(Case(f"normalize_case {case} {label}", "rows", rows, impls,
                              [("polars", SINGLE, 1.5)]))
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


def export_cases(rows, big_rows):
    def velto_column(kind, method, cells=rows):
        def setup(single):
            import numpy  # noqa: F401  (imported here so that the first export does not time it)
            import _velto_cpp as v

            column = v.Frame.from_dict({"c": _cells(kind, cells)}).column_by_index(0)
            return getattr(column, method)
        return setup

    def numpy_array(kind, call, cells=rows):
        def setup(single):
            import numpy as np

            array = np.array(_cells(kind, cells))  # text: fixed width, tolist() builds each str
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
        # Copies that take milliseconds: on more cells, and repeated more often.
        Case(f"to_numpy_bool (copy, {big_rows / 1e6:g}M rows)", "rows", big_rows, {
            ("velto", ""): velto_column("bool", "to_numpy_bool", big_rows),
            ("numpy", ""): numpy_array("bool", lambda np, a: a.copy(), big_rows)},
            reps=FAST_REPS),
        Case(f"get_null_mask ({big_rows / 1e6:g}M rows)", "rows", big_rows, {
            ("velto", ""): velto_column("float64", "get_null_mask", big_rows),
            ("numpy", ""): numpy_array("float64", lambda np, a: np.isnan(a), big_rows)},
            reps=FAST_REPS),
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


# ---- Arrow export and pickling -------------------------------------------------------------------

def interchange_cases(frame):
    """The cleaning frame handed to pyarrow, and through a pickle round trip (protocol 5, buffers in
    band), against the same data read by pandas. The first export of a frame also checks its text
    for UTF-8 (about 2 ms on the full frame) and keeps the answer; a call as short as an export
    is timed again in a loop, so the table shows the export itself.

    `frame` is (path, rows)."""
    path, rows = frame

    def read(library):
        if library == "velto":
            import _velto_cpp as v

            return v.CsvReader().read(path)
        import pandas as pd

        return pd.read_csv(path)

    def export(library):
        def setup(single):
            import pyarrow as pa

            data = read(library)
            # pyarrow imports pandas on its first conversion of any object, whatever it is: a
            # conversion of one row first leaves only the export itself to time.
            if library == "velto":
                pa.table(data.__class__.from_dict({"warm": [1]}))
                return lambda: pa.table(data)
            pa.Table.from_pandas(data.head(1))
            return lambda: pa.Table.from_pandas(data)
        return setup

    def roundtrip(library):
        def setup(single):
            import pickle

            data = read(library)
            return lambda: pickle.loads(pickle.dumps(data, protocol=5))
        return setup

    rows_label = f"{rows / 1e6:g}M rows"
    return [
        Case(f"to pyarrow.Table ({rows_label})", "rows", rows,
             {(lib, ""): export(lib) for lib in ("velto", "pandas")}, reps=FAST_REPS),
        Case(f"pickle round trip ({rows_label})", "rows", rows,
             {(lib, ""): roundtrip(lib) for lib in ("velto", "pandas")}, [("pandas", "", 3)],
             reps=FAST_REPS),
    ]


# ---- Dates and timestamps ----------------------------------------------------------------------

def date_cases(big_rows):
    """A DATE and a TIMESTAMP column, a null in every hundred cells, handed to pyarrow and to
    NumPy. The Arrow exports and the TIMESTAMP view share the column's buffers: each must take
    as long on `big_rows` cells as on a thousand (the cost targets). DATE to NumPy widens the
    days into a new datetime64[D] array, against NumPy's astype of the same int32 days."""
    small_rows = 1000

    def column(kind, rows):
        import numpy as np
        import pyarrow as pa
        import _velto_cpp as v

        step = np.arange(rows)
        if kind == "date":
            array = pa.array((18000 + step % 10000).astype(np.int32), pa.date32(),
                             mask=step % 100 == 7)
        else:
            array = pa.array(1_700_000_000_000_000 + step * 1_000_003, pa.timestamp("us"),
                             mask=step % 100 == 7)
        return v.Frame.from_arrow(pa.table({"c": array})).column_by_index(0)

    def to_arrow(kind, rows):
        def setup(single):
            import pyarrow as pa

            pa.array(column(kind, 1))  # pyarrow's first conversion imports more of itself
            data = column(kind, rows)
            return lambda: pa.array(data)
        return setup

    def to_numpy(kind, rows):
        def setup(single):
            return column(kind, rows).to_numpy_datetime
        return setup

    def numpy_astype(rows):
        def setup(single):
            import numpy as np

            days = (18000 + np.arange(rows) % 10000).astype(np.int32)
            return lambda: days.astype("datetime64[D]")
        return setup

    big = f"{big_rows / 1e6:g}M rows"
    cases = []
    for label, setup in (("date to pyarrow", lambda rows: to_arrow("date", rows)),
                         ("timestamp to pyarrow", lambda rows: to_arrow("timestamp", rows)),
                         ("timestamp to_numpy_datetime", lambda rows: to_numpy("timestamp", rows))):
        small = Case(f"{label} (1K rows)", "", 0, {("velto", ""): setup(small_rows)})
        cases += [small, Case(f"{label} ({big})", "", 0, {("velto", ""): setup(big_rows)},
                              same_cost_as=small.name)]
    cases.append(Case(f"date to_numpy_datetime ({big})", "rows", big_rows,
                      {("velto", ""): to_numpy("date", big_rows),
                       ("numpy", ""): numpy_astype(big_rows)},
                      [("numpy", "", 1)], reps=FAST_REPS))
    return cases


# ---- Display -----------------------------------------------------------------------------------

def repr_cases(frame, big_frame):
    """repr of the cleaning frame and of the one ten times as long, as a user at the prompt sees
    them, against pandas and polars: the table shows the same cells either way, so velto's time
    must not grow with the rows (the second case's cost target).

    `frame` and `big_frame` are (path, rows)."""

    def setup(library, path):
        def make(single):
            if library == "velto":
                import _velto_cpp as v

                data = v.CsvReader().read(path)
            elif library == "pandas":
                import pandas as pd

                data = pd.read_csv(path)
            else:
                import polars as pl

                data = pl.read_csv(path)
            return lambda: repr(data)
        return make

    cases = []
    for path, rows in (frame, big_frame):
        impls = {(library, ""): setup(library, path) for library in ("velto", "pandas")}
        impls |= _peer("polars", (SINGLE,), setup("polars", path))
        cases.append(Case(f"repr ({rows / 1e6:g}M rows)", "", 0, impls, reps=FAST_REPS))
    cases[-1].same_cost_as = cases[0].name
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

    def pandas(mode):
        def setup(single):
            import pandas as pd

            options = {"dtype_backend": "numpy_nullable"} if mode == NULLABLE else {}

            def run():
                df = pd.read_csv(path, **options)
                df = df.dropna(subset=["price"])
                df = df.fillna({"quantity": 0, "score": 0})
                df = df.drop_duplicates()
                df["note"] = df["note"].str.strip()
                df["city"] = df["city"].str.lower()
                df["note"] = df["note"].str.lower()
                df = df.astype({"quantity": "float64"})
                columns = ("id", "price", "quantity", "ratio", "active")
                return [df[c].to_numpy() for c in columns] + [df["active"].isna().to_numpy()]
            return run
        return setup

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

    impls = {("velto", ""): velto} | {("pandas", mode): pandas(mode) for mode in PANDAS_MODES}
    impls |= _peer("polars", BOTH, polars)
    targets = [("pandas", mode, 5) for mode in PANDAS_MODES] + [("polars", SINGLE, 1)]
    return Case(f"pipeline mixed {size_mb(path):.0f} MB", "MB", size_mb(path), impls, targets)


def repeated_pipeline_case(path, rows, rounds=5):
    """The cleaning steps one after another on the cleaning frame, from its read on, `rounds` times
    over in one process, each round's frames freed as the next is made, as a program that cleans
    file after file does."""

    def velto(single):
        import _velto_cpp as v

        def run():
            for _ in range(rounds):
                f = v.CsvReader().read(path)
                f = v.drop_nulls(f, ["n"])
                f = v.fill_nulls(f, 0.0, ["x"])
                f = v.strip_whitespace(f, ["s", "k"])
                f = v.normalize_case(f, ["s", "k"], "lower")
                f = v.drop_duplicates(f, ["n", "s"])
                f = v.cast_types(f, {"n": "float64"})
            return f
        return run

    def pandas(mode):
        def setup(single):
            import pandas as pd

            options = {"dtype_backend": "numpy_nullable"} if mode == NULLABLE else {}
            dtype = PANDAS_DTYPES[mode]["float"]

            def run():
                for _ in range(rounds):
                    df = pd.read_csv(path, **options)
                    df = df.dropna(subset=["n"])
                    df = df.fillna({"x": 0.0})
                    df = df.assign(s=df["s"].str.strip(), k=df["k"].str.strip())
                    df = df.assign(s=df["s"].str.lower(), k=df["k"].str.lower())
                    df = df.drop_duplicates(["n", "s"])
                    df = df.astype({"n": dtype})
                return df
            return run
        return setup

    def polars(single):
        import polars as pl

        def run():
            for _ in range(rounds):
                df = pl.read_csv(path)
                df = df.drop_nulls(subset=["n"])
                df = df.with_columns(pl.col("x").fill_null(0.0))
                df = df.with_columns(pl.col("s", "k").str.strip_chars())
                df = df.with_columns(pl.col("s", "k").str.to_lowercase())
                df = df.unique(["n", "s"], keep="first", maintain_order=True)
                df = df.with_columns(pl.col("n").cast(pl.Float64))
            return df
        return run

    impls = {("velto", ""): velto} | {("pandas", mode): pandas(mode) for mode in PANDAS_MODES}
    impls |= _peer("polars", BOTH, polars)
    targets = [("pandas", mode, 2) for mode in PANDAS_MODES] + [("polars", SINGLE, 1.3)]
    return Case(f"pipeline x{rounds} ({rows / 1e6:g}M rows, read to cast)", "rows",
                rounds * rows, impls, targets)


def all_cases(paths, sizes):
    """The whole suite, in the order of the table, each case with its section set."""
    multiline = {"mixed"}
    mixed = f"mixed {size_mb(paths['mixed']):.0f} MB"
    small = scan_case(f"{size_mb(paths['small']):.0f} MB", paths["small"])
    reads = [read_case(f"{role} {size_mb(paths[role]):.0f} MB", paths[role], role in multiline)
             for role in ("mixed", "float", "int", "text", "wide", "simple")]
    plain = {"mixed": reads[0].name, "simple": reads[-1].name}
    compressed = [compressed_read_case(f"{role} {kind} {size_mb(paths[f'{role}_{ext}']):.0f} MB",
                                       paths[f"{role}_{ext}"], plain[role])
                  for role in ("mixed", "simple") for kind, ext in (("gzip", "gz"), ("zstd", "zst"))]
    sections = {
        "read": reads[:1] + [null_values_case(mixed, paths["mixed"], reads[0].name)] + reads[1:]
        + compressed,
        "session": session_cases(mixed, paths["mixed"]),
        "scan_schema": [scan_case(f"{size_mb(paths['big']):.0f} MB", paths["big"], small.name),
                        small],
        "cleaning": op_cases((paths["frame"], sizes.frame_rows),
                             (paths["big_frame"], sizes.big_frame_rows))
        + case_cases((paths["case_text"], sizes.case_rows)),
        "export": export_cases(sizes.list_rows, sizes.big_frame_rows),
        "interchange": interchange_cases((paths["frame"], sizes.frame_rows)),
        "dates": date_cases(sizes.big_frame_rows),
        "display": repr_cases((paths["frame"], sizes.frame_rows),
                              (paths["big_frame"], sizes.big_frame_rows)),
        "pipeline": [pipeline_case(paths["mixed"]),
                     repeated_pipeline_case(paths["frame"], sizes.frame_rows)],
    }
    for section, cases in sections.items():
        for case in cases:
            case.section = section
    return [case for cases in sections.values() for case in cases]


def with_baseline(cases):
    """Each case that velto runs, run once more by another build of the module (mode
    "baseline"), for a before-and-after comparison in one run."""
    for case in cases:
        if ("velto", "") in case.impls:
            case.impls[("velto", BASELINE)] = case.impls[("velto", "")]
    return cases


def environment(mode, baseline=""):
    """The environment of a measuring process in the given mode; `baseline` is the folder that
    holds the other build of the module."""
    env = dict(os.environ)
    if mode == BASELINE:
        env["PYTHONPATH"] = baseline
    if mode == SINGLE:
        env["POLARS_MAX_THREADS"] = "1"
    else:
        env.pop("POLARS_MAX_THREADS", None)
    return env
