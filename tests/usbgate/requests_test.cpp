// usbgate's transfers, parameter block and frame reads, checked on the bytes the filter driver received.
#include "fixture.h"

#include "platform/bytes.h"

#include <array>
#include <map>

namespace fwtest {
namespace {

class RequestTest : public GateTest {
  protected:
    camsim::Camera* camera = nullptr;
    fw_handle handle = nullptr;

    void SetUp() override {
        GateTest::SetUp();
        camsim::CameraConfig c;
        c.filterInstance = 1;
        // Flash byte i is i × 7 cut to 8 bits, so any byte read can be checked against its
        // address.
        for (std::size_t i = 0; i < c.flash.size; ++i)
            c.firmware.push_back(static_cast<std::uint8_t>(i * 7));
        camera = &world.attach(c);
        USBDeviceInfo record = firstRecord();
        handle = open(record);
        ASSERT_NE(handle, kInvalid);
        // The log and faults set up during the open are cleared, so each test sees only its own
        // requests.
        camera->filterLog().clear();
        camera->faults() = {};
    }
    std::vector<camsim::FilterRecord>& log() { return camera->filterLog(); }
};

TEST_F(RequestTest, ReadSendsTheHeaderAndCopiesTheReplyBack) {
    // Only the low 16 bits of the address travel, high byte first; the data bytes go out for reads too.
    std::array<std::uint8_t, 4> data = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(USBRegReadWrite(handle, 0x07, 0x12345, 4, data.data()), 1);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].code, 0x220020u);
    // The header is the code byte, address 0x2345 as 0x23 then 0x45, and the length 4; the upper
    // bits of 0x12345 are dropped.
    EXPECT_EQ(log()[0].in, (std::vector<std::uint8_t>{0x07, 0x23, 0x45, 4, 0xA1, 0xA2, 0xA3, 0xA4}));
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(data[i], static_cast<std::uint8_t>((0x2345 + i) * 7)) << i;
}

TEST_F(RequestTest, WriteLeavesTheCallersDataAndReachesTheRegister) {
    std::uint8_t value = 0x5C;
    // Code 0x00 writes the byte to register 0x0DDB and code 0x01 reads it back into value.
    ASSERT_EQ(USBRegReadWrite(handle, 0x00, 0x0DDB, 1, &value), 1);
    EXPECT_EQ(camera->peekRegister(0x0DDB), 0x5C);
    value = 0;
    ASSERT_EQ(USBRegReadWrite(handle, 0x01, 0x0DDB, 1, &value), 1);
    EXPECT_EQ(value, 0x5C);
}

TEST_F(RequestTest, ShortOrFailedAttemptsAreRetriedTwice50msApart) {
    struct Case {
        const char* name;
        std::map<std::uint64_t, std::uint32_t> shortReplies;
        std::uint64_t failAfter;
        int result;
        std::size_t requests;
        std::uint64_t pausesUs;
    };
    // Transfer numbers are added to the count taken at each case's start, so next + 1 is the
    // case's first transfer.
    const std::uint64_t next = 0; // transfer numbers are relative to the camera's count at the start
    const Case cases[] = {
        {"5 of 8 bytes, then a full reply", {{next + 1, 5}}, 0, 1, 2, 50000},
        {"three failures", {}, 1, 0, 3, 100000},
        {"three short replies", {{next + 1, 5}, {next + 2, 4}, {next + 3, 0}}, 0, 0, 3, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t done = camera->counters().transfers;
        camera->faults() = {};
        // A short reply returns fewer than the 8 bytes sent, the 4-byte header plus 4 data bytes.
        for (const auto& [n, count] : c.shortReplies)
            camera->faults().shortFilterReplies[done + n] = count;
        // Every transfer after the case starts fails.
        if (c.failAfter) camera->faults().failAfterTransfer = done;
        log().clear();
        std::array<std::uint8_t, 4> data = {1, 2, 3, 4};
        const std::uint64_t start = world.clock().nowUs();
        EXPECT_EQ(USBRegReadWrite(handle, 0x07, 0x0100, 4, data.data()), c.result);
        EXPECT_EQ(camera->counters().transfers - done, c.requests);
        const std::uint64_t busUs = c.requests * camera->config().busTimeUs;
        // Elapsed time is the bus time of each request plus 50 ms between attempts: three attempts
        // take 3 × bus + 100 ms.
        EXPECT_EQ(world.clock().nowUs() - start, busUs + c.pausesUs);
        if (c.result == 0) {
            // A failed call does not change the caller's buffer.
            EXPECT_EQ(data, (std::array<std::uint8_t, 4>{1, 2, 3, 4})) << "data unchanged";
        }
    }
}

TEST_F(RequestTest, LengthAbove252IsRefusedWithNothingSent) {
    std::vector<std::uint8_t> data(260, 0x11);
    // 253 bytes are refused before any request is sent.
    EXPECT_EQ(USBRegReadWrite(handle, 0x06, 0, 253, data.data()), 0);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(USBRegReadWrite(handle, 0x07, 0, 252, data.data()), 1) << "252 bytes fill the block";
    ASSERT_EQ(log().size(), 1u);
    // 252 data bytes plus the 4-byte header fill a 256-byte request.
    EXPECT_EQ(log()[0].in.size(), 256u);
}

TEST_F(RequestTest, ParameterBlockCarriesTheIdWordAndSetSendsValueFirst) {
    USBParamBlock block{};
    ASSERT_EQ(USBGetParam(handle, &block), 1);
    const auto& id = camera->identity();
    // The id word is at bytes 8 to 11 of the parameter block, low byte first.
    EXPECT_EQ(endian::readLe32(block.bytes + 8),
              static_cast<std::uint32_t>(id.vendorId) << 16 | id.productId);

    USBParamBlock set{};
    set.bytes[0] = 0x42;
    log().clear();
    // A set sends two requests: the value byte alone, then the 16-byte block.
    ASSERT_EQ(USBSetParam(handle, set, 0x07), 1);
    ASSERT_EQ(log().size(), 2u);
    EXPECT_EQ(log()[0].code, 0x22002Cu);
    EXPECT_EQ(log()[0].in, std::vector<std::uint8_t>{0x07});
    EXPECT_EQ(log()[1].code, 0x220018u);
    EXPECT_EQ(log()[1].in.size(), 16u);
    EXPECT_EQ(camera->parameterBlock()[0], 0x42);
    EXPECT_EQ(set.bytes[0], 0x42) << "the caller's block is a copy";

    // The next transfer fails, so the set's first request fails.
    camera->faults().failTransfer = camera->counters().transfers + 1;
    log().clear();
    EXPECT_EQ(USBSetParam(handle, set, 0x08), 0);
    // After that failure the log stays empty and the block is not sent.
    EXPECT_EQ(log().size(), 0u) << "a failed first request: no second one";
}

TEST_F(RequestTest, FrameReadReportsTheBytesRead) {
    std::vector<std::uint8_t> frame(4096, 0);
    // size is in-out: the buffer size on entry, the bytes read on return.
    fw_ulong size = static_cast<fw_ulong>(frame.size());
    ASSERT_NE(USBGetImageFrame(handle, frame.data(), &size), 0);
    EXPECT_EQ(size, camsim::kFrameSize);
    size = 16;
    ASSERT_NE(USBGetImageFrame(handle, frame.data(), &size), 0);
    // A smaller buffer limits the read to 16 bytes.
    EXPECT_EQ(size, 16u);
    // Each frame starts with its running number, so the second frame begins with 1.
    EXPECT_EQ(frame[0], 1) << "the second frame";
    camera->unplug();
    size = 16;
    EXPECT_EQ(USBGetImageFrame(handle, frame.data(), &size), 0);
    // A failed read returns 0 and sets size to 0.
    EXPECT_EQ(size, 0u);
}

} // namespace
} // namespace fwtest
