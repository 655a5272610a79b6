// The image sensor behind the controller's I2C master: the register sequence of the master, the sensor
// requests of the extension unit on cameras that take them, and raw I2C requests.
#include "fixture.h"

#include <utility>

namespace {

using fwtest::CameraTest;
using RegisterWrite = std::pair<std::uint16_t, std::uint8_t>;

class Sensor : public CameraTest {
  protected:
    // A camera whose sensor answers on slave 0x20 with 16-bit register addresses.
    camsim::Camera& attachWithSensor(bool viaProperty = false, int addressWidth = 2) {
        camsim::CameraConfig c = config();
        c.sensor.addressWidth = addressWidth;
        if (viaProperty) c.registers[0x80F0] = 0x88;
        camsim::Camera& camera = attach(c);
        EXPECT_EQ(open(camera), 2);
        return camera;
    }

    // The register writes the camera received, in order.
    static std::vector<RegisterWrite> registerWrites(camsim::Camera& camera) {
        std::vector<RegisterWrite> writes;
        for (const auto& r : calls(camera, 1))
            if (r.set && r.payload[3] != 0xFF)
                writes.emplace_back(static_cast<std::uint16_t>(r.payload[0] | (r.payload[1] << 8)),
                                    r.payload[2]);
        return writes;
    }
};

TEST_F(Sensor, MasterWriteSendsTheRegisterSequenceAndReadsBack) {
    camsim::Camera& camera = attachWithSensor();
    ASSERT_TRUE(ProcWriteToSensor(0x20, 0x3012, 2, 0x1234, 2));
    const std::vector<RegisterWrite> expected = {
        {0x10D9, 1},    {0x10D8, 1},    {0x10D0, 0xC0}, {0x10D1, 0x20}, {0x10D2, 0x30},
        {0x10D3, 0x12}, {0x10D4, 0x12}, {0x10D5, 0x34}, {0x10D6, 0x00}, {0x10D7, 0x10}};
    EXPECT_EQ(registerWrites(camera), expected);
    EXPECT_EQ(camera.sensor().peek(0x3012), 0x12);
    EXPECT_EQ(camera.sensor().peek(0x3013), 0x34);

    unsigned short value = 0;
    ASSERT_TRUE(ProcReadFromSensor(0x20, 0x3012, 2, &value, 2));
    EXPECT_EQ(value, 0x1234);
    ASSERT_TRUE(ProcReadFromSensor(0x20, 0x3013, 2, &value, 1));
    EXPECT_EQ(value, 0x0034);
    // Widths above 2 count as 2.
    ASSERT_TRUE(ProcReadFromSensor(0x20, 0x3012, 7, &value, 3));
    EXPECT_EQ(value, 0x1234);
}

TEST_F(Sensor, MasterEightBitRegistersAndAddressWidthZero) {
    camsim::Camera& camera = attachWithSensor(false, 1);
    ASSERT_TRUE(ProcWriteToSensor(0x20, 0x41, 1, 0x5A, 1));
    EXPECT_EQ(camera.sensor().peek(0x41), 0x5A);
    unsigned short value = 0xFFFF;
    ASSERT_TRUE(ProcReadFromSensor(0x20, 0x41, 1, &value, 1));
    EXPECT_EQ(value, 0x5A);

    // Address width 0: the address byte still sits in 0x10D2, but the count covers the value only.
    camera.log().clear();
    ASSERT_TRUE(ProcWriteToSensor(0x20, 0x41, 0, 0x77, 1));
    const auto writes = registerWrites(camera);
    ASSERT_GE(writes.size(), 6u);
    EXPECT_EQ(writes[2], RegisterWrite(0x10D0, 0x90));
    EXPECT_EQ(writes[4], RegisterWrite(0x10D2, 0x41));
    EXPECT_EQ(writes[5], RegisterWrite(0x10D3, 0x77));
    // The sensor saw one byte, which it takes as a register address: nothing was stored.
    EXPECT_EQ(camera.sensor().peek(0x41), 0x5A);
    EXPECT_EQ(camera.sensor().pointer(), 0x41);
}

TEST_F(Sensor, ReadOfWidthZeroTouchesNothing) {
    camsim::Camera& camera = attachWithSensor();
    const auto before = camera.counters().transfers;
    unsigned short value = 0;
    EXPECT_FALSE(ProcReadFromSensor(0x20, 0x3012, 2, &value, 0));
    EXPECT_FALSE(ProcReadFromSensor(0x20, 0x3012, 2, &value, 0x100)); // only the low 8 bits count
    EXPECT_EQ(camera.counters().transfers, before);
}

TEST_F(Sensor, MasterFailures) {
    camsim::Camera& camera = attachWithSensor();
    unsigned short value = 0;
    // No sensor on that id: the master reports the error bit.
    EXPECT_FALSE(ProcWriteToSensor(0x21, 0x3012, 2, 1, 1));
    EXPECT_FALSE(ProcReadFromSensor(0x21, 0x3012, 2, &value, 1));

    // A master that never finishes is polled ten times, 1 ms apart.
    camera.faults().i2cStall = true;
    camera.log().clear();
    const auto start = world.clock().nowUs();
    EXPECT_FALSE(ProcWriteToSensor(0x20, 0x3012, 2, 1, 1));
    int polls = 0;
    for (const auto& r : calls(camera, 1))
        if (r.set && r.payload[3] == 0xFF && r.payload[0] == 0xD0 && r.payload[1] == 0x10) ++polls;
    EXPECT_EQ(polls, 10);
    EXPECT_GE(world.clock().nowUs() - start, 10'000u);

    // Closed slot: nothing is sent.
    UnInitialize_DriverInterface();
    EXPECT_FALSE(ProcWriteToSensor(0x20, 0x3012, 2, 1, 1));
}

TEST_F(Sensor, SensorThatDoesNotAnswer) {
    camsim::CameraConfig c = config();
    c.sensor.answers = false;
    ASSERT_EQ(open(attach(c)), 2);
    unsigned short value = 0;
    EXPECT_FALSE(ProcWriteToSensor(0x20, 0x3012, 2, 1, 1));
    EXPECT_FALSE(ProcReadFromSensor(0x20, 0x3012, 2, &value, 1));
}

TEST_F(Sensor, PropertyRequestsOnCamerasThatTakeThem) {
    camsim::Camera& camera = attachWithSensor(true);
    ASSERT_TRUE(ProcWriteToSensor(0x20, 0x3012, 2, 0xAB1234, 2));
    auto sent = calls(camera, 2);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::uint8_t> expected(64, 0);
    expected[0] = 0x20;
    expected[1] = 2;
    expected[2] = 4;
    expected[3] = 0x30;
    expected[4] = 0x12;
    expected[5] = 0x12;
    expected[6] = 0x34;
    EXPECT_EQ(sent[0].payload, expected);
    EXPECT_TRUE(calls(camera, 1).empty()); // the master's registers are not used

    unsigned short value = 0;
    ASSERT_TRUE(ProcReadFromSensor(0x20, 0x3012, 2, &value, 2));
    EXPECT_EQ(value, 0x1234);
    // A one-byte read replaces the low byte only.
    value = 0xBE00;
    ASSERT_TRUE(ProcReadFromSensor(0x20, 0x3013, 2, &value, 1));
    EXPECT_EQ(value, 0xBE34);
    sent = calls(camera, 2);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3].payload[63], 0xFF);
    EXPECT_EQ(sent[3].payload[2], 3);

    // Four value bytes fit; more, or an address width other than 1 or 2, is refused before anything is sent.
    ASSERT_TRUE(ProcWriteToSensor(0x20, 0x3000, 2, 0x01020304, 4));
    EXPECT_EQ(camera.sensor().peek(0x3003), 0x04);
    camera.log().clear();
    EXPECT_FALSE(ProcWriteToSensor(0x20, 0x3000, 2, 1, 5));
    EXPECT_FALSE(ProcWriteToSensor(0x20, 0x3000, 3, 1, 1));
    EXPECT_FALSE(ProcReadFromSensor(0x20, 0x3000, 0, &value, 1));
    EXPECT_FALSE(ProcReadFromSensor(0x20, 0x3000, 2, &value, 4));
    EXPECT_TRUE(camera.log().empty());
    // No sensor on that id.
    EXPECT_FALSE(ProcReadFromSensor(0x30, 0x3000, 2, &value, 1));
}

TEST_F(Sensor, RawI2cCodes) {
    camsim::Camera& camera = attachWithSensor(false, 1);
    const unsigned char five[5] = {0x10, 1, 2, 3, 4};
    // Mode 0x20 takes counts 0-3, modes 0x00 and 0x10 counts 0-4; other modes never.
    for (int code : {0x24, 0x15, 0x05, 0x30, 0xF0}) {
        camera.log().clear();
        EXPECT_FALSE(ProcWriteToI2C(0x20, code, five)) << code;
        EXPECT_TRUE(camera.log().empty()) << code;
    }
    ASSERT_TRUE(ProcWriteToI2C(0x20, 0x14, five));
    EXPECT_EQ(calls(camera, 2).back().payload,
              (std::vector<std::uint8_t>{0x20, 0x14, 0x10, 1, 2, 3, 4, 0x00}));
    EXPECT_EQ(camera.sensor().peek(0x13), 4);

    camera.log().clear();
    ASSERT_TRUE(ProcWriteToI2C(0x120, 0x123, five)); // only the low 8 bits count
    EXPECT_EQ(calls(camera, 2).back().payload,
              (std::vector<std::uint8_t>{0x20, 0x23, 0x10, 1, 2, 3, 4, 0x00}));

    unsigned char answer[5] = {0x11, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(ProcReadFromI2C(0x20, 0x12, answer));
    EXPECT_EQ(std::vector<std::uint8_t>(answer, answer + 5),
              (std::vector<std::uint8_t>{0x11, 2, 3, 0xEE, 0xEE}));
    EXPECT_EQ(calls(camera, 2)[1].payload, (std::vector<std::uint8_t>{0x20, 0x12, 0x11, 0, 0, 0, 0, 0xFF}));
    EXPECT_FALSE(ProcReadFromI2C(0x21, 0x12, answer));

    UnInitialize_DriverInterface();
    EXPECT_FALSE(ProcWriteToI2C(0x20, 0x14, five));
}

} // namespace
