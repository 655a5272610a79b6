// One virtual camera: its controller (registers, register map, ROM signature, serial-flash byte engine, the
// controller's own flash writer, memory information, write permission, GPIO and write-protect pin), its SPI
// flash chip, its vendor extension unit and what it shows the host as a capture device.
#pragma once

#include "camsim/catalogue.h"
#include "camsim/clock.h"
#include "camsim/otp_macro.h"
#include "camsim/sensor.h"
#include "camsim/spi_flash.h"
#include "platform/com.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace camsim {

struct CameraConfig {
    int family = 13; // controller family: its model in the catalogue (camsim/catalogue.h)
    char registerMap = 'B';
    // What register 0x101F reads on map A chips while bit 4 of 0x100A is clear (map B chips read 0xAA).
    std::uint8_t chipId = 0x70;
    // The level of each GPIO pin while it is an input, as the board's pull-ups and strap resistors set it:
    // bit n for pin n, read through the GPIO input register 0x1005.
    std::uint8_t straps = 0xFF;
    FlashChipConfig flash;
    std::vector<std::uint8_t> firmware; // initial flash contents from address 0; empty = erased
    std::optional<std::u16string> friendlyName = u"USB Camera";
    int filterInstance = 0; // 0 = no filter driver, 1..24 = that instance
    // The filter driver's device-interface path; empty: derived from the USB identity and port chain.
    std::string filterInterfacePath;
    bool burnerBoard = false;     // a burner board answers the burner-board commands behind the filter driver
    std::optional<int> wpPin;     // GPIO bit wired to the flash's WP# input; absent = tied high
    bool wpPinInverted = false;   // the pin drives WP# through an inverter
    std::vector<int> ports = {1}; // hub port chain, device first
    bool devSpecificNode = true;  // the topology reports the extension unit as a vendor-specific node
    std::uint32_t extensionUnitNode = 2;
    std::uint8_t memoryType = 2;
    std::uint16_t sectorTableAddress = 0x9000;
    std::map<std::uint16_t, std::uint8_t> registers; // initial values of further registers
    std::uint32_t busTimeUs = 1000;                  // modeled cost of one control transfer
    std::string flashFile;                           // where the flash contents are saved (world files)
    // A T415M-class controller may run from its OTP macro instead of the serial flash (camsim/otp_macro.h).
    bool otp = false;
    std::vector<std::uint8_t> otpContent;  // initial OTP cells: main array, then spare area; empty = blank
    std::vector<std::uint32_t> otpDefects; // bit addresses (byte * 8 + bit) of OTP cells that never take a 1
    std::vector<std::uint32_t> otpWeak;    // bit addresses of set OTP cells that read 0 under the verify read
    // The string indices the device descriptor names: iManufacturer, iProduct, iSerialNumber.
    std::array<std::uint8_t, 3> stringIndices = {1, 2, 3};
    SensorConfig sensor; // the image sensor on the controller's I2C bus
};

// What happened on the extension unit, for tests and benchmarks.
struct Counters {
    std::array<std::uint64_t, 7> propertySets{};
    std::array<std::uint64_t, 7> propertyGets{};
    std::uint64_t transfers = 0;
    std::uint64_t failedTransfers = 0;
    std::uint64_t registerReads = 0;
    std::uint64_t registerWrites = 0;
    std::uint64_t memoryBytesWritten = 0;
    std::uint64_t memoryBytesRead = 0;
    std::uint64_t droppedWrites = 0;   // memory writes refused by the write-permission registers
    std::uint64_t devicePathReads = 0; // "DevicePath" reads of the capture device's property bag
    std::uint64_t filterRequests = 0;  // device I/O controls and frame reads through the filter driver
    std::uint64_t propertyCalls() const;
};

// Injected faults. Transfer numbers count every property call of the camera from 1.
struct Faults {
    std::uint64_t failTransfer = 0;      // fail this one transfer
    std::uint64_t failAfterTransfer = 0; // fail every transfer after this one
    std::uint64_t unplugAtTransfer = 0;  // the camera disappears at this transfer
    bool failPropertyBag = false;        // binding the device's property bag fails
    // "DevicePath" reads that fail, by number (counted from 1 over the camera's life).
    std::vector<std::uint64_t> failDevicePathReads;
    // The serial-flash byte engine never finishes a byte: its ready register reads 0 after every trigger.
    bool engineStall = false;
    // The I2C master never finishes a transfer: its status register never shows done.
    bool i2cStall = false;
    // Raw replies that replace string descriptor k as the device sends it; an empty reply stalls the request.
    std::map<std::uint8_t, std::vector<std::uint8_t>> stringDescriptors;
    // Filter-driver requests, by transfer number, that succeed but report this byte count instead.
    std::map<std::uint64_t, std::uint32_t> shortFilterReplies;
    // The filter driver's device-interface path does not open; its numbered device object still does.
    bool filterInterfaceOpenFails = false;
};

// One filter-driver request as the camera saw it: the code, the bytes sent and the bytes returned.
struct FilterRecord {
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
};

// One property call as the camera saw it: the payload sent (set) or returned (get).
struct PropertyRecord {
    std::uint32_t id;
    bool set;
    std::vector<std::uint8_t> payload;
};

struct UsbIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t deviceRelease = 0;
    std::array<std::u16string, 4> strings; // product, manufacturer, serial number, interface (UTF-16 units)
};

// The size of one frame the filter driver delivers.
inline constexpr std::uint32_t kFrameSize = 1024;

class Camera {
  public:
    Camera(const CameraConfig& config, VirtualClock& clock);

    const CameraConfig& config() const { return config_; }
    const ControllerModel& model() const { return model_; }
    const std::array<std::uint8_t, 8>& romSignature() const { return model_.signature; }

    // Capture-device view.
    bool plugged() const { return plugged_; }
    void unplug() { plugged_ = false; }
    // Plugs the camera back in: it powers up as after a reset.
    void plugIn() {
        plugged_ = true;
        reset();
    }
    std::u16string devicePath() const;
    // A read of "DevicePath" through the property bag: counted, and failing when a fault names it.
    bool readDevicePath(std::u16string& path);
    std::vector<platform::Guid> topologyNodeTypes() const;

    // One kernel-streaming property call of the vendor property set on `node`.
    platform::HResult property(std::uint32_t id, bool set, std::uint32_t node, std::uint8_t* data,
                               std::uint32_t length, std::uint32_t& returned);

    // The filter driver (camsim/filter_driver.cpp): one device I/O control on its device object, one frame
    // read, and interrupts waiting for the driver's interrupt poll.
    std::string filterInterfacePath() const;
    bool filterRequest(std::uint32_t code, const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
                       std::uint32_t outSize, std::uint32_t& returned);
    bool readFrame(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read);
    void raiseInterrupt(std::uint8_t cause) { interrupts_.push_back(cause); }
    std::vector<FilterRecord>& filterLog() { return filterLog_; }
    // The driver's parameter block and value byte as last set, and the memory behind command 10 and the
    // burner board.
    const std::array<std::uint8_t, 16>& parameterBlock() const { return parameterBlock_; }
    std::uint8_t parameterValue() const { return parameterValue_; }
    std::uint8_t peekDataMemory(std::uint16_t address) const { return dataMemory_[address]; }
    std::uint8_t peekBoardMemory(std::uint16_t address) const { return boardMemory_[address]; }

    // Reset (or plug-in): the controller restarts and reports the USB identity of the firmware in its flash.
    void reset();
    const UsbIdentity& identity() const { return identity_; }

    // Direct views for tests and tools (no side effects, no transfer cost).
    std::uint8_t peekRegister(std::uint16_t reg) const { return regs_[reg]; }
    void pokeRegister(std::uint16_t reg, std::uint8_t value) { regs_[reg] = value; }
    void pokeRom(std::uint16_t address, std::uint8_t value) { rom_[address] = value; }
    Sensor& sensor() { return sensor_; }
    const Sensor& sensor() const { return sensor_; }
    SpiFlash& flash() { return flash_; }
    const SpiFlash& flash() const { return flash_; }
    // The OTP macro of a camera that runs from OTP; null otherwise.
    OtpMacro* otp() { return otp_ ? &*otp_ : nullptr; }
    const OtpMacro* otp() const { return otp_ ? &*otp_ : nullptr; }
    Counters& counters() { return counters_; }
    Faults& faults() { return faults_; }
    const Faults& faults() const { return faults_; }
    std::vector<PropertyRecord>& log() { return log_; }
    void setLogging(bool on) { logging_ = on; }
    std::uint16_t mapRegister(RegisterRole role) const { return map_[static_cast<std::size_t>(role)]; }

  private:
    bool transferFails();
    platform::HResult handleSet(std::uint32_t id, const std::uint8_t* data, std::uint32_t length);
    platform::HResult handleGet(std::uint32_t id, std::uint8_t* data, std::uint32_t length);

    std::uint8_t readRegister(std::uint16_t reg);
    void writeRegister(std::uint16_t reg, std::uint8_t value);
    std::uint8_t pinLevels() const;
    void updateWriteProtectPin();
    void engineTransfer(std::uint8_t trigger);
    void i2cMasterTransfer();
    bool takesSensorRequests() const;
    platform::HResult i2cSet(const std::uint8_t* data, std::uint32_t length);
    platform::HResult i2cGet(std::uint8_t* data, std::uint32_t length);
    bool otpRegisterWrite(std::uint16_t reg, std::uint8_t value);

    bool writePermitted() const;
    void writeMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
    void readMemory(std::uint32_t address, std::uint8_t* data, std::uint32_t length);
    void waitFlashReady();
    void loadPowerOnRegisters();
    bool registerTransfer(std::uint8_t* block, std::uint32_t length);

    CameraConfig config_;
    VirtualClock& clock_;
    const ControllerModel& model_;
    const RegisterMap& map_;
    std::vector<std::uint8_t> rom_;
    std::vector<std::uint8_t> regs_;
    SpiFlash flash_;
    Sensor sensor_;
    std::optional<OtpMacro> otp_;
    UsbIdentity identity_;
    bool plugged_ = true;

    // Extension-unit state.
    std::uint16_t latchedRegister_ = 0;
    std::uint32_t readPointer_ = 0;
    std::uint8_t readCount_ = 8; // bytes a fetch delivers, from the last read request
    std::uint16_t romPointer_ = 0;
    std::uint8_t romCount_ = 0;
    struct Block {
        bool active = false;
        bool read = false;
        std::uint32_t cursor = 0;
        std::uint32_t end = 0;
        std::uint8_t size = 0;
    } block_;
    std::array<std::uint8_t, 3> duplication_{};
    std::array<std::uint8_t, 8> i2cAnswer_{}; // what the next raw I2C get delivers
    bool i2cAnswerReady_ = false;

    // Filter-driver state.
    std::array<std::uint8_t, 16> parameterBlock_{};
    std::uint8_t parameterValue_ = 0;
    std::vector<std::uint8_t> dataMemory_ = std::vector<std::uint8_t>(0x10000, 0x00);
    std::vector<std::uint8_t> boardMemory_ = std::vector<std::uint8_t>(0x10000, 0xFF);
    std::vector<std::uint8_t> interrupts_;
    std::uint32_t frameNumber_ = 0;
    std::vector<FilterRecord> filterLog_;

    Counters counters_;
    Faults faults_;
    std::vector<PropertyRecord> log_;
    bool logging_ = true;
};

} // namespace camsim
