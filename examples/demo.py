"""The main job of _velto_cpp in a few steps: read a CSV file with a type inferred per column,
clean it, and hand its columns to NumPy; then build a frame from Python lists."""

from pathlib import Path

import _velto_cpp as v

SAMPLE = Path(__file__).with_name("sample.csv")


def print_frame(title: str, frame: v.Frame) -> None:
    print(f"\n{title} ({frame.memory_usage()} bytes):")
    print(frame)


def main() -> None:
    reader = v.CsvReader()
    print(f"velto {v.__version__}, {reader!r}")
    print(f"{SAMPLE.name}: schema from its first records {reader.scan_schema(SAMPLE)}")
    loaded = reader.read(SAMPLE)
    print_frame("loaded", loaded)

    # Each cleaning step returns a new frame; `loaded` stays as it was.
    clean = v.drop_nulls(loaded, subset=["population"])
    clean = v.fill_nulls(clean, 0.0, subset=["area_km2"])
    clean = v.strip_whitespace(clean)
    clean = v.normalize_case(clean, subset=["city"], case_type="title")
    clean = v.drop_duplicates(clean, keep="first")
    clean = v.cast_types(clean, {"founded": "float64"})
    clean = v.rename_columns(clean, {"area_km2": "area"})
    print_frame("cleaned", clean)

    # Numeric columns export as NumPy views on the column's own memory; a null cell holds a
    # placeholder there, and the null mask says which cells those are.
    founded = clean.column_by_name("founded")
    print("\nfounded as NumPy:", founded.to_numpy_float(), "nulls:", founded.get_null_mask())
    print("population as NumPy:", clean.column_by_name("population").to_numpy_int())
    print("capital as NumPy:", clean.column_by_name("capital").to_numpy_bool())
    print("city as a list:", clean.column_by_name("city").to_python_list())
    print(clean.column_by_name("city"))

    built = v.Frame.from_dict({"id": [1, 2, 3], "ok": [True, None, False]},
                              dtype_hints={"id": v.FLOAT64})
    print_frame("from_dict", built)


if __name__ == "__main__":
    main()
