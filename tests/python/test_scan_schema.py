"""CsvReader.scan_schema: the header and a sample of at most 100 non-blank data records."""

import pytest

from helpers import read, scan


def test_empty_and_header_only(csv_file):
    assert scan(csv_file(b"")) == {}
    assert scan(csv_file(b"b,a\n")) == {"b": "string", "a": "string"}


def test_keys_in_header_order(csv_file):
    schema = scan(csv_file(b"z,a,m\n1,x,true\n"))
    assert list(schema.items()) == [("z", "int64"), ("a", "string"), ("m", "bool")]


def test_blank_records_are_not_sampled(csv_file):
    assert scan(csv_file(b"x\n1\n2.5\n\n3\n")) == {"x": "float64"}


@pytest.mark.parametrize("blank", [b"\n", b"\r\n"])
def test_sample_is_the_first_100_data_records(csv_file, blank):
    data = b"x\n" + blank.join(b"%d" % i for i in range(100)) + b"\nabc\n"
    path = csv_file(data)
    assert scan(path) == {"x": "int64"}
    assert read(path).dtypes() == {"x": "string"}


def test_nothing_after_the_sample_is_read(csv_file):
    data = b"x\n" + b"1\n" * 149 + b'"open\n'
    assert scan(csv_file(data)) == {"x": "int64"}


def test_sample_crossing_the_first_read(csv_file):
    # Records far past the first block read, one spanning it: the sample is still whole.
    long_text = b"y" * 100_000
    data = b"x,t\n" + b'1,"' + long_text + b'\n' + long_text + b'"\n' + b"2,z\n" * 98 + b"x,z\n"
    assert scan(csv_file(data)) == {"x": "string", "t": "string"}
    assert scan(csv_file(data[: -len(b"x,z\n")])) == {"x": "int64", "t": "string"}


def test_unterminated_in_a_large_sample_fails(csv_file):
    data = b"x\n" + b"1\n" * 50 + b'"' + b"z" * 200_000
    with pytest.raises(RuntimeError) as err:
        scan(csv_file(data))
    assert str(err.value) == "Unterminated quoted CSV record"


@pytest.mark.parametrize("options", [{"has_header": False}, {"usecols": ["zz"]}, {"nrows": 0}])
def test_read_only_options_are_ignored(csv_file, options):
    assert scan(csv_file(b"a,b\n1,x\n"), **options) == {"a": "int64", "b": "string"}


def test_first_record_is_always_the_header(csv_file):
    assert scan(csv_file(b"1,2,3\n4,5,6\n"), has_header=False) == \
        {"1": "int64", "2": "int64", "3": "int64"}
    with pytest.raises(RuntimeError) as err:
        scan(csv_file(b"1,1\n"), has_header=False)
    assert str(err.value) == "Duplicate column name: 1"


def test_ragged_rows(csv_file):
    assert scan(csv_file(b"a,b\n1,x,9.5\n2\n")) == {"a": "int64", "b": "string"}


def test_delimiter_is_honoured(csv_file):
    assert scan(csv_file(b"a;b\n1;2.5\n"), delimiter=";") == {"a": "int64", "b": "float64"}


def test_header_name_not_utf8_fails_in_decoding(csv_file):
    with pytest.raises(UnicodeDecodeError):
        scan(csv_file(b"a\xff,b\n1,2\n"))
