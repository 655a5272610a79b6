// The reason of the last failure: what each fault of the camera makes a burn, an erase, a string write and
// an open record (code, address, what the flash holds), its clearing, and its scope (the calling thread).
#include "fixture.h"

#include "camsim/image_builder.h"
#include "flashcore/connection/state.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace fwtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using FailureReason = CameraTest;

struct Reason {
    int code;
    unsigned address;
    int flashState;
    std::string text;
};

Reason lastReason() {
    Reason r{};
    char text[80] = {};
    r.code = GetLastFailureReason(&r.address, &r.flashState, text, sizeof text);
    r.text = text;
    return r;
}

Bytes sampleImage(std::size_t size = 0x10000, std::uint8_t wpConfig = 0x1B) {
    camsim::ImageDescription d;
    d.size = size;
    d.wpConfig = wpConfig;
    d.serialNumber = "NEW-0001";
    return camsim::buildImage(d);
}

bool burn(Bytes& image, fw_ulong* protectedOut = nullptr) {
    return BurnBinFileAndStringToDevice(image.data(), static_cast<fw_ulong>(image.size()), nullptr, 0, 0,
                                        protectedOut);
}

// A camera holding an older image, its flash protected as after a burn (status 0x8C, WP# on GPIO 1).
camsim::CameraConfig programmedCamera() {
    camsim::CameraConfig c = CameraTest::config(13);
    c.wpPin = 1;
    c.flash.status = 0x8C;
    camsim::ImageDescription old;
    old.serialNumber = "OLD-0001";
    c.firmware = camsim::buildImage(old);
    return c;
}

// Flips one byte of every flash read that covers `address` once the flash has been written, as a weak cell
// would return what was programmed into it.
struct WeakCell {
    static inline bool (*forward)(int, std::uint8_t, std::uint32_t, std::uint8_t*, std::uint32_t,
                                  std::uint32_t) = nullptr;
    static inline std::uint32_t address = 0;
    static inline bool written = false;
    static bool memoryRequest(int slot, std::uint8_t command, std::uint32_t start, std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t chunk) {
        const bool ok = forward(slot, command, start, buffer, length, chunk);
        written = written || command == 6;
        if (ok && written && command == 7 && address >= start && address - start < length)
            buffer[address - start] ^= 0x10;
        return ok;
    }
    explicit WeakCell(std::uint32_t at) {
        auto& transport = flashcore::state().ctx.transport;
        forward = transport.memoryRequest;
        address = at;
        written = false;
        transport.memoryRequest = memoryRequest;
    }
    ~WeakCell() { flashcore::state().ctx.transport.memoryRequest = forward; }
};

TEST_F(FailureReason, BurnFaultsBeforeTheFlashIsTouched) {
    struct Case {
        const char* name;
        std::uint8_t status;
        bool wpInverted;
        bool latched;
        std::uint8_t wpConfig;
        std::size_t imageSize;
        int code;
    };
    const Case cases[] = {
        {"status register keeps block protection (pin mode 0)", 0x8C, false, false, 0x18, 0x10000,
         FC_FAIL_WRITE_PROTECTED},
        {"WP# held low: the status write is refused", 0x8C, true, false, 0x1B, 0x10000,
         FC_FAIL_WRITE_PROTECTED},
        {"protection latched at open", 0x8C, false, true, 0x1B, 0x10000, FC_FAIL_PROTECT_LATCHED},
        {"permission 1 in the image's configuration", 0x8C, false, false, 0x17, 0x10000, FC_FAIL_WP_CONFIG},
        {"image larger than the 128 KB flash", 0x8C, false, false, 0x1B, 0x40000, FC_FAIL_IMAGE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        camsim::CameraConfig config = programmedCamera();
        config.flash.status = c.status;
        config.wpPinInverted = c.wpInverted;
        if (c.latched) {
            config.registers[0x03EA] = 0x02;
            config.registers[0x0DDB] = 0x01;
        }
        camsim::Camera& camera = attach(config);
        const Bytes before = camera.flash().contents();
        ASSERT_EQ(open(camera), 2);
        Bytes image = sampleImage(c.imageSize, c.wpConfig);
        fw_ulong latched = 0;
        EXPECT_FALSE(burn(image, &latched));
        const Reason r = lastReason();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.flashState, FC_FLASH_UNTOUCHED);
        EXPECT_EQ(camera.flash().contents(), before);
        EXPECT_EQ(camera.counters().memoryBytesWritten, 0u);
        UnInitialize_DriverInterface();
    }
}

TEST_F(FailureReason, RefusalsOfTheArgumentsAndTheImage) {
    camsim::Camera& camera = attach(programmedCamera());
    Bytes image = sampleImage();
    // No camera open yet.
    EXPECT_FALSE(burn(image));
    EXPECT_EQ(lastReason().code, FC_FAIL_NOT_OPEN);
    ASSERT_EQ(open(camera), 2);
    struct Case {
        const char* name;
        std::uint32_t length;
        const char* text;
        fw_ulong textLength;
        int code;
    };
    const Case cases[] = {
        {"no image", 0, nullptr, 0, FC_FAIL_ARGUMENT},
        {"table beyond the image", 0x4000, nullptr, 0, FC_FAIL_IMAGE_LAYOUT},
        {"32 characters", 0x10000, "0123456789012345678901234567890123", 32, FC_FAIL_STRING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(BurnBinFileAndStringToDevice(image.data(), c.length, c.text, c.textLength, 1, nullptr));
        const Reason r = lastReason();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.flashState, FC_FLASH_UNTOUCHED);
    }
    EXPECT_EQ(camera.counters().memoryBytesWritten, 0u);
}

// The flash of the default part (capacity byte 0x11: 128 KB) holds an image of 96 KB, more than GetSFSize's
// 64 KB; a larger one would wrap around and is refused.
TEST_F(FailureReason, ImageSizeCheckedAgainstTheCapacityByte) {
    camsim::Camera& camera = attach(programmedCamera());
    ASSERT_EQ(open(camera), 2);
    fw_ulong size = 0, sector = 0;
    ASSERT_TRUE(GetSFSize(&size, &sector));
    EXPECT_EQ(size, 0x10000u);
    ASSERT_TRUE(GetSFByteSize(&size));
    EXPECT_EQ(size, 0x20000u);
    Bytes image = sampleImage(0x18000);
    EXPECT_TRUE(burn(image));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), camera.flash().contents().begin()));
    Bytes larger = sampleImage(0x20001);
    EXPECT_FALSE(burn(larger));
    EXPECT_EQ(lastReason().code, FC_FAIL_IMAGE_TOO_LARGE);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), camera.flash().contents().begin()));
}

TEST_F(FailureReason, ByteSizeOfEachKindOfPart) {
    struct Case {
        std::uint8_t manufacturer, id1, id2;
        bool known;
        fw_ulong size;
    };
    const Case cases[] = {
        {0xEF, 0x30, 0x11, true, 0x20000}, // capacity byte 0x11
        {0xC2, 0x20, 0x13, true, 0x80000}, // GetSFSize's table says 64 KB
        {0x5E, 0x60, 0x13, true, 0x80000}, // a part GetSFSize does not know
        {0x9D, 0x7B, 0x00, true, 0x10000}, // capacity byte 0x00: the table's size
        {0x12, 0x34, 0x00, false, 0},      // neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.manufacturer} << " " << int{c.id1});
        SetUp();
        camsim::CameraConfig config = CameraTest::config(13);
        config.flash.manufacturer = c.manufacturer;
        config.flash.id1 = c.id1;
        config.flash.id2 = c.id2;
        camsim::Camera& camera = attach(config);
        ASSERT_EQ(open(camera), 2);
        fw_ulong size = 7;
        EXPECT_EQ(GetSFByteSize(&size), c.known);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(lastReason().code, c.known ? FC_FAIL_NONE : FC_FAIL_NOT_SUPPORTED);
        UnInitialize_DriverInterface();
    }
}

TEST_F(FailureReason, FaultsWhileTheFlashChanges) {
    // Cut during the write, by a transfer that fails or by a power cut: the transfer's address and a flash
    // without a complete image.
    for (bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "transfer fails");
        SetUp();
        camsim::Camera& camera = attach(programmedCamera());
        ASSERT_EQ(open(camera), 2);
        Bytes image = sampleImage();
        const std::uint64_t start = camera.counters().transfers;
        ASSERT_TRUE(burn(image));
        const std::uint64_t perBurn = camera.counters().transfers - start;
        (unplug ? camera.faults().unplugAtTransfer : camera.faults().failTransfer) =
            camera.counters().transfers + perBurn / 4;
        EXPECT_FALSE(burn(image));
        const Reason r = lastReason();
        EXPECT_EQ(r.code, FC_FAIL_TRANSFER);
        EXPECT_EQ(r.flashState, FC_FLASH_PARTIAL);
        EXPECT_EQ(r.text, "a transfer failed at the address");
        ASSERT_GT(r.address, 0x200u);
        ASSERT_LT(r.address, image.size());
        // Below the address the image is written but for its presence marker and the two bytes at its CRC
        // block (held back to the end); from the address on the flash is erased.
        const Bytes& flash = camera.flash().contents();
        std::vector<std::size_t> differing;
        for (std::size_t i = 0; i < r.address; ++i)
            if (flash[i] != image[i]) differing.push_back(i);
        const std::vector<std::size_t> heldBack = {0x160, 0x161, 0x162, 0x163, 0x5D00, 0x5D01};
        EXPECT_TRUE(std::includes(heldBack.begin(), heldBack.end(), differing.begin(), differing.end()));
        EXPECT_TRUE(std::all_of(flash.begin() + r.address, flash.begin() + 0x10000,
                                [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(QUELT_IsFWEmpty());
        UnInitialize_DriverInterface();
    }
    // A byte that reads back differently: the whole image is written, the verification names the byte.
    {
        SetUp();
        camsim::Camera& camera = attach(programmedCamera());
        ASSERT_EQ(open(camera), 2);
        Bytes image = sampleImage();
        {
            WeakCell weak(0x1234);
            EXPECT_FALSE(burn(image));
        }
        const Reason r = lastReason();
        EXPECT_EQ(r.code, FC_FAIL_VERIFY);
        EXPECT_EQ(r.address, 0x1234u);
        EXPECT_EQ(r.flashState, FC_FLASH_WRITTEN);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), camera.flash().contents().begin()));
        // The next operation that succeeds clears the record.
        EXPECT_TRUE(burn(image));
        EXPECT_EQ(lastReason().code, FC_FAIL_NONE);
    }
}

TEST_F(FailureReason, EraseAndStringWrite) {
    camsim::CameraConfig config = programmedCamera();
    config.wpPinInverted = true; // WP# low while the unprotect runs
    camsim::Camera& camera = attach(config);
    ASSERT_EQ(open(camera), 2);
    EXPECT_FALSE(EraseDeviceFW());
    EXPECT_EQ(lastReason().code, FC_FAIL_WRITE_PROTECTED);
    const char serial[] = "SN-2";
    EXPECT_FALSE(WriteSerialNumberToDevice(serial, 4, 1, nullptr));
    EXPECT_EQ(lastReason().code, FC_FAIL_WRITE_PROTECTED);
    EXPECT_EQ(lastReason().flashState, FC_FLASH_UNTOUCHED);

    camera.flash().setStatusRegister(0x00);
    EXPECT_TRUE(EraseDeviceFW());
    EXPECT_FALSE(WriteSerialNumberToDevice(serial, 4, 1, nullptr));
    EXPECT_EQ(lastReason().code, FC_FAIL_NO_FIRMWARE);
    EXPECT_FALSE(WriteSerialNumberToDevice(serial, 4, 5, nullptr));
    EXPECT_EQ(lastReason().code, FC_FAIL_ARGUMENT);
}

// A string write in the flash: a table that does not carry its CRC is refused untouched; a write cut after
// the first sector erase leaves the run partly written; a read-back that differs names the byte.
TEST_F(FailureReason, StringWriteInTheFlash) {
    const char serial[] = "SN-3";
    {
        camsim::CameraConfig config = programmedCamera();
        config.firmware[0x5000 + 200] ^= 0x01; // inside the table, under the old CRC
        camsim::Camera& camera = attach(config);
        ASSERT_EQ(open(camera), 2);
        EXPECT_FALSE(WriteSerialNumberToDevice(serial, 4, 1, nullptr));
        EXPECT_EQ(lastReason().code, FC_FAIL_FLASH_TABLE);
        EXPECT_EQ(lastReason().flashState, FC_FLASH_UNTOUCHED);
        UnInitialize_DriverInterface();
    }
    {
        SetUp();
        camsim::Camera& camera = attach(programmedCamera());
        ASSERT_EQ(open(camera), 2);
        const std::uint64_t start = camera.counters().transfers;
        ASSERT_TRUE(WriteSerialNumberToDevice("SN-2", 4, 1, nullptr));
        const std::uint64_t perWrite = camera.counters().transfers - start;
        const std::uint64_t erases = camera.flash().erasesExecuted();
        // Read, write and read-back take about a third each: half way is in the write.
        camera.faults().failAfterTransfer = camera.counters().transfers + perWrite / 2;
        EXPECT_FALSE(WriteSerialNumberToDevice(serial, 4, 1, nullptr));
        ASSERT_GT(camera.flash().erasesExecuted(), erases) << "cut after the erase";
        EXPECT_EQ(lastReason().flashState, FC_FLASH_PARTIAL);
        UnInitialize_DriverInterface();
    }
    {
        SetUp();
        camsim::Camera& camera = attach(programmedCamera());
        ASSERT_EQ(open(camera), 2);
        {
            WeakCell weak(0x5000 + 192 + 2);
            EXPECT_FALSE(WriteSerialNumberToDevice(serial, 4, 1, nullptr));
        }
        const Reason r = lastReason();
        EXPECT_EQ(r.code, FC_FAIL_VERIFY);
        EXPECT_EQ(r.address, 0x5000u + 192 + 2);
        EXPECT_EQ(r.flashState, FC_FLASH_WRITTEN);
    }
}

TEST_F(FailureReason, OpenWithoutCameraAndTheRecordPerThread) {
    EXPECT_EQ(Initialize_DriverInterface(0, false), -1); // an empty capture-device category
    const Reason r = lastReason();
    EXPECT_EQ(r.code, FC_FAIL_NO_CAMERA);
    EXPECT_EQ(r.text, "no camera found");
    int other = -1;
    std::thread([&] { other = GetLastFailureReason(nullptr, nullptr, nullptr, 0); }).join();
    EXPECT_EQ(other, FC_FAIL_NONE);
    // The text is cut to the caller's buffer.
    char text[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetLastFailureReason(nullptr, nullptr, text, sizeof text), FC_FAIL_NO_CAMERA);
    EXPECT_STREQ(text, "no ca");
}

} // namespace
} // namespace fwtest
