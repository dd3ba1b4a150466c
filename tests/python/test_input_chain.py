"""The input chain: compressed files (gzip, zstd) and text in encodings other than UTF-8, read
to the same frames as the plain UTF-8 file."""

import csv
import gzip
import io
import os
import shutil
import struct
import subprocess

import pytest

import _velto_cpp as v

from helpers import ENTRY_POINTS, contents, read, read_maybe_through_pipe, rows, scan
from test_read import windowed_text

ZSTD = shutil.which("zstd")
needs_zstd = pytest.mark.skipif(ZSTD is None, reason="the zstd command writes the zstd files")


def zstd_compress(data: bytes) -> bytes:
    return subprocess.run([ZSTD, "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


COMPRESSIONS = [
    pytest.param(lambda data: data, id="plain"),
    pytest.param(gzip.compress, id="gzip"),
    pytest.param(zstd_compress, id="zstd", marks=needs_zstd),
]


# --- Encodings ---------------------------------------------------------------------------------

# A text per encoding whose bytes read differently in the others, with a quoted field that spans
# lines; read back, each gives the text itself.
ENCODED = [
    ("latin-1", "id,name\n1,Zoë ±\n2,\"a\nÿ\"\n", lambda t: t.encode("latin-1")),
    ("cp1252", "id,name\n1,Zoë € ‰\n2,\"a\nŸ\"\n", lambda t: t.encode("cp1252")),
    ("utf-16", "id,name\n1,Zoë €😀\n2,\"a\r\nb\"\n", lambda t: t.encode("utf-16")),
    ("utf-16", "id,name\n1,Zoë 😀\n2,\"a\nb\"\n",
     lambda t: b"\xfe\xff" + t.encode("utf-16-be")),
    ("utf-16-le", "id,name\n1,€\U0010ffff\n2,\"a\nb\"\n", lambda t: t.encode("utf-16-le")),
    ("utf-16-be", "id,name\n1,€𝄞\n2,\"a\nb\"\n", lambda t: t.encode("utf-16-be")),
    ("utf-8-sig", "id,name\n1,Zoë\n2,\"a\nb\"\n", lambda t: t.encode("utf-8-sig")),
    ("utf-8", "id,name\n1,Zoë\n2,\"a\nb\"\n", lambda t: t.encode("utf-8")),
]


@pytest.mark.parametrize("encoding, text, encode", ENCODED,
                         ids=[f"{e}-{i}" for i, (e, _, _) in enumerate(ENCODED)])
def test_each_encoding_reads_its_text(csv_file, encoding, text, encode):
    path = csv_file(encode(text))
    header, *records = csv.reader(io.StringIO(text, newline=""))
    frame = read(path, encoding=encoding)
    assert frame.column_names() == header
    assert rows(frame) == [[int(i), name] for i, name in records]
    assert scan(path, encoding=encoding) == {"id": "int64", "name": "string"}


def test_the_same_bytes_read_differently_per_encoding(csv_file):
    path = csv_file(b"x\n\x80\xe9\xff\n")
    assert [read(path, encoding=e).column_by_name("x").to_python_list()
            for e in ("latin-1", "cp1252")] == [["\x80éÿ"], ["€éÿ"]]


# Names as Python matches them, each with the codec Python finds under that name.
@pytest.mark.parametrize("name", [
    "UTF_8", "utf8", "U8", "utf", "Latin1", "iso8859_1", "ISO-8859-1", "l1", "cp1252",
    "Windows-1252", "utf 16", "UTF16", "utf_16_le", "utf-16be", "UTF-8-SIG",
])
def test_encoding_names_match_pythons(csv_file, name):
    text = "a\n\u00e9\u00fe\n"
    path = csv_file(text.encode(name))
    assert rows(read(path, encoding=name)) == [["\u00e9\u00fe"]]


@pytest.mark.parametrize("name", ["", "ascii", "US-ASCII", "646", "utf-8", "cp65001"])
def test_utf8_and_ascii_names_read_bytes_as_today(csv_file, name):
    # No validation: an "ascii" file holding UTF-8 reads as UTF-8, and a BOM without a header
    # stays, as it always has.
    path = csv_file(b"\xef\xbb\xbfa\n\xc3\xa9\n")
    assert rows(read(path, encoding=name, has_header=False)) == [["\ufeffa"], ["é"]]


@pytest.mark.parametrize("encoding, data, expected", [
    ("utf-8-sig", b"\xef\xbb\xbfa,b\n", [["a", "b"]]),
    ("utf-16", b"\xff\xfea\x00,\x00b\x00\n\x00", [["a", "b"]]),
    # Python keeps the BOM of an encoding that names its byte order, as a character.
    ("utf-16-le", b"\xff\xfea\x00,\x00b\x00\n\x00", [["\ufeffa", "b"]]),
    ("utf-16-be", b"\xfe\xff\x00a\x00,\x00b\x00\n", [["\ufeffa", "b"]]),
    # No BOM: utf-16 is little-endian, as Python takes it on this machine.
    ("utf-16", b"a\x00,\x00b\x00", [["a", "b"]]),
])
def test_byte_order_marks_without_header(csv_file, encoding, data, expected):
    assert data.decode(encoding).split("\n")[0].split(",") == expected[0]
    assert rows(read(csv_file(data), encoding=encoding, has_header=False)) == expected


@pytest.mark.parametrize("entry", ENTRY_POINTS.values(), ids=ENTRY_POINTS.keys())
@pytest.mark.parametrize("name", ["utf-32", "koi8-r", "latin-2", "utf-8 x"])
def test_unsupported_encoding_fails_the_read(csv_file, entry, name):
    path = csv_file(b"a\n1\n")
    cfg = v.CsvConfig()
    cfg.encoding = name  # accepted, as any str is
    assert cfg.encoding == name
    with pytest.raises(RuntimeError, match=f"^Unsupported encoding: {name}$"):
        entry(path, encoding=name)


@pytest.mark.parametrize("encoding, data", [
    *[("cp1252", b"a\nx" + bytes([b]) + b"y\n") for b in (0x81, 0x8D, 0x8F, 0x90, 0x9D)],
    ("utf-16-le", b"a\x00\n\x00b"),  # an odd number of bytes
    ("UTF-16", b"\xff\xfea\x00\n\x00\x3d\xd8"),  # a high surrogate at the end
    ("utf-16-le", b"a\x00\n\x00\x3d\xd8b\x00\n\x00"),  # a high surrogate without its low one
    ("utf-16-be", b"\x00a\x00\n\xde\x00\x00\n"),  # a low surrogate alone
])
def test_invalid_text_fails_the_read(csv_file, encoding, data):
    with pytest.raises(UnicodeDecodeError):
        data.decode(encoding)
    path = csv_file(data)
    with pytest.raises(RuntimeError, match=f"^Invalid {encoding} text in file: {path}$"):
        read(path, encoding=encoding)


@pytest.mark.parametrize("compress", COMPRESSIONS[:2])
@pytest.mark.parametrize("encoding, delimiter", [
    (encoding, delimiter)
    for encoding in ["latin-1", "cp1252", "utf-16", "utf-16-be", "utf-8"]
    for delimiter in "§¤€"
    if encoding != "latin-1" or delimiter != "€"
])
def test_non_ascii_delimiter_is_a_character(csv_file, encoding, delimiter, compress):
    # The delimiter splits the file wherever it is outside quotes, and stays a character inside
    # them; ¢ (C2 A2) begins with the same UTF-8 byte as § and ¤, and splits nothing.
    d = delimiter
    text = f'a{d}b\nx{d}"y{d}\nz"\n1{d}ç¢\n'
    path = csv_file(compress(text.encode(encoding)))
    assert rows(read(path, encoding=encoding, delimiter=d)) == [["x", f"y{d}\nz"], ["1", "ç¢"]]


def big_text(rows_count: int) -> str:
    # Characters of one, two, three and four UTF-8 bytes, so that characters and surrogate pairs
    # fall across every read boundary.
    return "id,text\n" + "".join(
        f'{i},"ü€{"😀" * (i % 3)}\n{i}"\n' if i % 7 == 0 else f"{i},é€😀x{i % 10}\n"
        for i in range(rows_count))


@pytest.mark.parametrize("encoding", ["utf-16-le", "utf-16-be", "utf-16"])
def test_file_larger_than_the_read_window(tmp_path, encoding):
    text = big_text(300_000)  # about 9 MB in UTF-16
    path = tmp_path / "big.csv"
    path.write_bytes(text.encode(encoding))
    frame = read(str(path), encoding=encoding)
    expected = read_utf8(tmp_path, text)
    assert contents(frame) == contents(expected)


def test_latin1_file_larger_than_the_read_window(tmp_path):
    text = "".join(f"{i},çñ{i},\"ÿ\n\"\n" for i in range(600_000))  # about 9 MB
    path = tmp_path / "big.csv"
    path.write_bytes(text.encode("latin-1"))
    assert contents(read(str(path), encoding="latin1", has_header=False)) == contents(
        read_utf8(tmp_path, text, has_header=False))


def read_utf8(tmp_path, text: str, **options) -> v.Frame:
    path = tmp_path / "utf8.csv"
    path.write_bytes(text.encode("utf-8"))
    return read(str(path), **options)


# --- Compression -------------------------------------------------------------------------------

SMALL = b"id,name,score\n1,Zo\xc3\xab,2.5\n2,\"a\nb\",\n3,c,7\n"


@pytest.mark.parametrize("compress", COMPRESSIONS)
@pytest.mark.parametrize("threads", [1, 2])
def test_compressed_file_reads_as_the_plain_one(csv_file, compress, threads):
    path = csv_file(compress(SMALL), name="data.bin")  # the name says nothing
    expected = read(csv_file(SMALL))
    assert contents(read(path, threads=threads)) == contents(expected)
    assert scan(path) == {"id": "int64", "name": "string", "score": "float64"}


def test_multi_member_gzip_reads_whole(csv_file):
    data = gzip.compress(b"a,b\n1,x\n") + gzip.compress(b"2,y\n") + gzip.compress(b"")
    assert rows(read(csv_file(data))) == [[1, "x"], [2, "y"]]


@needs_zstd
def test_zstd_frames_one_after_another(csv_file):
    data = zstd_compress(b"a,b\n1,x\n") + zstd_compress(b"2,y\n")
    assert rows(read(csv_file(data))) == [[1, "x"], [2, "y"]]


def test_zero_bytes_after_a_gzip_member_are_padding(csv_file):
    # As Python's gzip reads them: between members and at the end.
    data = gzip.compress(b"a,b\n1,x\n") + bytes(5) + gzip.compress(b"2,y\n") + bytes(70_000)
    assert gzip.decompress(data) == b"a,b\n1,x\n2,y\n"
    assert rows(read(csv_file(data))) == [[1, "x"], [2, "y"]]


def skippable(payload: bytes, magic: int = 0x184D2A50) -> bytes:
    return struct.pack("<II", magic, len(payload)) + payload


@needs_zstd
@pytest.mark.parametrize("layout", ["first", "between", "last", "pzstd"])
def test_zstd_skippable_frames_are_skipped_wherever_they_are(csv_file, layout):
    first, second = zstd_compress(b"a,b\n1,x\n"), zstd_compress(b"2,y\n")
    data = {
        "first": skippable(b"\xff\x00junk") + skippable(b"", 0x184D2A5F) + first + second,
        "between": first + skippable(b"a,b\n9,z\n") + second,
        "last": first + second + skippable(bytes(300)),
    }.get(layout)
    if data is None:
        if shutil.which("pzstd") is None:
            pytest.skip("no pzstd command")
        # pzstd begins its files with a skippable frame.
        data = subprocess.run(["pzstd", "-q", "-c"], input=b"a,b\n1,x\n2,y\n",
                              stdout=subprocess.PIPE, check=True).stdout
        assert data[1:4] == b"\x2a\x4d\x18"
    assert rows(read(csv_file(data))) == [[1, "x"], [2, "y"]]
    assert scan(csv_file(data)) == {"a": "int64", "b": "string"}


def broken(kind: str) -> bytes:
    if kind == "gzip truncated":
        return gzip.compress(SMALL * 100)[:-30]
    if kind == "gzip corrupt":
        data = bytearray(gzip.compress(SMALL * 100))
        data[40:60] = b"\xff" * 20
        return bytes(data)
    if kind == "gzip trailing garbage":
        return gzip.compress(SMALL) + b"not gzip"
    if kind == "gzip garbage after padding":
        return gzip.compress(SMALL) + bytes(3) + b"\x01"
    if kind == "zstd skippable frame cut short":
        return skippable(b"12345678")[:-2]
    if kind == "zstd truncated":
        return zstd_compress(SMALL * 100)[:-10]
    data = bytearray(zstd_compress(SMALL * 100))
    data[20:40] = b"\xff" * 20
    return bytes(data)


@pytest.mark.parametrize("entry", ENTRY_POINTS.values(), ids=ENTRY_POINTS.keys())
@pytest.mark.parametrize("kind", [
    "gzip truncated", "gzip corrupt", "gzip trailing garbage", "gzip garbage after padding",
    "zstd skippable frame cut short",
    pytest.param("zstd truncated", marks=needs_zstd), pytest.param("zstd corrupt", marks=needs_zstd),
])
def test_broken_stream_fails_cleanly(csv_file, entry, kind):
    path = csv_file(broken(kind))
    # The schema scan reads only its sample, but these faults lie within it.
    with pytest.raises(RuntimeError, match=f"^Cannot read file: {path}$"):
        entry(path)


@pytest.mark.parametrize("compress", COMPRESSIONS[1:])
@pytest.mark.parametrize("through_pipe", [False, True])
def test_compressed_file_larger_than_the_read_window(tmp_path, compress, through_pipe):
    # Column a widens to float in its last row: the column is read again, by decompressing the
    # file again (or, from a pipe, from the text kept whole).
    text = windowed_text(400_000).encode()
    path = tmp_path / "big.csv.z"
    path.write_bytes(compress(text))
    frame = read_maybe_through_pipe(path, tmp_path, through_pipe, threads=2)
    assert contents(frame) == contents(read_utf8(tmp_path, text.decode()))
    assert frame.dtypes()["a"] == "float64"


def test_compressed_and_encoded(csv_file):
    data = gzip.compress("x§y\n\"é§\",ÿ\n".encode("latin-1"))
    assert rows(read(csv_file(data), encoding="latin-1", delimiter="§")) == [["é§,ÿ", None]]
