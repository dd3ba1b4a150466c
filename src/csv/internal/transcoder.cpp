/*
 * Turns a file's bytes into UTF-8 text as a reader asks for it. read_more fills raw_ from the
 * source, and convert writes UTF-8 from there into the caller's buffer, moving position_ past what
 * it has used; a character cut by the end of raw_ waits there for the next read. UTF-8 with a
 * signature skips raw_ and goes straight into the buffer, less its mark. at_start_ holds until the
 * first bytes are seen, so that a mark is looked for once per pass, and rewind sets it again.
 */
#include "csv/internal/transcoder.hpp"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/utf8.hpp"

namespace velto::csv::internal {

namespace {

// Bytes are read from the source this much at a time, and converted from there.
constexpr std::size_t raw_chunk = std::size_t{1} << 18;
// The most UTF-8 bytes one character takes.
constexpr std::size_t max_char_bytes = 4;

// The name as Python compares codec names: lower case, without '-', '_' and spaces.
std::string normalized(std::string_view name) {
    // Only ASCII letters are folded, and dots stay: "ISO_8859-1" gives "iso88591".
    std::string out;
    for (const char c : name) {
        if (c == '-' || c == '_' || c == ' ') {
            continue;
        }
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// A name not in normalized form would never match, since parse_encoding compares it with a
// normalized key.
struct NamedEncoding {
    std::string_view name; // normalized
    Encoding encoding;
};

// Python's names and aliases of the codecs read, normalized. ASCII is read as UTF-8.
constexpr std::array<NamedEncoding, 41> encoding_names{{
    {"", Encoding::UTF8},
    {"utf8", Encoding::UTF8},
    {"u8", Encoding::UTF8},
    {"utf", Encoding::UTF8},
    {"cp65001", Encoding::UTF8},
    {"utf8ucs2", Encoding::UTF8},
    {"utf8ucs4", Encoding::UTF8},
    {"ascii", Encoding::UTF8},
    {"646", Encoding::UTF8},
    {"ansix3.41968", Encoding::UTF8},
    {"ansix3.41986", Encoding::UTF8},
    {"ansix341968", Encoding::UTF8},
    {"cp367", Encoding::UTF8},
    {"csascii", Encoding::UTF8},
    {"ibm367", Encoding::UTF8},
    {"iso646us", Encoding::UTF8},
    {"iso646.irv1991", Encoding::UTF8},
    {"isoir6", Encoding::UTF8},
    {"us", Encoding::UTF8},
    {"usascii", Encoding::UTF8},
    {"utf8sig", Encoding::UTF8_SIG},
    {"latin1", Encoding::LATIN1},
    {"latin", Encoding::LATIN1},
    {"l1", Encoding::LATIN1},
    {"8859", Encoding::LATIN1},
    {"cp819", Encoding::LATIN1},
    {"csisolatin1", Encoding::LATIN1},
    {"ibm819", Encoding::LATIN1},
    {"iso8859", Encoding::LATIN1},
    {"iso88591", Encoding::LATIN1},
    {"iso885911987", Encoding::LATIN1},
    {"isoir100", Encoding::LATIN1},
    {"cp1252", Encoding::CP1252},
    {"1252", Encoding::CP1252},
    {"windows1252", Encoding::CP1252},
    {"utf16", Encoding::UTF16},
    {"u16", Encoding::UTF16},
    {"utf16le", Encoding::UTF16_LE},
    {"unicodelittleunmarked", Encoding::UTF16_LE},
    {"utf16be", Encoding::UTF16_BE},
    {"unicodebigunmarked", Encoding::UTF16_BE},
}};

// cp1252's characters for the bytes 0x80 to 0x9F; 0 where the byte is undefined.
constexpr std::array<char16_t, 32> cp1252_high{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

Encoding parse_encoding(const std::string& name) {
    const std::string key = normalized(name);
    for (const auto& entry : encoding_names) {
        if (entry.name == key) {
            return entry.encoding;
        }
    }
    throw std::runtime_error("Unsupported encoding: " + name);
}

Transcoder::Transcoder(ByteSource& source, Encoding encoding, std::string name, std::string path)
    : source_(source), encoding_(encoding), name_(std::move(name)), path_(std::move(path)),
      big_endian_(encoding == Encoding::UTF16_BE) {}

bool Transcoder::read_more(ReadBuffer& buffer, std::size_t max_bytes) {
    if (encoding_ == Encoding::UTF8_SIG) {
        return read_without_bom(buffer, max_bytes);
    }
    const std::size_t start = buffer.size();
    buffer.resize(start + max_bytes);
    std::size_t written = 0;
    // convert needs room for the longest character before it writes any, so up to three bytes of
    // the request stay unused: with max_bytes 4, one ASCII letter ends the loop.
    while (max_bytes - written >= max_char_bytes) {
        // Progress is measured by position_, not by bytes written, because dropping a byte-order
        // mark uses input without giving text.
        const std::size_t before = position_;
        // Only UTF16 looks for a mark. Under UTF16_LE and UTF16_BE a mark in the matching byte
        // order is converted like other characters, to U+FEFF.
        if (at_start_ && encoding_ == Encoding::UTF16 && raw_.size() >= 2) {
            // The byte-order mark decides, and is dropped; without one, little-endian, as on
            // the machines this runs on.
            const std::string_view head(raw_.data(), raw_.size());
            big_endian_ = head.starts_with("\xFE\xFF");
            position_ += big_endian_ || head.starts_with("\xFF\xFE") ? 2 : 0;
        }
        // Two bytes are needed to tell a mark from text; a source that ends sooner has none, and
        // what it gave goes on to convert.
        if (raw_.size() >= 2 || source_end_) {
            at_start_ = false;
        }
        if (!at_start_) {
            written += convert(buffer.data() + start + written, max_bytes - written);
        }
        if (position_ == before) {
            // The bytes left do not complete a character: read on, unless the source has ended.
            if (source_end_) {
                // The rest is an odd byte or a high surrogate without its partner: the UTF-16LE
                // bytes 41 00 42 convert to "A" and then fail here.
                if (position_ < raw_.size()) {
                    fail();
                }
                break;
            }
            // The unconverted tail, at most three bytes, moves to the front so that the next chunk
            // can complete its character.
            raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(position_));
            position_ = 0;
            const std::size_t had = raw_.size();
            source_end_ = source_.read_more(raw_, raw_chunk);
            read_bytes_ += raw_.size() - had;
        }
    }
    buffer.resize(start + written);
    given_bytes_ += written;
    // The source can end before raw_ is used up. Later calls give what is left, so the end is
    // reported only when both are done.
    return source_end_ && position_ == raw_.size();
}

bool Transcoder::read_without_bom(ReadBuffer& buffer, std::size_t max_bytes) {
    const std::size_t start = buffer.size();
    bool at_end = source_.read_more(buffer, max_bytes);
    if (at_start_) {
        constexpr std::string_view bom = "\xEF\xBB\xBF";
        // A short read may split the mark: after one byte, two more are asked for before it is
        // judged.
        while (buffer.size() - start < bom.size() && !at_end) {
            at_end = source_.read_more(buffer, bom.size() - (buffer.size() - start));
        }
        at_start_ = false;
        const auto added = buffer.begin() + static_cast<std::ptrdiff_t>(start);
        if (std::string_view(buffer.data(), buffer.size()).substr(start).starts_with(bom)) {
            buffer.erase(added, added + static_cast<std::ptrdiff_t>(bom.size()));
        }
    }
    return at_end;
}

std::size_t Transcoder::convert(char* out, std::size_t room) {
    char* const begin = out;
    // Every character fits while fewer than max_char_bytes have been used past this.
    char* const last = out + room - max_char_bytes;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw_.data());
    const std::size_t size = raw_.size();
    std::size_t i = position_;
    switch (encoding_) {
    case Encoding::LATIN1:
        for (; i < size && out <= last; ++i) {
            out += detail::encode_code_point(bytes[i], out);
        }
        break;
    case Encoding::CP1252:
        for (; i < size && out <= last; ++i) {
            char32_t code_point = bytes[i];
            // Other bytes are their own code points, as in Latin-1. 0x80 takes entry 0, U+20AC,
            // which is three bytes of UTF-8.
            if (code_point >= 0x80 && code_point < 0xA0) {
                code_point = cp1252_high[code_point - 0x80];
                if (code_point == 0) {
                    fail();
                }
            }
            out += detail::encode_code_point(code_point, out);
        }
        break;
    default: {
        const auto unit_at = [&](std::size_t at) -> char32_t {
            return big_endian_ ? char32_t{bytes[at]} << 8 | bytes[at + 1]
                               : char32_t{bytes[at + 1]} << 8 | bytes[at];
        };
        while (i + 2 <= size && out <= last) {
            const char32_t unit = unit_at(i);
            if (unit < 0xD800 || unit >= 0xE000) {
                out += detail::encode_code_point(unit, out);
                i += 2;
                continue;
            }
            if (unit >= 0xDC00) {
                fail(); // a low surrogate with no high one before it
            }
            // i stays on the high surrogate, so read_more keeps it in raw_ and the pair is
            // converted whole after the next read.
            if (i + 4 > size) {
                break; // its low surrogate is not read yet
            }
            const char32_t low = unit_at(i + 2);
            if (low < 0xDC00 || low >= 0xE000) {
                fail();
            }
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            out +=
                detail::encode_code_point(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), out);
            i += 4;
        }
    }
    }
    position_ = i;
    return static_cast<std::size_t>(out - begin);
}

// The byte order is decided afresh on the next pass. The byte counts are kept, so an estimate made
// after a rewind still uses the ratio seen before it.
void Transcoder::rewind() {
    source_.rewind();
    raw_.clear();
    position_ = 0;
    source_end_ = false;
    at_start_ = true;
    big_endian_ = encoding_ == Encoding::UTF16_BE;
}

std::size_t Transcoder::estimated_size() const {
    // UTF8_SIG text is not counted, and before the first read there is no ratio to divide out.
    if (encoding_ == Encoding::UTF8_SIG || read_bytes_ == 0) {
        return source_.estimated_size();
    }
    // With 1000 bytes read and 500 given, a source estimated at 8000 bytes is taken to hold 4000
    // bytes of text.
    const double ratio = static_cast<double>(given_bytes_) / static_cast<double>(read_bytes_);
    return static_cast<std::size_t>(static_cast<double>(source_.estimated_size()) * ratio);
}

void Transcoder::fail() const {
    throw std::runtime_error("Invalid " + name_ + " text in file: " + path_);
}

} // namespace velto::csv::internal
