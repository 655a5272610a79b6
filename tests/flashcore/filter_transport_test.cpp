// The filter-driver transport: which open the filter driver takes, the gate entries, the bytes of the
// requests usbgate hands the filter driver, the bank registers, the burner board, and a burn through it.
#include "fixture.h"

#include "camsim/image_builder.h"
#include "flashcore/connection/filter_transport.h"
#include "flashcore/connection/state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace fwtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture for the filter-driver tests: builds cameras that expose a filter-driver instance and
// decodes the requests the filter driver received into (command, address, length) tuples.
class FilterTransport : public CameraTest {
  protected:
    // The base TearDown closes the slots and clears the world but does not reset burner-board
    // mode, so it is switched off here after tests that turned it on.
    void TearDown() override {
        CameraTest::TearDown();
        IsZetaBurner(false);
    }

    // The instance is the filter-driver instance the camera exposes, and 0 gives a camera without
    // one, as the "absent" case shows. Tests that attach two cameras pass different ports so each
    // one sits on its own port.
    static camsim::CameraConfig filterCamera(int instance, int port = 1) {
        camsim::CameraConfig c = config();
        c.filterInstance = instance;
        c.ports = {port};
        return c;
    }

    // One register or memory command as the filter driver received it: command, 16-bit address, length.
    using Command = std::tuple<int, int, int>;
    // Only requests with this control code are decoded. Byte 1 is the high byte of the address, so
    // an input starting 06 FF F0 10 becomes (6, 0xFFF0, 0x10). Other requests in the log are
    // skipped, so indices into the result and into filterLog() can differ.
    static std::vector<Command> commands(camsim::Camera& camera) {
        std::vector<Command> out;
        for (const auto& r : camera.filterLog())
            if (r.code == 0x220020) out.emplace_back(r.in[0], r.in[1] << 8 | r.in[2], r.in[3]);
        return out;
    }
    // A bank-register write as decoded: command 0, the register as the address, and the third
    // argument in the length slot. The tests always pass 1 and check the byte written separately
    // through in[4].
    static Command bankWrite(int reg, int value) { return {0, reg, value}; }
};

// Initialize_DriverInterface returns 1 when it opens the filter driver and 2 when it falls back to
// the extension unit. An XU6-capable family gives 3 even though a filter driver is present.
TEST_F(FilterTransport, OpenTakesTheFilterDriverWhenPresentAndPermitted) {
    struct Case {
        const char* name;
        int instance;
        bool permitted;
        bool xu6;
        int expected;
    };
    const Case cases[] = {
        {"present and permitted", 4, true, false, 1},
        {"not permitted", 4, false, false, 2},
        {"XU6-capable family", 4, true, true, 3},
        {"absent", 0, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture object, so SetUp is run again for each case to close the
        // slots and clear the world before a new camera is attached.
        SetUp();
        camsim::Camera& camera = attach(filterCamera(c.instance));
        IsUseFilterDriver(c.permitted);
        EnableModeXU6(c.xu6);
        EXPECT_EQ(Initialize_DriverInterface(0, false), c.expected);
        if (c.expected == 1) {
            // Bank 0 is selected right after the open.
            const auto sent = commands(camera);
            const std::vector<Command> bank0 = {bankWrite(0x3C0, 1), bankWrite(0x3C1, 1), bankWrite(0x3C2, 1),
                                                bankWrite(0x3C3, 1)};
            ASSERT_GE(sent.size(), 4u);
            EXPECT_TRUE(std::equal(bank0.begin(), bank0.end(), sent.begin()));
            // The bank writes are the first decoded commands, but they sit at log entries 1 to 4.
            // Log entry 0 is a request of another code. Byte 4 of each is the value written, and
            // for bank 0 every one is zero.
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_EQ(camera.filterLog()[i + 1].in[4], 0) << "bank register " << i;
        }
        EXPECT_TRUE(UnInitialize_DriverInterface());
    }
}

// For a flash reporting C2 22 11, the piece size depends on the transport: 32 bytes through the
// filter driver and 8 through the extension unit.
TEST_F(FilterTransport, FlashC222MovesThirtyTwoBytesPerPieceThroughTheFilterDriver) {
    for (bool filter : {true, false}) {
        SCOPED_TRACE(filter ? "filter driver" : "extension unit");
        SetUp();
        // Instance 0 means no filter driver, so the open falls back to the extension unit.
        camsim::CameraConfig c = filterCamera(filter ? 1 : 0);
        c.flash.manufacturer = 0xC2;
        c.flash.id1 = 0x22;
        c.flash.id2 = 0x11;
        attach(c);
        ASSERT_EQ(Initialize_DriverInterface(0, false), filter ? 1 : 2);
        EXPECT_EQ(flashcore::state().ctx.chunkSize, filter ? 32u : 8u);
        UnInitialize_DriverInterface();
    }
}

TEST_F(FilterTransport, IdentityFilterTakesOnlyTheBurnTarget) {
    camsim::ImageDescription d; // vendor id 0xFFF2, product id 0x0100
    camsim::CameraConfig c = filterCamera(6);
    c.firmware = camsim::buildImage(d);
    camsim::Camera& camera = attach(c);
    ASSERT_EQ(camera.identity().vendorId, 0xFFF2);
    // Changing only the vendor id gives an image whose identity no longer matches the attached
    // camera.
    d.vendorId = 0x1234;
    Bytes other = camsim::buildImage(d);
    Bytes same = c.firmware;
    // Baseline handle count, so the test can show that the filter-driver handle opened for the
    // identity check is released again.
    const std::size_t handles = world.kernel().openHandles();

    // The identity filter compares the given image with the camera. On a mismatch the filter
    // driver is closed again and the open continues on the extension unit.
    IsNeedFilterId(true, other.data(), static_cast<fw_ulong>(other.size()));
    EXPECT_EQ(Initialize_DriverInterface(0, false), 2) << "another product: the extension unit carries on";
    EXPECT_EQ(world.kernel().openHandles(), handles) << "the rejected device's handle was closed";
    EXPECT_TRUE(UnInitialize_DriverInterface());

    IsNeedFilterId(true, same.data(), static_cast<fw_ulong>(same.size()));
    EXPECT_EQ(Initialize_DriverInterface(0, false), 1);
    EXPECT_TRUE(UnInitialize_DriverInterface());
    EXPECT_EQ(world.kernel().openHandles(), handles);
}

// IsFilterDriverOk probes by opening and closing. It leaves no handle, no gate handle and no
// opened slot behind, and it reports false once the camera is gone.
TEST_F(FilterTransport, FilterDriverCheckOpensAndClosesAgain) {
    attach(filterCamera(8));
    const std::size_t handles = world.kernel().openHandles();
    EXPECT_TRUE(IsFilterDriverOk());
    EXPECT_EQ(world.kernel().openHandles(), handles);
    EXPECT_EQ(flashcore::slotState(0).gate.handle, flashcore::kNoGateHandle);
    EXPECT_FALSE(flashcore::slotState(0).opened);
    world.camera(0).unplug();
    EXPECT_FALSE(IsFilterDriverOk());
}

// In burner-board mode there is no fallback to the extension unit. Without a filter driver the
// open returns 0 and nothing is left open.
TEST_F(FilterTransport, BurnerBoardModeWithoutFilterDriverFailsTheOpen) {
    attach(filterCamera(0));
    IsZetaBurner(true);
    EXPECT_EQ(Initialize_DriverInterface(0, false), 0);
    EXPECT_FALSE(IsFilterDriverOk());
}

// Each slot takes its own gate entry, named after the camera's filter-driver instance, so slot 1
// gets the name ending in 7.
TEST_F(FilterTransport, SecondCameraTakesTheNextGateEntry) {
    attach(filterCamera(2, 1));
    attach(filterCamera(7, 2));
    ASSERT_EQ(Initialize_DriverInterface(0, 0, false), 1);
    EXPECT_STREQ(flashcore::slotState(0).gate.name, "Quelt USB Camera SDK-2");
    ASSERT_EQ(Initialize_DriverInterface(1, 0, false), 1);
    EXPECT_STREQ(flashcore::slotState(1).gate.name, "Quelt USB Camera SDK-7");
    EXPECT_NE(flashcore::slotState(1).gate.handle, flashcore::kNoGateHandle);
    EXPECT_TRUE(UnInitialize_DriverInterface(1));
    EXPECT_EQ(flashcore::slotState(1).gate.handle, flashcore::kNoGateHandle);
    // Closing an entry that has no handle still returns true, so a double close is harmless.
    EXPECT_TRUE(flashcore::gate::closeEntry(1)) << "a second close finds no handle";
}

// Only the lowercase form of the device path opens a gate entry. For a vendor id of 0xFFF2, the
// two paths differ only in vid_fff2 against VID_FFF2, and likewise for the product id and the
// prefixes.
TEST_F(FilterTransport, PathMatchIsCaseSensitive) {
    camsim::Camera& camera = attach(filterCamera(3));
    const auto& id = camera.identity();
    char lower[64], upper[64];
    std::snprintf(lower, sizeof lower, "\\\\?\\usb#vid_%04x&pid_%04x&mi_00#x", id.vendorId, id.productId);
    std::snprintf(upper, sizeof upper, "\\\\?\\usb#VID_%04X&PID_%04X&MI_00#x", id.vendorId, id.productId);
    // Each ASCII byte is widened to one char16_t, which is enough for these paths.
    const auto wide = [](const char* text) { return std::u16string(text, text + std::strlen(text)); };
    EXPECT_FALSE(flashcore::gate::openByPath(wide(upper)));
    EXPECT_TRUE(flashcore::gate::openByPath(wide(lower)));
    // Gate entry 0 stays taken until it is closed, so the same path cannot be opened twice.
    EXPECT_FALSE(flashcore::gate::openByPath(wide(lower))) << "gate entry 0 is taken";
    EXPECT_TRUE(flashcore::gate::closeEntry(0));
}

// Addresses sent to the filter driver are 16-bit offsets within a 64K bank. A write of 0x100 bytes
// from 0xFFF0 sends 0x10 bytes up to 0x10000 in bank 0, then selects bank 1 and sends the
// remaining 0xF0 bytes from offset 0 in 64-byte pieces: 64, 64, 64 and 0x30.
TEST_F(FilterTransport, WritesAcrossA64KBankSelectTheBankFirst) {
    struct Case {
        const char* name;
        std::uint32_t address;
        std::uint32_t length;
        std::vector<Command> expected;
    };
    const Case cases[] = {
        {"0x100 bytes from 0xFFF0",
         0xFFF0,
         0x100,
         {{6, 0xFFF0, 0x10},
          bankWrite(0x3C0, 1),
          bankWrite(0x3C1, 1),
          bankWrite(0x3C2, 1),
          bankWrite(0x3C3, 1),
          {6, 0x0000, 64},
          {6, 0x0040, 64},
          {6, 0x0080, 64},
          {6, 0x00C0, 0x30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camsim::Camera& camera = attach(filterCamera(1));
        permitWrites(camera);
        ASSERT_EQ(open(camera), 1);
        Bytes data(c.length);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 3 + 1);
        // The log is cleared so that the decoded commands and the indices below count only the
        // requests of this write.
        camera.filterLog().clear();
        ASSERT_TRUE(ReqToDriver2(6, c.address, data.data(), c.length));
        auto sent = commands(camera);
        // The family preparation's two register writes come first.
        ASSERT_GE(sent.size(), 2u);
        sent.erase(sent.begin(), sent.begin() + 2);
        EXPECT_EQ(sent, c.expected);
        // Log entries 0 and 1 are the preparation writes and entry 2 is the head, so entries 3 and
        // 4 are the first two bank registers. Bank 1 is written as 0x00 followed by 0x01.
        EXPECT_EQ(camera.filterLog()[3].in[4], 0x00) << "0x03C0: high byte of bank 1";
        EXPECT_EQ(camera.filterLog()[4].in[4], 0x01) << "0x03C1: low byte of bank 1";
        const auto& flash = camera.flash().contents();
        // The flash holds the data at the full 32-bit address, even though only the in-bank offset
        // was sent.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + c.address));
        EXPECT_EQ(flashcore::state().ctx.currentBank, 1);
    }
}

// 0x10010 bytes from 0 fill all of bank 0 in 0x10000 / 64 = 1024 pieces. Only the last 16 bytes
// need the bank-1 select, so 2 + 1024 + 5 = 1031 commands are sent in all.
TEST_F(FilterTransport, LongWriteFromZeroSwitchesBankOnlyForItsLastPiece) {
    camsim::Camera& camera = attach(filterCamera(1));
    permitWrites(camera);
    ASSERT_EQ(open(camera), 1);
    Bytes data(0x10010, 0x5A);
    camera.filterLog().clear();
    ASSERT_TRUE(ReqToDriver2(6, 0, data.data(), static_cast<fw_ulong>(data.size())));
    const auto sent = commands(camera);
    const std::vector<Command> tail = {
        bankWrite(0x3C0, 1), bankWrite(0x3C1, 1), bankWrite(0x3C2, 1), bankWrite(0x3C3, 1), {6, 0x0000, 16}};
    ASSERT_EQ(sent.size(), 2 + 0x10000 / 64 + tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), sent.end() - 5));
    // Progress is counted in whole pieces: 0x10000 * 100 / 0x10010 = 6553600 / 65552 = 99, and
    // nothing raises it to 100 once the write ends.
    EXPECT_EQ(GetProgress(), static_cast<int>(0x10000ull * 100 / 0x10010)) << "not set to 100 at the end";
}

TEST_F(FilterTransport, FailedBankWriteFailsThePieceAndKeepsTheBank) {
    camsim::Camera& camera = attach(filterCamera(1));
    permitWrites(camera);
    ASSERT_EQ(open(camera), 1);
    Bytes data(0x100, 0x33);
    // Transfers: the two preparation writes, the head, then the bank registers: all three attempts of the
    // write of 0x03C1 come back short.
    const std::uint64_t done = camera.counters().transfers;
    // The transfer counter runs across the whole test, so the faults are placed relative to the
    // count reached after the open.
    camera.faults().shortFilterReplies = {{done + 5, 0}, {done + 6, 0}, {done + 7, 0}};
    camera.filterLog().clear();
    EXPECT_FALSE(ReqToDriver2(6, 0xFFF0, data.data(), 0x100));
    // The head at 0xFFF0 was sent, but the failed select leaves the recorded bank at 0.
    EXPECT_EQ(flashcore::state().ctx.currentBank, 0);
    // Any write command addressed below 0xFFF0 would be a bank-1 piece sent after the select
    // failed.
    for (const auto& [command, address, length] : commands(camera))
        EXPECT_FALSE(command == 6 && address < 0xFFF0) << "nothing written past the failed bank select";
}

TEST_F(FilterTransport, MemoryInformationAndDuplicationRequests) {
    camsim::CameraConfig c = filterCamera(1);
    c.sectorTableAddress = 0x9000;
    c.memoryType = 2;
    camsim::Camera& camera = attach(c);
    ASSERT_EQ(open(camera), 1);
    camera.filterLog().clear();
    unsigned char type = 0;
    ASSERT_TRUE(GetMemType(&type));
    EXPECT_EQ(type, 2);
    ASSERT_EQ(camera.filterLog().size(), 1u);
    // Memory requests carry the command, a big-endian address, a length of 3 and then three data
    // bytes. The memory-type query sends all three data bytes as zero.
    EXPECT_EQ(camera.filterLog()[0].in, (Bytes{0x13, 0, 0, 3, 0, 0, 0}));
    unsigned short table = 0;
    ASSERT_TRUE(GetSectorTableAddr(&table));
    EXPECT_EQ(table, 0x9000);
    camera.filterLog().clear();
    ASSERT_TRUE(SetWriteDuplication(0x11, 0x2233));
    // Here the duplication value 0x2233 is placed low byte first (0x33, 0x22), unlike the
    // big-endian address in bytes 1 and 2.
    EXPECT_EQ(camera.filterLog()[0].in, (Bytes{0x12, 0, 0, 3, 0x11, 0x33, 0x22}));
}

TEST_F(FilterTransport, BurnThroughTheFilterDriverVerifies) {
    camsim::CameraConfig c = filterCamera(5);
    c.wpPin = 1;
    c.flash.status = 0x8C;
    camsim::Camera& camera = attach(c);
    ASSERT_EQ(open(camera), 1);
    camsim::ImageDescription d;
    d.size = 0x20000;
    Bytes image = camsim::buildImage(d);
    // The counters are reset so that only the burn's traffic is counted.
    camera.counters() = {};
    ASSERT_TRUE(BurnBinFileAndStringToDevice(image.data(), static_cast<fw_ulong>(image.size()), nullptr, 0, 0,
                                             nullptr));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), camera.flash().contents().begin()));
    EXPECT_EQ(camera.counters().propertyCalls(), 0u) << "everything went through the filter driver";
    // The image is 0x20000 / 64 = 2048 pieces. More than twice that many filter requests were
    // sent.
    EXPECT_GT(camera.counters().filterRequests, 2 * 0x20000u / 64);
}

// On the burner board the commands carry their address too. 100 bytes at 0x0200 are split into 64
// bytes at 0x0200 and 36 bytes at 0x0240, and command 0x31 reads them back.
TEST_F(FilterTransport, BurnerBoardCommandsTravelWithTheirAddress) {
    camsim::CameraConfig c = filterCamera(1);
    c.burnerBoard = true;
    camsim::Camera& camera = attach(c);
    IsZetaBurner(true);
    ASSERT_EQ(open(camera), 1);
    Bytes data(100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0xC0 + i);
    camera.filterLog().clear();
    ASSERT_TRUE(ReqToDriver2(0x2C, 0x0200, data.data(), 100));
    auto sent = commands(camera);
    sent.erase(sent.begin(), sent.begin() + 2); // the family preparation
    EXPECT_EQ(sent, (std::vector<Command>{{0x2C, 0x0200, 64}, {0x2C, 0x0240, 36}}));
    Bytes back(100, 0);
    ASSERT_TRUE(ReqToDriver2(0x31, 0x0200, back.data(), 100));
    EXPECT_EQ(back, data);
    // Command 6, the flash write used on the plain filter driver, is refused in burner-board mode.
    EXPECT_FALSE(ReqToDriver2(6, 0, data.data(), 100)) << "the filter-driver commands are not the board's";
}

// The device list comes from the gate entries. Records appear in attach order and carry each
// camera's filter-driver instance.
TEST_F(FilterTransport, DeviceListGoesThroughUsbgate) {
    attach(filterCamera(2, 1));
    attach(filterCamera(9, 2));
    std::vector<USBDeviceInfo> list(24);
    int count = 0;
    EXPECT_EQ(GetISPDevList(list.data(), &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].instance, 2);
    EXPECT_EQ(list[1].instance, 9);
    // Opening by record takes gate entry 0.
    const std::u16string path = world.camera(1).devicePath();
    EXPECT_EQ(Initialize_DriverInterface_Multi(reinterpret_cast<const fw_wchar*>(path.c_str()), 260, &list[1],
                                               true, 0, false),
              1);
    // Opening through a device record uses the first free gate entry, here entry 0.
    EXPECT_NE(flashcore::slotState(0).gate.handle, flashcore::kNoGateHandle);
}

} // namespace
} // namespace fwtest
