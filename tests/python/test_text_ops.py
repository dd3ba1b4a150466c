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
    "upper": ("upper", "Hello world-x", "HELLO WORLD-X"),
    "title": ("title", "hello WORLD", "Hello World"),
    "title-hyphen-apostrophe": ("title", "mary-jane o'neil", "Mary-Jane O'neil"),
    "title-separators": ("title", "x_y.z/w", "X_Y.Z/W"),
    "title-digit-starts-word": ("title", "2nd place", "2nd Place"),
    "title-tab": ("title", "a\tb", "A\tB"),
    "title-vertical-tab": ("title", "a\x0bb", "A\x0bB"),
    # Letters outside ASCII, with the byte lengths of some changing.
    "upper-accented": ("upper", "münchen", "MÜNCHEN"),
    "lower-accented": ("lower", "ÉCOLE", "école"),
    "title-accented": ("title", "été ÉCOLE-über", "Été École-Über"),
    "title-after-non-ascii-letter": ("title", "ÉTÉ", "Été"),
    "title-non-letter-starts-word": ("title", "«hello» ¿QUÉ?", "«hello» ¿qué?"),
    "greek-cyrillic": ("upper", "αθήνα москва", "ΑΘΉΝΑ МОСКВА"),
    "title-greek-cyrillic": ("title", "ΑΘΉΝΑ-москва", "Αθήνα-Москва"),
    "dotless-i-shrinks": ("upper", "ıi", "II"),
    "dotted-capital-i-shrinks": ("lower", "İI", "ii"),
    "kelvin-sign-shrinks": ("lower", "\u212a", "k"),
    "a-stroke-shrinks": ("upper", "\u2c65", "\u023a"),
    "a-stroke-grows": ("lower", "\u023a", "\u2c65"),
    "title-is-not-upper": ("title", "ǆungla Ǆ", "ǅungla ǅ"),
    "upper-of-title-letter": ("upper", "ǅ", "Ǆ"),
    "four-byte-letters": ("lower", "\U00010400\U000104b0", "\U00010428\U000104d8"),
    # Simple mapping: no character becomes two, and a sigma is the same at the end of a word.
    "sharp-s-stays-upper": ("upper", "straße", "STRAßE"),
    "sharp-s-stays-title": ("title", "ßa", "ßa"),
    "capital-sharp-s-lowers": ("lower", "\u1e9e", "ß"),
    "final-sigma-lower": ("lower", "ΟΔΟΣ ΟΔΟΣ", "οδοσ οδοσ"),
    "ligature-stays": ("upper", "\ufb01x", "\ufb01X"),
    "no-case-outside-letters": ("upper", "€ 中文 😀 \ufffd", "€ 中文 😀 \ufffd"),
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
    expected = [flip(text) for text in texts]
    frame = make_frame(("s", STRING, texts))
    assert contents(v.normalize_case(frame, case_type=case_type)) == [("s", STRING, expected)]


def simple_case(char, case_type):
    """Unicode's simple mapping of one character, from Python's full one where that gives one
    character; İ lowers to i. The scripts sampled below have no other difference."""
    if char == "\u0130" and case_type == "lower":
        return "i"
    mapped = getattr(char, case_type)()
    return mapped if len(mapped) == 1 else char


# Latin (with IPA), Greek, Cyrillic, Armenian, Georgian, Cherokee, Latin Extended Additional,
# fullwidth Latin and Deseret: characters of two, three and four bytes.
SCRIPTS = [(0x00C0, 0x0370), (0x0370, 0x0530), (0x0531, 0x0587), (0x10A0, 0x1100),
           (0x13A0, 0x13F6), (0x1E00, 0x1F00), (0xFF21, 0xFF5B), (0x10400, 0x10450)]


@pytest.mark.parametrize("case_type", ["lower", "upper", "title"])
def test_case_follows_simple_mapping_across_scripts(case_type):
    chars = [chr(c) for first, end in SCRIPTS for c in range(first, end)]
    chunks = ["".join(chars[at:at + 6]) for at in range(0, len(chars), 6)]
    # Each chunk once as one word and once as words of one character, with ASCII about them.
    texts = [text for chunk in chunks for text in (f"x{chunk}Y", " ".join(chunk))]

    def expected(text):
        if case_type != "title":
            return "".join(simple_case(c, case_type) for c in text)
        starts = [i == 0 or text[i - 1] in " \t\n\v\f\r-./_" for i in range(len(text))]
        return "".join(simple_case(c, "title" if start else "lower")
                       for c, start in zip(text, starts))

    result = contents(v.normalize_case(make_frame(("s", STRING, texts)), case_type=case_type))
    assert result == [("s", STRING, [expected(text) for text in texts])]


def test_cells_that_change_length_keep_their_places():
    # Each cell two bytes a character longer, or shorter, than it was; nulls and empty cells
    # among them stay what they were.
    texts = ["\u023a" * n if n % 7 else None for n in range(300)] + ["", "\u212a" * 40, "ok"]
    frame = make_frame(("s", STRING, texts), ("t", STRING, texts))
    lowered = [None if t is None else t.replace("\u023a", "\u2c65").replace("\u212a", "k")
               for t in texts]
    assert contents(v.normalize_case(frame, ["s"])) == [("s", STRING, lowered),
                                                        ("t", STRING, texts)]


INVALID = {
    "lone-byte": ("upper", b"ab\xffc", b"AB\xffC"),
    "lead-before-ascii": ("upper", b"\xc3a\xc3\xa9", b"\xc3A\xc3\x89"),
    "cut-short-at-end": ("upper", b"x\xe2\x82", b"X\xe2\x82"),
    "stray-continuation": ("lower", b"\x80\xc3\x89\xbf", b"\x80\xc3\xa9\xbf"),
    "surrogate": ("upper", b"\xed\xa0\x80a", b"\xed\xa0\x80A"),
    "overlong": ("upper", b"\xc1\xa1a", b"\xc1\xa1A"),
    "past-last-code-point": ("lower", b"\xf4\x90\x80\x80\xc3\x89", b"\xf4\x90\x80\x80\xc3\xa9"),
    "title-invalid-starts-word": ("title", b"\xffab \xc3\xa9t\xc3\xa9", b"\xffab \xc3\x89t\xc3\xa9"),
}


@pytest.mark.parametrize(("case_type", "cell", "result"), INVALID.values(), ids=INVALID.keys())
def test_bytes_that_are_no_character_stay(case_type, cell, result):
    pa = pytest.importorskip("pyarrow")
    # The cells around it are mapped as ever.
    frame = make_frame(("s", STRING, [b"\xc3\xa9A", cell, None, "Ωb"]))
    out = v.normalize_case(frame, case_type=case_type).column_by_index(0)
    assert pa.array(out).to_pylist() == [
        {"lower": b"\xc3\xa9a", "upper": b"\xc3\x89A", "title": b"\xc3\x89a"}[case_type],
        result, None, {"lower": "ωb", "upper": "ΩB", "title": "Ωb"}[case_type].encode()]


def test_character_split_between_cells_is_no_character():
    pa = pytest.importorskip("pyarrow")
    frame = make_frame(("s", STRING, [b"a\xc3", b"\x89b"]))
    out = v.normalize_case(frame, case_type="upper").column_by_index(0)
    assert pa.array(out).to_pylist() == [b"A\xc3", b"\x89B"]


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
