// Type inference and value parsing: the tables, and a differential test of the number readers
// against the C library (strtoll / strtod in the "C" locale) on many generated texts.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <locale.h>

#include <gtest/gtest.h>

#include "csv/csv_reader.hpp"
#include "csv/internal/field_types.hpp"

using namespace velto;

TEST(InferType, Table) {
    struct Case {
        // A std::string rather than a C string, because some texts hold a null byte and would
        // otherwise be cut there.
        std::string text;
        DType expected;
    };
    // Blanks may lead a number but not follow it, so " +7" is an integer and "7 " is text. The
    // form alone decides: twenty nines are INT64 although they fit no int64. A null byte ends a
    // number, as it does for the C library, but spoils a bool, which must match as a whole.
    const Case cases[] = {
        {"", DType::NULL_TYPE},
        {" ", DType::STRING},
        {"TRUE", DType::BOOL},
        {"fAlSe", DType::BOOL},
        {"t", DType::STRING},
        {"1", DType::INT64},
        {" +7", DType::INT64},
        {"7 ", DType::STRING},
        {"99999999999999999999", DType::INT64},
        {"-", DType::STRING},
        {"3.5", DType::FLOAT64},
        {".5", DType::FLOAT64},
        {"5.", DType::FLOAT64},
        {".", DType::STRING},
        {"1e999", DType::FLOAT64},
        {"1e", DType::STRING},
        {"nan(x_1)", DType::FLOAT64},
        {"INFINITY", DType::FLOAT64},
        {"0x1A", DType::FLOAT64},
        {"0x", DType::STRING},
        {"1,5", DType::STRING},
        {std::string("5\0x", 3), DType::INT64},
        {std::string("\0", 1), DType::STRING},
        {std::string("true\0", 5), DType::STRING},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvReader::infer_type(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(PromoteType, FullTableIsSymmetric) {
    const DType S = DType::STRING, I = DType::INT64, F = DType::FLOAT64, B = DType::BOOL,
                N = DType::NULL_TYPE;
    // Rows and columns of the table follow this order rather than the values of the enum, so both
    // must be changed together.
    const DType order[] = {S, I, F, B, N};
    // NULL_TYPE leaves the other type as it is, and INT64 with FLOAT64 gives FLOAT64. BOOL with a
    // number gives STRING, since neither can hold the other's values. All 25 ordered pairs are
    // run, so swapping the arguments is covered.
    const DType table[5][5] = {
        {S, S, S, S, S},
        {S, I, F, S, I},
        {S, F, F, S, F},
        {S, S, S, B, B},
        {S, I, F, B, N},
    };
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
            EXPECT_EQ(CsvReader::promote_type(order[a], order[b]), table[a][b]) << a << ' ' << b;
        }
    }
}

// With dates, the kinds form a lattice: every order in which a column's kinds meet gives the
// same type, which the table of pairs and the fold over every triple both show.
TEST(PromoteType, DatesFollowTheirTableInAnyOrder) {
    using csv::internal::ReadType;
    // A read type is a DType with a time zone; the plain ones convert from the DType alone, and U
    // differs from T only in its zone.
    const ReadType S = DType::STRING, I = DType::INT64, F = DType::FLOAT64, B = DType::BOOL,
                   N = DType::NULL_TYPE, D = DType::DATE, T = DType::TIMESTAMP,
                   U = {DType::TIMESTAMP, TimeZone::UTC};
    const ReadType order[] = {S, I, F, B, N, D, T, U};
    // A DATE widens to a timestamp without a zone but not to a UTC one, because its midnight names
    // no instant in UTC. For the same reason T with U falls back to STRING.
    const ReadType table[8][8] = {
        {S, S, S, S, S, S, S, S},
        {S, I, F, S, I, S, S, S},
        {S, F, F, S, F, S, S, S},
        {S, S, S, B, B, S, S, S},
        {S, I, F, B, N, D, T, U},
        {S, S, S, S, D, D, T, S},
        {S, S, S, S, T, T, T, S},
        {S, S, S, S, U, S, S, U},
    };
    for (int a = 0; a < 8; ++a) {
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(csv::internal::promote_read_type(order[a], order[b]), table[a][b])
                << a << ' ' << b;
            // Grouping must not matter either: D, T, U gives T and then S from the left, and S and
            // then S from the right. Together with the symmetric table this makes the result
            // independent of order, over 512 triples.
            for (int c = 0; c < 8; ++c) {
                EXPECT_EQ(csv::internal::promote_read_type(
                              csv::internal::promote_read_type(order[a], order[b]), order[c]),
                          csv::internal::promote_read_type(
                              order[a], csv::internal::promote_read_type(order[b], order[c])))
                    << a << ' ' << b << ' ' << c;
            }
        }
    }
    // The flag turns date recognition on; the same text without it is a STRING. A day that does
    // not exist is text even with the flag, and the hyphen in 1e-10 must not keep it from being a
    // float.
    EXPECT_EQ(csv::internal::infer_read_type("2026-12-18", true), D);
    EXPECT_EQ(csv::internal::infer_read_type("2026-12-18 10:00", true), T);
    EXPECT_EQ(csv::internal::infer_read_type("2026-12-18T10:00+01", true), U);
    EXPECT_EQ(csv::internal::infer_read_type("2026-12-18", false), S);
    EXPECT_EQ(csv::internal::infer_read_type("2026-02-30", true), S);
    EXPECT_EQ(csv::internal::infer_read_type("1e-10", true), F);
}

TEST(ParseValue, Table) {
    struct Case {
        std::string text;
        DType type;
        Value expected;
    };
    // Parsing is looser than inference: a number may be followed by anything, so "12abc" gives 12.
    // Out of range means null, both for twenty nines as INT64 and for 1e-400 as FLOAT64. A bool is
    // true only for "true" in any case, and other non-empty text is false, not null. An empty text
    // is null for STRING too, and so is any text under a type number outside the enum.
    const Case cases[] = {
        {"12abc", DType::INT64, Value{std::int64_t{12}}},
        {"abc", DType::INT64, Value{}},
        {"99999999999999999999", DType::INT64, Value{}},
        {"1.5xyz", DType::FLOAT64, Value{1.5}},
        {"99999999999999999999", DType::FLOAT64, Value{1e20}},
        {"1e-400", DType::FLOAT64, Value{}},
        {"yes", DType::BOOL, Value{false}},
        {"TrUe", DType::BOOL, Value{true}},
        {" x ", DType::STRING, Value{std::string(" x ")}},
        {"", DType::STRING, Value{}},
        {"", DType::BOOL, Value{}},
        {"1", DType::NULL_TYPE, Value{}},
        {"1", static_cast<DType>(9), Value{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvReader::parse_value(c.text, c.type), c.expected)
            << '"' << c.text << "\" as " << static_cast<int>(c.type);
    }
}

namespace {

// The C library's answers, in the "C" locale.
class CLibrary {
public:
    // A locale object of its own keeps the decimal point a full stop whatever locale the process
    // has set, and leaves that setting alone.
    CLibrary() : locale_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    // The object owns its locale handle and frees it when destroyed; a copy would free the same
    // handle twice.
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;
    ~CLibrary() { ::freelocale(locale_); }

    // The end pointer stays at the start when there is no number, which gives 0. Range errors are
    // ignored here, so 9223372036854775808 still has a prefix of 19 characters.
    std::size_t integer_prefix(const std::string& text) const {
        char* end = nullptr;
        ::strtoll_l(text.c_str(), &end, 10, locale_);
        return static_cast<std::size_t>(end - text.c_str());
    }
    std::size_t float_prefix(const std::string& text) const {
        char* end = nullptr;
        ::strtod_l(text.c_str(), &end, locale_);
        return static_cast<std::size_t>(end - text.c_str());
    }
    // std::stoll: no number or a range error is a failure.
    std::optional<std::int64_t> to_int64(const std::string& text) const {
        // The C library sets errno on a range error but does not clear it on success, so a value
        // left by an earlier call would look like a failure.
        errno = 0;
        char* end = nullptr;
        const long long value = ::strtoll_l(text.c_str(), &end, 10, locale_);
        // On overflow strtoll returns the nearest limit, so the value alone cannot tell
        // 9223372036854775808 from a true maximum; errno can.
        if (end == text.c_str() || errno == ERANGE) {
            return std::nullopt;
        }
        return value;
    }
    // std::stod: a range error is a failure, but with `keep_underflow` the nearest double where
    // the number is below the normal range.
    std::optional<double> to_double(const std::string& text, bool keep_underflow = false) const {
        errno = 0;
        char* end = nullptr;
        const double value = ::strtod_l(text.c_str(), &end, locale_);
        // Overflow returns an infinity and underflow a finite value, which is how the two range
        // errors are told apart. With keep_underflow 1e-400 becomes zero, while 1e999 still fails.
        // The text "inf" raises no range error and passes.
        if (end == text.c_str() || (errno == ERANGE && !(keep_underflow && std::isfinite(value)))) {
            return std::nullopt;
        }
        return value;
    }
    // The order of the tests matters: every integer is also a complete float for strtod, so INT64
    // has to be tried first.
    DType infer(const std::string& text) const {
        if (text.empty()) {
            return DType::NULL_TYPE;
        }
        std::string lowered = text;
        for (char& c : lowered) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // This compares the full length, so "true" followed by a null byte is no bool.
        if (lowered == "true" || lowered == "false") {
            return DType::BOOL;
        }
        // The prefix must end at a null character, either the string's terminator or one inside
        // the text. "5\0x" has a prefix of 1 and counts as whole, while a lone null byte has a
        // prefix of 0 and does not.
        const auto whole = [&](std::size_t n) { return n > 0 && text.c_str()[n] == '\0'; };
        if (whole(integer_prefix(text))) {
            return DType::INT64;
        }
        return whole(float_prefix(text)) ? DType::FLOAT64 : DType::STRING;
    }

private:
    locale_t locale_;
};

// Comparing bits tells -0.0 from 0.0 and lets two equal NaNs match, neither of which == does.
std::uint64_t bits(double x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Texts built from the pieces numbers are made of, plus printed doubles near rounding edges.
std::vector<std::string> generated_texts() {
    // The engine is local and its seed fixed, so both tests that call this function walk the same
    // texts and a failure comes back on the next run.
    std::mt19937_64 random(20240611);
    // Entries repeated in a list are drawn more often, which is how the lists below favour plain
    // numbers.
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[random() % from.size()];
    };
    const auto digits = [&](std::size_t count, bool hex) {
        const std::string alphabet = hex ? "0123456789abcdefABCDEF" : "0123456789";
        std::string s;
        for (std::size_t i = 0; i < count; ++i) {
            s += alphabet[random() % alphabet.size()];
        }
        return s;
    };
    // Three of the seven are empty. The byte 0xA0 is a no-break space in some encodings but no
    // blank in the "C" locale, so a number after it must not be read.
    const std::vector<std::string> blanks = {"", "", "", " ", "\t", "\n\v\f\r ", "\xA0"};
    const std::vector<std::string> signs = {"", "", "+", "-", "+-", "--"};
    // Near misses stand beside the real words: "infin" reads only as far as "inf", "nan(1 2)" only
    // as far as "nan", and "0x" only as the zero before the x.
    const std::vector<std::string> words = {
        "inf",   "INF",         "infinity", "InFiNiTy", "infin",  "in",   "nan", "NaN",
        "nan()", "nan(12ab_Z)", "nan(",     "nan(1 2)", "nan(-)", "na",   "0x",  "0X",
        "0x.",   "0xp1",        "e5",       ".",        ".e1",    "true", "",    "\0"};
    // Texts with a null byte need their length given. The null and the 5 are separate literals
    // because "\05" would be one octal escape.
    const std::vector<std::string> tails = {"",
                                            "",
                                            "",
                                            "",
                                            " ",
                                            "x",
                                            std::string("\0", 1),
                                            std::string("\0"
                                                        "5",
                                                        2),
                                            "e",
                                            "e+",
                                            "E-",
                                            "p3",
                                            ".",
                                            "..",
                                            "5",
                                            ","};
    std::vector<std::string> texts;
    for (int i = 0; i < 120000; ++i) {
        std::string body;
        switch (random() % 6) {
        case 0: // an integer, up to beyond the 64-bit range
            // One to 22 digits, where the int64 range ends within 19, so both sides of the
            // overflow are common.
            body = digits(1 + random() % 22, false);
            break;
        case 1: { // a decimal, with a point somewhere and maybe an exponent
            body = digits(random() % 21, false);
            // The point may land before, inside or after the digits, and with no digits at all the
            // body can be a lone point.
            body.insert(random() % (body.size() + 1), ".");
            body += digits(random() % 4, false);
            if (random() % 2 == 0) {
                // Half of the exponents stay below 30 and the others reach 399, past both ends of
                // the double range.
                body += pick({"e", "E"}) + pick({"", "+", "-"})
                        + std::to_string(random() % 2 == 0 ? random() % 30 : random() % 400);
            }
            break;
        }
        case 2: { // hexadecimal
            // Up to 13 digits before the point and 5 after it make 72 bits, more than the 53 a
            // double keeps, so hexadecimal rounding is exercised too.
            body = pick({"0x", "0X"}) + digits(random() % 14, true);
            if (random() % 2 == 0) {
                body += "." + digits(random() % 6, true);
            }
            if (random() % 2 == 0) {
                body += pick({"p", "P"}) + pick({"", "+", "-"}) + std::to_string(random() % 1100);
            }
            break;
        }
        case 3:
            body = pick(words);
            break;
        case 4: { // a printed double, anywhere in the range
            double x = 0;
            // Random bits reach every magnitude, subnormals and infinities included. NaNs are
            // drawn again; the word list supplies them instead.
            do {
                const std::uint64_t b = random();
                std::memcpy(&x, &b, sizeof x);
            } while (std::isnan(x));
            char printed[64];
            const char* formats[] = {"%.17g", "%.15g", "%.16e", "%a", "%.3f", "%.20g"};
            // A large double under "%.3f" needs more than 300 characters. snprintf cuts it to 63
            // and a terminator, and what remains is still a long run of digits to read.
            std::snprintf(printed, sizeof printed, formats[random() % 6], x);
            body = printed;
            break;
        }
        default: { // a short decimal of the kind files hold
            std::uniform_real_distribution<double> around(-1e6, 1e6);
            char printed[64];
            std::snprintf(
                printed, sizeof printed, "%.*f", static_cast<int>(random() % 8), around(random));
            body = printed;
            break;
        }
        }
        texts.push_back(pick(blanks) + pick(signs) + body + pick(tails));
    }
    // These go in as they are, without blanks, signs or tails. 9007199254740993 is 2^53 + 1, which
    // no double holds, so it must round to the even neighbour 9007199254740992. 1e22 is the
    // largest power of ten a double holds exactly, and 1e23 the first that needs rounding.
    for (const char* edge :
         {"9223372036854775807",
          "9223372036854775808",
          "-9223372036854775808",
          "-9223372036854775809",
          "18446744073709551616",
          "9007199254740993",
          "9007199254740992e22",
          "9007199254740993e-22",
          "1e22",
          "1e23",
          // Past the one-step path: exact halves between neighbouring doubles
          // (ties to even), a digit beyond them either way, and the edge of the
          // normal range, where underflow starts.
          "1.00000000000000011102230246251565404236316680908203125",
          "1.000000000000000111022302462515654042363166809082031250001",
          "1.00000000000000011102230246251565404236316680908203124999",
          "9007199254740993.0000000000000000000001",
          "123456789012345678901234567890e-20",
          "0.1000000000000000055511151231257827021181583404541015625",
          "2.2250738585072011e-308",
          "2.2250738585072012e-308",
          "2.2250738585072014e-308",
          "2.22507385850720138309023271733240406421921598046233e-308",
          "2.2250738585072009e-308",
          "1.7976931348623158079e308",
          "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490"
          "1797758720709633028641669288791094655554785194040263065748867150582068190890200070838367"
          "6273854845817711531764475730270069855571366959622842914819860834936475292719074168444365"
          "510704342711559699508093042880177904174497791.9999",
          "4.9e-324",
          "2.4703282292062327e-324",
          "1.7976931348623157e308",
          "1.7976931348623159e308",
          "0.000000000000000000000000001",
          "00000000000000000000000001.5",
          "-0",
          "-0.0e5",
          "0e99999",
          // Around the digit count the integer fast path takes.
          "999999999999999999",
          "-999999999999999999",
          "1000000000000000000",
          "-1000000000000000000",
          "0000000000000000001",
          // Around the one- and two-word reads of integers.
          "12345678",
          "-87654321",
          "123456789",
          "+1234567890123456",
          "12345678901234567",
          "1234567x",
          "x2345678",
          "123456789012345x",
          "12345678x0123456",
          "1234567/",
          "1234567:",
          // Around the 16 bytes the vector readers take at once.
          "1234567890123456",
          "-9999999999999999",
          "123456789012345.",
          "1.23456789012345",
          "12345678901234.56",
          "123456789012345\xb5",
          "1.5",
          "-.5",
          "5.",
          "+.",
          "12345678.1234567",
          "1234567.12345678",
          "123456789012345.6",
          ".123456789012345",
          "9007199254740993",
          "9007199254740992",
          "900719925474099.3",
          "0.000000000000001",
          "-0.000",
          "1.2.3",
          "12345678.123456x",
          "1234.5678e1",
          // Around the short exponents read in one step.
          "3.7301e+05",
          "-2.9470E-05",
          "1e22",
          "1.5e22",
          "15e22",
          "0e999",
          "-0.0e-999",
          "1e0005",
          "1ee5",
          "+.5e1",
          "9007199254740993e0",
          "123456789012345.6e-3",
          "1234567890.5e-10",
          "1234567890.5e-100",
          "12345678901234e+5",
          "7.5e+0x",
          "1.5E+1E",
          "e+05",
          "-",
          "--1",
          "-+1",
          "1-",
          "-1 ",
          "1\t",
          // The plain float forms inferred in one pass, and near misses.
          "1.",
          ".5",
          "-.5e-3",
          "+1.e+2",
          ".",
          "-.",
          "1e",
          "1e+",
          "1.5e-",
          "1.5.5",
          "1e5e5",
          "1E5",
          ".e1",
          "1..2"}) {
        texts.emplace_back(edge);
    }
    return texts;
}

} // namespace

TEST(NumberReaders, AgreeWithTheCLibrary) {
    const CLibrary c_library;
    for (const auto& text : generated_texts()) {
        // The prefixes are compared before the types and values, so a failure shows up first in
        // the simplest reader that differs.
        ASSERT_EQ(detail::integer_prefix(text), c_library.integer_prefix(text)) << text;
        ASSERT_EQ(detail::float_prefix(text), c_library.float_prefix(text)) << text;
        ASSERT_EQ(csv::internal::infer_type(text), c_library.infer(text)) << text;
        ASSERT_EQ(detail::parse_int64(text), c_library.to_int64(text)) << text;
        // An ASSERT inside a lambda returns from the lambda only, so the loop goes on to the next
        // text. Presence is compared first, because reading an empty optional would be undefined.
        const auto same = [&](std::optional<double> ours, std::optional<double> theirs) {
            ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
            if (ours) {
                ASSERT_EQ(bits(*ours), bits(*theirs)) << text;
            }
        };
        same(detail::parse_double(text), c_library.to_double(text));
        // The two readers differ only below the normal range: for 1e-400 the first gives nothing
        // and this one gives zero.
        same(detail::parse_double_to_nearest(text), c_library.to_double(text, true));
        // A column given its type takes only what inference reads as a value of it.
        const DType inferred = c_library.infer(text);
        // "12abc" parses to 12 but is inferred as STRING, so a given INT64 column refuses it.
        // Twenty nines are inferred as INT64 and are refused for their range instead.
        ASSERT_EQ(csv::internal::read_given_int64(text),
                  inferred == DType::INT64 ? c_library.to_int64(text) : std::nullopt)
            << text;
        // An integer text is also a value of a FLOAT64 column, so "7" gives 7.0, while "true"
        // gives nothing.
        same(csv::internal::read_given_float64(text),
             inferred == DType::INT64 || inferred == DType::FLOAT64
                 ? c_library.to_double(text, true)
                 : std::nullopt);
    }
}

// The one-pass scan the reader takes for number fields: its padded form reads past the text, so
// it runs here on texts followed by digits, which must not change its result; whatever value
// the scan offers without the general path must be the C library's, bit for bit. Every kernel
// this processor runs reads every text, so that the slower ones are checked on a machine that
// would never pick them.
TEST(NumberReaders, PlainScanAgreesWithTheCLibrary) {
    const CLibrary c_library;
    // Asked for once, as the set of kernels depends on the processor and not on the text.
    const auto kernels = detail::available_number_kernels();
    for (const auto& text : generated_texts()) {
        // A reader that ran past the text "12" would see 1212345678, a plausible wrong number
        // rather than a crash. The nines after it keep at least scan_padding bytes readable beyond
        // the view.
        const std::string followed = text + "12345678" + std::string(detail::scan_padding, '9');
        // The view points into the string above and must not outlive it, and its length leaves the
        // added digits out.
        const std::string_view padded(followed.data(), text.size());
        // The portable scan gets the text without padding, so its results can serve as the measure
        // for every padded kernel below.
        const detail::PlainNumber plain = detail::scan_plain_number(text);
        const auto integer = detail::exact_int64(plain);
        const auto real = detail::plain_double(text, plain);
        // The check runs one way: a scan that offers nothing is accepted, as such texts are left
        // to the general path, but a value it does offer must be right.
        if (integer) {
            ASSERT_EQ(c_library.infer(text), DType::INT64) << text;
            ASSERT_EQ(integer, c_library.to_int64(text)) << text;
        }
        if (real) {
            // Underflow counts as a failure here, so the plain path must not offer a value for a
            // number below the normal range.
            const auto theirs = c_library.to_double(text);
            ASSERT_TRUE(theirs.has_value()) << text;
            ASSERT_EQ(bits(*real), bits(*theirs)) << text;
        }
        for (const auto kernel : kernels) {
            const detail::PlainReaders readers = detail::plain_readers(kernel);
            const int kernel_number = static_cast<int>(kernel);
            std::int64_t fast_integer = 0;
            // A kernel must accept exactly the texts the portable scan accepts, not merely give
            // right values for those it takes; otherwise the path a text follows would depend on
            // the processor.
            ASSERT_EQ(readers.int64(padded, fast_integer), integer.has_value())
                << text << " kernel " << kernel_number;
            double fast_real = 0;
            ASSERT_EQ(readers.float64(padded, fast_real), real.has_value())
                << text << " kernel " << kernel_number;
            // The output is compared only after acceptance; on a refusal nothing is required of
            // it.
            if (integer) {
                ASSERT_EQ(fast_integer, *integer) << text << " kernel " << kernel_number;
            }
            if (real) {
                ASSERT_EQ(bits(fast_real), bits(*real)) << text << " kernel " << kernel_number;
            }
        }
    }
}
