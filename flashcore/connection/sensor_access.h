// The image sensor behind the controller's I2C master: sensor registers by slave id, address and widths
// (through the master's registers, or as one extension-unit request on cameras that take it), and short raw
// I2C requests through the transport's I2C entries. All act on slot 0.
#pragma once

#include <cstdint>

namespace flashcore {

bool writeSensor(int slave, int address, int addressWidth, int value, int valueWidth);
bool readSensor(int slave, int address, int addressWidth, std::uint16_t* value, int valueWidth);
bool writeI2c(int slave, int code, const std::uint8_t* payload);
bool readI2c(int slave, int code, std::uint8_t* payload);

} // namespace flashcore
