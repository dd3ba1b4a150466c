"""A short tour of _velto_cpp: build typed columns, gather them into a frame, print it; then
read a small CSV file, print the schema inferred from its first records and the frame itself."""

from pathlib import Path

import _velto_cpp as v

SAMPLE = Path(__file__).with_name("sample.csv")


def print_frame(frame: v.Frame) -> None:
    names = frame.column_names()
    columns = [frame.column_by_index(i) for i in range(frame.num_cols())]
    print(" | ".join(f"{name} ({column.dtype().name})" for name, column in zip(names, columns)))
    for row in range(frame.num_rows()):
        cells = [column.at(row) if row < column.size() else "" for column in columns]
        print(" | ".join("null" if cell is None else str(cell) for cell in cells))


def main() -> None:
    city = v.Column("city", v.STRING)
    population = v.Column("population", v.INT64)
    area = v.Column("area_km2", v.FLOAT64)
    for name, people, km2 in [("Lyon", 522_250, 47.87), ("Graz", 298_479, None),
                              ("Porto", None, 41.42)]:
        city.push_back(name)
        population.push_back(people)
        area.push_back(km2)

    frame = v.Frame()
    for column in (city, population, area):
        frame.add_column(column)
    print(f"shape {frame.shape()}, {frame.memory_usage()} bytes")
    print_frame(frame)

    # Numeric columns export as NumPy views on the column's own memory; a null cell holds a
    # placeholder there, and the null mask says which cells those are.
    areas = frame.column_by_name("area_km2")
    print("area_km2 as NumPy:", areas.to_numpy_float(), "nulls:", areas.get_null_mask())
    print("population as a list:", frame.column_by_name("population").to_python_list())

    built = v.Frame.from_dict({"id": [1, 2, 3], "ok": [True, None, False]},
                              dtype_hints={"id": v.FLOAT64})
    print("from_dict:", built.dtypes())

    reader = v.CsvReader()
    print(f"\n{SAMPLE.name}: schema {reader.scan_schema(str(SAMPLE))}")
    loaded = reader.read(str(SAMPLE))
    print(f"shape {loaded.shape()}, {loaded.memory_usage()} bytes")
    print_frame(loaded)


if __name__ == "__main__":
    main()
