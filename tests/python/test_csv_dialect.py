"""The CSV dialect: options, records spanning lines, field splitting and header names."""

import gzip

import pytest

import _velto_cpp as v

from helpers import ENTRY_POINTS, columns, config, names_of, read, rows, scan


def test_config_defaults():
    cfg = v.CsvConfig()
    assert (cfg.delimiter, cfg.has_header, cfg.usecols, cfg.nrows, cfg.encoding,
            cfg.trim_headers, cfg.threads, cfg.dtype_errors, cfg.on_bad_lines) == (
                ",", True, None, None, "utf-8", True, 1, "raise", "truncate")


def test_config_takes_no_arguments():
    with pytest.raises(TypeError):
        v.CsvConfig(delimiter=";")


NOT_A_DELIMITER = "The delimiter cannot be a double quote, CR or LF"


@pytest.mark.parametrize("value, message", [
    (None, "Cannot convert None to a character"),
    ("", "Cannot convert empty string to a character"),
    (";;", "Expected a character, but multi-character string found"),
    ("e\u0301", "Expected a character, but multi-character string found"),
    ('"', NOT_A_DELIMITER),
    ("\r", NOT_A_DELIMITER),
    ("\n", NOT_A_DELIMITER),
], ids=["none", "empty", "two-chars", "combining-accent", "quote", "cr", "lf"])
def test_delimiter_refusals_leave_config_unchanged(value, message):
    cfg = config(delimiter=";")
    with pytest.raises(ValueError) as err:
        cfg.delimiter = value
    assert str(err.value) == message
    assert cfg.delimiter == ";"


@pytest.mark.parametrize("name, value", [
    ("nrows", -1), ("nrows", 2**64), ("nrows", 1.0), ("nrows", "3"), ("usecols", "ab"),
    ("usecols", [1]), ("encoding", 5), ("has_header", "yes"), ("threads", -1),
    ("threads", 2**32), ("threads", None),
])
def test_wrong_kinds_are_type_errors(name, value):
    cfg = v.CsvConfig()
    before = getattr(cfg, name)
    with pytest.raises(TypeError):
        setattr(cfg, name, value)
    assert getattr(cfg, name) == before


def test_config_attributes_round_trip():
    class Index:
        def __index__(self):
            return 4

    cfg = config(nrows=Index(), usecols=("b", "a"), encoding="latin-1", has_header=False,
                 trim_headers=False)
    assert (cfg.nrows, cfg.usecols, cfg.encoding, cfg.has_header, cfg.trim_headers) == \
           (4, ["b", "a"], "latin-1", False, False)
    cfg.nrows = 2**64 - 1
    assert cfg.nrows == 2**64 - 1
    cfg.nrows = None
    cfg.usecols = None
    assert cfg.nrows is None and cfg.usecols is None


def test_usecols_reads_back_as_a_fresh_list():
    cfg = config(usecols=["a"])
    first, second = cfg.usecols, cfg.usecols
    assert first == second and first is not second
    first.append("b")
    assert cfg.usecols == ["a"]


@pytest.mark.parametrize("delimiter", ["\t", "\x00", "é", "\u0100", "€", "😀"],
                         ids=["tab", "nul", "e-acute", "u0100", "euro", "emoji"])
def test_delimiter_takes_any_other_character(delimiter):
    cfg = config(delimiter=delimiter)
    assert cfg.delimiter == delimiter and repr(cfg).startswith(f"CsvConfig(delimiter={delimiter!r}")


def test_delimiter_as_bytes_is_one_character():
    cfg = config(delimiter=b";")
    assert cfg.delimiter == ";"
    cfg.delimiter = "§".encode()
    assert cfg.delimiter == "§"
    with pytest.raises(ValueError):
        cfg.delimiter = b"\r"
    assert cfg.delimiter == "§"


# A character above U+007F splits a UTF-8 file at its UTF-8 bytes: not inside a quoted field, not
# at a character that only starts with the same bytes (° is C2 B0 beside § C2 A7, ¢ C2 A2 beside
# ¤ C2 A4, ₂ E2 82 82 beside € E2 82 AC), and not at a lone byte of it (such as § in Latin-1).
WIDE_DELIMITERS = [
    ("§", "°", b"\xa7"),
    ("¤", "¢", b"\xa4"),
    ("€", "₂", b"\xe2\x82"),
    ("😀", "😁", b"\xf0\x9f"),
]


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("delimiter, neighbour, stray", WIDE_DELIMITERS,
                         ids=[d for d, _, _ in WIDE_DELIMITERS])
def test_non_ascii_delimiter_is_its_utf8_bytes(csv_file, delimiter, neighbour, stray, threads):
    d, n = delimiter, neighbour
    text = (f'a{d}b{d}c\n"x{d}y"{d}{n}1{d}\n"q"{d}2{n}{d}"r\n{d}"\n{n}{d}3{d}{d}\n'
            + f"{n}{d}{n}{d}{n}{d}{n}\n" * 3)
    path = csv_file(text.encode())
    expected = [[f"x{d}y", f"{n}1", None], ["q", f"2{n}", f"r\n{d}"], [n, "3", None]]
    assert rows(read(path, delimiter=d, threads=threads)) == expected + [[n, n, n]] * 3
    assert scan(path, delimiter=d) == {"a": "string", "b": "string", "c": "string"}
    # A lone byte of the delimiter is no delimiter: the first field keeps it.
    path = csv_file(f"a{d}b\n".encode() + b"1" + stray + f"2{d}3\n".encode())
    frame = read(path, delimiter=d, on_bad_lines="error", threads=threads)
    assert frame.shape() == (1, 2) and frame.column_by_name("b").to_python_list() == [3]
    assert frame.column_by_name("a").dtype() == v.STRING


# Each record text, read as the only row of a header-less file (so no LF may end it early),
# and the fields it splits into; an empty field reads back as a null.
SPLITS = [
    (b"a,,b", ["a", None, "b"]),
    (b"a,", ["a", None]),
    (b'"a,b",c', ["a,b", "c"]),
    (b'"say ""hi"""', ['say "hi"']),
    (b'ab"c,d"e,f', ["abc,de", "f"]),
    (b'"abc"def', ["abcdef"]),
    (b'""', [None]),
    (b" a , b ", [" a ", " b "]),
    (b"a,b\r", ["a", "b"]),
    (b'a\rb,"c\rd"', ["ab", "c\rd"]),
    (b'x"a\n\nb"y', ["xa\n\nby"]),
]


@pytest.mark.parametrize("record, fields", SPLITS, ids=[repr(r) for r, _ in SPLITS])
def test_field_splitting(csv_file, record, fields):
    frame = read(csv_file(record + b"\n"), has_header=False)
    assert rows(frame) == [fields]


@pytest.mark.parametrize("delimiter, data, expected", [
    (";", b"a;b,c", [["a", "b,c"]]),
    ("\t", b"a\tb c", [["a", "b c"]]),
    ("\x00", b"a\x00b c", [["a", "b c"]]),
])
def test_delimiters(csv_file, delimiter, data, expected):
    assert rows(read(csv_file(data), has_header=False, delimiter=delimiter)) == expected


@pytest.mark.parametrize("data, expected", [
    (b'id,text\n1,"two\nlines"\n2,x\n', [[1, "two\nlines"], [2, "x"]]),
    (b'id,text\r\n1,"two\r\nlines"\r\n2,x\r\n', [[1, "two\r\nlines"], [2, "x"]]),
    (b'id,text\n1,"a\n""\n,b"\n', [[1, 'a\n"\n,b']]),
    (b"id,text\n1,x", [[1, "x"]]),  # no LF after the last record
], ids=["lf", "crlf", "doubled-quote-across-lines", "no-final-lf"])
def test_records_span_lines_while_a_quote_is_open(csv_file, data, expected):
    assert rows(read(csv_file(data))) == expected


def test_many_line_record_is_read_whole(csv_file):
    # A record of many thousand lines: every line must not rescan the record from its start.
    body = b"\n" * 200_000
    frame = read(csv_file(b'a,b\n"' + body + b'",1\n'))
    assert columns(frame) == {"a": ["\n" * 200_000], "b": [1]}


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("data, where", [
    (b'a,b\n1,"open\n2,3\n', "at line 2 (byte offset 4)"),
    (b'"a,b\n1,2\n', "at line 1 (byte offset 0)"),
    (b'a\n"', "at line 2 (byte offset 2)"),
    (b'a,b\r\n"x\ny",1\r\n\r\n2,"\r\n', "at line 5 (byte offset 16)"),
], ids=["in-data", "in-header", "last-byte", "after-multi-line-record"])
def test_unterminated_quote(csv_file, entry, data, where):
    with pytest.raises(RuntimeError) as err:
        ENTRY_POINTS[entry](csv_file(data))
    assert str(err.value) == "Unterminated quoted CSV record"
    assert err.value.__notes__ == [where]


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("data, trim, names", [
    (b"\xef\xbb\xbfid,name\n", True, ["id", "name"]),
    (b"a, a\n", False, ["a", " a"]),
    (b" \tx\x0b\x0c ,y\r\n", True, ["x", "y"]),
    (b" x ,y\n", False, [" x ", "y"]),
    (b"a\xc2\xa0,b c\n", True, ["a\u00a0", "b c"]),  # no-break space is not ASCII whitespace
    (b'"x,y",z\n', True, ["x,y", "z"]),
    (b"Id,id\n", True, ["Id", "id"]),
], ids=["bom", "untrimmed-distinct", "trim-ascii-space", "no-trim", "utf8-edge",
        "quoted", "case-matters"])
def test_header_names(csv_file, entry, data, trim, names):
    assert names_of(ENTRY_POINTS[entry](csv_file(data), trim_headers=trim)) == names


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("data, trim, message", [
    (b"a, a\n", True, "Duplicate column name: a"),
    (b"a,b,a,b\n", True, "Duplicate column name: a"),
    (b"a,,b\n", True, "CSV header contains an empty column name"),
    (b"a,  \n", True, "CSV header contains an empty column name"),
    (b"\nid\n1\n", True, "CSV header contains an empty column name"),
    (b"\r\nid\r\n1\r\n", True, "CSV header contains an empty column name"),
    (b"\xef\xbb\xbf", True, "CSV header contains an empty column name"),
    (b"a,,a\n", True, "CSV header contains an empty column name"),
    (b'\xef\xbb\xbf"a","a"\n', True, "Duplicate column name: a"),
], ids=["duplicate-after-trim", "first-duplicate-wins", "empty", "spaces-only",
        "blank-first-line", "cr-only-first-line", "bom-only", "leftmost-fault-wins",
        "quoted-after-bom"])
def test_header_errors(csv_file, entry, data, trim, message):
    with pytest.raises(RuntimeError) as err:
        ENTRY_POINTS[entry](csv_file(data), trim_headers=trim)
    assert str(err.value) == message
    # The header record starts the file, past a byte-order mark.
    offset = 3 if data.startswith(b"\xef\xbb\xbf") else 0
    assert err.value.__notes__ == [f"at line 1 (byte offset {offset})"]


CR_ALONE = "CSV lines end in CR alone; convert them to LF or CR LF"


# A file whose lines end in CR alone would read as a header and nothing more: its first 64 KiB,
# holding a CR outside quotes and no LF, fail the read and the scan at once.
@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("data, encode, refused", [
    (b"a,b\r1,2\r3,4\r", bytes, True),
    (b"a,b\r", bytes, True),
    (b'"x\ry",b\r1,2\r', bytes, True),
    (b"\xef\xbb\xbfa\r1\r", bytes, True),
    (b"a,b\r1,2\r", gzip.compress, True),
    ("a,b\r1,ü\r".encode("utf-16"), "utf-16", True),
    (b"a,b\r" + b"x" * 70_000 + b"\n1,2\n", bytes, True),
    (b'"a\rb"', bytes, False),
    (b"a\rb,c\n1,2\n", bytes, False),
], ids=["lines", "header-only", "quoted-cr-first", "bom", "gzip", "utf-16", "first-lf-past-64k",
        "quoted-cr-only", "cr-in-an-lf-file"])
def test_lines_ending_in_cr_alone(csv_file, entry, data, encode, refused):
    options = {"encoding": encode} if isinstance(encode, str) else {}
    path = csv_file(data if isinstance(encode, str) else encode(data))
    if not refused:
        ENTRY_POINTS[entry](path, **options)
        return
    with pytest.raises(RuntimeError) as err:
        ENTRY_POINTS[entry](path, **options)
    assert str(err.value) == CR_ALONE
    assert err.value.__notes__ == ["at line 1 (byte offset 0)"]


@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_blank_and_cr_only_records_hold_no_data(csv_file, entry):
    lf = csv_file(b"x,y\n1,a\n\n2,b\n\n", "lf.csv")
    crlf = csv_file(b"x,y\r\n1,a\r\n\r\n2,b\r\n\r\n\r\r\n", "crlf.csv")
    result_lf, result_crlf = ENTRY_POINTS[entry](lf), ENTRY_POINTS[entry](crlf)
    if entry == "read":
        assert columns(result_lf) == columns(result_crlf) == {"x": [1, 2], "y": ["a", "b"]}
    else:
        assert result_lf == result_crlf == {"x": "int64", "y": "string"}
