#pragma once

// CsvConfig: the options of one CsvReader. Plain data; copying it copies the lists and maps.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.hpp"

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
    // Columns read as a given type instead of an inferred one, by name: each cell as cast_types
    // would make its text, so a column given STRING keeps "08123" as it is. Types that hold
    // values only (NULL_TYPE is refused with "Unknown dtype: null"). A read fails, like for a
    // usecols entry, on a name the file lacks; the schema scan passes over such a name. Ordered,
    // so that the name reported among several missing ones does not depend on hashing.
    std::optional<std::map<std::string, DType>> dtypes;
    // Field texts that mean null, like an empty field, in inference and conversion alike;
    // compared with the text after quote handling, untrimmed.
    std::optional<std::vector<std::string>> null_values;
};

// The type a dtypes entry may name: "string", "int64", "float64" or "bool". Throws
// std::invalid_argument "Unknown dtype: " + name for any other text.
DType config_dtype(std::string_view name);
// The same check for a type given as a member: any other (NULL_TYPE, DATE, TIMESTAMP) is refused
// by its name, "Unknown dtype: null".
DType config_dtype(DType dtype);

} // namespace velto
