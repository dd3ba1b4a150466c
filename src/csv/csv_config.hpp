#pragma once

// CsvConfig: the options of one CsvReader. Plain data; copying it copies the list of names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto {

struct CsvConfig {
    // Separates fields outside quoted runs; compared with single bytes in UTF-8 text, and the
    // character of that code point in text of another encoding.
    char delimiter = ',';
    // Whether the first record names the columns (read only; the schema scan always assumes so).
    bool has_header = true;
    // Columns to load, in result order; a name may repeat. Absent: every column.
    std::optional<std::vector<std::string>> usecols;
    // Most data rows to load; blank records never count.
    std::optional<std::uint64_t> nrows;
    // The file's text encoding (csv/transcoder.hpp): UTF-8 is read as it is, others are
    // transcoded to UTF-8 as they are read.
    std::string encoding = "utf-8";
    // Strip ASCII whitespace around header names.
    bool trim_headers = true;
    // Threads a read may convert columns on, the calling one included; 0: one per processor
    // available to the process. The result is the same whatever the number.
    std::uint32_t threads = 1;
};

} // namespace velto
