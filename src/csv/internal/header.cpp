/*
 * Turns a header record into checked column names, or makes names up by position, and then
 * resolves a read's per-column settings against them. Names are decoded, trimmed if asked and only
 * then tested for blanks and repeats, which the name lookup in select_columns relies on. The
 * resulting Selection refers to columns by header position, with types and date formats kept
 * parallel to its distinct columns. A setting that names an unknown column is recorded in the
 * Selection, not thrown, while a bad header or a type conflict throws at once.
 */
#include "csv/internal/header.hpp"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/numbers.hpp"
#include "csv/csv_config.hpp"

namespace velto::csv::internal {

namespace {

// Bytes 0x80 and up are never blanks, so a name keeps every byte of a multi-byte character at
// either end.
void trim_header_name(std::string& name) {
    // The end is cut first, so a name of blanks alone reaches end 0, the second loop never runs
    // and the result is empty. For " a " end stops at 2 and begin at 1, which leaves "a".
    std::size_t end = name.size();
    while (end > 0 && detail::is_c_space(name[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && detail::is_c_space(name[begin])) {
        ++begin;
    }
    name = name.substr(begin, end - begin);
}

// What is wrong with the names of a header, if anything: an empty one or a repeat.
std::optional<std::string> name_problem(const std::vector<std::string>& names) {
    // The set holds views into names, which stays unchanged while they are in use. Names compare
    // byte for byte, so "A" and "a" are different columns.
    std::unordered_set<std::string_view> seen;
    for (const auto& name : names) {
        if (name.empty()) {
            return "CSV header contains an empty column name";
        }
        if (!seen.insert(name).second) {
            return "Duplicate column name: " + name;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> header_names(std::string_view text,
                                      std::size_t record_begin,
                                      const std::vector<FieldSpan>& fields,
                                      bool trim) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    std::string scratch;
    for (const auto& field : fields) {
        // Each name becomes a string of its own here, before scratch is handed to the next field.
        names.emplace_back(csv::internal::field_text(text, field, scratch));
        if (trim) {
            trim_header_name(names.back());
        }
    }
    // Testing after the trim matters: "a" and "a " are a repeat when trimmed and two columns
    // otherwise.
    if (const auto problem = name_problem(names)) {
        throw format_error(*problem, text, record_begin);
    }
    return names;
}

std::vector<std::string> generated_names(std::size_t count) {
    // col_0, col_1, ...: never empty, never repeated.
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back("col_" + std::to_string(i));
    }
    return names;
}

Selection select_columns(const std::vector<std::string>& names,
                         const std::optional<std::vector<std::string>>& usecols,
                         const std::optional<std::map<std::string, DType>>& dtypes,
                         const std::optional<std::map<std::string, std::string>>& date_formats) {
    Selection selection;
    // A lookup table rather than a search per entry: usecols may be as long as the header, and
    // a header may have a hundred thousand names. Names are distinct (validated), and the first
    // of a name is the one taken.
    std::unordered_map<std::string_view, std::size_t> positions;
    if (usecols || dtypes || date_formats) {
        positions.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            positions.emplace(names[i], i);
        }
    }
    // Reported only once every record has been read: a broken record comes first.
    const auto fail = [&selection](const std::string& name) {
        // Dropping what was gathered so far means a Selection with a missing name carries no
        // half-filled lists.
        selection = Selection{};
        selection.missing = name;
        return selection;
    };
    if (!usecols) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            selection.positions.push_back(i);
        }
        selection.distinct = selection.positions;
    } else {
        // positions keeps the order and repeats of usecols, distinct only the first occurrence of
        // each: for names a, b, c and usecols c, a, c they are 2, 0, 2 and 2, 0.
        std::vector<bool> taken(names.size(), false);
        for (const auto& wanted : *usecols) {
            const auto found = positions.find(wanted);
            if (found == positions.end()) {
                return fail(wanted);
            }
            const std::size_t position = found->second;
            selection.positions.push_back(position);
            if (!taken[position]) {
                taken[position] = true;
                selection.distinct.push_back(position);
            }
        }
    }
    // Sized before the early return, so both lists match distinct even when no type or format is
    // given.
    selection.given.resize(selection.distinct.size());
    selection.formats.resize(selection.distinct.size());
    if (!dtypes && !date_formats) {
        return selection;
    }
    // Indexed by header position, so an entry for a column outside usecols is still checked
    // against the header, then left out by the last loop.
    std::vector<std::optional<DType>> by_position(names.size());
    for (const auto& [name, type] : dtypes ? *dtypes : std::map<std::string, DType>{}) {
        const auto found = positions.find(name);
        if (found == positions.end()) {
            return fail(name);
        }
        by_position[found->second] = config_dtype(type);
    }
    std::vector<std::shared_ptr<const detail::DateFormat>> formats(names.size());
    for (const auto& [name, text] :
         date_formats ? *date_formats : std::map<std::string, std::string>{}) {
        auto format = std::make_shared<const detail::DateFormat>(config_date_format(name, text));
        const auto found = positions.find(name);
        if (found == positions.end()) {
            return fail(name);
        }
        const DType read = format->has_time() ? DType::TIMESTAMP : DType::DATE;
        std::optional<DType>& given = by_position[found->second];
        // Both settings may name one column if they agree: a format without a time passes beside
        // DATE and throws beside TIMESTAMP.
        if (given && *given != read) {
            throw std::invalid_argument("Column \"" + name
                                        + "\" has a date format, and dtypes gives it "
                                        + dtype_name(*given));
        }
        given = read;
        formats[found->second] = std::move(format);
    }
    // Moves from header order to the order of distinct: with distinct 2, 0, given[0] belongs to
    // column 2.
    for (std::size_t i = 0; i < selection.distinct.size(); ++i) {
        selection.given[i] = by_position[selection.distinct[i]];
        selection.formats[i] = formats[selection.distinct[i]];
    }
    return selection;
}

std::runtime_error column_not_found(const std::string& name) {
    return std::runtime_error("Column not found: " + name);
}

} // namespace velto::csv::internal
