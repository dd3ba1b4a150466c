#pragma once

// Record and field splitting over text held in memory. Fields are kept as positions into the
// text; only a field holding a double quote or a CR needs its text rebuilt (unescape_field).

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "csv/csv_error.hpp"
#include "csv/internal/stop_masks.hpp"

namespace velto::csv::internal {

// One field of a record as a byte range of the text it was split from. A field that is one
// quoted run is kept as the bytes between its quotes; any other quotes and CRs are still in the
// range, and needs_unescape says whether there are any.
struct FieldSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool needs_unescape = false;
};

// The records of a block, split and held together so that each column then converts its cells
// of the block in one loop: the fields of record r are view().fields[starts[r]] up to
// view().fields[starts[r + 1]], positions in one text. Filled by RecordReader::append_records,
// which writes the fields straight into its room.
class Block {
public:
    // The records as plain pointers, which a loop that makes calls can keep in registers.
    struct View {
        const FieldSpan* fields;
        const std::size_t* starts;
        std::size_t rows;
        std::size_t width; // the fields of each record, when all hold as many; else 0

        // The field at `position` of record `row`, or nullptr when the record is too short.
        const FieldSpan* field(std::size_t row, std::size_t position) const {
            const std::size_t at = starts[row] + position;
            return at < starts[row + 1] ? &fields[at] : nullptr;
        }
    };

    std::size_t rows() const { return starts_.size() - 1; }
    // The fields of all its records.
    std::size_t size() const { return starts_.back(); }
    // The fields of record `row`.
    std::size_t fields_of(std::size_t row) const { return starts_[row + 1] - starts_[row]; }
    View view() const { return {room_.data(), starts_.data(), rows(), width_}; }
    const FieldSpan* field(std::size_t row, std::size_t position) const {
        return view().field(row, position);
    }
    // Where record `row` starts in `text`, the text it was split from: at its first field, or at
    // the quote before it where that field was kept as the bytes between its quotes (a record
    // starts the text or follows an LF, never a quote).
    std::size_t record_begin(std::size_t row, std::string_view text) const {
        const std::size_t begin = room_[starts_[row]].begin;
        return begin != 0 && text[begin - 1] == '"' ? begin - 1 : begin;
    }
    // The bytes from the start of its first field to the end of its last.
    std::size_t span_bytes() const {
        return size() == 0 ? 0 : room_[size() - 1].end - room_.front().begin;
    }
    // Takes out every record and keeps the storage, for a block filled again and again.
    void clear() {
        starts_.resize(1);
        width_ = 0;
        utf8_.reset();
    }
    // Notes whether the bytes of its records in `text`, the text it was split from, are all
    // valid UTF-8: once for the block, for every string column of a typing pass to read (see
    // ColumnState::keep_no_cells). Nothing before the block is first filled after a clear.
    void check_utf8(std::string_view text) {
        if (size() != 0) {
            utf8_ = detail::is_valid_utf8(text.substr(room_.front().begin, span_bytes()));
        }
    }
    std::optional<bool> is_utf8() const { return utf8_; }

    // For the splitter, which writes fields straight into the block: its room, at least `more`
    // spans after the first `used`, where fields are written before the record that holds them
    // is ended. Returns the start of the room; it grows by doubling, and only then moves.
    FieldSpan* room(std::size_t used, std::size_t more) {
        if (room_.size() - used < more) {
            room_.resize(std::max(2 * room_.size(), used + more));
        }
        return room_.data();
    }
    std::size_t room_size() const { return room_.size(); }
    // Ends the record whose fields run up to field `end`.
    void end_record(std::size_t end) {
        const std::size_t fields = end - starts_.back();
        width_ = rows() == 0 || fields == width_ ? fields : 0;
        starts_.push_back(end);
    }

private:
    // Grows only: the first size() spans are the fields, the rest room for more.
    std::vector<FieldSpan> room_;
    std::vector<std::size_t> starts_ = {0};
    std::size_t width_ = 0;
    std::optional<bool> utf8_;
};

// The delimiter as the bytes that stand for it in the text: one byte, or the two to four UTF-8
// bytes of a character above U+007F. The stop kernels find its first byte; a read whose
// delimiter is longer takes a path of its own, chosen once, that checks the rest there, so that
// a read at a single byte runs as it always did.
class Delimiter {
public:
    // A single byte, as most callers split at, converts implicitly.
    constexpr Delimiter(char byte) : bytes_{byte} {}
    // The bytes of a code point (up to U+10FFFF) in UTF-8 text.
    static Delimiter of_code_point(char32_t code_point);

    char first() const { return bytes_[0]; }
    std::size_t size() const { return size_; }
    bool is_wide() const { return size_ > 1; }
    // Whether the bytes from p, where its first byte is, are all of it; none past `end`.
    bool is_at(const char* p, const char* end) const {
        if (static_cast<std::size_t>(end - p) < size_) {
            return false;
        }
        // No more than three bytes: compared one by one, where a call of memcmp costs more.
        for (std::size_t k = 1; k < size_; ++k) {
            if (p[k] != bytes_[k]) {
                return false;
            }
        }
        return true;
    }

private:
    std::array<char, 4> bytes_{};
    std::size_t size_ = 1;
};

// When RecordReader::append_records stops, besides at the end of the text: once the block holds
// at least `fields` fields, once it has added `records` records, or before a record that starts
// at or after `start_before`. A record of more than `max_record_fields` fields is left out with
// `skip_long_records`, like a blank one; otherwise the split fails at it.
struct RecordLimits {
    std::size_t fields = SIZE_MAX;
    std::size_t records = SIZE_MAX;
    std::size_t start_before = SIZE_MAX;
    std::size_t max_record_fields = SIZE_MAX;
    bool skip_long_records = false;
};

// Finds the bytes that can end a field or change how it reads: the quote, the delimiter, CR and
// LF. Their positions in a 64-byte block are found together and kept as a bit mask, so that the
// many short fields of a block cost a few bit operations each.
class StopScanner {
public:
    StopScanner(std::string_view text, char delimiter, StopKernel kernel = best_stop_kernel());
    static constexpr std::size_t block_size = stop_block_size;
    // The stops at or after i, as the bits of a block's mask from bit 0 at `block`: the block
    // that holds i, its masks found first when they are not at hand. No bits when i is at or
    // past the end of the text, and then block + block_size is past it too.
    std::uint64_t ahead(std::size_t i, std::size_t& block) {
        // Wraps to a huge offset when i is before the masks' bytes.
        std::size_t offset = i - span_;
        if (offset >= stop_call_bytes) {
            if (i >= size_) {
                block = i;
                return 0;
            }
            load(i);
            offset = 0;
        }
        const std::size_t first = offset / block_size;
        block = span_ + first * block_size;
        return masks_[first] & (~std::uint64_t{0} << (offset - first * block_size));
    }

private:
    // The masks of the blocks from i on.
    void load(std::size_t i);

    const char* bytes_;
    std::size_t size_;
    char delimiter_;
    StopMaskFunction block_masks_;
    std::size_t span_ = 0; // where the bytes of the masks start
    // Bit k of masks_[b]: the byte at span_ + b * block_size + k is one of the four.
    std::array<std::uint64_t, stop_blocks_per_call> masks_{};
};

// Walks a CSV text record by record. A record runs to the first LF outside a quoted run (or the
// end of the text), so a record spans lines exactly while a quote is open; the LF is not part of
// it. Every byte is looked at once, however many lines a record spans.
class RecordReader {
public:
    // `complete` says the text ends where the input ends. An incomplete text must stop just
    // past an LF; a record running past its end is then not delivered (next returns false, and
    // position() stays at the record's start), so that the caller can retry with a longer text.
    // `kernel` is for tests that compare them.
    RecordReader(std::string_view text,
                 Delimiter delimiter,
                 bool complete = true,
                 StopKernel kernel = best_stop_kernel());

    bool at_end() const { return position_ >= text_.size(); }
    // Where the next record starts; seek moves it, to a position where a record starts.
    std::size_t position() const { return position_; }
    void seek(std::size_t position) { position_ = position; }
    // Splits the next record into fields (always at least one). Returns false at the end of
    // the text. Throws CsvFormatError "Unterminated quoted CSV record" when a complete text
    // ends inside a quoted run.
    bool next(std::vector<FieldSpan>& fields);
    // As next, adding the record's fields after those already in `fields`, which keeps them
    // as they were when it returns false or throws.
    bool append_next(std::vector<FieldSpan>& fields);
    // Adds the next records to `block`, as many calls of append_next would, leaving out blank
    // ones (see is_blank_record), until the text ends or a limit is met; returns the records
    // added. The fields are written straight into the block's room, and the reader's state is
    // kept in registers across records. A record that ends the split (it runs past an
    // incomplete text, or fails) is not added, and position() stays at its start. Throws
    // CsvFormatError as next does, and too_many_fields for a record the limits refuse.
    std::size_t append_records(Block& block, const RecordLimits& limits);
    // As next, for the first record of a file: a UTF-8 byte-order mark at its start is dropped.
    bool next_header(std::vector<FieldSpan>& fields);
    // The bytes of the record last delivered, without its LF.
    std::string_view record() const {
        return text_.substr(record_begin_, record_end_ - record_begin_);
    }
    std::string_view text() const { return text_; }
    // The LFs in the records delivered so far, their own and those inside quoted runs: from
    // where the reader started to position() when it has not been moved since.
    std::uint64_t line_feeds() const { return line_feeds_; }
    // Moves on past the records `ahead` delivered: `ahead` reads the same text, started at
    // position() and has not been moved since. Lets another thread split the records that
    // follow, with their LFs still counted; record() is left as it was.
    void catch_up(const RecordReader& ahead);

private:
    bool split_from(std::size_t start, std::vector<FieldSpan>& fields);
    template <bool Wide, bool Limited>
    std::size_t append_records_as(Block& block, const RecordLimits& limits);

    std::string_view text_;
    Delimiter delimiter_;
    StopScanner stops_;
    std::array<unsigned char, 256> classes_;
    bool complete_;
    std::size_t position_ = 0;
    std::size_t record_begin_ = 0;
    std::size_t record_end_ = 0;
    std::uint64_t line_feeds_ = 0;
};

// Splits a whole text as one record: an LF outside quotes is an ordinary byte, and a text that
// ends inside a quoted run ends its last field there. Never fails.
void split_text(std::string_view text, Delimiter delimiter, std::vector<FieldSpan>& fields);

// Appends the field's text to out: quote bytes removed except that a doubled quote inside a
// quoted run gives one, and CR outside quoted runs dropped. Other bytes are copied unchanged.
void unescape_field(std::string_view raw, std::string& out);

// The field's text: a view into `text` when nothing needs rebuilding, else rebuilt in scratch.
std::string_view field_text(std::string_view text, const FieldSpan& field, std::string& scratch);

// The number of times `byte` occurs in text, and the number of LF bytes in it.
std::size_t count_bytes(std::string_view text, char byte);
std::size_t count_line_feeds(std::string_view text);

// The first position at or after `at` where a record starts in `text`, given that one starts at
// `start` (at most `at`): `at` itself or just past an LF outside quoted runs; the size of the
// text when there is none. Lets several threads each split their own part of a text from the
// first whole record in it.
std::size_t record_start_at_or_after(std::string_view text, std::size_t start, std::size_t at);

// The position of the first LF outside quoted runs in `bytes`, given whether a quoted run is open
// at their start (`quoted`), which is left as it is at the LF; npos when there is none, with
// `quoted` as it is at their end. Every quote opens or closes a run, whatever the delimiter.
std::size_t first_unquoted_line_feed(std::string_view bytes, bool& quoted);

// The message of the error for a record of more fields than a file has columns.
std::string too_many_fields(std::size_t fields, std::size_t columns);

// The error `message` for the record starting at `record_begin` in `text`, placed in the text.
CsvFormatError
format_error(const std::string& message, std::string_view text, std::size_t record_begin);

// A record with no bytes, or only CR bytes (a blank line of a CR LF file), holds no data.
bool is_blank_record(std::string_view record);

} // namespace velto::csv::internal
