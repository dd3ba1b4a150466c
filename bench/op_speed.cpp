// The cleaning operations alone, over a frame read once: the time of a first call and the median
// of the calls after it, and a checksum of the result's bytes, so that a kernel rewritten for
// speed can be shown to give the same frame. Run under `valgrind --tool=callgrind
// --toggle-collect='velto::<operation>*'` it counts the instructions of the operation alone.
//
//     op_speed FILE [CALLS [OPERATION...]]   prints, per operation: its name, the first call's
//                                            milliseconds, the median and best of the others,
//                                            the median processor time, the checksum

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Milliseconds of processor time this thread has used: on a shared machine it moves less with
// the other load than the time on the clock does.
double cpu_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Times {
    double wall;
    double cpu;
};

Times milliseconds(const Operation& op, const Frame& frame, std::uint64_t* sum) {
    const double cpu_start = cpu_milliseconds();
    const auto start = std::chrono::steady_clock::now();
    const Frame out = op(frame);
    const Times taken{
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        cpu_milliseconds() - cpu_start};
    if (sum != nullptr) {
        *sum = checksum(out);
    }
    return taken;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
        const Times first = milliseconds(op, frame, &sum);
        std::vector<double> wall{first.wall};
        std::vector<double> cpu{first.cpu};
        for (int call = 0; call < calls; ++call) {
            const Times taken = milliseconds(op, frame, nullptr);
            wall.push_back(taken.wall);
            cpu.push_back(taken.cpu);
        }
        if (calls > 0) {
            // The first call is reported on its own, the median and the best of the others.
            wall.erase(wall.begin());
            cpu.erase(cpu.begin());
        }
        std::printf(
            "%-24s first %8.2f  median %8.2f  best %8.2f ms  cpu median %8.2f ms  %016llx\n",
            name.c_str(),
            first.wall,
            median(wall),
            *std::min_element(wall.begin(), wall.end()),
            median(cpu),
            static_cast<unsigned long long>(sum));
    }
    return 0;
}
