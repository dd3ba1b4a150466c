#include "csv/internal/record_reader.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto::csv::internal {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
// The error of a quoted field that the text ends inside.
constexpr char unterminated_record[] = "Unterminated quoted CSV record";

enum ByteClass : unsigned char { ORDINARY, QUOTE, DELIMITER, CARRIAGE_RETURN, LINE_FEED };

// What each byte means outside a quoted run. The quote outranks the delimiter (a delimiter set
// to the quote never separates), and the delimiter outranks CR. In a record an LF outside quotes
// always ends it, so a delimiter set to LF never separates there.
std::array<unsigned char, 256> byte_classes(char delimiter, bool lf_ends_record) {
    std::array<unsigned char, 256> classes{};
    classes[static_cast<unsigned char>('\r')] = CARRIAGE_RETURN;
    classes[static_cast<unsigned char>(delimiter)] = DELIMITER;
    if (lf_ends_record) {
        classes[static_cast<unsigned char>('\n')] = LINE_FEED;
    }
    classes[static_cast<unsigned char>('"')] = QUOTE;
    return classes;
}

constexpr std::size_t unterminated = std::string_view::npos;

} // namespace

StopScanner::StopScanner(std::string_view text, char delimiter, StopKernel kernel)
    : bytes_(text.data()), size_(text.size()), delimiter_(delimiter),
      block_masks_(stop_mask_function(kernel)) {
    load(0);
}

void StopScanner::load(std::size_t i) {
    span_ = i;
    if (i + stop_call_bytes <= size_) {
        block_masks_(bytes_ + i, delimiter_, masks_.data());
        return;
    }
    // The last bytes from a copy; bits past the end of the text are cleared.
    std::array<char, stop_call_bytes> tail{};
    const std::size_t left = size_ - i;
    if (left != 0) { // an empty text may have no bytes to copy from
        std::memcpy(tail.data(), bytes_ + i, left);
    }
    block_masks_(tail.data(), delimiter_, masks_.data());
    for (std::size_t b = 0; b < stop_blocks_per_call; ++b) {
        const std::size_t from = b * block_size;
        if (left <= from) {
            masks_[b] = 0;
        } else if (left - from < block_size) {
            masks_[b] &= (std::uint64_t{1} << (left - from)) - 1;
        }
    }
}

namespace {

// A block's room for fields (see Block::room) as plain pointers, which the splitter keeps in
// registers: the split of a record makes calls, across which a vector's end would go back to
// memory at every field.
struct SpanRoom {
    Block* block;
    FieldSpan* begin; // the block's first field
    FieldSpan* next;  // where the next field goes
    FieldSpan* end;   // the end of the room

    explicit SpanRoom(Block& into) : block(&into) {
        begin = into.room(into.size(), 1);
        next = begin + into.size();
        end = begin + into.room_size();
    }
    std::size_t used() const { return static_cast<std::size_t>(next - begin); }
    void push_back(const FieldSpan& field) {
        if (next == end) [[unlikely]] {
            *this = grown(*this);
        }
        *next++ = field;
    }
    // Taken and returned by value, so that the room's own address is never taken.
    [[gnu::noinline]] static SpanRoom grown(SpanRoom room) {
        const std::size_t used = room.used();
        room.begin = room.block->room(used, 1);
        room.next = room.begin + used;
        room.end = room.begin + room.block->room_size();
        return room;
    }
};

// Splits the record starting at `start` into fields, added to `fields` (a vector, or a block's
// room). Returns the position where the record's bytes end (its LF or the end of the text), and
// sets `next` past it; returns `unterminated` when the text ends inside a quoted run and
// `lf_ends_record` is set. Adds the LFs inside its quoted runs to `quoted_line_feeds`. `Wide`:
// the delimiter is several bytes (see Delimiter), so a stop at its first byte may begin another
// character.
template <bool Wide, class Fields>
[[gnu::always_inline]] inline std::size_t
split_record(std::string_view text,
             std::size_t start,
             StopScanner& stops,
             const std::array<unsigned char, 256>& classes,
             const Delimiter& delimiter,
             bool lf_ends_record,
             Fields& fields,
             std::size_t& next,
             std::size_t& quoted_line_feeds) {
    const char* bytes = text.data();
    const std::size_t size = text.size();
    const std::size_t delimiter_size = Wide ? delimiter.size() : 1;
    // Whether the delimiter's first byte at `at` begins another character instead.
    const auto only_begins_delimiter = [&](std::size_t at) {
        return Wide && !delimiter.is_at(bytes + at, bytes + size);
    };
    std::size_t field_begin = start;
    bool needs_unescape = false;
    // The stops not yet taken, as bits of the mask of the block at `block`: each is taken off
    // as it is handled, and the next block is loaded once none is left.
    std::size_t block = 0;
    std::uint64_t ahead = stops.ahead(start, block);
    while (true) {
        while (ahead == 0) {
            if (block + StopScanner::block_size >= size) {
                fields.push_back({field_begin, size, needs_unescape});
                next = size;
                return size;
            }
            ahead = stops.ahead(block + StopScanner::block_size, block);
        }
        const std::size_t i = block + static_cast<std::size_t>(std::countr_zero(ahead));
        ahead &= ahead - 1;
        switch (classes[static_cast<unsigned char>(bytes[i])]) {
        case QUOTE: {
            // A quoted run ends at the next quote; a doubled quote just reopens it, which
            // unescape_field turns into one quote byte.
            needs_unescape = true;
            const void* close = std::memchr(bytes + i + 1, '"', size - i - 1);
            if (close == nullptr) {
                if (lf_ends_record) {
                    return unterminated;
                }
                fields.push_back({field_begin, size, true});
                next = size;
                return size;
            }
            const auto close_at = static_cast<std::size_t>(static_cast<const char*>(close) - bytes);
            quoted_line_feeds += count_line_feeds(text.substr(i + 1, close_at - i - 1));
            // A field that is one quoted run, as most quoted fields are, is its bytes between the
            // quotes as they stand: it is kept as those, and needs no rebuilding.
            unsigned char after = close_at + 1 < size
                                      ? classes[static_cast<unsigned char>(bytes[close_at + 1])]
                                      : static_cast<unsigned char>(ORDINARY);
            if (after == DELIMITER && only_begins_delimiter(close_at + 1)) {
                after = ORDINARY;
            }
            if (i == field_begin && (after == DELIMITER || after == LINE_FEED)) {
                fields.push_back({i + 1, close_at, false});
                if (after == LINE_FEED) {
                    next = close_at + 2;
                    return close_at + 1;
                }
                field_begin = close_at + 1 + delimiter_size;
                needs_unescape = false;
                ahead = stops.ahead(field_begin, block);
                break;
            }
            ahead = stops.ahead(close_at + 1, block);
            break;
        }
        case DELIMITER:
            if (only_begins_delimiter(i)) {
                break;
            }
            fields.push_back({field_begin, i, needs_unescape});
            field_begin = i + delimiter_size;
            needs_unescape = false;
            break;
        case CARRIAGE_RETURN:
            needs_unescape = true;
            break;
        case ORDINARY: // an LF within a line, or a delimiter outranked
            break;
        default: // LINE_FEED
            fields.push_back({field_begin, i, needs_unescape});
            next = i + 1;
            return i;
        }
    }
}

} // namespace

Delimiter Delimiter::of_code_point(char32_t code_point) {
    Delimiter delimiter(' ');
    delimiter.size_ = detail::encode_code_point(code_point, delimiter.bytes_.data());
    return delimiter;
}

RecordReader::RecordReader(std::string_view text,
                           Delimiter delimiter,
                           bool complete,
                           StopKernel kernel)
    : text_(text), delimiter_(delimiter), stops_(text, delimiter.first(), kernel),
      classes_(byte_classes(delimiter.first(), true)), complete_(complete) {}

bool RecordReader::next(std::vector<FieldSpan>& fields) {
    fields.clear();
    return append_next(fields);
}

bool RecordReader::append_next(std::vector<FieldSpan>& fields) {
    if (at_end()) {
        return false;
    }
    return split_from(position_, fields);
}

bool RecordReader::next_header(std::vector<FieldSpan>& fields) {
    if (at_end()) {
        return false;
    }
    // The mark is dropped from the record's bytes, so a file holding only the mark still has
    // one (empty) header record.
    const bool has_bom = text_.substr(position_).starts_with(utf8_bom);
    fields.clear();
    return split_from(position_ + (has_bom ? utf8_bom.size() : 0), fields);
}

bool RecordReader::split_from(std::size_t start, std::vector<FieldSpan>& fields) {
    std::size_t next = 0;
    std::size_t quoted_line_feeds = 0;
    const std::size_t kept = fields.size();
    const std::size_t end =
        delimiter_.is_wide()
            ? split_record<true>(
                text_, start, stops_, classes_, delimiter_, true, fields, next, quoted_line_feeds)
            : split_record<false>(
                text_, start, stops_, classes_, delimiter_, true, fields, next, quoted_line_feeds);
    // An incomplete text ends just past an LF, so running into its end means the record goes on
    // in input not yet read.
    if (end == unterminated || (!complete_ && end == text_.size())) {
        fields.resize(kept);
        if (complete_) {
            throw format_error(unterminated_record, text_, start);
        }
        return false;
    }
    record_begin_ = start;
    record_end_ = end;
    position_ = next;
    line_feeds_ += quoted_line_feeds + (end < text_.size() ? 1 : 0);
    return true;
}

std::size_t RecordReader::append_records(Block& block, const RecordLimits& limits) {
    // The path for the delimiter and the one for the limits on a record's fields are chosen
    // once, so that a split at one byte without such limits runs as it always did.
    const bool limited = limits.max_record_fields != SIZE_MAX;
    if (delimiter_.is_wide()) {
        return limited ? append_records_as<true, true>(block, limits)
                       : append_records_as<true, false>(block, limits);
    }
    return limited ? append_records_as<false, true>(block, limits)
                   : append_records_as<false, false>(block, limits);
}

template <bool Wide, bool Limited>
std::size_t RecordReader::append_records_as(Block& block, const RecordLimits& limits) {
    SpanRoom room(block);
    // The reader's state in locals while the records are split, stored once at the end.
    std::size_t position = position_;
    std::size_t record_begin = record_begin_;
    std::size_t record_end = record_end_;
    std::uint64_t line_feeds = 0;
    std::size_t added = 0;
    const bool crs_delimit = classes_[static_cast<unsigned char>('\r')] == DELIMITER;
    const auto store = [&] {
        position_ = position;
        record_begin_ = record_begin;
        record_end_ = record_end;
        line_feeds_ += line_feeds;
    };
    while (position < text_.size() && position < limits.start_before && added < limits.records
           && room.used() < limits.fields) {
        const std::size_t record_fields = room.used();
        std::size_t next = 0;
        std::size_t quoted_line_feeds = 0;
        const std::size_t end = split_record<Wide>(
            text_, position, stops_, classes_, delimiter_, true, room, next, quoted_line_feeds);
        // As in split_from: the record goes on in input not yet read, or fails.
        if (end == unterminated || (!complete_ && end == text_.size())) {
            if (complete_) {
                store();
                throw format_error(unterminated_record, text_, position);
            }
            break;
        }
        // A record too long to keep; never a blank one, which has a field per CR where CR is the
        // delimiter.
        bool too_long = false;
        if constexpr (Limited) {
            const std::size_t field_count = room.used() - record_fields;
            if (field_count > limits.max_record_fields
                && !is_blank_record(text_.substr(position, end - position))) [[unlikely]] {
                if (!limits.skip_long_records) {
                    store();
                    throw format_error(
                        too_many_fields(field_count, limits.max_record_fields), text_, position);
                }
                too_long = true;
            }
        }
        record_begin = position;
        record_end = end;
        line_feeds += quoted_line_feeds + (end < text_.size() ? 1 : 0);
        position = next;
        // A blank record's bytes are none, or CRs: unless CR is the delimiter, that is a record
        // of one field, which needs unescaping when it holds a CR.
        const bool may_be_blank =
            crs_delimit
            || (room.used() == record_fields + 1
                && (end == record_begin || room.begin[record_fields].needs_unescape));
        if (too_long
            || (may_be_blank && is_blank_record(text_.substr(record_begin, end - record_begin)))) {
            room.next = room.begin + record_fields;
            continue;
        }
        block.end_record(room.used());
        ++added;
    }
    store();
    return added;
}

void RecordReader::catch_up(const RecordReader& ahead) {
    position_ = ahead.position_;
    line_feeds_ += ahead.line_feeds_;
}

void split_text(std::string_view text, Delimiter delimiter, std::vector<FieldSpan>& fields) {
    std::size_t next = 0;
    std::size_t quoted_line_feeds = 0;
    StopScanner stops(text, delimiter.first());
    const auto classes = byte_classes(delimiter.first(), false);
    fields.clear();
    if (delimiter.is_wide()) {
        split_record<true>(
            text, 0, stops, classes, delimiter, false, fields, next, quoted_line_feeds);
    } else {
        split_record<false>(
            text, 0, stops, classes, delimiter, false, fields, next, quoted_line_feeds);
    }
}

void unescape_field(std::string_view raw, std::string& out) {
    bool inside = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (inside) {
            if (c != '"') {
                out += c;
            } else if (i + 1 < raw.size() && raw[i + 1] == '"') {
                out += '"';
                ++i;
            } else {
                inside = false;
            }
        } else if (c == '"') {
            inside = true;
        } else if (c != '\r') {
            // CR outside quotes is a line-ending leftover; inside quotes it is data.
            out += c;
        }
    }
}

std::string_view field_text(std::string_view text, const FieldSpan& field, std::string& scratch) {
    const std::string_view raw = text.substr(field.begin, field.end - field.begin);
    if (!field.needs_unescape) {
        return raw;
    }
    scratch.clear();
    unescape_field(raw, scratch);
    return scratch;
}

std::size_t count_bytes(std::string_view text, char byte) {
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Per-byte counters in one register (each compare hit is -1, so subtracting counts it),
    // summed into `count` before any byte counter can pass 255.
    const __m128i wanted = _mm_set1_epi8(byte);
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= size) {
        __m128i counters = zero;
        for (int round = 0; round < 255 && i + 16 <= size; ++round, i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, wanted));
        }
        const __m128i sums = _mm_sad_epu8(counters, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums))
                 + static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; i < size; ++i) {
        count += bytes[i] == byte ? 1 : 0;
    }
    return count;
}

std::size_t count_line_feeds(std::string_view text) {
    return count_bytes(text, '\n');
}

std::size_t record_start_at_or_after(std::string_view text, std::size_t start, std::size_t at) {
    if (at <= start) {
        return start;
    }
    // The run is open at a byte exactly when an odd number of quotes lies between the record
    // start and it.
    bool quoted = count_bytes(text.substr(start, at - 1 - start), '"') % 2 != 0;
    const std::size_t line_feed = first_unquoted_line_feed(text.substr(at - 1), quoted);
    return line_feed == std::string_view::npos ? text.size() : at + line_feed;
}

std::size_t first_unquoted_line_feed(std::string_view bytes, bool& quoted) {
    const char* data = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (quoted) {
            const void* close = std::memchr(data + i, '"', bytes.size() - i);
            if (close == nullptr) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(close) - data);
            quoted = false;
        } else if (data[i] == '"') {
            quoted = true;
        } else if (data[i] == '\n') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string too_many_fields(std::size_t fields, std::size_t columns) {
    return "CSV record has " + std::to_string(fields) + " fields, more than the "
           + std::to_string(columns) + " columns";
}

CsvFormatError
format_error(const std::string& message, std::string_view text, std::size_t record_begin) {
    return CsvFormatError(
        message, count_line_feeds(text.substr(0, record_begin)) + 1, record_begin);
}

bool is_blank_record(std::string_view record) {
    return record.find_first_not_of('\r') == std::string_view::npos;
}

} // namespace velto::csv::internal
