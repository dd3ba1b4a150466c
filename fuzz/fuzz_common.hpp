#pragma once

// Helpers shared by the fuzz targets: a failed check traps, so that libFuzzer keeps the input.

namespace fuzz {

inline void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

} // namespace fuzz
