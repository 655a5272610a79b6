// No exception crosses an export: an operation that throws reports failure, after its frame has closed the
// camera and unloaded flashcore on the way out.
#pragma once

#include <cstdint>

namespace flashkit {

template <typename F> std::uint8_t guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return 0;
    }
}

// The one-byte result of a flashcore call: the low byte of its result.
inline std::uint8_t lowByte(bool result) {
    return result ? 1 : 0;
}

} // namespace flashkit
