import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING

from helpers import contents, make_frame


def one_cell(op, text, **kwargs):
    return op(make_frame(("s", STRING, [text])), **kwargs).column_by_name("s").at(0)


STRIPS = {
    "mixed-ends": ("  a b\t\n", "a b"),
    "only-whitespace": (" \t\r\n ", ""),
    "empty": ("", ""),
    "vertical-tab-and-form-feed-stay": ("\x0ba\x0c", "\x0ba\x0c"),
    "no-break-space-stays": ("\u00a0a\u00a0", "\u00a0a\u00a0"),
    "inner-whitespace-stays": ("a \t b", "a \t b"),
}


@pytest.mark.parametrize(("text", "stripped"), STRIPS.values(), ids=STRIPS.keys())
def test_strip_whitespace(text, stripped):
    assert one_cell(v.strip_whitespace, text) == stripped


CASES = {
    "lower": ("lower", "Hello WORLD 42", "hello world 42"),
    "lower-keeps-non-ascii": ("lower", "\u00c9COLE", "\u00c9cole"),
    "upper": ("upper", "Hello world-x", "HELLO WORLD-X"),
    "upper-keeps-non-ascii": ("upper", "\u00e9cole", "\u00e9COLE"),
    "title": ("title", "hello WORLD", "Hello World"),
    "title-hyphen-apostrophe": ("title", "mary-jane o'neil", "Mary-Jane O'neil"),
    "title-separators": ("title", "x_y.z/w", "X_Y.Z/W"),
    "title-digit-starts-word": ("title", "2nd place", "2nd Place"),
    "title-tab": ("title", "a\tb", "A\tB"),
    "title-vertical-tab": ("title", "a\x0bb", "A\x0bB"),
    "title-non-ascii-is-no-separator": ("title", "\u00e9t\u00e9 ok", "\u00e9t\u00e9 Ok"),
}


@pytest.mark.parametrize(("case_type", "text", "result"), CASES.values(), ids=CASES.keys())
def test_normalize_case(case_type, text, result):
    assert one_cell(v.normalize_case, text, case_type=case_type) == result


@pytest.mark.parametrize("case_type", ["lower", "upper"])
def test_case_of_every_length_across_word_widths(case_type):
    # The bytes just outside both letter ranges, and a two-byte character, at every offset of
    # strings from 0 to 19 bytes long.
    pattern = "aZ@[`{z\u00e9Ab"
    texts = [(pattern * 3)[shift:shift + length] for length in range(20) for shift in range(3)]
    flip = {"lower": str.lower, "upper": str.upper}[case_type]
    expected = ["".join(flip(c) if c.isascii() else c for c in text) for text in texts]
    frame = make_frame(("s", STRING, texts))
    assert contents(v.normalize_case(frame, case_type=case_type)) == [("s", STRING, expected)]


def test_default_case_is_lower():
    assert one_cell(v.normalize_case, "AbC") == "abc"


OTHER_TYPES = [
    ("n", INT64, [1, None]),
    ("x", FLOAT64, [1.5, None]),
    ("b", BOOL, [True, None]),
    ("z", NULL_TYPE, [None, None]),
]


@pytest.mark.parametrize(("op", "cleaned"), [
    (lambda f, s: v.strip_whitespace(f, subset=s), "a"),
    (lambda f, s: v.normalize_case(f, subset=s, case_type="upper"), " A "),
], ids=["strip_whitespace", "normalize_case"])
def test_only_string_columns_of_the_subset_change(op, cleaned):
    frame = make_frame(("s", STRING, [" a ", None]), ("t", STRING, [" b ", None]), *OTHER_TYPES)
    result = op(frame, ["s", "n", "x", "b", "z"])
    # The null stays a null, not an empty string; t and the other types come out as they were.
    assert contents(result) == [("s", STRING, [cleaned, None]), *contents(frame)[1:]]


@pytest.mark.parametrize("case_type", ["Lower", "capitalize", "", "LOWER"])
@pytest.mark.parametrize("rows", [["a"], []], ids=["rows", "no-rows"])
def test_case_type_must_be_one_of_three_words(case_type, rows):
    frame = make_frame(("n", INT64, [1] * len(rows)))
    with pytest.raises(ValueError) as err:
        v.normalize_case(frame, case_type=case_type)
    assert str(err.value) == "case must be 'lower', 'upper', or 'title'"


# Cells whose ends the stripping reads a word at a time: runs of spaces shorter and longer than
# a word, cells of spaces only, bytes just outside the class and non-ASCII bytes next to spaces.
STRIP_PIECES = ["", " ", "  x", "x\t", " " * 7 + "y" + "\t" * 7, " " * 9 + "z" + "\r\n" * 5,
                " " * 8, "\t" * 17, "\x0b a \x0c", "\u00a0 \u00e9\u2028 ", "\x00 \x1f\x21",
                "longer text in the middle\t", " a", "b "]


@pytest.mark.parametrize("shift", range(4))
def test_strip_whitespace_of_neighbouring_cells(shift):
    # Each piece next to each other one, all along the buffer and at both of its ends.
    pieces = STRIP_PIECES[shift:] + STRIP_PIECES[:shift]
    texts = [cell for a in pieces for b in pieces for cell in (a, b)] + pieces
    frame = make_frame(("s", STRING, texts))
    expected = [text.strip(" \t\n\r") for text in texts]
    assert contents(v.strip_whitespace(frame)) == [("s", STRING, expected)]
