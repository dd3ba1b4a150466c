"""Every public class of _velto_cpp in the calls a user makes, for a type checker: `make test`
runs `mypy --strict` on this script against the module as it is installed, so that the stub is
found the way a user's checker finds it, and each result has the type asserted here. The script
also runs as it is, on a file of its own."""

import os
import pickle
import tempfile
from typing import Any, assert_type

import numpy
import numpy.typing

import _velto_cpp as v


def main() -> None:
    dtype = v.DType(1)
    assert_type(dtype, v.DType)
    assert_type(v.INT64.name, str)
    assert_type(v.DType.FLOAT64.value, int)

    column = v.Column("price", v.FLOAT64)
    column.push_back(9.5)
    column.push_null()
    assert_type(column.size(), int)
    assert_type(column.at(0), object)
    assert_type(column.to_numpy_float(), numpy.typing.NDArray[numpy.float64])
    assert_type(column.get_null_mask(), numpy.typing.NDArray[numpy.bool_])
    assert_type(column.to_python_list(), list[Any])

    frame = v.Frame.from_dict({"id": [1, 2], "name": ["a", None]}, dtype_hints={"id": v.FLOAT64})
    frame.add_column(frame.column_by_index(0))
    assert_type(frame.shape(), tuple[int, int])
    assert_type(frame.dtypes(), dict[str, str])
    assert_type(frame.column_by_name("id"), v.Column)
    assert_type(v.Frame.from_arrow(frame), v.Frame)
    assert_type(pickle.loads(pickle.dumps(frame)), Any)

    config = v.CsvConfig()
    config.usecols = ["id", "name"]
    config.nrows = 10
    config.threads = 0
    config.dtypes = {"id": v.INT64, "name": "string"}
    config.null_values = ["NA"]
    assert_type(config.dtypes, dict[str, v.DType] | None)

    reader = v.CsvReader(config)
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "data.csv")
    try:
        with open(path, "wb") as out:
            out.write(b"id,name\n1,a\n2,NA\n")
        assert_type(reader.scan_schema(path), dict[str, str])
        assert_type(reader.read_schema(path), dict[str, str])
        with reader.iter_batches(path, batch_size=1) as batches:
            assert_type(batches, v.CsvBatches)
            assert_type(batches.schema(), dict[str, str])
            assert_type([batch for batch in batches], list[v.Frame])
        read = reader.read(os.fsencode(path))
        # One file in ranges, as machines of a cluster read it (a reader without nrows).
        ranged = v.CsvReader()
        counts = [ranged.count_range(path, 0, 5), ranged.count_range(path, 5, os.path.getsize(path))]
        assert_type(counts[0], v.CsvRangeCount)
        ranges = v.CsvReader.record_starts(counts)
        assert_type(ranges, list[v.CsvRange])
        schema = v.CsvReader.merge_schemas([ranged.range_schema(path, part) for part in ranges])
        assert_type(schema, v.CsvSchema)
        assert_type(schema.dtypes(), list[v.DType])
        assert_type(ranged.read_range(path, ranges[1], schema), v.Frame)
        assert_type(ranged.split_ranges(path, 2), list[v.CsvRange])
    finally:
        os.remove(path)
        os.rmdir(folder)
    assert_type(read, v.Frame)

    cleaned = v.drop_nulls(read, subset=["name"])
    cleaned = v.fill_nulls(cleaned, 0, subset=["id"])
    cleaned = v.drop_duplicates(cleaned, keep="last")
    cleaned = v.strip_whitespace(cleaned)
    cleaned = v.normalize_case(cleaned, case_type="upper")
    cleaned = v.rename_columns(cleaned, {"name": "label"})
    cleaned = v.cast_types(cleaned, {"id": "float64"})
    assert_type(cleaned, v.Frame)
    assert cleaned.column_names() == ["id", "label"]


if __name__ == "__main__":
    main()
