#include "core/repr.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/dates.hpp"
#include "core/utf8.hpp"

namespace velto {

namespace {

constexpr std::string_view ellipsis = "...";

// Rendered text and the terminal columns it takes.
struct Shown {
    std::string text;
    std::size_t width = 0;
};

struct Range {
    char32_t first;
    char32_t last;
};

// Combining marks, zero-width spaces and joiners, variation selectors: drawn on the character
// before them.
constexpr Range zero_width[] = {{0x0300, 0x036F},
                                {0x0483, 0x0489},
                                {0x0591, 0x05BD},
                                {0x0610, 0x061A},
                                {0x064B, 0x065F},
                                {0x1AB0, 0x1AFF},
                                {0x1DC0, 0x1DFF},
                                {0x200B, 0x200F},
                                {0x2060, 0x2064},
                                {0x20D0, 0x20FF},
                                {0xFE00, 0xFE0F},
                                {0xFE20, 0xFE2F},
                                {0xE0100, 0xE01EF}};
// East Asian wide and full-width characters and the common emoji blocks: two columns.
constexpr Range double_width[] = {{0x1100, 0x115F},
                                  {0x2E80, 0x303E},
                                  {0x3041, 0x33FF},
                                  {0x3400, 0x4DBF},
                                  {0x4E00, 0x9FFF},
                                  {0xA000, 0xA4CF},
                                  {0xAC00, 0xD7A3},
                                  {0xF900, 0xFAFF},
                                  {0xFE30, 0xFE4F},
                                  {0xFF00, 0xFF60},
                                  {0xFFE0, 0xFFE6},
                                  {0x1F300, 0x1F64F},
                                  {0x1F900, 0x1F9FF},
                                  {0x20000, 0x2FFFD},
                                  {0x30000, 0x3FFFD}};

template <std::size_t count> bool in_ranges(char32_t c, const Range (&ranges)[count]) {
    return std::any_of(std::begin(ranges), std::end(ranges), [c](const Range& range) {
        return c >= range.first && c <= range.last;
    });
}

// The columns a terminal gives the character: close to what wcwidth says for the characters
// tables hold, without the locale.
std::size_t char_width(char32_t c) {
    if (c >= 0x0300 && in_ranges(c, zero_width)) {
        return 0;
    }
    return c >= 0x1100 && in_ranges(c, double_width) ? 2 : 1;
}

// Characters that would move the cursor or show nothing are written as escapes.
bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

void append_utf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, detail::encode_code_point(c, bytes));
}

// Appends the character as shown; returns the columns it takes.
std::size_t append_shown(std::string& out, char32_t c, bool quoted) {
    if (quoted && (c == '"' || c == '\\')) {
        out += '\\';
        out += static_cast<char>(c);
        return 2;
    }
    if (!needs_escape(c)) {
        append_utf8(out, c);
        return char_width(c);
    }
    const std::string_view named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "";
    if (!named.empty()) {
        out += named;
        return named.size();
    }
    constexpr std::string_view digits = "0123456789abcdef";
    const bool wide = c > 0xFF;
    out += wide ? "\\u" : "\\x";
    for (int shift = wide ? 12 : 4; shift >= 0; shift -= 4) {
        out += digits[(c >> shift) & 0xF];
    }
    return wide ? 6 : 4;
}

// The text as shown in at most `max_width` columns: in double quotes when `quoted`, cut and
// ended with "..." when it does not fit (a cut text has no closing quote). Looks at no more of
// the text than it can show, so a cell of a gigabyte costs what a short one does.
Shown show_text(std::string_view text, bool quoted, std::size_t max_width) {
    Shown shown;
    if (quoted) {
        shown.text += '"';
        shown.width = 1;
    }
    // Where a cut would fall: the last point that leaves room for the ellipsis.
    std::size_t cut_size = shown.text.size();
    std::size_t cut_width = shown.width;
    // Zero-width characters add nothing to the width; a run of them still ends the look.
    std::size_t characters_left = 4 * max_width;
    bool cut = false;
    std::size_t at = 0;
    while (at < text.size()) {
        if (characters_left-- == 0 || shown.width > max_width) {
            cut = true;
            break;
        }
        shown.width += append_shown(shown.text, detail::decode_code_point(text, at), quoted);
        if (shown.width + ellipsis.size() <= max_width) {
            cut_size = shown.text.size();
            cut_width = shown.width;
        }
    }
    if (shown.width + (quoted ? 1 : 0) > max_width) {
        cut = true;
    }
    if (cut) {
        shown.text.resize(cut_size);
        shown.text += ellipsis;
        shown.width = cut_width + ellipsis.size();
    } else if (quoted) {
        shown.text += '"';
        ++shown.width;
    }
    return shown;
}

Shown show_ascii(std::string_view text) {
    return Shown{std::string(text), text.size()};
}

Shown show_number(std::int64_t n) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return show_ascii(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

// The shortest text that reads back as the same double, as Python's repr: 1.0 rather than 1.
Shown show_number(double x) {
    if (std::isnan(x)) {
        return show_ascii("nan");
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    std::string text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (text.find_first_not_of("-0123456789") == std::string::npos) {
        text += ".0";
    }
    return show_ascii(text);
}

Shown show_date(std::int32_t days) {
    char buffer[detail::max_date_text];
    return show_ascii(std::string_view(buffer, detail::format_date(days, buffer)));
}

// The zone is not repeated in every cell: the column's type says it.
Shown show_timestamp(std::int64_t micros) {
    char buffer[detail::max_date_text];
    return show_ascii(std::string_view(buffer, detail::format_timestamp(micros, false, buffer)));
}

// The type's name, and for a UTC column its zone: timestamp[UTC].
std::string type_text(const Column& column) {
    return dtype_name(column.dtype()) + (column.zone() == TimeZone::UTC ? "[UTC]" : "");
}

// Cell `row` of the column as shown. `row` may lie past the column's end (the frame's first
// column is longer), and the storage may disagree with the type or hold fewer values than the
// validity: such cells show as nothing, and as "?".
Shown show_cell(const Column& column, std::size_t row, const ReprOptions& options) {
    if (row >= column.size()) {
        return {};
    }
    if (!column.validity()[row]) {
        return show_ascii("null");
    }
    return std::visit(
        [&](const auto& values) -> Shown {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, std::monostate>) {
                return show_ascii("null");
            } else {
                if (row >= values.size()) {
                    return show_ascii("?");
                }
                if constexpr (std::is_same_v<Values, Strings>) {
                    return show_text(values[row], true, options.cell_width);
                } else if constexpr (std::is_same_v<Values, Bitmap>) {
                    return show_ascii(values[row] ? "true" : "false");
                } else if constexpr (std::is_same_v<Values, Buffer<std::int32_t>>) {
                    return show_date(values[row]);
                } else if constexpr (std::is_same_v<Values, Buffer<std::int64_t>>) {
                    return column.dtype() == DType::TIMESTAMP ? show_timestamp(values[row])
                                                              : show_number(values[row]);
                } else {
                    return show_number(values[row]);
                }
            }
        },
        column.stored_data());
}

bool is_numeric(DType dtype) {
    return dtype == DType::INT64 || dtype == DType::FLOAT64;
}

// Positions shown out of `count`, with `skipped` marking where the ones left out would be.
constexpr std::size_t skipped = static_cast<std::size_t>(-1);

std::vector<std::size_t> shown_positions(std::size_t count, std::size_t edge) {
    std::vector<std::size_t> positions;
    if (count <= 2 * edge) {
        for (std::size_t i = 0; i < count; ++i) {
            positions.push_back(i);
        }
        return positions;
    }
    for (std::size_t i = 0; i < edge; ++i) {
        positions.push_back(i);
    }
    positions.push_back(skipped);
    for (std::size_t i = count - edge; i < count; ++i) {
        positions.push_back(i);
    }
    return positions;
}

// One column of the table: its header lines and cells, as shown, and how they align.
struct TableColumn {
    std::vector<Shown> lines; // name, type, then one per shown row
    bool right = false;
    std::size_t width = 0;
};

TableColumn table_column(const Column* column,
                         const std::vector<std::size_t>& rows,
                         const ReprOptions& options) {
    TableColumn out;
    if (column == nullptr) {
        // The columns left out.
        out.lines.push_back(show_ascii(ellipsis));
        out.lines.emplace_back();
        out.lines.resize(2 + rows.size(), show_ascii(ellipsis));
    } else {
        out.right = is_numeric(column->dtype());
        out.lines.push_back(show_text(column->name(), false, options.cell_width));
        out.lines.push_back(show_ascii(type_text(*column)));
        for (const std::size_t row : rows) {
            out.lines.push_back(row == skipped ? show_ascii(ellipsis)
                                               : show_cell(*column, row, options));
        }
    }
    for (const Shown& line : out.lines) {
        out.width = std::max(out.width, line.width);
    }
    return out;
}

void append_border(std::string& out, const std::vector<TableColumn>& columns, char fill) {
    out += '+';
    for (const TableColumn& column : columns) {
        out.append(column.width + 2, fill);
        out += '+';
    }
    out += '\n';
}

void append_line(std::string& out, const std::vector<TableColumn>& columns, std::size_t line) {
    out += '|';
    for (const TableColumn& column : columns) {
        const Shown& cell = column.lines[line];
        const std::size_t pad = column.width - cell.width;
        out += ' ';
        if (column.right) {
            out.append(pad, ' ');
        }
        out += cell.text;
        if (!column.right) {
            out.append(pad, ' ');
        }
        out += " |";
    }
    out += '\n';
}

void append_cells(std::string& out,
                  const Column& column,
                  const std::vector<std::size_t>& rows,
                  const ReprOptions& options) {
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        out +=
            rows[i] == skipped ? std::string(ellipsis) : show_cell(column, rows[i], options).text;
    }
    out += ']';
}

} // namespace

std::string repr(const Frame& frame, const ReprOptions& options) {
    const auto [row_count, column_count] = frame.shape();
    std::string out =
        "shape: (" + std::to_string(row_count) + ", " + std::to_string(column_count) + ")";
    if (column_count == 0) {
        return out;
    }
    out += '\n';
    const std::vector<std::size_t> rows = shown_positions(row_count, options.edge_rows);
    std::vector<TableColumn> columns;
    for (const std::size_t position : shown_positions(column_count, options.edge_columns)) {
        columns.push_back(table_column(
            position == skipped ? nullptr : &frame.columns()[position], rows, options));
    }
    append_border(out, columns, '-');
    append_line(out, columns, 0);
    append_line(out, columns, 1);
    append_border(out, columns, '=');
    for (std::size_t line = 2; line < 2 + rows.size(); ++line) {
        append_line(out, columns, line);
    }
    if (!rows.empty()) {
        append_border(out, columns, '-');
    }
    out.pop_back();
    return out;
}

std::string repr(const Column& column, const ReprOptions& options) {
    std::string out = "Column " + show_text(column.name(), true, options.cell_width).text + " ("
                      + type_text(column) + ", " + std::to_string(column.size())
                      + (column.size() == 1 ? " cell)\n" : " cells)\n");
    append_cells(out, column, shown_positions(column.size(), options.edge_rows), options);
    return out;
}

} // namespace velto
