/*
 * Converts Python dates and datetimes to cells and back by way of day and microsecond counts.
 * Inward, temporal_from_python casts to TemporalCell, whose type_caster tests the object's class
 * and has day_of or timestamp_of do the arithmetic. Outward, date_to_python and
 * timestamp_to_python split the count into calendar fields, check the year and call the datetime
 * module's C interface. Both directions depend on the interface pointer that datetime_api fills on
 * first use, and the caller must hold the interpreter lock.
 */
#include "python/datetimes.hpp"

#include <stdexcept>
#include <string>

#include <datetime.h>

#include "core/dates.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

// The datetime module's C interface, imported on first use.
const PyDateTime_CAPI& datetime_api() {
    // The import macro returns nothing: on failure it leaves the pointer null with a Python error
    // set, hence the second test.
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) {
            throw py::error_already_set();
        }
    }
    return *PyDateTimeAPI;
}

std::int64_t day_of(PyObject* date) {
    return days_from_civil(PyDateTime_GET_YEAR(date),
                           static_cast<unsigned>(PyDateTime_GET_MONTH(date)),
                           static_cast<unsigned>(PyDateTime_GET_DAY(date)));
}

Value timestamp_of(PyObject* datetime) {
    // Seconds since midnight on the datetime's own clock: 01:02:03 gives (1 * 60 + 2) * 60 + 3 =
    // 3723.
    const std::int64_t seconds =
        (PyDateTime_DATE_GET_HOUR(datetime) * 60 + PyDateTime_DATE_GET_MINUTE(datetime)) * 60
        + PyDateTime_DATE_GET_SECOND(datetime);
    const std::int64_t local = day_of(datetime) * micros_per_day + seconds * 1'000'000
                               + PyDateTime_DATE_GET_MICROSECOND(datetime);
    if (PyDateTime_DATE_GET_TZINFO(datetime) == Py_None) {
        return Timestamp{local, TimeZone::NAIVE};
    }
    // A tzinfo may still say that this datetime has no offset, which makes it naive.
    const py::object offset = py::handle(datetime).attr("utcoffset")();
    if (offset.is_none()) {
        return Timestamp{local, TimeZone::NAIVE};
    }
    // Python keeps an offset within a day of 0.
    PyObject* delta = offset.ptr();
    // A timedelta keeps its sign in the days alone. An offset of -05:00 is stored as -1 day and
    // 68400 seconds, which gives -86400 + 68400 = -18000 seconds.
    const std::int64_t offset_micros =
        (static_cast<std::int64_t>(PyDateTime_DELTA_GET_DAYS(delta)) * 86400
         + PyDateTime_DELTA_GET_SECONDS(delta))
            * 1'000'000
        + PyDateTime_DELTA_GET_MICROSECONDS(delta);
    // Local time is UTC plus the offset, so 12:00 at +02:00 becomes 10:00 UTC. The original offset
    // is not kept.
    return Timestamp{local - offset_micros, TimeZone::UTC};
}

// Python holds the years 1 to 9999.
[[noreturn]] void refuse_range(const char* what, std::string text) {
    throw std::invalid_argument(std::string(what) + " " + text
                                + " lies outside Python's years 1 to 9999");
}

bool in_python_range(std::int64_t year) {
    return year >= 1 && year <= 9999;
}

// Takes over the new reference that a C interface call returns; null means the call has already
// set a Python error.
py::object made(PyObject* obj) {
    if (obj == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(obj);
}

// A datetime of a subclass that is not equal to itself stands for a missing time (pandas.NaT):
// its fields hold no time at all.
bool is_missing_time(PyObject* datetime) {
    // Only a subclass can redefine equality, so a plain datetime skips the comparison.
    if (Py_IS_TYPE(datetime, datetime_api().DateTimeType)) {
        return false;
    }
    // PyObject_RichCompareBool would not do here: it takes an object as equal to itself without
    // asking its __eq__.
    const auto same =
        py::reinterpret_steal<py::object>(PyObject_RichCompare(datetime, datetime, Py_EQ));
    if (!same) {
        throw py::error_already_set();
    }
    return !same.cast<bool>();
}

// A cell of a date or a datetime: the caster makes the binding library's own cast error for any
// other object.
struct TemporalCell {
    Value value;
};

} // namespace

} // namespace velto::python

namespace pybind11::detail {

// The specialisation has to stand before temporal_from_python, whose cast uses it.
template <> struct type_caster<velto::python::TemporalCell> {
    PYBIND11_TYPE_CASTER(velto::python::TemporalCell, const_name("datetime.date"));

    bool load(handle source, bool) {
        // Datetime goes first because it is a subclass of date: in the other order its time of day
        // would be lost.
        if (velto::python::is_datetime(source)) {
            value.value = velto::python::is_missing_time(source.ptr())
                              ? velto::Value{}
                              : velto::python::timestamp_of(source.ptr());
            return true;
        }
        if (velto::python::is_date(source)) {
            // The narrowing loses nothing: Python's years span fewer than 3.7 million days.
            value.value =
                velto::Date{static_cast<std::int32_t>(velto::python::day_of(source.ptr()))};
            return true;
        }
        return false;
    }
};

} // namespace pybind11::detail

namespace velto::python {

TimeZone zone_named(const std::optional<std::string>& name) {
    if (!name) {
        return TimeZone::NAIVE;
    }
    if (*name == "UTC") {
        return TimeZone::UTC;
    }
    throw std::invalid_argument("time_zone must be None or 'UTC'");
}

std::optional<std::string> zone_name(TimeZone zone) {
    return zone == TimeZone::UTC ? std::optional<std::string>("UTC") : std::nullopt;
}

bool is_date(const py::handle& obj) {
    return PyObject_TypeCheck(obj.ptr(), datetime_api().DateType) != 0;
}

bool is_datetime(const py::handle& obj) {
    return PyObject_TypeCheck(obj.ptr(), datetime_api().DateTimeType) != 0;
}

Value temporal_from_python(const py::handle& obj) {
    return obj.cast<TemporalCell>().value;
}

py::object date_to_python(std::int32_t days) {
    const CivilDate date = civil_from_days(days);
    // The year is checked before it is narrowed to int for the C call, and the message is
    // formatted from the day count itself.
    if (!in_python_range(date.year)) {
        char text[detail::max_date_text];
        refuse_range("Date", std::string(text, detail::format_date(days, text)));
    }
    const PyDateTime_CAPI& api = datetime_api();
    return made(api.Date_FromDate(static_cast<int>(date.year),
                                  static_cast<int>(date.month),
                                  static_cast<int>(date.day),
                                  api.DateType));
}

py::object timestamp_to_python(std::int64_t micros, TimeZone zone) {
    const DayAndTime split = split_timestamp(micros);
    const CivilDate date = civil_from_days(split.day);
    const bool utc = zone == TimeZone::UTC;
    if (!in_python_range(date.year)) {
        char text[detail::max_date_text];
        refuse_range("Timestamp", std::string(text, detail::format_timestamp(micros, utc, text)));
    }
    const PyDateTime_CAPI& api = datetime_api();
    // A time of day of 3'723'000'004 microseconds gives 3723 seconds, passed on below as 1, 2 and
    // 3, with 4 microseconds left over.
    const auto seconds = static_cast<int>(split.micros / 1'000'000);
    return made(api.DateTime_FromDateAndTime(static_cast<int>(date.year),
                                             static_cast<int>(date.month),
                                             static_cast<int>(date.day),
                                             seconds / 3600,
                                             seconds / 60 % 60,
                                             seconds % 60,
                                             static_cast<int>(split.micros % 1'000'000),
                                             utc ? api.TimeZone_UTC : Py_None,
                                             api.DateTimeType));
}

} // namespace velto::python
