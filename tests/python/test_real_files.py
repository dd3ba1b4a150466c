"""Real public CSV files (kept beside the repository in ../shared/data/real, never copied)."""

import math
from pathlib import Path

import pytest

from helpers import read, scan

REAL = Path(__file__).resolve().parents[2] / ".." / "shared" / "data" / "real"

pytestmark = pytest.mark.skipif(not REAL.is_dir(), reason=f"real data files not found at {REAL}")


def path(name: str) -> str:
    return str(REAL / name)


def type_counts(frame) -> dict:
    counts: dict = {}
    for dtype in frame.dtypes().values():
        counts[dtype] = counts.get(dtype, 0) + 1
    return counts


# File, options, shape, counts of column types.
SHAPES = [
    ("538_mayweather_mcgregor_tweets.csv", {}, (12118, 7), {"string": 4, "int64": 1, "bool": 2}),
    ("538_nonvoters_data.csv", {}, (5836, 119), {"string": 27, "int64": 91, "float64": 1}),
    ("538_nutrition_raw_anonymized_data.csv", {}, (54, 1093),
     {"string": 26, "int64": 513, "float64": 554}),
    ("538_presidential_general_averages_2024-09-12_uncorrected.csv", {}, (27101, 9),
     {"string": 4, "int64": 1, "float64": 4}),
    ("538_pollster_ratings_2014_raw_polls.tsv", {"delimiter": "\t"}, (6614, 24),
     {"string": 11, "int64": 3, "float64": 10}),
    ("538_pollster_ratings_2019.csv", {"has_header": False}, (431, 25), {"string": 25}),
    ("538_avengers.csv", {}, (173, 21), {"string": 18, "int64": 3}),
    ("country_codes.csv", {}, (249, 56), {"string": 48, "int64": 8}),
    ("plotly_state_population_projections.csv", {"delimiter": ";"}, (410, 31),
     {"string": 3, "int64": 27, "float64": 1}),
    ("plotly_state_population_projections.csv", {"delimiter": ";", "has_header": False},
     (411, 31), {"string": 31}),
    ("plotly_hofstede_cultural_dimensions.csv", {"delimiter": ";"}, (111, 8), {"string": 8}),
    ("plotly_global_super_store_orders.tsv", {"delimiter": "\t", "has_header": False},
     (1001, 25), {"string": 24, "int64": 1}),
]


@pytest.mark.parametrize("name, options, shape, counts", SHAPES,
                         ids=[f"{s[0]}-{'-'.join(map(str, s[1].values()))}" for s in SHAPES])
def test_shape_and_types(name, options, shape, counts):
    frame = read(path(name), **options)
    assert frame.shape() == shape
    if counts is not None:
        assert type_counts(frame) == counts
    if "has_header" not in options:
        # The sample sees the same names; a file this size agrees on types where the first 100
        # records already show every kind.
        assert list(scan(path(name), **options)) == frame.column_names()


# The poll file's lines end in CR alone.
@pytest.mark.parametrize("name, options, message", [
    ("538_pollster_ratings_2019.csv", {}, "Duplicate column name: Mean-Reverted Bias"),
    ("538_poll_of_pollsters.tsv", {"delimiter": "\t"},
     "CSV lines end in CR alone; convert them to LF or CR LF"),
    ("538_poll_of_pollsters.tsv", {"delimiter": "\t", "has_header": False},
     "CSV lines end in CR alone; convert them to LF or CR LF"),
    ("plotly_global_super_store_orders.tsv", {"delimiter": "\t"},
     "CSV header contains an empty column name"),
])
@pytest.mark.parametrize("entry", ["read", "scan"])
def test_invalid_files(name, options, message, entry):
    with pytest.raises(RuntimeError) as err:
        (read if entry == "read" else scan)(path(name), **options)
    assert str(err.value) == message


def test_tweets_values():
    frame = read(path("538_mayweather_mcgregor_tweets.csv"))
    ids = frame.column_by_name("id")
    assert ids.dtype().name == "INT64" and ids.at(0) > 10**17
    texts = frame.column_by_name("text")
    assert any("\n" in texts.at(i) for i in range(200) if texts.at(i) is not None)


def test_bom_stays_without_header():
    frame = read(path("538_pollster_ratings_2019.csv"), has_header=False)
    assert frame.column_by_index(0).at(0).startswith("\ufeff")
    frame = read(path("plotly_state_population_projections.csv"), delimiter=";")
    assert not frame.column_names()[0].startswith("\ufeff")


def test_country_codes_values():
    frame = read(path("country_codes.csv"))
    names = frame.column_names()
    cells = {name: frame.column_by_name(name) for name in names}
    # Namibia's two-letter code is a real value, not a missing one.
    iso2 = next(c for n, c in cells.items() if n == "ISO3166-1-Alpha-2")
    assert "NA" in [iso2.at(i) for i in range(iso2.size())]
    assert any("," in (c.at(i) or "") for c in cells.values() if c.dtype().name == "STRING"
               for i in range(c.size()))


def test_presidential_averages_are_floats_with_nulls():
    frame = read(path("538_presidential_general_averages_2024-09-12_uncorrected.csv"))
    floats = [frame.column_by_name(n) for n, t in frame.dtypes().items() if t == "float64"]
    assert any(c.is_null(i) for c in floats for i in range(100))
    assert all(math.isfinite(c.at(i)) for c in floats for i in range(c.size())
               if not c.is_null(i))


def test_avengers_bytes_are_not_decoded_on_read():
    frame = read(path("538_avengers.csv"))
    undecodable = []
    for name, dtype in frame.dtypes().items():
        if dtype == "string":
            column = frame.column_by_name(name)
            for i in range(column.size()):
                try:
                    column.at(i)
                except UnicodeDecodeError:
                    undecodable.append((name, i))
    assert len(undecodable) == 1
