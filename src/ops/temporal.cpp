// The casts to and from DATE and TIMESTAMP, and the reading of a text fill as a date or a
// timestamp. Counts convert as counts (a date is its day number, a timestamp its microseconds),
// text as ISO 8601 by the rules the CSV reader follows.

#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/column_builder.hpp"
#include "core/dates.hpp"
#include "core/interrupt.hpp"
#include "ops/internal.hpp"

namespace velto::detail {

namespace {

// A column of `target` whose cell i is cell(i) (nullopt: a null) where the source cell is valid,
// and a null with the type's placeholder elsewhere.
template <typename Out, typename Cell>
Column cells_of(const Column& src, DType target, TimeZone zone, const Cell& cell) {
    Bitmap validity = src.validity();
    Buffer<Out> out(validity.size());
    const Out placeholder = null_slot<Out>(target);
    for (std::size_t i = 0; i < out.size(); ++i) {
        check_interrupt_at(i);
        const std::optional<Out> value = validity[i] ? cell(i) : std::nullopt;
        out[i] = value.value_or(placeholder);
        if (!value) {
            validity.reset(i);
        }
    }
    return Column(src.name(), target, std::move(out), std::move(validity), zone);
}

template <typename Values, typename Write> Column texts_of(const Column& src, const Write& write) {
    const auto& values = std::get<Values>(src.data());
    const Bitmap& validity = src.validity();
    ColumnBuilder out(DType::STRING, validity.size());
    out.write_strings(validity.size(), max_date_text, [&](std::size_t i, char* room) {
        check_interrupt_at(i);
        return validity[i] ? write(values[i], room) : nullptr;
    });
    return std::move(out).finish(src.name());
}

// Whether a text of this kind is a timestamp of a column of that zone: a date or a naive
// timestamp of a naive one, a timestamp with an offset of a UTC one.
bool suits(TemporalKind kind, TimeZone zone) {
    return zone == TimeZone::UTC ? kind == TemporalKind::UTC
                                 : kind == TemporalKind::DATE || kind == TemporalKind::NAIVE;
}

// Texts read as timestamps: the first that reads as one decides the column's zone, and those of
// the other kind become nulls.
Column timestamps_of_texts(const Column& src) {
    const auto& texts = std::get<Strings>(src.data());
    const Bitmap& validity = src.validity();
    TimeZone zone = TimeZone::NAIVE;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        check_interrupt_at(i);
        const TemporalKind kind = validity[i] ? read_temporal(texts[i]).kind : TemporalKind::NONE;
        if (kind != TemporalKind::NONE) {
            zone = kind == TemporalKind::UTC ? TimeZone::UTC : TimeZone::NAIVE;
            break;
        }
    }
    return cells_of<std::int64_t>(
        src, DType::TIMESTAMP, zone, [&](std::size_t i) -> std::optional<std::int64_t> {
            const TemporalText text = read_temporal(texts[i]);
            if (!suits(text.kind, zone)) {
                return std::nullopt;
            }
            return text.kind == TemporalKind::DATE ? text.value * micros_per_day : text.value;
        });
}

Column to_text(const Column& src) {
    if (src.dtype() == DType::DATE) {
        return texts_of<Buffer<std::int32_t>>(
            src, [](std::int32_t days, char* out) { return format_date(days, out); });
    }
    const bool utc = src.zone() == TimeZone::UTC;
    return texts_of<Buffer<std::int64_t>>(
        src, [utc](std::int64_t micros, char* out) { return format_timestamp(micros, utc, out); });
}

Column to_int64(const Column& src) {
    if (src.dtype() == DType::DATE) {
        const auto& days = std::get<Buffer<std::int32_t>>(src.data());
        return cells_of<std::int64_t>(src, DType::INT64, TimeZone::NAIVE, [&](std::size_t i) {
            return std::optional<std::int64_t>(days[i]);
        });
    }
    const auto& micros = std::get<Buffer<std::int64_t>>(src.data());
    return cells_of<std::int64_t>(src, DType::INT64, TimeZone::NAIVE, [&](std::size_t i) {
        return std::optional<std::int64_t>(micros[i]);
    });
}

Column to_date(const Column& src) {
    const auto none = [](std::size_t) { return std::optional<std::int32_t>(); };
    switch (src.dtype()) {
    case DType::STRING: {
        const auto& texts = std::get<Strings>(src.data());
        return cells_of<std::int32_t>(
            src, DType::DATE, TimeZone::NAIVE, [&](std::size_t i) -> std::optional<std::int32_t> {
                const TemporalText text = read_temporal(texts[i]);
                if (text.kind != TemporalKind::DATE) {
                    return std::nullopt;
                }
                return static_cast<std::int32_t>(text.value);
            });
    }
    case DType::INT64: {
        const auto& counts = std::get<Buffer<std::int64_t>>(src.data());
        return cells_of<std::int32_t>(
            src, DType::DATE, TimeZone::NAIVE, [&](std::size_t i) -> std::optional<std::int32_t> {
                const std::int64_t days = counts[i];
                if (days < std::numeric_limits<std::int32_t>::min()
                    || days > std::numeric_limits<std::int32_t>::max()) {
                    return std::nullopt;
                }
                return static_cast<std::int32_t>(days);
            });
    }
    case DType::TIMESTAMP: {
        // Days of timestamps lie within +-2^27: every one is a date.
        const auto& micros = std::get<Buffer<std::int64_t>>(src.data());
        return cells_of<std::int32_t>(src, DType::DATE, TimeZone::NAIVE, [&](std::size_t i) {
            return std::optional<std::int32_t>(
                static_cast<std::int32_t>(split_timestamp(micros[i]).day));
        });
    }
    default: // NULL_TYPE: no values
        return cells_of<std::int32_t>(src, DType::DATE, TimeZone::NAIVE, none);
    }
}

Column to_timestamp(const Column& src) {
    switch (src.dtype()) {
    case DType::STRING:
        return timestamps_of_texts(src);
    case DType::INT64: {
        const auto& counts = std::get<Buffer<std::int64_t>>(src.data());
        return cells_of<std::int64_t>(src, DType::TIMESTAMP, TimeZone::NAIVE, [&](std::size_t i) {
            return std::optional<std::int64_t>(counts[i]);
        });
    }
    case DType::DATE: {
        const auto& days = std::get<Buffer<std::int32_t>>(src.data());
        return cells_of<std::int64_t>(src, DType::TIMESTAMP, TimeZone::NAIVE, [&](std::size_t i) {
            return midnight_of(days[i]);
        });
    }
    default: // NULL_TYPE: no values
        return cells_of<std::int64_t>(src, DType::TIMESTAMP, TimeZone::NAIVE, [](std::size_t) {
            return std::optional<std::int64_t>();
        });
    }
}

} // namespace

bool is_temporal(DType dtype) {
    return dtype == DType::DATE || dtype == DType::TIMESTAMP;
}

Column cast_temporal(const Column& src, DType target) {
    const auto counts_only = [](DType dtype) {
        return dtype == DType::FLOAT64 || dtype == DType::BOOL;
    };
    if (counts_only(src.dtype()) || counts_only(target)) {
        throw std::invalid_argument("Cannot cast " + dtype_name(src.dtype()) + " to "
                                    + dtype_name(target));
    }
    if (src.size() == 0) {
        return src.dtype() == target ? src.clone() : Column(src.name(), target);
    }
    src.assert_type_consistency();
    if (src.dtype() == target) {
        return src.clone();
    }
    switch (target) {
    case DType::STRING:
        return to_text(src);
    case DType::INT64:
        return to_int64(src);
    case DType::DATE:
        return to_date(src);
    default:
        return to_timestamp(src);
    }
}

std::optional<Value> temporal_value(std::string_view text) {
    const TemporalText read = read_temporal(text);
    // Made in place: a Value moved into the optional sets off a false maybe-uninitialized
    // warning of GCC 12 in the sanitizer build.
    switch (read.kind) {
    case TemporalKind::DATE:
        return std::optional<Value>(std::in_place, Date{static_cast<std::int32_t>(read.value)});
    case TemporalKind::NAIVE:
        return std::optional<Value>(std::in_place, Timestamp{read.value, TimeZone::NAIVE});
    case TemporalKind::UTC:
        return std::optional<Value>(std::in_place, Timestamp{read.value, TimeZone::UTC});
    default:
        return std::nullopt;
    }
}

} // namespace velto::detail
