// The image sensor on the controller's I2C bus: a slave that answers to one id, takes a register address of
// one or two bytes, then reads or writes its register bytes from there on with auto-increment. A 16-bit
// register is two consecutive bytes, high byte first.
#pragma once

#include <cstdint>
#include <map>

namespace camsim {

struct SensorConfig {
    bool present = true;
    std::uint8_t slave = 0x20;                       // 7-bit id as the controller's slave register takes it
    int addressWidth = 2;                            // bytes of a register address
    bool answers = true;                             // false: the sensor holds the bus and never acknowledges
    std::map<std::uint16_t, std::uint8_t> registers; // power-on values; others read 0
};

class Sensor {
  public:
    explicit Sensor(const SensorConfig& config) : config_(config), registers_(config.registers) {}

    const SensorConfig& config() const { return config_; }
    // One I2C write: the first addressWidth bytes set the register pointer, the rest are stored from there.
    // False when no sensor acknowledges the slave id.
    bool write(std::uint8_t slave, const std::uint8_t* bytes, std::size_t count);
    // One I2C read of count bytes from the register pointer.
    bool read(std::uint8_t slave, std::uint8_t* bytes, std::size_t count);
    bool acknowledges(std::uint8_t slave) const {
        return config_.present && config_.answers && slave == config_.slave;
    }

    std::uint8_t peek(std::uint16_t reg) const;
    void poke(std::uint16_t reg, std::uint8_t value) { registers_[reg] = value; }
    std::uint16_t pointer() const { return pointer_; }
    const std::map<std::uint16_t, std::uint8_t>& registers() const { return registers_; }

  private:
    SensorConfig config_;
    std::map<std::uint16_t, std::uint8_t> registers_;
    std::uint16_t pointer_ = 0;
};

} // namespace camsim
