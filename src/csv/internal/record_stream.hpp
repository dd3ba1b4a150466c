#pragma once

// RecordStream: the records of a file, read through a window of it. Only the bytes from the
// record being read onwards are kept, so the memory a read needs does not grow with the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv/internal/byte_source.hpp"
#include "csv/internal/record_reader.hpp"

namespace velto::csv::internal {

// The bytes at the start of a file in which a CR outside quoted runs and no LF make a stream
// refuse it as a file whose lines end in CR alone (it would read as one record): as many as the
// schema scan reads at first, so that a scan and a read of the file agree.
inline constexpr std::size_t line_end_check_bytes = std::size_t{1} << 16;

class RecordStream {
public:
    // `window` is the size of the first read; later reads take as much, and more while a single
    // record does not fit. A source that cannot seek (a pipe) is kept whole instead, so that
    // rewind never has to read it again, unless `may_rewind` is false: then rewind must not be
    // called on it. Throws CsvFormatError "CSV lines end in CR alone; convert them to LF or CR
    // LF" (at the file's start) when the first line_end_check_bytes read hold a CR outside
    // quoted runs and no LF, unless `at_file_start` is false: the source then gives a part of a
    // file from a record past its start, whose check is the file's.
    RecordStream(ByteSource& file,
                 Delimiter delimiter,
                 std::size_t window,
                 bool may_rewind = true,
                 bool at_file_start = true);
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;
    ~RecordStream() = default;

    // As RecordReader::next_header and next, over the whole file. Fields are positions in
    // text(), valid until the next call. A CsvFormatError they throw is placed in the file.
    bool next_header(std::vector<FieldSpan>& fields);
    bool next(std::vector<FieldSpan>& fields);
    // As RecordReader::append_next, over the whole file.
    bool append_next(std::vector<FieldSpan>& fields);
    // As append_next, but only within the bytes already read, so that the positions of earlier
    // records in text() stay valid: false where it would have to read more, as at the end.
    bool append_buffered(std::vector<FieldSpan>& fields);
    // As RecordReader::append_records, over the bytes read. With `may_read`, for a block that
    // holds no records yet, it reads on while the next record runs past the bytes read, so that
    // it stops only at a limit, at the end of the file, or having moved on.
    std::size_t append_records(Block& block, const RecordLimits& limits, bool may_read);
    // Whether every record of the file has been delivered.
    bool at_end() const { return complete_ && reader_.at_end(); }
    std::string_view text() const { return text_; }
    std::string_view record() const { return reader_.record(); }
    // Where in text() the next record starts.
    std::size_t position() const { return reader_.position(); }
    // A reader of text() from `position`, where a record starts, so that the bytes read can be
    // split in parts on several threads; catch_up then moves the stream on past the records
    // such a reader, started at position(), delivered. A CsvFormatError it throws is placed in
    // the text, and in_file places it in the file.
    RecordReader reader_at(std::size_t position) const;
    void catch_up(const RecordReader& ahead) { reader_.catch_up(ahead); }
    // Reads more of the file, keeping the bytes from position() on, which then starts text().
    // False, reading nothing, once the file has been read to its end.
    bool read_on();
    // As read_on, where bytes were read ahead: the text read until now then stays as it is, in
    // the buffer that read_ahead fills next, so that records split from it may still be
    // converted until that call (or rewind). False, doing nothing, where nothing was read ahead
    // (the file is kept whole, or read_ahead was not called) and at the end of the file.
    bool read_on_keeping_text();
    // Reads up to max_bytes more of the file into a buffer of their own, up to a window ahead,
    // which the next read_on (or other refill) then takes instead of reading. It leaves text()
    // as it is: other threads may split from it meanwhile, as long as no other call of the
    // stream's runs. Does nothing at the end of the file or for a pipe.
    void read_ahead(std::size_t max_bytes);
    // Which text text() is: records split from it may be converted while holds_text(generation)
    // says the bytes are still there. A refill that moves or drops them starts a new generation;
    // read_on_keeping_text keeps the last one until read_ahead writes over it.
    std::uint64_t text_generation() const { return generation_; }
    bool holds_text(std::uint64_t generation) const {
        return generation >= oldest_held_ && generation <= generation_;
    }
    // Back to the first record of the file.
    void rewind();
    // An error placed in text() (see CsvFormatError), placed in the file instead.
    CsvFormatError in_file(const CsvFormatError& error) const;
    // The number of lines the file holds: exact when the first read took the whole file, else
    // estimated from the lines of the first read and the (estimated) size of the text.
    std::size_t estimated_lines() const;

private:
    // Runs step(reader) and returns what it returns; with `may_read`, again after reading on
    // while it stops where it started, short of the end of the file: at a record that runs past
    // the bytes read. A CsvFormatError it throws is placed in the file.
    template <typename Step> auto advance(Step step, bool may_read = true);
    // How much a refill reads, `kept` bytes being kept.
    std::size_t read_step(std::size_t kept) const;
    // Drops the bytes before `keep_from` (unless the file is kept whole), reads more, and
    // restarts the reader at the first kept byte.
    void refill(std::size_t keep_from);

    ByteSource& file_;
    Delimiter delimiter_;
    bool keep_whole_;
    std::size_t window_;
    // The bytes read and kept from begin_ on, then text_padding NUL bytes.
    ReadBuffer buffer_;
    std::size_t begin_ = 0;
    // The bytes read_ahead read, after ahead_room bytes left for those kept by the next refill,
    // which then takes this buffer; empty when nothing is read ahead.
    static constexpr std::size_t ahead_room = std::size_t{1} << 16;
    ReadBuffer ahead_;
    bool ahead_complete_ = false; // read_ahead met the end of the file
    bool complete_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t oldest_held_ = 0; // the oldest generation whose bytes are still there
    std::string_view text_; // the complete lines of the buffer (all of it at the end of the file)
    RecordReader reader_;
    std::size_t first_read_line_feeds_ = 0;
    std::size_t first_read_bytes_ = 0;
    bool at_file_start_;
    // What the file holds before text(): its bytes, and the LFs among them.
    std::uint64_t bytes_before_ = 0;
    std::uint64_t line_feeds_before_ = 0;
};

} // namespace velto::csv::internal
