// The cleaning operations alone, over a frame read once: the time of a first call and the median
// of the calls after it, and a checksum of the result's bytes, so that a kernel rewritten for
// speed can be shown to give the same frame. Run under `valgrind --tool=callgrind
// --toggle-collect='velto::<operation>*'` it counts the instructions of the operation alone.
//
//     op_speed FILE [CALLS [OPERATION...]]   prints, per operation: its name, the first call's
//                                            and the median call's milliseconds, the checksum

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/column_parts.hpp"
#include "csv/csv_reader.hpp"
#include "ops/cleaning.hpp"

namespace {

using velto::Frame;
using Operation = std::function<Frame(const Frame&)>;

// The operations of the benchmark's cleaning cases (bench/cases.py), on a frame of its columns
// n (int64), x (float64), b (bool), s and k (text).
std::vector<std::pair<std::string, Operation>> operations() {
    using velto::Subset;
    std::vector<std::pair<std::string, Operation>> ops = {
        {"drop_nulls", [](const Frame& f) { return velto::drop_nulls(f, {}); }},
        {"fill_nulls_numbers",
         [](const Frame& f) {
             return velto::fill_nulls(f, std::int64_t{0}, Subset{{"n", "x"}});
         }},
        {"fill_nulls_text",
         [](const Frame& f) {
             return velto::fill_nulls(f, std::string("?"), Subset{{"s", "k"}});
         }},
        {"strip_whitespace",
         [](const Frame& f) { return velto::strip_whitespace(f, Subset{{"s"}}); }},
        {"cast_int_float",
         [](const Frame& f) {
             return velto::cast_types(f, {{"n", "float64"}});
         }},
        {"cast_int_string",
         [](const Frame& f) {
             return velto::cast_types(f, {{"n", "string"}});
         }},
        {"cast_float_string",
         [](const Frame& f) {
             return velto::cast_types(f, {{"x", "string"}});
         }},
    };
    for (const std::string keep : {"first", "last", "none"}) {
        ops.emplace_back("drop_duplicates_" + keep,
                         [keep](const Frame& f) { return velto::drop_duplicates(f, {}, keep); });
        ops.emplace_back("drop_duplicates_nk_" + keep, [keep](const Frame& f) {
            return velto::drop_duplicates(f, Subset{{"n", "k"}}, keep);
        });
    }
    for (const std::string to : {"lower", "upper", "title"}) {
        ops.emplace_back("normalize_case_" + to, [to](const Frame& f) {
            return velto::normalize_case(f, Subset{{"s"}}, to);
        });
    }
    return ops;
}

// FNV-1a over every column's name, type and parts.
std::uint64_t checksum(const Frame& frame) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto add = [&hash](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
        }
    };
    for (const auto& column : frame.columns()) {
        add(column.name().data(), column.name().size());
        const auto dtype = static_cast<std::int32_t>(column.dtype());
        add(&dtype, sizeof dtype);
        const velto::ColumnParts parts = velto::column_parts(column);
        add(&parts.size, sizeof parts.size);
        for (const auto range : {parts.validity, parts.values, parts.bytes}) {
            add(range.data(), range.size());
        }
    }
    return hash;
}

double milliseconds(const Operation& op, const Frame& frame, std::uint64_t* sum) {
    const auto start = std::chrono::steady_clock::now();
    const Frame out = op(frame);
    const double taken =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (sum != nullptr) {
        *sum = checksum(out);
    }
    return taken;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: op_speed FILE [CALLS [OPERATION...]]\n");
        return 2;
    }
    const int calls = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
    const Frame frame = velto::CsvReader(velto::CsvConfig{}).read(argv[1]);
    for (const auto& [name, op] : operations()) {
        if (argc > 3 && std::find_if(argv + 3, argv + argc, [&name](const char* wanted) {
                            return name == wanted;
                        }) == argv + argc) {
            continue;
        }
        std::uint64_t sum = 0;
        const double first = milliseconds(op, frame, &sum);
        std::vector<double> times;
        for (int call = 0; call < calls; ++call) {
            times.push_back(milliseconds(op, frame, nullptr));
        }
        std::sort(times.begin(), times.end());
        const double median = times.empty() ? first : times[times.size() / 2];
        const double best = times.empty() ? first : times.front();
        std::printf("%-24s first %8.2f  median %8.2f  best %8.2f ms  %016llx\n",
                    name.c_str(),
                    first,
                    median,
                    best,
                    static_cast<unsigned long long>(sum));
    }
    return 0;
}
