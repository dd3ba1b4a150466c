// Runs a byte-driven sequence of frame operations, the cleaning operations and casts among them,
// and checks the invariants every frame must keep (frame_checks.hpp). A cleaning operation on a
// frame of equal column lengths gives one of equal lengths, with the same columns in the same
// order (renamed, recast) and no more rows.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "frame_checks.hpp"

using fuzz::Bytes;
using fuzz::check_frame;
using fuzz::clean;
using fuzz::value_from;
using fuzz::zone_from;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    velto::Frame frame;
    velto::Column scratch("s", velto::DType::INT64);
    while (!in.empty()) {
        try {
            switch (in.byte() % 10) {
            case 0: {
                // 7 stands for the types outside the members.
                std::string name = in.text();
                const auto dtype = static_cast<velto::DType>(in.byte() % 8);
                const velto::TimeZone zone = zone_from(in);
                scratch =
                    velto::Column(std::move(name),
                                  dtype,
                                  dtype == velto::DType::TIMESTAMP ? zone : velto::TimeZone::NAIVE);
                break;
            }
            case 1:
                scratch.push_back(value_from(in));
                break;
            case 2:
                scratch.push_null();
                break;
            case 3:
                frame.add_column(scratch);
                break;
            case 4:
                if (frame.num_cols() > 0) {
                    frame.mutable_column(in.byte() % frame.num_cols()).push_back(value_from(in));
                }
                break;
            case 5:
                frame = frame.clone();
                break;
            case 6:
                scratch.pin_values();
                break;
            case 8:
                frame = clean(in, frame);
                break;
            case 9:
                (void)clean(in, frame);
                break;
            default:
                (void)frame.memory_usage();
                break;
            }
        } catch (const std::logic_error&) {
            // An inconsistent column refuses reads and appends, an operation refuses a name it
            // cannot find, a row a short column lacks, a value or type name it cannot use:
            // out_of_range and invalid_argument, both logic errors. Anything else escapes.
        }
        check_frame(frame);
    }
    return 0;
}
