// The record splitter alone, over a file held in memory: how fast records and fields are found,
// with no conversion and no file reading, for each stop kernel this machine runs. A read cannot
// go faster than this, so the benchmark shows it beside the reads.
//
//     split_speed FILE...     prints, per file: its name, then kernel=MB/s for every kernel

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "csv/internal/record_reader.hpp"

namespace {

const char* kernel_name(velto::csv::internal::StopKernel kernel) {
    switch (kernel) {
    case velto::csv::internal::StopKernel::AVX2:
        return "avx2";
    case velto::csv::internal::StopKernel::SSE2:
        return "sse2";
    default:
        return "scalar";
    }
}

// Seconds for one pass over the text; the field count keeps the work from being optimised away.
double
split_once(const std::string& text, velto::csv::internal::StopKernel kernel, std::size_t& fields) {
    const auto start = std::chrono::steady_clock::now();
    velto::csv::internal::RecordReader reader(text, ',', true, kernel);
    std::vector<velto::csv::internal::FieldSpan> spans;
    while (reader.next(spans)) {
        fields += spans.size();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    constexpr int passes = 5;
    for (int arg = 1; arg < argc; ++arg) {
        std::ifstream file(argv[arg], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot open %s\n", argv[arg]);
            return 1;
        }
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        std::printf("%s", argv[arg]);
        for (const auto kernel : velto::csv::internal::available_stop_kernels()) {
            std::size_t fields = 0;
            double best = split_once(text, kernel, fields);
            for (int pass = 1; pass < passes; ++pass) {
                best = std::min(best, split_once(text, kernel, fields));
            }
            std::printf(
                " %s=%.0f", kernel_name(kernel), static_cast<double>(text.size()) / 1e6 / best);
        }
        std::printf("\n");
    }
    return 0;
}
