// Each stage of a read alone, on one thread, over a file held in memory: splitting, number
// conversion, string take (converting a part and writing it into its column), validity and bool
// words merged into a column, and decompression. Each prints its throughput beside the copy
// bandwidth of this machine, so that a change to one stage shows what it did without a full
// benchmark run. Last, the serial fraction of a read on every processor.
//
//     stage_speed FILE...   FILE a CSV file with a header; a gzip or zstd one is timed for its
//                           decompression, and its stages run on the decompressed text

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_builder.hpp"
#include "csv/csv_reader.hpp"
#include "csv/internal/column_state.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/decompressor.hpp"
#include "csv/internal/input_chain.hpp"
#include "csv/internal/input_file.hpp"
#include "csv/internal/parallel_read.hpp"
#include "csv/internal/read_passes.hpp"
#include "csv/internal/record_reader.hpp"
#include "csv/internal/record_stream.hpp"

namespace {

using namespace velto;
using Clock = std::chrono::steady_clock;

constexpr int passes = 5;
// As a read splits: fields a block, and NUL bytes after the text for the readers that read past
// a field's end.
constexpr std::size_t block_fields = std::size_t{1} << 14;
constexpr std::size_t padding = 64;

// The best of `passes` timings of `run`, in seconds.
template <typename Run> double best_of(const Run& run) {
    double best = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void print_rate(const char* stage, double bytes, double seconds, double copy_rate) {
    const double rate = bytes / seconds;
    std::printf("  %-12s %8.0f MB/s  %5.1f%% of copy\n", stage, rate / 1e6, 100 * rate / copy_rate);
}

// Bytes a copy moves per second here, read and written counted: 128 MiB copied, best of 5.
double copy_bandwidth() {
    const std::vector<char> source(std::size_t{1} << 27, 'x');
    std::vector<char> target(source.size());
    const double seconds =
        best_of([&] { std::memcpy(target.data(), source.data(), source.size()); });
    volatile char keep = target[target.size() / 2];
    (void)keep;
    return 2.0 * static_cast<double>(source.size()) / seconds;
}

// The whole file, decompressed where it is compressed (timed, and printed).
std::string load(const std::string& path, double copy_rate) {
    csv::internal::InputFile file(path);
    const auto compression = csv::internal::detect_compression(file.peek(4));
    if (compression == csv::internal::Compression::NONE) {
        csv::internal::ReadBuffer all;
        while (!file.read_more(all, std::size_t{1} << 24)) {
        }
        return {all.begin(), all.end()};
    }
    csv::internal::ReadBuffer text;
    const double seconds = best_of([&] {
        file.rewind();
        auto source = csv::internal::open_decompressor(file, compression);
        csv::internal::ReadBuffer window;
        text.clear();
        bool end = false;
        while (!end) {
            window.clear();
            end = source->read_more(window, std::size_t{1} << 22);
            text.insert(text.end(), window.begin(), window.end());
        }
    });
    print_rate("decompress", static_cast<double>(text.size()), seconds, copy_rate);
    return {text.begin(), text.end()};
}

void run_stages(const std::string& path, double copy_rate) {
    std::printf("%s\n", path.c_str());
    std::string padded = load(path, copy_rate);
    const std::size_t size = padded.size();
    padded.append(padding, '\0');
    const std::string_view text(padded.data(), size);

    // split, into blocks kept from pass to pass for their storage, as a read keeps its parts'
    std::vector<csv::internal::Block> blocks;
    std::size_t used = 0;
    std::size_t columns = 0;
    const double split_seconds = best_of([&] {
        csv::internal::RecordReader reader(text, ',', true);
        std::vector<csv::internal::FieldSpan> header;
        reader.next_header(header);
        columns = header.size();
        for (used = 0; !reader.at_end(); ++used) {
            if (used == blocks.size()) {
                blocks.emplace_back();
            }
            blocks[used].clear();
            reader.append_records(blocks[used], {.fields = block_fields});
        }
    });
    blocks.resize(used);
    print_rate("split", static_cast<double>(size), split_seconds, copy_rate);

    // Each column at the type a read gives it, converted a block at a time as a part is.
    CsvConfig config;
    const Frame frame = CsvReader(config).read(path);
    std::vector<DType> types;
    for (std::size_t i = 0; i < columns && i < frame.num_cols(); ++i) {
        types.push_back(frame.column(i).dtype());
    }
    const auto field_bytes = [&](bool strings) {
        double bytes = 0;
        for (const auto& block : blocks) {
            for (std::size_t row = 0; row < block.rows(); ++row) {
                for (std::size_t i = 0; i < types.size(); ++i) {
                    const auto* field = block.field(row, i);
                    if (field != nullptr && (types[i] == DType::STRING) == strings) {
                        bytes += static_cast<double>(field->end - field->begin);
                    }
                }
            }
        }
        return bytes;
    };
    std::vector<csv::internal::ColumnState> states;
    for (const DType type : types) {
        states.emplace_back(0, type, DTypeErrors::AS_NULL, nullptr);
    }
    std::vector<std::optional<csv::internal::FieldConverter>> parts(types.size());
    std::string scratch;
    // A block at a time, every column of it, as a part converts and then writes its cells.
    const auto convert = [&](bool strings, bool write) {
        std::vector<std::optional<csv::internal::FieldConverter>> built(types.size());
        for (const auto& block : blocks) {
            for (std::size_t i = 0; i < types.size(); ++i) {
                if ((types[i] == DType::STRING) != strings) {
                    continue;
                }
                const std::size_t rows =
                    states[i].convert_part(types[i], text, block, i, parts[i], scratch);
                if (!write) {
                    continue;
                }
                if (!built[i]) {
                    built[i].emplace(types[i],
                                     0,
                                     Expected::estimate,
                                     nullptr,
                                     csv::internal::TextRule::GIVEN_NULL);
                }
                const auto at = built[i]->open_cells(rows, parts[i]->text_bytes(rows));
                built[i]->write_cells(at, *parts[i], rows);
            }
        }
    };
    const double numbers = field_bytes(false);
    if (numbers > 0) {
        print_rate("numbers", numbers, best_of([&] { convert(false, false); }), copy_rate);
    }
    const double strings = field_bytes(true);
    if (strings > 0) {
        print_rate("string take", strings, best_of([&] { convert(true, true); }), copy_rate);
    }

    // validity: a part's null and bool words merged into a column at an odd cell, a third of
    // its cells null.
    constexpr std::size_t cells = std::size_t{1} << 20;
    ColumnBuilder part(DType::BOOL, cells);
    for (std::size_t i = 0; i < cells; ++i) {
        if (i % 3 == 0) {
            part.append_null();
        } else {
            part.append(i % 2 == 0);
        }
    }
    const double validity_seconds = best_of([&] {
        ColumnBuilder column(DType::BOOL, cells + 1);
        column.append(true);
        column.write_cells(column.open_cells(cells, 0), part, cells);
    });
    // Two bits a cell: its validity and its value.
    print_rate("validity", 2.0 * cells / 8, validity_seconds, copy_rate);
}

// The serial fraction of a read on every processor: the calling thread's time outside the
// parallel sections of its rounds over the whole read's, and the speed-up that projects.
void serial_fraction(const std::string& path) {
    const std::size_t threads = csv::internal::resolve_threads(0);
    double parallel = 0;
    double rounds_whole = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = Clock::now();
        csv::internal::InputChain input(path, "utf-8", true);
        csv::internal::RecordStream records(input.text(), ',', std::size_t{1} << 22);
        std::vector<csv::internal::FieldSpan> header;
        records.next_header(header);
        std::vector<csv::internal::ColumnState> states;
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < header.size(); ++i) {
            states.emplace_back(
                records.estimated_lines(), std::nullopt, DTypeErrors::RAISE, nullptr);
            positions.push_back(i);
        }
        csv::internal::ColumnWorkers workers(input.reads_ahead() ? threads - 1 : threads);
        csv::internal::RoundColumns columns{
            states,
            positions,
            {},
            [](std::string_view, const csv::internal::Block&, std::span<const std::size_t>) {
                return std::optional<CsvFormatError>();
            }};
        csv::internal::ParallelRead rounds(records,
                                           workers,
                                           std::move(columns),
                                           csv::internal::fields_per_part(header.size()),
                                           csv::internal::interrupt_check_bytes);
        rounds.read_to_end();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < rounds_whole) {
            rounds_whole = seconds;
            parallel = workers.parallel_seconds();
        }
    }
    // The whole read besides: opening the file, and building the frame at the end.
    CsvConfig config;
    config.threads = 0;
    const CsvReader reader(config);
    const double whole = std::max(rounds_whole, best_of([&] { reader.read(path); }));
    const double serial = whole - parallel;
    // Amdahl: the parallel sections shrink with the threads, the rest does not.
    const auto projected = [&](double n) {
        const double work = serial + parallel * static_cast<double>(threads);
        return work / (serial + parallel * static_cast<double>(threads) / n);
    };
    std::printf("  serial       %5.1f%% of a %.1f ms read on %zu threads (%.1f%% of its rounds); "
                "projects %.1fx at 8 cores, %.1fx at 32\n",
                100 * serial / whole,
                whole * 1e3,
                threads,
                100 * (rounds_whole - parallel) / rounds_whole,
                projected(8),
                projected(32));
}

} // namespace

int main(int argc, char** argv) {
    const double copy_rate = copy_bandwidth();
    std::printf(
        "copy %.0f MB/s (read and written), one thread, best of %d\n", copy_rate / 1e6, passes);
    for (int arg = 1; arg < argc; ++arg) {
        try {
            run_stages(argv[arg], copy_rate);
            serial_fraction(argv[arg]);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", argv[arg], error.what());
            return 1;
        }
    }
    return 0;
}
