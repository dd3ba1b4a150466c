"""velto C++ backend"""

# The docstrings here are the module's own: the build copies them into it (tools/stub_docs.py),
# so each is written once, here. CsvConfig's attributes stay without one.

import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, ClassVar, Protocol, SupportsIndex

import numpy
import numpy.typing

__version__: str

# The binding library gives every class its own metaclass.
class _BindingType(type): ...

# The Arrow PyCapsule interface hands out PyCapsule objects, which have no public type here.
_Capsule = object

# A file path as read and scan_schema take it: str (encoded as os.fsencode encodes it), bytes,
# or os.PathLike.
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class _ArrowStreamExportable(Protocol):
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> _Capsule: ...

class DType(metaclass=_BindingType):
    """The type of a column's cells: STRING, INT64, FLOAT64, BOOL, NULL_TYPE, DATE or TIMESTAMP.

    DATE holds days since 1970-01-01 (32 bits), TIMESTAMP microseconds since 1970-01-01 00:00
    (64 bits), either naive or UTC, as the column was made (Column(..., time_zone="UTC")). The
    members are also attributes of the module (v.INT64 is v.DType.INT64). Their names as text,
    in Frame.dtypes() and scan_schema(), are "string", "int64", "float64", "bool", "null",
    "date" and "timestamp".
    """

    __members__: ClassVar[dict[str, DType]]
    STRING: ClassVar[DType]
    INT64: ClassVar[DType]
    FLOAT64: ClassVar[DType]
    BOOL: ClassVar[DType]
    NULL_TYPE: ClassVar[DType]
    DATE: ClassVar[DType]
    TIMESTAMP: ClassVar[DType]
    def __init__(self, value: int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

STRING: DType
INT64: DType
FLOAT64: DType
BOOL: DType
NULL_TYPE: DType
DATE: DType
TIMESTAMP: DType

class Column(metaclass=_BindingType):
    """One named column: cells of a single DType, each of which may be null.

    Cells are only ever appended. A column handed out by a Frame refers to the frame's own
    column and keeps the frame alive; one made by Column(...) stands alone.
    """

    def __init__(self, name: str | bytes, dtype: DType, *, time_zone: str | None = None) -> None:
        """Make an empty column.

        Args:
            name: The column's name.
            dtype: The type of its cells.
            time_zone: None, or "UTC" for a TIMESTAMP column whose cells are instants in UTC
                (they take and give aware datetimes); None makes a naive one. Fixed for the
                column's life, and kept by copies, every operation, pickles and Arrow.

        Raises:
            TypeError: dtype is not a DType (an int is refused).
            ValueError: another time zone ("time_zone must be None or 'UTC'"), or "UTC" for a
                type other than TIMESTAMP ("Only a TIMESTAMP column can be UTC").
        """

    def name(self) -> str:
        """The column's name.

        Raises:
            UnicodeDecodeError: the name is not valid UTF-8.
        """

    def dtype(self) -> DType:
        """The type of the column's cells."""

    def time_zone(self) -> str | None:
        """"UTC" for a UTC TIMESTAMP column, None for any other column."""

    def size(self) -> int:
        """The number of cells, nulls included."""

    def is_null(self, i: int, /) -> bool:
        """Whether cell i is null.

        Args:
            i: The cell's position, from 0.

        Raises:
            IndexError: i is not below size() ("Column index out of range").
            TypeError: i is negative or not an int.
        """

    def memory_usage(self) -> int:
        """The bytes the column holds, spare capacity included.

        Raises:
            RuntimeError: the column's type and storage disagree.
        """

    def push_null(self) -> None:
        """Append a null cell.

        Raises:
            RuntimeError: the column's type and storage disagree.
        """

    def push_back(self, value: object, /) -> None:
        """Append a cell holding value, converted to the column's type.

        Args:
            value: None appends a null. A DATE column takes a datetime.date, a TIMESTAMP column
                a datetime.datetime (an aware one is converted to UTC) or a date (its
                midnight), and nothing else; a datetime not equal to itself (pandas.NaT) is a
                null. Other columns take a bool, an int (int64 range), a
                float, or a str, bytes or bytearray (as text), converted to the column's type
                as CSV text would be; a STRING column also takes a date or datetime as ISO 8601
                text.

        Raises:
            RuntimeError: value has none of those types, or the column's type and storage
                disagree.
            OverflowError: an int outside the int64 range.
            ValueError: a datetime for a DATE column, or a naive datetime for a UTC column and
                an aware one for a naive column ("Column 'NAME' holds naive timestamps and
                cannot take a UTC timestamp").
        """

    def at(self, i: int, /) -> object:
        """Cell i as a Python object: str, int, float, bool, datetime.date or datetime.datetime
        (aware in UTC for a UTC column), or None for a null cell.

        Args:
            i: The cell's position, from 0.

        Raises:
            IndexError: i is not below size() ("Column index out of range").
            UnicodeDecodeError: a string cell that is not valid UTF-8.
            ValueError: a date or timestamp outside Python's years 1 to 9999.
        """

    def to_numpy_float(self) -> numpy.typing.NDArray[numpy.float64]:
        """The FLOAT64 cells as a float64 NumPy array that views the column's own memory.

        Writing to the array writes the cells. A null cell holds a placeholder (0.0) there:
        get_null_mask() says which cells are null. The array keeps the column alive.

        Raises:
            RuntimeError: the column is not FLOAT64 ("Not a FLOAT64 column").
        """

    def to_numpy_int(self) -> numpy.typing.NDArray[numpy.int64]:
        """The INT64 cells as an int64 NumPy array that views the column's own memory.

        Writing to the array writes the cells. A null cell holds a placeholder (0) there:
        get_null_mask() says which cells are null. The array keeps the column alive.

        Raises:
            RuntimeError: the column is not INT64 ("Not an INT64 column").
        """

    def to_numpy_bool(self) -> numpy.typing.NDArray[numpy.bool_]:
        """The BOOL cells as a new bool NumPy array; a null cell holds False.

        Raises:
            RuntimeError: the column is not BOOL ("Not a BOOL column").
        """

    def to_numpy_datetime(self) -> numpy.typing.NDArray[numpy.datetime64]:
        """The TIMESTAMP cells as a datetime64[us] NumPy array that views the column's own
        memory, or the DATE cells as a new datetime64[D] array; a null cell shows NaT.

        A view's writes write the cells, and it keeps the column alive. A UTC column's values
        are UTC (NumPy has no zone).

        Raises:
            RuntimeError: the column is neither DATE nor TIMESTAMP ("Not a DATE or TIMESTAMP
                column").
        """

    def get_null_mask(self) -> numpy.typing.NDArray[numpy.bool_]:
        """A new bool NumPy array, True where the cell is null."""

    def to_python_list(self) -> list[Any]:
        """Every cell as a Python object in a new list (as at() gives it), None for a null cell.

        Raises:
            UnicodeDecodeError: a string cell that is not valid UTF-8.
            ValueError: a date or timestamp outside Python's years 1 to 9999.
        """

    def __repr__(self) -> str:
        """The column's name, type and length, then its first and last five cells.

        Invalid UTF-8 shows as U+FFFD; long text is cut. The cost does not grow with the
        column. str() gives the same.
        """

    def __arrow_c_schema__(self) -> _Capsule:
        """The column's Arrow type and name, as an "arrow_schema" PyCapsule.

        Raises:
            ValueError: the column's type has no Arrow type, or its type and storage disagree.
        """

    def __arrow_c_array__(
        self, requested_schema: object | None = None
    ) -> tuple[_Capsule, _Capsule]:
        """The column as an Arrow array, sharing its buffers: ("arrow_schema", "arrow_array").

        Args:
            requested_schema: Taken and not followed; the consumer casts if it needs to.

        Raises:
            ValueError: the column's type has no Arrow type, or its type and storage disagree.
        """

    def __reduce_ex__(self, protocol: SupportsIndex) -> tuple[Any, ...]:
        """Pickle support: the name, type, length, buffers and time zone, out of band under
        protocol 5.

        Args:
            protocol: The pickle protocol.
        """

class Frame(metaclass=_BindingType):
    """An ordered collection of named columns.

    Rows are counted by the first column; columns of other lengths and repeated names are
    allowed (by name, the last column of a name wins). Reading and cleaning never change a
    frame: they return new ones.
    """

    def __init__(self) -> None:
        """Make a frame with no columns."""

    def shape(self) -> tuple[int, int]:
        """(rows, columns): num_rows() and num_cols()."""

    def num_rows(self) -> int:
        """The first column's size, 0 without columns."""

    def num_cols(self) -> int:
        """The number of columns."""

    def column_names(self) -> list[str]:
        """The column names in order, repeats included.

        Raises:
            UnicodeDecodeError: a name that is not valid UTF-8.
        """

    def dtypes(self) -> dict[str, str]:
        """Column name to its type's name ("string", "int64", ...), in no set order.

        Raises:
            UnicodeDecodeError: a name that is not valid UTF-8.
        """

    def memory_usage(self) -> int:
        """The bytes the frame and its columns hold, spare capacity included.

        Raises:
            RuntimeError: a column's type and storage disagree.
        """

    def has_column(self, name: str | bytes, /) -> bool:
        """Whether a column has this name.

        Args:
            name: The column name.
        """

    def column_by_index(self, i: int, /) -> Column:
        """The column at position i: a reference into the frame, not a copy.

        Args:
            i: The column's position, from 0.

        Raises:
            IndexError: i is not below num_cols() ("Column index out of range").
        """

    def column_by_name(self, name: str | bytes, /) -> Column:
        """The column of that name (the last, for a repeated name): a reference, not a copy.

        Args:
            name: The column name.

        Raises:
            IndexError: no column has the name ("Column not found: " + name).
        """

    def add_column(self, column: Column, /) -> None:
        """Append a copy of the column; its length and name are not checked.

        Args:
            column: The column to copy in.
        """

    def clone(self) -> Frame:
        """A copy of the frame that shares nothing it could change.

        Raises:
            RuntimeError: a column's type and storage disagree.
        """

    @staticmethod
    def from_dict(
        cols_dict: dict[str | bytes, Iterable[Any]], dtype_hints: dict[str, DType] = ...
    ) -> Frame:
        """A frame with one column per entry, in the dict's order.

        Args:
            cols_dict: Column name to its cells; None is a null cell.
            dtype_hints: Column name to the DType to give it; a column without a hint takes
                the type of its first cell that is not None (STRING when there is none): a
                datetime gives TIMESTAMP, a date DATE. A TIMESTAMP column is UTC when its first
                datetime is aware, naive otherwise.

        Returns:
            A new Frame.

        Raises:
            RuntimeError: a cell that does not convert to its column's type (a DATE or TIMESTAMP
                column takes dates and datetimes only, as Column.push_back does).
            TypeError: a hint that is not a DType.
            ValueError: a datetime in a DATE column, or a datetime of the other kind (naive,
                aware) than the first in a TIMESTAMP one.
        """

    @staticmethod
    def from_arrow(source: _ArrowStreamExportable) -> Frame:
        """A frame holding a copy of an Arrow stream's data (pyarrow, polars, pandas...).

        Args:
            source: Any object with __arrow_c_stream__.

        Returns:
            A new Frame: integers as INT64, floats as FLOAT64, text and binary as STRING,
            date32 and date64 as DATE, timestamps of every unit as TIMESTAMP (UTC when the
            Arrow type has a time zone, whichever).

        Raises:
            TypeError: source has no __arrow_c_stream__, or a column's Arrow type has no
                DType (time, duration and interval among them).
            OverflowError: an unsigned value past the int64 range.
            ValueError: a date64 value that is not a whole day, a timestamp[ns] value that is
                not a whole microsecond, or a value beyond the range of its type; or the Arrow
                data is not well formed (a NULL pointer, a count, length, offset or null count
                its type does not allow, string offsets that are negative or decrease or run past
                a buffer whose size the source tells, a string view outside its buffer), naming
                the column and the fault.
        """

    def __repr__(self) -> str:
        """The shape, then a table of the first and last five rows under the column names
        and type names; "..." marks the rows and columns left out.

        Cells are cut to a fixed width, text stands in quotes, nulls read null, invalid UTF-8
        shows as U+FFFD. The cost does not grow with the frame. str() gives the same.
        """

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> _Capsule:
        """The frame as an Arrow stream of one batch, sharing its buffers.

        Args:
            requested_schema: Taken and not followed; the consumer casts if it needs to.

        Raises:
            ValueError: columns of unequal length, or one whose type has no Arrow type.
        """

    def __reduce_ex__(self, protocol: SupportsIndex) -> tuple[Any, ...]:
        """Pickle support: each column's parts, out of band under protocol 5.

        Args:
            protocol: The pickle protocol.
        """

class CsvConfig(metaclass=_BindingType):
    """The options of a CsvReader; set the fields, then hand it to CsvReader(config)."""

    delimiter: str
    has_header: bool
    usecols: list[str] | None
    nrows: int | None
    encoding: str
    trim_headers: bool
    threads: int
    @property
    def dtypes(self) -> dict[str, DType] | None: ...
    @dtypes.setter
    def dtypes(self, value: Mapping[str | bytes, DType | str | bytes] | None) -> None: ...
    dtype_errors: str
    null_values: list[str] | None
    on_bad_lines: str
    try_parse_dates: bool
    @property
    def date_formats(self) -> dict[str, str] | None: ...
    @date_formats.setter
    def date_formats(self, value: Mapping[str | bytes, str | bytes] | None) -> None: ...
    def __init__(self) -> None:
        """Make a config with every option at its default."""

    def __repr__(self) -> str:
        """CsvConfig(delimiter=',', ...): every field with its value."""

class CsvBatches(metaclass=_BindingType):
    """A CSV file read in batches of rows, from CsvReader.iter_batches.

    Every batch has the types a whole read gives the file, and the batches put end to end are
    the frame CsvReader.read gives, for every option. Unless dtypes or date_formats name every
    loaded column (and a "timestamp" there has a format, which tells naive from UTC), a typing
    pass over the whole file runs first, at the first next() (or schema()); no batch is
    read ahead between calls. The file and threads are let go by close(), the end of a with
    block, the last batch, or the object's end. One thread at a time: a call while another
    thread is inside one raises RuntimeError "Another thread is reading from these batches".
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        """Not to be called: CsvReader.iter_batches makes them (TypeError)."""

    def __iter__(self) -> CsvBatches:
        """The batches themselves: an iterator."""

    def __next__(self) -> Frame:
        """The next batch: batch_size rows, fewer in the last one.

        A file with no rows gives one batch of no rows.

        Raises:
            StopIteration: after the last batch, or once closed.
            RuntimeError: what CsvReader.read raises for the file: with a typing pass from the
                first call, before any batch; without, from the batch that meets the fault.
                "File changed while reading: " + path when the file's size, time of change or
                inode changed since iter_batches opened it. Once a call raised, every later call
                raises the same.
            KeyboardInterrupt: Ctrl-C; the next call goes on where this one stopped.
        """

    def schema(self) -> dict[str, str]:
        """Column name to its type's name ("string", "int64", ...), in the batches' order.

        Runs the typing pass if it has not run yet, and raises what it raises, as __next__.
        """

    def close(self) -> None:
        """Let the file and threads go; later batches are none. Closing again does nothing."""

    def __enter__(self) -> CsvBatches:
        """The batches themselves, closed at the end of the with block."""

    def __exit__(self, *exc_info: object) -> bool:
        """Close the batches; an exception raised in the block goes on."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> _Capsule:
        """The batches left as an Arrow stream (pyarrow, polars and DuckDB read it).

        Its schema is the same for every batch: a STRING column is large_binary when the typing
        pass found a cell that is not valid UTF-8, else large_string. The stream and this object
        share the batches: one read through either is gone from both.

        Args:
            requested_schema: Taken and not followed; the consumer casts if it needs to.

        Raises:
            RuntimeError: as schema(). A batch that fails fails the stream with its message; so
                does, without a typing pass, a STRING column holding a cell that is not valid
                UTF-8.
        """

class CsvRangeCount(metaclass=_BindingType):
    """What CsvReader.count_range finds in one raw byte range of a file, for record_starts.

    Plain read-only fields; equal when every field is; pickled as a call of the class with its
    fields, so that it travels between processes as a few numbers.
    """

    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def changed_ns(self) -> int: ...
    @property
    def quotes(self) -> int: ...
    @property
    def line_feeds(self) -> int: ...
    @property
    def record_start(self) -> list[int | None]: ...
    @property
    def line_feeds_before(self) -> list[int]: ...
    def __init__(self, start: int, end: int, size: int, changed_ns: int, quotes: int,
                 line_feeds: int, record_start: Sequence[int | None],
                 line_feeds_before: Sequence[int]) -> None:
        """Make a count from its fields, as unpickling does.

        Args:
            start: The first byte of the range.
            end: The byte after its last.
            size: The file's size when it was counted.
            changed_ns: Its time of change then, as os.stat's st_mtime_ns.
            quotes: The quote bytes in the range.
            line_feeds: The LF bytes in the range.
            record_start: Per count of quotes before the range, even then odd: its first record
                start (a byte offset in the file), or None where no record starts in it.
            line_feeds_before: Per count likewise: the LFs in the range before that start.
        """

    def __eq__(self, other: object) -> bool: ...
    def __repr__(self) -> str:
        """CsvRangeCount(start=..., ...): every field with its value."""

    def __reduce__(self) -> tuple[Any, ...]: ...

class CsvRange(metaclass=_BindingType):
    """The records of a file that start in [start, end), from CsvReader.record_starts.

    start and end are record starts (or the file's end); start == end holds no records. line is
    the line the record at start starts on, from 1; size and changed_ns are the file's when it
    was counted, which every read of the range checks. Plain read-only fields, pickled as a call
    of the class with them.
    """

    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def line(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def changed_ns(self) -> int: ...
    def __init__(self, start: int, end: int, line: int, size: int, changed_ns: int) -> None:
        """Make a range from its fields, as unpickling does; only record_starts makes true ones."""

    def __eq__(self, other: object) -> bool: ...
    def __repr__(self) -> str:
        """CsvRange(start=..., end=..., line=..., size=..., changed_ns=...)."""

    def __reduce__(self) -> tuple[Any, ...]: ...

class CsvSchema(metaclass=_BindingType):
    """The columns of a read, in the frame's order, with their types, from range_schema.

    binary marks a STRING column holding a cell that is not valid UTF-8, which Arrow exports as
    binary. Pickled as a call of the class with its lists.
    """

    def __init__(self, names: Sequence[str | bytes], dtypes: Sequence[DType],
                 binary: Sequence[bool],
                 time_zones: Sequence[str | None] | None = None) -> None:
        """Make a schema from its lists, as unpickling does.

        Args:
            time_zones: Per column, "UTC" for a UTC TIMESTAMP column and None for any other;
                None: every column naive.

        Raises:
            ValueError: the lists differ in length ("A schema needs one dtype and one binary
                flag per name"), or a time zone is neither None nor "UTC".
        """

    def names(self) -> list[str]:
        """The column names, in the frame's order (a name usecols repeats, repeated)."""

    def dtypes(self) -> list[DType]:
        """The type of each column; NULL_TYPE in a range without values for it."""

    def binary(self) -> list[bool]:
        """Per column: whether it is STRING and holds a cell that is not valid UTF-8."""

    def time_zones(self) -> list[str | None]:
        """Per column: "UTC" for a TIMESTAMP column of UTC values, None for any other."""

    def __eq__(self, other: object) -> bool: ...
    def __repr__(self) -> str:
        """CsvSchema('id': int64, ...): each name with its type's name."""

    def __reduce__(self) -> tuple[Any, ...]: ...

class CsvReader(metaclass=_BindingType):
    """Reads CSV files into frames, with a type inferred for each column."""

    def __init__(self, config: CsvConfig = ...) -> None:
        """Make a reader that keeps its own copy of config.

        Args:
            config: The options; later changes to it do not reach this reader.
        """

    def read(self, path: _Path, /) -> Frame:
        """Read a CSV file into a new frame, one typed column per CSV column.

        Empty fields are nulls. Ctrl-C stops the read within a fraction of a second.

        Args:
            path: The file: a str (encoded as os.fsencode encodes it), bytes or os.PathLike
                (pathlib.Path) path.

        Returns:
            A new Frame of the selected columns.

        Raises:
            RuntimeError: the file cannot be opened or read ("Cannot open file: " + path,
                "Cannot read file: " + path), a usecols name it lacks ("Column not found: " +
                name), or it breaks the CSV format ("Unterminated quoted CSV record", "CSV
                header contains an empty column name", "Duplicate column name: " + name, "CSV
                lines end in CR alone; ...", with on_bad_lines "error" "CSV record has N
                fields, more than the M columns") or a type given in dtypes or date_formats
                ('Cannot read "1,5" as float64 in column "amount"'); a format error carries a
                note with the record's line and byte offset. A path or name shows as
                os.fsdecode decodes it.
            ValueError: a column named in date_formats that dtypes gives another type
                ('Column "day" has a date format, and dtypes gives it int64').
            KeyboardInterrupt: Ctrl-C during the read.
            TypeError: path is none of those types.
            UnicodeEncodeError: a str path that os.fsencode cannot encode.
        """

    def scan_schema(self, path: _Path, /) -> dict[str, str]:
        """The type each column of a CSV file would get, from its first 100 data records.

        The first record is always the header; usecols, nrows, has_header, dtype_errors and
        on_bad_lines are not consulted, and no value is checked against dtypes or date_formats.

        Args:
            path: The file, as for read.

        Returns:
            Column name to its type's name ("string", "int64", ...), in header order.

        Raises:
            RuntimeError: as read, for the records it reads.
            KeyboardInterrupt: Ctrl-C during the scan.
            TypeError: path is none of those types.
        """

    def read_schema(self, path: _Path, /) -> dict[str, str]:
        """The type each column of the frame read would give, from a pass over the whole file.

        Honours every option read does, and keeps no cells: it types the columns as read does,
        on the configured threads, at a fraction of read's memory.

        Args:
            path: The file, as for read.

        Returns:
            Column name to its type's name ("string", "int64", ...), in the frame's order.

        Raises:
            RuntimeError: what read raises for the file.
            KeyboardInterrupt: Ctrl-C during the pass.
            TypeError: path is none of those types.
        """

    def iter_batches(self, path: _Path, /, batch_size: int = 100_000) -> CsvBatches:
        """Read a CSV file in batches of batch_size rows, for files larger than memory.

        Every batch has the types read gives the file; the batches put end to end are the frame
        read gives. The file is opened at once; its records are read by the batches.

        Args:
            path: The file, as for read. A pipe is read once, so the batches need dtypes for
                every loaded column to read one.
            batch_size: The rows of every batch but the last; at least 1.

        Returns:
            A CsvBatches: an iterator of Frames, a context manager, and an Arrow stream.

        Raises:
            RuntimeError: the file cannot be opened ("Cannot open file: " + path); for a pipe,
                what read raises for its header.
            ValueError: batch_size is 0; a pipe without dtypes for every loaded column ("A pipe
                is read once: reading it in batches needs dtypes for every loaded column, and
                none is given for " + name).
            TypeError: path is none of those types, or batch_size is negative.
        """

    def count_range(self, path: _Path, /, start: int, end: int) -> CsvRangeCount:
        """Count the quotes and line feeds of the bytes [start, end) of a file.

        The first step of a read in ranges, which no machine reads the whole file for: each
        count reads its bytes (and the one before them) alone. record_starts combines the
        counts of consecutive ranges into the exact record starts.

        Args:
            path: The file, as for read: a regular file, not compressed.
            start: The first byte of the range.
            end: The byte after its last; at most the file's size.

        Returns:
            A CsvRangeCount: the range's quotes and LFs, and its first record start under
            either count of quotes before it.

        Raises:
            ValueError: the range is not within the file ("The range 5 to 2 is not within the
                file's 9 bytes"); the reader has nrows ("A file read in ranges cannot have
                nrows") or a UTF-16 encoding ("Cannot split utf-16 text into ranges: its quote
                and line feed are not single bytes").
            RuntimeError: the file cannot be opened or read; it is compressed ("Cannot split a
                compressed file into ranges: " + path) or no regular file ("Cannot split a pipe
                into ranges: " + path).
            KeyboardInterrupt: Ctrl-C during the count.
            TypeError: path is none of the types read takes.
        """

    @staticmethod
    def record_starts(counts: Sequence[CsvRangeCount]) -> list[CsvRange]:
        """The ranges of records that the counts of consecutive raw ranges give, in order.

        Each range starts at its raw range's first record start, of the parity the quotes before
        it give, and ends at the next range's start: a record is never cut, a split never falls
        between CR and LF, and a raw range in which no record starts gives an empty range.

        Args:
            counts: One CsvRangeCount per raw range, in file order, from byte 0 to the end.

        Returns:
            One CsvRange per count.

        Raises:
            ValueError: no counts ("No counts to combine"), or ranges that are not consecutive
                from the file's start to its end ("The counts do not cover the file from its
                first byte to its last, in order").
            RuntimeError: the counts saw different sizes or times of change ("File changed
                between the counts of its ranges").
        """

    def range_schema(self, path: _Path, /, range: CsvRange) -> CsvSchema:
        """The types the records of one range give their columns, from a typing pass over them.

        The column names come from the file's start (the header, or without one as many as its
        first non-blank record has fields); a column with no value in the range is NULL_TYPE.
        merge_schemas combines the schemas of all ranges into the whole file's types.

        Args:
            path: The file, as for count_range.
            range: A CsvRange of the file, from record_starts or split_ranges.

        Returns:
            A CsvSchema of the columns read selects, in the frame's order.

        Raises:
            RuntimeError: as read_schema for the range's records, a format error with a note of
                its line and byte offset in the file; "File changed while reading: " + path when
                the file's size or time of change is not the range's.
            ValueError, KeyboardInterrupt, TypeError: as count_range.
        """

    @staticmethod
    def merge_schemas(schemas: Sequence[CsvSchema]) -> CsvSchema:
        """The schemas of a file's ranges combined into the file's own, in any order.

        Types combine as a read combines them; a column without values in every range becomes
        STRING, and a column binary in any range is binary.

        Raises:
            ValueError: no schemas ("No schemas to merge"), or schemas of different columns
                ("The schemas name different columns").
        """

    def read_range(self, path: _Path, /, range: CsvRange, schema: CsvSchema) -> Frame:
        """Read the records that start in one range of a file, with the file's types.

        The frames of all the ranges, in order and put end to end, are the frame read gives the
        file: the range that starts the file takes its header (and byte-order mark), and every
        range has the file's columns. An empty range gives no rows, with the schema's columns.

        Args:
            path: The file, as for count_range.
            range: A CsvRange of the file, from record_starts or split_ranges.
            schema: The file's schema, from merge_schemas (NULL_TYPE reads as STRING).

        Returns:
            A new Frame of the schema's columns and types.

        Raises:
            ValueError: the schema's names are not the columns read selects ("The schema does
                not name the columns read"); as count_range.
            RuntimeError: as range_schema, and what read raises for the records of the range.
            KeyboardInterrupt, TypeError: as count_range.
        """

    def split_ranges(self, path: _Path, /, n: int) -> list[CsvRange]:
        """The file cut into n ranges of records of about equal size, counted here.

        count_range on n raw ranges of equal size, then record_starts: for a read on one
        machine, or to plan one.

        Raises:
            ValueError: n is 0 ("n must be at least 1"); as count_range.
            RuntimeError, KeyboardInterrupt, TypeError: as count_range.
        """

    def __repr__(self) -> str:
        """CsvReader(CsvConfig(...)): the reader's own copy of its config."""

def drop_nulls(frame: Frame, subset: Sequence[str | bytes] | None = None) -> Frame:
    """Drop every row that holds a null in one of the subset columns.

    Args:
        frame: The frame to read; it is left as it was.
        subset: The columns to look at; None: every column.

    Returns:
        A new Frame of the rows kept.

    Raises:
        IndexError: a subset name the frame lacks ("Column not found: " + name).
        KeyboardInterrupt: Ctrl-C during the operation.
    """

def fill_nulls(
    frame: Frame, value: object, subset: Sequence[str | bytes] | None = None
) -> Frame:
    """Replace the nulls of the subset columns by value, converted to each column's type.

    Args:
        frame: The frame to read; it is left as it was.
        value: A str (which must read as a value of each target column's type), bool, int,
            float, datetime.datetime or datetime.date; any other object leaves the nulls as
            they are. A date fills a DATE column, or a TIMESTAMP one at midnight; a datetime a
            TIMESTAMP column of its kind (naive or aware); either fills a STRING column as ISO
            8601 text, and no other.
        subset: The columns to fill; None: every column.

    Returns:
        A new Frame.

    Raises:
        IndexError: a subset name the frame lacks ("Column not found: " + name).
        ValueError: a target column cannot take the value ("Fill value is incompatible with
            target column type").
        KeyboardInterrupt: Ctrl-C during the operation.
    """

def drop_duplicates(
    frame: Frame, subset: Sequence[str | bytes] | None = None, keep: str | bytes = "first"
) -> Frame:
    """Keep one row of each group of rows that are equal on the subset columns.

    Args:
        frame: The frame to read; it is left as it was.
        subset: The columns to compare; None: every column.
        keep: "first" or "last" keeps that row of each group; "none" drops every row that has
            a duplicate.

    Returns:
        A new Frame of the rows kept, in their order.

    Raises:
        IndexError: a subset name the frame lacks ("Column not found: " + name).
        ValueError: any other keep ("keep must be 'first', 'last', or 'none'").
        KeyboardInterrupt: Ctrl-C during the operation.
    """

def strip_whitespace(frame: Frame, subset: Sequence[str | bytes] | None = None) -> Frame:
    """Trim spaces, tabs, LFs and CRs from both ends of each text of the subset's STRING columns.

    Args:
        frame: The frame to read; it is left as it was.
        subset: The columns to trim (columns of other types are left as they are); None: every
            column.

    Returns:
        A new Frame.

    Raises:
        IndexError: a subset name the frame lacks ("Column not found: " + name).
        KeyboardInterrupt: Ctrl-C during the operation.
    """

def normalize_case(
    frame: Frame, subset: Sequence[str | bytes] | None = None, case_type: str | bytes = "lower"
) -> Frame:
    """Map the letters of the subset's STRING columns to lower, upper or title case.

    Letters map by Unicode's simple case mapping, one character to one, so a cell may change its
    length in bytes; ß and a final sigma stay as they are. Bytes that are no UTF-8 character are
    kept, and the characters around them still map.

    Args:
        frame: The frame to read; it is left as it was.
        subset: The columns to change (columns of other types are left as they are); None:
            every column.
        case_type: "lower", "upper" or "title" (the first character of each word, at the start
            of a cell or after whitespace, -, ., / or _, title-cased; every other lowered).

    Returns:
        A new Frame.

    Raises:
        IndexError: a subset name the frame lacks ("Column not found: " + name).
        ValueError: any other case_type ("case must be 'lower', 'upper', or 'title'").
        RuntimeError: text outside ASCII in a module built without utf8proc ("Cannot change the
            case of text outside ASCII (utf8proc support not built)").
        KeyboardInterrupt: Ctrl-C during the operation.
    """

def rename_columns(frame: Frame, mapping: Mapping[str | bytes, str | bytes]) -> Frame:
    """Rename each column whose name is a key of mapping; renames do not chain.

    Args:
        frame: The frame to read; it is left as it was.
        mapping: Old name to new name; names the frame lacks are passed over.

    Returns:
        A new Frame.

    Raises:
        KeyboardInterrupt: Ctrl-C during the operation.
    """

def cast_types(frame: Frame, mapping: Mapping[str | bytes, str | bytes]) -> Frame:
    """Convert each column whose name is a key of mapping to the type named.

    A cell that does not convert becomes a null (False, for "bool").

    Args:
        frame: The frame to read; it is left as it was.
        mapping: Column name to "string", "int64", "float64", "bool", "date" or "timestamp";
            names the frame lacks are passed over. Dates and timestamps become ISO 8601 text
            and their day or microsecond counts as int64, and come from those; text becomes
            a date or timestamp when the whole of it reads as one (YYYY-MM-DD, then T or a
            space and hh:mm[:ss[.fraction]], then Z or an offset for UTC: the first cell that
            reads decides the kind, naive or UTC); a date becomes a naive timestamp at
            midnight, a timestamp the date it falls on (in UTC for a UTC column).

    Returns:
        A new Frame.

    Raises:
        ValueError: any other type name ("Unknown target dtype for column '" + name + "': " +
            type name), or a cast between a date or timestamp and float64 or bool ("Cannot cast
            date to bool").
        KeyboardInterrupt: Ctrl-C during the operation.
    """

def _column_from_parts(
    name: bytes | str,
    dtype: int,
    size: int,
    validity: object,
    values: object,
    bytes: object,
    time_zone: str | None = None,
    /,
) -> Column:
    """Unpickle a column from the parts Column.__reduce_ex__ gives.

    The name and the buffers are bytes-like objects, or (as pickles of protocols 0 to 2 carry
    them) str of code points below 256.

    Raises:
        ValueError: a part that does not fit the type and length, or a dtype that no DType
            member has with parts that are not empty ("Column parts of an unknown type (" +
            code + ") must be empty").
    """

def _frame_from_parts(columns: list[Any], /) -> Frame:
    """Unpickle a frame from the parts Frame.__reduce_ex__ gives.

    Raises:
        ValueError: a part that does not fit the type and length, as for _column_from_parts.
    """

class _StorageBytes(metaclass=_BindingType):
    """Read-only bytes of a column's buffers, for the pickle buffers that point into them."""

    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
