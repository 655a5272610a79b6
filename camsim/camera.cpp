#include "camsim/camera.h"

#include "camsim/firmware.h"
#include "camsim/hub.h"
#include "fwconfig.h"
#include "platform/bytes.h"
#include "platform/capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace camsim {

using platform::HResult;

namespace {

// What a transfer to a camera that has gone away, or whose transfer failed, reports.
constexpr HResult kDeviceNotFunctioning = static_cast<HResult>(0x8007001Fu);
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057u);

// Bit 4 of register 0x100A hides the chip id: register 0x101F then reads 0x00 on map A chips.
constexpr std::uint8_t kChipIdHidden = 0x10;
constexpr std::uint8_t kMapBChipId = 0xAA;
constexpr std::array<std::uint8_t, 4> kWritablePattern = {0x12, 0x12, 0xED, 0xED};
constexpr std::uint8_t kPermissionPowerOn = 0x34;

// The OTP macro's registers (T415M-class controllers): its command engine at fixed numbers whatever the
// register map, the read mode, the spare-area commit, where the chip runs from, and the failure report of
// writes in the FPGA write mode.
constexpr std::uint16_t kOtpManualMode = 0x1080; // bit 0: commands go to the macro
constexpr std::uint16_t kOtpTrigger = 0x1081;    // 1 = send 0x1082, 2 = receive into 0x1083
constexpr std::uint16_t kOtpDataOut = 0x1082;
constexpr std::uint16_t kOtpDataIn = 0x1083;
constexpr std::uint16_t kOtpReady = 0x1084;
constexpr std::uint16_t kOtpSelect = 0x1091; // 0 = command in progress
constexpr std::uint16_t kOtpReadMode = 0x108D;
constexpr std::uint16_t kOtpCommit = 0x1099;
constexpr std::uint16_t kBootSource = 0x109A; // bit 0 clear: the chip runs from OTP
constexpr std::uint16_t kOtpFailBit = 0x1094;
constexpr std::uint16_t kOtpFailReport = 0x1095;
constexpr std::uint8_t kOtpCommitValue = 4;
constexpr std::uint8_t kReadModeBits = 0xC0;
constexpr std::uint8_t kVerifyRead = 0x40;
constexpr std::uint8_t kFpgaWrite = 0x80;
constexpr std::uint8_t kFailReported = 0x02;
constexpr int kOtpFamily = 10;
// The boot code of a controller whose firmware carries calibration data sets this register to 1 once it has
// taken the calibration region of the firmware it runs.
constexpr std::uint16_t kCalibrationStatus = 0x07B3;

// Payload lengths of the extension unit's controls, as its descriptor declares them.
constexpr std::uint32_t kMemoryLength = 12;
constexpr std::uint32_t kBlockLength = 64;

// Property 3 control byte (payload byte 2).
constexpr std::uint8_t kReadRequest = 0x80;
constexpr std::uint8_t kDuplication = 0x40;
constexpr std::uint8_t kHighAddressBits = 0x30;
constexpr std::uint8_t kByteCount = 0x0F;

// Property 6 block header.
constexpr std::size_t kHeaderEnd = 12; // bytes from here on are reserved
constexpr std::uint8_t kBlockRead = 0x80;
constexpr std::uint8_t kBlockWrite = 0x00;

// What an I2C transfer that the sensor did not acknowledge reports through the extension unit.
constexpr HResult kI2cFailed = static_cast<HResult>(0x80004005u);

// The controller's I2C master: arm registers, control/status, slave id, five data registers, start.
constexpr std::uint16_t kI2cControl = 0x10D0;
constexpr std::uint16_t kI2cSlave = 0x10D1;
constexpr std::uint16_t kI2cData = 0x10D2;
constexpr std::uint16_t kI2cStart = 0x10D7;
constexpr std::size_t kI2cDataRegisters = 5;
constexpr std::uint8_t kI2cEnable = 0x80;
constexpr std::uint8_t kI2cRead = 0x02;
constexpr std::uint8_t kI2cDone = 0x04;
constexpr std::uint8_t kI2cError = 0x08;
constexpr std::uint8_t kI2cGo = 0x10;

// Map B controllers whose sensor-mode register reads this take sensor requests on the I2C property.
constexpr std::uint16_t kSensorModeRegister = 0x80F0;
constexpr std::uint8_t kSensorModeProperty = 0x88;
constexpr std::uint32_t kRawI2cLength = 8;
constexpr std::uint32_t kSensorRequestLength = 64;

// The bytes [from, to) of a payload are all 0, as the reserved bytes of a request must be.
bool reservedClear(const std::uint8_t* d, std::size_t from, std::size_t to) {
    return std::all_of(d + from, d + to, [](std::uint8_t b) { return b == 0; });
}

} // namespace

std::uint64_t Counters::propertyCalls() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < propertySets.size(); ++i)
        total += propertySets[i] + propertyGets[i];
    return total;
}

Camera::Camera(const CameraConfig& config, VirtualClock& clock)
    : config_(config), clock_(clock), model_(controllerModel(config.family)),
      map_(registerMap(config.registerMap)), rom_(0x10000, 0x00), regs_(0x10000, 0x00),
      flash_(config.flash, clock), sensor_(config.sensor) {
    if (config.otp) otp_.emplace(config.otpContent, config.otpDefects, clock, config.otpWeak);
    std::copy(model_.signature.begin(), model_.signature.end(), rom_.begin() + model_.romAddress);
    auto& contents = flash_.contents();
    std::copy_n(config.firmware.begin(), std::min(config.firmware.size(), contents.size()), contents.begin());
    reset();
}

std::u16string Camera::devicePath() const {
    // The video interface (0000) of the composite device: its instance id starts with the prefix the
    // composite device gives its interfaces.
    char text[160];
    std::snprintf(text, sizeof text,
                  "\\\\?\\usb#vid_%04x&pid_%04x&mi_00#%s&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
                  identity_.vendorId, identity_.productId, interfacePrefix(config_.ports).c_str());
    return std::u16string(text, text + std::strlen(text));
}

bool Camera::readDevicePath(std::u16string& path) {
    const std::uint64_t n = ++counters_.devicePathReads;
    const auto& failing = faults_.failDevicePathReads;
    if (std::find(failing.begin(), failing.end(), n) != failing.end()) return false;
    path = devicePath();
    return true;
}

std::vector<platform::Guid> Camera::topologyNodeTypes() const {
    // Camera terminal, processing unit, the extension unit and the output terminal.
    const platform::Guid other = platform::guidOf("DFF229E1-F70F-11D0-B917-00A0C9223196");
    std::vector<platform::Guid> nodes(std::max<std::uint32_t>(config_.extensionUnitNode + 2, 4), other);
    if (config_.devSpecificNode) nodes[config_.extensionUnitNode] = platform::kNodeTypeDevSpecific;
    return nodes;
}

void Camera::loadPowerOnRegisters() {
    std::fill(regs_.begin(), regs_.end(), 0x00);
    regs_[mapRegister(kSfReady)] = 1;
    regs_[mapRegister(kSfChipSelect)] = 1;
    regs_[mapRegister(kWriteEnableOpcode)] = 0x06;
    regs_[mapRegister(kProgramOpcode)] = 0x02;
    for (RegisterRole role : {kPermission0, kPermission1, kPermission2, kPermission3})
        regs_[mapRegister(role)] = kPermissionPowerOn;
    // The boot code identifies the flash part and reports its type code; 0 for a part it does not know.
    const auto& f = flash_.config();
    const FlashPart* part = findFlashPart(f.manufacturer, f.id1, f.id2);
    regs_[kFlashTypeRegister] = part && !otp_ ? part->controllerTypeCode : 0;
    if (config_.family == kOtpFamily) regs_[kBootSource] = otp_ ? 0x00 : 0x01;
    if (otp_) {
        regs_[kOtpReady] = 1;
        regs_[kOtpSelect] = 1;
    }
    for (const auto& [reg, value] : config_.registers)
        regs_[reg] = value;
}

void Camera::reset() {
    loadPowerOnRegisters();
    updateWriteProtectPin();
    block_ = {};
    latchedRegister_ = 0;
    readPointer_ = 0;
    readCount_ = 8;

    identity_ = {};
    identity_.vendorId = FWT_MAKER_VENDOR_ID;
    identity_.productId = 0x6362;
    if (otp_) otp_->powerUp();
    // The boot code runs the firmware only once its presence marker is there, and reads the USB identity
    // from the firmware's first parameter table.
    std::vector<std::uint8_t> otpImage;
    const std::vector<std::uint8_t>& image = otp_ ? (otpImage = otp_->mainArray()) : flash_.contents();
    const std::size_t marker = firmware::kPresenceMarkerOffset;
    if (image.size() < marker + 4 || std::memcmp(image.data() + marker, "tSec", 4) != 0) return;
    if (model_.calibrationRegion && firmware::hasCalibrationRegion(image)) regs_[kCalibrationStatus] = 1;
    const std::optional<std::uint32_t> start = firmware::parameterTableStart(model_.layout, image);
    if (!start || std::uint64_t{*start} + firmware::kInterfaceSlot + firmware::kSlotSize > image.size())
        return;
    const std::uint8_t* table = image.data() + *start;
    identity_.vendorId = endian::readBe16(table + firmware::kVendorIdOffset);
    identity_.productId = endian::readBe16(table + firmware::kProductIdOffset);
    identity_.deviceRelease = endian::readBe16(table + firmware::kDeviceReleaseOffset);
    const std::size_t slots[4] = {firmware::kProductSlot, firmware::kManufacturerSlot,
                                  firmware::kSerialNumberSlot, firmware::kInterfaceSlot};
    for (std::size_t i = 0; i < 4; ++i)
        identity_.strings[i] = firmware::descriptorText(table + slots[i]);
}

bool Camera::transferFails() {
    const std::uint64_t n = ++counters_.transfers;
    clock_.advanceUs(config_.busTimeUs);
    if (faults_.unplugAtTransfer != 0 && n == faults_.unplugAtTransfer) plugged_ = false;
    const bool fails = !plugged_ || n == faults_.failTransfer ||
                       (faults_.failAfterTransfer != 0 && n > faults_.failAfterTransfer);
    if (fails) {
        ++counters_.failedTransfers;
        // A failed control transfer aborts the block transfer in progress; the next set starts anew.
        block_.active = false;
    }
    return fails;
}

HResult Camera::property(std::uint32_t id, bool set, std::uint32_t node, std::uint8_t* data,
                         std::uint32_t length, std::uint32_t& returned) {
    returned = 0;
    if (!plugged_) return kDeviceNotFunctioning;
    if (node != config_.extensionUnitNode) return platform::kNotFound;
    if (id < counters_.propertySets.size()) ++(set ? counters_.propertySets : counters_.propertyGets)[id];
    if (transferFails()) return kDeviceNotFunctioning;
    const HResult hr = set ? handleSet(id, data, length) : handleGet(id, data, length);
    if (hr == platform::kOk) returned = length;
    if (logging_) log_.push_back({id, set, std::vector<std::uint8_t>(data, data + length)});
    return hr;
}

HResult Camera::handleSet(std::uint32_t id, const std::uint8_t* d, std::uint32_t length) {
    switch (id) {
    case 1: { // register write, or the first step of a register read
        if (length < 4) return kInvalidArgument;
        const std::uint16_t reg = endian::readLe16(d);
        if (d[3] == 0xFF) {
            latchedRegister_ = reg;
        } else {
            writeRegister(reg, d[2]);
        }
        return platform::kOk;
    }
    case 3: { // memory write, memory read request or write duplication
        if (length != kMemoryLength) return kInvalidArgument;
        const std::uint8_t control = d[2];
        if (control & kDuplication) {
            // Duplication: 0x00 0x00 0x40, then a and b (low byte first); nothing after them.
            if (d[0] != 0 || d[1] != 0 || control != kDuplication || !reservedClear(d, 6, kMemoryLength))
                return kInvalidArgument;
            std::copy_n(d + 3, 3, duplication_.begin());
            return platform::kOk;
        }
        const std::uint32_t address =
            endian::readLe16(d) | (static_cast<std::uint32_t>(control & kHighAddressBits) << 12);
        const std::uint8_t count = static_cast<std::uint8_t>(control & kByteCount);
        if (count == 0 || count > 8) return kInvalidArgument;
        if (control & kReadRequest) {
            if (!reservedClear(d, 3, kMemoryLength)) return kInvalidArgument;
            readPointer_ = address;
            readCount_ = count;
            return platform::kOk;
        }
        if (!reservedClear(d, 3 + std::size_t{count}, kMemoryLength)) return kInvalidArgument;
        writeMemory(address, d + 3, count);
        return platform::kOk;
    }
    case 4: // ROM read request
        if (length < 12) return kInvalidArgument;
        romPointer_ = endian::readLe16(d);
        romCount_ = std::min<std::uint8_t>(d[2], 8);
        return platform::kOk;
    case 6: { // XU6 block header or block data
        if (length != kBlockLength) return kInvalidArgument;
        if (block_.active && !block_.read) {
            const std::uint32_t n = std::min<std::uint32_t>(block_.size, block_.end - block_.cursor);
            if (!reservedClear(d, n, kBlockLength)) return kInvalidArgument;
            writeMemory(block_.cursor, d, n);
            block_.cursor += n;
            block_.active = block_.cursor < block_.end;
            return platform::kOk;
        }
        if (d[10] != 0x0B || d[11] != 0x01 || (d[4] != kBlockRead && d[4] != kBlockWrite) || d[5] == 0 ||
            d[5] > kBlockLength || !reservedClear(d, kHeaderEnd, kBlockLength))
            return kInvalidArgument;
        block_.read = d[4] == kBlockRead;
        block_.cursor = endian::readLe32(d);
        block_.end = endian::readLe32(d + 6);
        block_.size = d[5];
        block_.active = block_.end > block_.cursor;
        return platform::kOk;
    }
    case 2:
        return i2cSet(d, length);
    default: // memory information is read-only
        return kInvalidArgument;
    }
}

HResult Camera::handleGet(std::uint32_t id, std::uint8_t* d, std::uint32_t length) {
    switch (id) {
    case 1:
        if (length < 4) return kInvalidArgument;
        std::fill_n(d, length, 0);
        d[2] = readRegister(latchedRegister_);
        return platform::kOk;
    case 3: {
        // A fetch delivers the bytes the last read request asked for and moves on by as many, within the
        // 64 KB window of the request: crossing 0x10000 needs a new read request.
        if (length != kMemoryLength) return kInvalidArgument;
        std::fill_n(d, length, 0);
        readMemory(readPointer_, d + 3, readCount_);
        readPointer_ = (readPointer_ & 0x30000) | ((readPointer_ + readCount_) & 0xFFFF);
        return platform::kOk;
    }
    case 4:
        if (length < 12) return kInvalidArgument;
        std::fill_n(d, length, 0);
        d[2] = romCount_;
        for (std::uint8_t i = 0; i < romCount_; ++i)
            d[3 + i] = rom_[static_cast<std::uint16_t>(romPointer_ + i)];
        return platform::kOk;
    case 2:
        return i2cGet(d, length);
    case 5:
        if (length != kMemoryLength) return kInvalidArgument;
        std::fill_n(d, length, 0);
        endian::writeLe16(d, config_.sectorTableAddress);
        d[2] = config_.memoryType;
        return platform::kOk;
    case 6: {
        if (length != kBlockLength || !block_.active || !block_.read) return kInvalidArgument;
        std::fill_n(d, length, 0);
        const std::uint32_t n = std::min<std::uint32_t>(block_.size, block_.end - block_.cursor);
        readMemory(block_.cursor, d, n);
        block_.cursor += n;
        block_.active = block_.cursor < block_.end;
        return platform::kOk;
    }
    default:
        return kInvalidArgument;
    }
}

std::uint8_t Camera::readRegister(std::uint16_t reg) {
    ++counters_.registerReads;
    if (reg == kChipIdRegister) {
        if (config_.registerMap == 'B') return kMapBChipId;
        return (regs_[kChipIdControlRegister] & kChipIdHidden) != 0 ? 0x00 : config_.chipId;
    }
    if (reg == kGpioInputRegister) return pinLevels();
    // The macro is not ready while it programs or commits.
    if (otp_ && reg == kOtpReady) return otp_->busy() ? 0 : regs_[reg];
    return regs_[reg];
}

void Camera::writeRegister(std::uint16_t reg, std::uint8_t value) {
    ++counters_.registerWrites;
    if (reg == kChipIdRegister || reg == kGpioInputRegister) return;
    if (config_.family == kOtpFamily && reg == kBootSource) return;
    if (otp_ && otpRegisterWrite(reg, value)) return;
    regs_[reg] = value;
    if (reg == mapRegister(kSfChipSelect)) {
        // A camera that runs from OTP has no flash on the serial bus: nothing is ever selected, and every
        // byte received reads 0xFF.
        if (otp_) return;
        if (value == 0) {
            flash_.select();
        } else {
            flash_.deselect();
        }
    } else if (reg == mapRegister(kSfTrigger)) {
        engineTransfer(value);
    } else if (reg == mapRegister(kGpioOut) || reg == mapRegister(kGpioEnable)) {
        updateWriteProtectPin();
    } else if (reg == mapRegister(kReset) && (value & 0x01) == 0) {
        reset();
    } else if (reg == kI2cStart && value == kI2cGo) {
        i2cMasterTransfer();
    }
}

// A transfer of the I2C master as its control register describes it: bit 7 enables, bits 6-4 count the
// bytes, bit 1 reads. A write sends the data registers from 0x10D2; a read fills them so that the last byte
// lands in 0x10D6. The control register then reads as status: done, and error when nobody acknowledged.
void Camera::i2cMasterTransfer() {
    const std::uint8_t control = regs_[kI2cControl];
    if ((control & kI2cEnable) == 0) return;
    if (faults_.i2cStall) {
        regs_[kI2cControl] = 0;
        return;
    }
    const std::size_t count = (control >> 4) & 0x07;
    const std::uint8_t slave = regs_[kI2cSlave];
    bool acknowledged = false;
    if (count <= kI2cDataRegisters) {
        std::uint8_t* data = &regs_[kI2cData];
        if (control & kI2cRead) {
            acknowledged = sensor_.read(slave, data + kI2cDataRegisters - count, count);
        } else {
            acknowledged = sensor_.write(slave, data, count);
        }
    }
    regs_[kI2cControl] = acknowledged ? kI2cDone : static_cast<std::uint8_t>(kI2cDone | kI2cError);
}

bool Camera::takesSensorRequests() const {
    return config_.registerMap == 'B' && regs_[kSensorModeRegister] == kSensorModeProperty;
}

// The I2C property. 8 bytes: a raw request (slave, code, payload, 0x00 write or 0xFF read); the code's mode
// 0x20 sends a two-byte register address, modes 0x00 and 0x10 one, and the count adds data bytes. 64 bytes,
// on controllers that take them: a sensor request (slave, address width, address width + value width, the
// address and, for a write, the value; byte 63 0x00 write or 0xFF read).
HResult Camera::i2cSet(const std::uint8_t* d, std::uint32_t length) {
    if (length == kRawI2cLength) {
        const std::uint8_t mode = d[1] & 0xF0;
        const std::size_t count = d[1] & 0x0F;
        const bool wide = mode == 0x20;
        if (!((mode == 0x00 || mode == 0x10) && count <= 4) && !(wide && count <= 3)) return kInvalidArgument;
        const std::size_t addressBytes = wide ? 2 : 1;
        if (d[7] == 0x00) {
            if (!reservedClear(d, 2 + addressBytes + count, 7)) return kInvalidArgument;
            return sensor_.write(d[0], d + 2, addressBytes + count) ? platform::kOk : kI2cFailed;
        }
        if (d[7] != 0xFF || !reservedClear(d, 2 + addressBytes, 7)) return kInvalidArgument;
        i2cAnswer_.fill(0);
        std::copy_n(d, 2 + addressBytes, i2cAnswer_.begin());
        i2cAnswerReady_ = sensor_.write(d[0], d + 2, addressBytes) &&
                          sensor_.read(d[0], i2cAnswer_.data() + 2 + addressBytes, count);
        return i2cAnswerReady_ ? platform::kOk : kI2cFailed;
    }
    if (length != kSensorRequestLength || !takesSensorRequests()) return kInvalidArgument;
    const std::uint8_t addressWidth = d[1];
    const std::size_t total = d[2];
    if ((addressWidth != 1 && addressWidth != 2) || total < addressWidth || total > 60 ||
        !reservedClear(d, 3 + total, 63))
        return kInvalidArgument;
    if (d[63] == 0x00) return sensor_.write(d[0], d + 3, total) ? platform::kOk : kI2cFailed;
    if (d[63] != 0xFF) return kInvalidArgument;
    return sensor_.write(d[0], d + 3, addressWidth) ? platform::kOk : kI2cFailed;
}

HResult Camera::i2cGet(std::uint8_t* d, std::uint32_t length) {
    if (length == kRawI2cLength) {
        if (!i2cAnswerReady_) return kInvalidArgument;
        i2cAnswerReady_ = false;
        std::copy(i2cAnswer_.begin(), i2cAnswer_.end(), d);
        return platform::kOk;
    }
    // A sensor read: the caller names the slave in byte 0 and the value width in byte 2; the value comes
    // back from byte 3, high byte first, read from the register the last read request addressed.
    if (length != kSensorRequestLength || !takesSensorRequests()) return kInvalidArgument;
    const std::uint8_t slave = d[0];
    const std::uint8_t width = d[2];
    if (width == 0 || width > 60) return kInvalidArgument;
    std::fill_n(d, length, 0);
    d[0] = slave;
    d[2] = width;
    return sensor_.read(slave, d + 3, width) ? platform::kOk : kI2cFailed;
}

void Camera::engineTransfer(std::uint8_t trigger) {
    // The byte engine only drives the flash while the host holds it in manual mode. The ready register
    // drops at the trigger and rises once the byte has been shifted (at once, unless the engine stalls).
    if (regs_[mapRegister(kSfManualMode)] != 1 || (trigger != 1 && trigger != 2)) return;
    regs_[mapRegister(kSfReady)] = 0;
    if (faults_.engineStall) return;
    if (trigger == 1) {
        flash_.transfer(regs_[mapRegister(kSfDataOut)]);
    } else {
        regs_[mapRegister(kSfDataIn)] = flash_.transfer(0x00);
    }
    regs_[mapRegister(kSfReady)] = 1;
}

// The OTP macro's command engine and commit. True when the write was the macro's.
bool Camera::otpRegisterWrite(std::uint16_t reg, std::uint8_t value) {
    const bool commandMode = (regs_[kOtpManualMode] & 0x01) != 0;
    if (reg == kOtpSelect) {
        regs_[reg] = value;
        if (value == 0) {
            otp_->select();
        } else {
            otp_->release();
        }
        return true;
    }
    if (reg == kOtpTrigger) {
        // As the serial-flash engine: ready drops at the trigger and rises once the byte has been shifted.
        regs_[reg] = value;
        if (!commandMode || (value != 1 && value != 2)) return true;
        regs_[kOtpReady] = 0;
        if (faults_.engineStall) return true;
        if (value == 1) {
            otp_->transfer(regs_[kOtpDataOut]);
        } else {
            regs_[kOtpDataIn] = otp_->transfer(0x00);
        }
        regs_[kOtpReady] = 1;
        return true;
    }
    if (reg == kOtpCommit) {
        regs_[reg] = value;
        if (commandMode && value == kOtpCommitValue) otp_->commit();
        return true;
    }
    return false;
}

// A pin whose enable bit is set drives its output bit; an input pin sits at the board's strap level.
std::uint8_t Camera::pinLevels() const {
    const std::uint8_t enable = regs_[mapRegister(kGpioEnable)];
    const std::uint8_t output = regs_[mapRegister(kGpioOut)];
    return static_cast<std::uint8_t>((output & enable) | (config_.straps & ~enable));
}

void Camera::updateWriteProtectPin() {
    if (!config_.wpPin) {
        flash_.setWriteProtectInput(true);
        return;
    }
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (*config_.wpPin & 7));
    bool high = (pinLevels() & mask) != 0;
    if (config_.wpPinInverted) high = !high;
    flash_.setWriteProtectInput(high);
}

bool Camera::writePermitted() const {
    const RegisterRole roles[4] = {kPermission0, kPermission1, kPermission2, kPermission3};
    for (std::size_t i = 0; i < 4; ++i)
        if (regs_[mapRegister(roles[i])] != kWritablePattern[i]) return false;
    return true;
}

void Camera::waitFlashReady() {
    clock_.advanceToUs(flash_.busyUntilUs());
}

void Camera::writeMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    counters_.memoryBytesWritten += length;
    if (otp_) {
        // The chip programs its OTP itself; the write-permission registers guard the serial-flash writer
        // only.
        const int failed = otp_->program(address, data, length);
        if ((regs_[kOtpReadMode] & kReadModeBits) == kFpgaWrite) {
            // The FPGA write mode reports the first bit of the piece that did not take.
            const auto offset = static_cast<std::uint32_t>(failed / 8);
            regs_[kOtpFailReport] =
                failed < 0 ? 0 : static_cast<std::uint8_t>(kFailReported | (offset >> 5 & 1));
            regs_[kOtpFailBit] =
                failed < 0 ? 0 : static_cast<std::uint8_t>((offset & 0x1F) << 3 | (failed & 7));
        }
        return;
    }
    if (!writePermitted()) {
        ++counters_.droppedWrites;
        return;
    }
    // The controller's flash writer: write enable and page program with the opcodes of its two opcode
    // registers, one page at a time.
    while (length > 0) {
        const std::uint32_t n = std::min(length, SpiFlash::kPageSize - address % SpiFlash::kPageSize);
        waitFlashReady();
        flash_.select();
        flash_.transfer(regs_[mapRegister(kWriteEnableOpcode)]);
        flash_.deselect();
        flash_.select();
        flash_.transfer(regs_[mapRegister(kProgramOpcode)]);
        flash_.transfer(static_cast<std::uint8_t>(address >> 16));
        flash_.transfer(static_cast<std::uint8_t>(address >> 8));
        flash_.transfer(static_cast<std::uint8_t>(address));
        for (std::uint32_t i = 0; i < n; ++i)
            flash_.transfer(data[i]);
        flash_.deselect();
        address += n;
        data += n;
        length -= n;
    }
}

void Camera::readMemory(std::uint32_t address, std::uint8_t* data, std::uint32_t length) {
    counters_.memoryBytesRead += length;
    if (otp_) {
        otp_->read(address, data, length, (regs_[kOtpReadMode] & kReadModeBits) == kVerifyRead);
        return;
    }
    waitFlashReady();
    const auto& contents = flash_.contents();
    for (std::uint32_t i = 0; i < length; ++i)
        data[i] = contents[(address + i) % contents.size()];
}

} // namespace camsim
