#include "flashcore/connection/sensor_access.h"

#include "flashcore/connection/register_access.h"
#include "flashcore/connection/state.h"
#include "flashcore/connection/xu_transport.h"
#include "platform/host.h"

#include <algorithm>
#include <array>

namespace flashcore {

namespace {

// The controller's I2C master.
constexpr std::uint16_t kI2cControl = 0x10D0; // control on write, status on read
constexpr std::uint16_t kI2cSlave = 0x10D1;
constexpr std::uint16_t kI2cData = 0x10D2; // five data bytes, 0x10D2..0x10D6
constexpr std::uint16_t kI2cDataLast = 0x10D6;
constexpr std::uint16_t kI2cStart = 0x10D7;
constexpr std::uint16_t kI2cArm0 = 0x10D8;
constexpr std::uint16_t kI2cArm1 = 0x10D9;
constexpr std::uint8_t kControlEnable = 0x80;
constexpr std::uint8_t kControlRead = 0x02;
constexpr std::uint8_t kStatusDone = 0x04;
constexpr std::uint8_t kStatusError = 0x08;
constexpr std::uint8_t kStartTransfer = 0x10;
constexpr int kPollLimit = 10;

// Sensor requests of the extension unit (property 2, 64 bytes, fields high byte first).
constexpr std::size_t kSensorRequestLength = 64;
constexpr std::uint8_t kSensorWriteMark = 0x00;
constexpr std::uint8_t kSensorReadMark = 0xFF;
constexpr int kMaxPropertyValueWidth = 4;

// Raw I2C requests: slave, code, then the payload.
constexpr std::size_t kI2cRequestLength = 7;

std::uint8_t low8(int n) {
    return static_cast<std::uint8_t>(n);
}

void put(std::uint16_t reg, std::uint8_t value) {
    static_cast<void>(writeRegister(0, reg, value));
}

void arm(std::uint8_t control, int slave) {
    put(kI2cArm1, 1);
    put(kI2cArm0, 1);
    put(kI2cControl, control);
    put(kI2cSlave, low8(slave));
}

// Starts the transfer and polls the master for done (10 reads, 1 ms apart): true when it finished without
// the error bit.
bool runTransfer() {
    put(kI2cStart, kStartTransfer);
    std::uint8_t status = 0;
    for (int i = 0; i < kPollLimit && (status & kStatusDone) == 0; ++i) {
        static_cast<void>(readRegister(0, kI2cControl, &status));
        platform::host().sleep(1);
    }
    return (status & (kStatusDone | kStatusError)) == kStatusDone;
}

int clampWidth(int width) {
    return std::min<int>(low8(width), 2);
}

bool writeViaMaster(int slave, int address, int addressWidth, int value, int valueWidth) {
    addressWidth = clampWidth(addressWidth);
    valueWidth = clampWidth(valueWidth);
    arm(static_cast<std::uint8_t>(((addressWidth + valueWidth) << 4) | kControlEnable), slave);
    std::uint16_t reg = kI2cData;
    // An address width of 0 still places one address byte; the count leaves it out.
    if (addressWidth == 2) put(reg++, low8(address >> 8));
    put(reg++, low8(address));
    if (valueWidth == 2) put(reg++, low8(value >> 8));
    put(reg++, low8(value));
    for (; reg <= kI2cDataLast; ++reg)
        put(reg, 0);
    return runTransfer();
}

bool readViaMaster(int slave, int address, int addressWidth, std::uint16_t* value, int valueWidth) {
    if (low8(valueWidth) == 0) return false;
    valueWidth = clampWidth(valueWidth);
    if (!writeViaMaster(slave, address, addressWidth, 0, 0)) return false;
    arm(static_cast<std::uint8_t>((valueWidth << 4) | kControlEnable | kControlRead), slave);
    for (std::uint16_t reg = kI2cData; reg <= kI2cDataLast; ++reg)
        put(reg, 0);
    if (!runTransfer()) return false;
    // The value ends at the last data register; the registers before it are read in order as well.
    std::array<std::uint8_t, 5> data{};
    for (std::size_t i = 0; i < data.size(); ++i)
        static_cast<void>(readRegister(0, static_cast<std::uint16_t>(kI2cData + i), &data[i]));
    *value = valueWidth == 2 ? static_cast<std::uint16_t>((data[3] << 8) | data[4]) : data[4];
    return true;
}

// Bytes 0..2 and the register address of a sensor request; false for an address width other than 1 or 2.
bool sensorHeader(std::array<std::uint8_t, kSensorRequestLength>& request, int slave, int address,
                  int addressWidth, int valueWidth) {
    const std::uint8_t aw = low8(addressWidth);
    if (aw != 1 && aw != 2) return false;
    request[0] = low8(slave);
    request[1] = aw;
    request[2] = static_cast<std::uint8_t>(aw + low8(valueWidth));
    if (aw == 2) {
        request[3] = low8(address >> 8);
        request[4] = low8(address);
    } else {
        request[3] = low8(address);
    }
    return true;
}

bool writeViaProperty(int slave, int address, int addressWidth, int value, int valueWidth) {
    // The value field holds at most the four bytes of the value.
    const int vw = low8(valueWidth);
    if (vw > kMaxPropertyValueWidth) return false;
    std::array<std::uint8_t, kSensorRequestLength> request{};
    if (!sensorHeader(request, slave, address, addressWidth, vw)) return false;
    const std::size_t at = 3 + low8(addressWidth);
    for (int i = 0; i < vw; ++i)
        request[at + static_cast<std::size_t>(i)] =
            low8(static_cast<int>(static_cast<unsigned>(value) >> (8 * (vw - 1 - i))));
    request[63] = kSensorWriteMark;
    return xu::i2cProperty(true, request.data(), kSensorRequestLength);
}

bool readViaProperty(int slave, int address, int addressWidth, std::uint16_t* value, int valueWidth) {
    const std::uint8_t vw = low8(valueWidth);
    if (vw != 1 && vw != 2) return false;
    std::array<std::uint8_t, kSensorRequestLength> request{};
    if (!sensorHeader(request, slave, address, addressWidth, vw)) return false;
    request[63] = kSensorReadMark;
    if (!xu::i2cProperty(true, request.data(), kSensorRequestLength)) return false;
    request.fill(0);
    request[0] = low8(slave);
    request[2] = vw;
    if (!xu::i2cProperty(false, request.data(), kSensorRequestLength) || request[2] != vw) return false;
    if (vw == 2) {
        *value = static_cast<std::uint16_t>((request[3] << 8) | request[4]);
    } else {
        *value = static_cast<std::uint16_t>((*value & 0xFF00) | request[3]);
    }
    return true;
}

// Payload bytes of a raw I2C request code: count + 1 in modes 0x00 and 0x10, count + 2 in mode 0x20; 0 for
// a code the controller does not take.
std::size_t i2cPayloadLength(int code) {
    const std::uint8_t mode = low8(code) & 0xF0;
    const std::size_t count = low8(code) & 0x0F;
    if ((mode == 0x00 || mode == 0x10) && count <= 4) return count + 1;
    if (mode == 0x20 && count <= 3) return count + 2;
    return 0;
}

} // namespace

bool writeSensor(int slave, int address, int addressWidth, int value, int valueWidth) {
    if (!slotOpen(0)) return false;
    if (state().ctx.sensorViaProperty)
        return writeViaProperty(slave, address, addressWidth, value, valueWidth);
    return writeViaMaster(slave, address, addressWidth, value, valueWidth);
}

bool readSensor(int slave, int address, int addressWidth, std::uint16_t* value, int valueWidth) {
    if (!value || !slotOpen(0)) return false;
    if (state().ctx.sensorViaProperty)
        return readViaProperty(slave, address, addressWidth, value, valueWidth);
    return readViaMaster(slave, address, addressWidth, value, valueWidth);
}

bool writeI2c(int slave, int code, const std::uint8_t* payload) {
    const std::size_t n = i2cPayloadLength(code);
    const auto entry = state().ctx.transport.i2cWrite;
    if (n == 0 || !payload || !entry || !slotOpen(0)) return false;
    std::array<std::uint8_t, kI2cRequestLength> request{};
    request[0] = low8(slave);
    request[1] = low8(code);
    std::copy_n(payload, n, request.begin() + 2);
    return entry(0, request.data());
}

bool readI2c(int slave, int code, std::uint8_t* payload) {
    const std::size_t n = i2cPayloadLength(code);
    const auto entry = state().ctx.transport.i2cRead;
    if (n == 0 || !payload || !entry || !slotOpen(0)) return false;
    // The request carries the register address: one byte, two in mode 0x20.
    std::array<std::uint8_t, 8> request{};
    request[0] = low8(slave);
    request[1] = low8(code);
    request[2] = payload[0];
    if ((low8(code) & 0xF0) == 0x20) request[3] = payload[1];
    if (!entry(0, request.data())) return false;
    std::copy_n(request.begin() + 2, n, payload);
    return true;
}

} // namespace flashcore
