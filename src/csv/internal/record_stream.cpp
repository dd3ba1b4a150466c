#include "csv/internal/record_stream.hpp"

#include <algorithm>
#include <cstring>

#include "core/column_builder.hpp"
#include "core/numbers.hpp"

namespace velto::csv::internal {

namespace {
// Number fields are scanned a word at a time, and short text fields copied in one step of a
// fixed size, either of which may read past a field's end.
constexpr std::size_t text_padding = std::max(detail::scan_padding, ColumnBuilder::string_padding);

// A file whose lines end in CR alone would read as one record: the start of its first read,
// `text`, holds no LF but a CR outside quoted runs. A CR that ends the text short of the end of
// the file may be the first byte of a CR LF pair, and does not count.
void refuse_lines_ending_in_cr(std::string_view text, bool complete) {
    if (text.find('\n') != std::string_view::npos) {
        return;
    }
    const std::size_t end = complete || text.empty() ? text.size() : text.size() - 1;
    bool quoted = false;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == '\r' && !quoted) {
            throw CsvFormatError("CSV lines end in CR alone; convert them to LF or CR LF", 1, 0);
        }
    }
}
} // namespace

RecordStream::RecordStream(
    ByteSource& file, Delimiter delimiter, std::size_t window, bool may_rewind, bool at_file_start)
    : file_(file), delimiter_(delimiter), keep_whole_(may_rewind && !file.seekable()),
      window_(window), reader_(std::string_view(), delimiter, false),
      at_file_start_(at_file_start) {
    refill(0);
}

template <typename Step> auto RecordStream::advance(Step step, bool may_read) {
    while (true) {
        const std::size_t start = reader_.position();
        const auto result = [&] {
            try {
                return step(reader_);
            } catch (const CsvFormatError& error) {
                throw in_file(error);
            }
        }();
        if (!may_read || complete_ || reader_.position() != start) {
            return result;
        }
        // The record from `start` goes on past the bytes read so far.
        refill(start);
    }
}

bool RecordStream::next_header(std::vector<FieldSpan>& fields) {
    return advance([&](RecordReader& reader) { return reader.next_header(fields); });
}

bool RecordStream::next(std::vector<FieldSpan>& fields) {
    fields.clear();
    return append_next(fields);
}

bool RecordStream::append_next(std::vector<FieldSpan>& fields) {
    return advance([&](RecordReader& reader) { return reader.append_next(fields); });
}

bool RecordStream::append_buffered(std::vector<FieldSpan>& fields) {
    // A record that runs past the bytes read leaves the reader at its start, where next goes on
    // once it has read more.
    return advance([&](RecordReader& reader) { return reader.append_next(fields); }, false);
}

std::size_t RecordStream::append_records(Block& block, const RecordLimits& limits, bool may_read) {
    return advance([&](RecordReader& reader) { return reader.append_records(block, limits); },
                   may_read);
}

RecordReader RecordStream::reader_at(std::size_t position) const {
    RecordReader reader(text_, delimiter_, complete_);
    reader.seek(position);
    return reader;
}

bool RecordStream::read_on() {
    if (complete_) {
        return false;
    }
    refill(reader_.position());
    return true;
}

bool RecordStream::read_on_keeping_text() {
    // refill then only reads from the buffer, before it takes the other one: see there.
    if (complete_ || ahead_.empty()) {
        return false;
    }
    refill(reader_.position());
    return true;
}

void RecordStream::rewind() {
    if (keep_whole_) {
        // Everything read so far is still here.
        reader_ = RecordReader(text_, delimiter_, complete_);
        return;
    }
    file_.rewind();
    buffer_.clear();
    begin_ = 0;
    ahead_.clear();
    ahead_complete_ = false;
    complete_ = false;
    bytes_before_ = 0;
    line_feeds_before_ = 0;
    // The records it delivered are not dropped bytes: refill must not count their LFs.
    reader_ = RecordReader(std::string_view(), delimiter_, false);
    refill(0);
}

CsvFormatError RecordStream::in_file(const CsvFormatError& error) const {
    return CsvFormatError(
        error.what(), line_feeds_before_ + error.line(), bytes_before_ + error.byte_offset());
}

std::size_t RecordStream::estimated_lines() const {
    const std::size_t lines = first_read_line_feeds_ + 1;
    const std::size_t size = file_.estimated_size();
    if (first_read_bytes_ == 0 || size <= first_read_bytes_) {
        return lines;
    }
    // The rest of the file taken to have lines as long as the first ones, with a little to spare.
    const double per_byte =
        static_cast<double>(first_read_line_feeds_) / static_cast<double>(first_read_bytes_);
    const double rest = static_cast<double>(size - first_read_bytes_) * per_byte * 1.05;
    return lines + static_cast<std::size_t>(rest);
}

void RecordStream::read_ahead(std::size_t max_bytes) {
    if (complete_ || keep_whole_ || ahead_complete_) {
        return;
    }
    // The bytes of the text before the last refill, if still here, are written over.
    oldest_held_ = generation_;
    if (ahead_.empty()) {
        // The room is written before it is read, by the refill that takes these bytes.
        ahead_.resize(ahead_room);
    }
    const std::size_t ahead = ahead_.size() - ahead_room;
    if (ahead >= window_) {
        return;
    }
    grow_lazily(ahead_, ahead_room + window_ + text_padding);
    ahead_complete_ = file_.read_more(ahead_, std::min(max_bytes, window_ - ahead));
}

std::size_t RecordStream::read_step(std::size_t kept) const {
    // A record longer than the window makes the next read as long as what is kept, so that a
    // huge record is read in doubling steps and scanned a bounded number of times.
    std::size_t step = std::max(window_, kept);
    // No read larger than the file (and one byte more, to meet its end at once): a small file
    // costs no window-sized buffer.
    if (file_.size() > 0) {
        step = std::min(step, file_.size() + 1);
    }
    return step;
}

void RecordStream::refill(std::size_t keep_from) {
    const std::size_t content_end = buffer_.empty() ? 0 : buffer_.size() - text_padding;
    std::size_t restart = keep_from;
    if (!keep_whole_) {
        // An error's line is counted from the file's start, long after these bytes are gone. The
        // reader counted the LFs of the records it delivered, which end where these bytes do.
        line_feeds_before_ += reader_.line_feeds();
        bytes_before_ += keep_from;
        restart = 0;
    }
    std::size_t before = 0; // where the bytes read now start in the buffer
    ++generation_;
    if (ahead_.empty()) {
        oldest_held_ = generation_;
        buffer_.resize(content_end);
        if (!keep_whole_) {
            buffer_.erase(buffer_.begin(),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(begin_ + keep_from));
            begin_ = 0;
        }
        before = buffer_.size();
        const std::size_t step = read_step(before - restart);
        // Doubling, a pipe's buffer (which holds all of it) or a window that keeps the start of a
        // long record moves a bounded number of times; reserved to the byte, a window moved to
        // a new block at almost every refill, and the blocks it left raised the peak memory of
        // a read by about a tenth.
        grow_lazily(buffer_, before + step + text_padding);
        complete_ = file_.read_more(buffer_, step);
    } else {
        // The bytes kept go in the room left before those read ahead, which then need no move.
        const std::size_t kept_at = begin_ + keep_from;
        const std::size_t kept = content_end - kept_at;
        const std::size_t ahead = ahead_.size() - ahead_room;
        std::size_t kept_begin = 0;
        if (kept <= ahead_room) {
            kept_begin = ahead_room - kept;
            std::memcpy(ahead_.data() + kept_begin, buffer_.data() + kept_at, kept);
        } else {
            // Room for the rest of them made before the room there is.
            ahead_.insert(ahead_.begin(), kept - ahead_room, '\0');
            std::memcpy(ahead_.data(), buffer_.data() + kept_at, kept);
        }
        // The bytes left in the buffer, now ahead_, stay until read_ahead writes over them.
        oldest_held_ = generation_ - 1;
        buffer_.swap(ahead_);
        ahead_.clear();
        begin_ = kept_begin;
        before = buffer_.size();
        const std::size_t step = read_step(kept);
        complete_ = ahead_complete_;
        ahead_complete_ = false;
        if (!complete_ && ahead < step) {
            grow_lazily(buffer_, before + (step - ahead) + text_padding);
            complete_ = file_.read_more(buffer_, step - ahead);
        }
    }
    if (first_read_bytes_ == 0) {
        const std::string_view added(buffer_.data() + before, buffer_.size() - before);
        first_read_line_feeds_ = count_line_feeds(added);
        first_read_bytes_ = added.size();
        const std::string_view head = added.substr(0, line_end_check_bytes);
        if (at_file_start_) {
            refuse_lines_ending_in_cr(head, complete_ && head.size() == added.size());
        }
    }
    const std::size_t size = buffer_.size();
    buffer_.insert(buffer_.end(), text_padding, '\0');
    const std::string_view content(buffer_.data() + begin_, size - begin_);
    // Until the end of the file, the text stops after its last LF, between two lines.
    text_ = complete_ ? content : content.substr(0, content.rfind('\n') + 1);
    reader_ = RecordReader(text_, delimiter_, complete_);
    reader_.seek(restart);
}

} // namespace velto::csv::internal
