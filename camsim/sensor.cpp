/*
 * Runs the sensor's I2C transactions: a write loads the register pointer from its leading address
 * bytes, high byte first, and stores the rest there; reads and writes both advance that one shared
 * pointer.
 */
#include "camsim/sensor.h"

namespace camsim {

bool Sensor::write(std::uint8_t slave, const std::uint8_t* bytes, std::size_t count) {
    if (!acknowledges(slave)) return false;
    std::size_t i = 0;
    // An empty write only probes the acknowledge and leaves the pointer as it was.
    if (count > 0) {
        std::uint16_t address = 0;
        for (; i < count && i < static_cast<std::size_t>(config_.addressWidth); ++i)
            address = static_cast<std::uint16_t>((address << 8) | bytes[i]);
        pointer_ = address;
    }
    for (; i < count; ++i)
        registers_[pointer_++] = bytes[i];
    return true;
}

bool Sensor::read(std::uint8_t slave, std::uint8_t* bytes, std::size_t count) {
    if (!acknowledges(slave)) return false;
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = peek(pointer_++);
    return true;
}

std::uint8_t Sensor::peek(std::uint16_t reg) const {
    const auto it = registers_.find(reg);
    return it == registers_.end() ? 0 : it->second;
}

} // namespace camsim
