// A virtual camera of family 10 running from OTP, opened with the OTP check enabled, and the 32 KB images
// written into it.
#pragma once

#include "camsim/image_builder.h"
#include "fixture.h"
#include "flashcore/otp/otp_state.h"

#include <cstdint>
#include <vector>

namespace fwtest {

class OtpTest : public CameraTest {
  public:
    // A T415M-class camera on map A whose OTP holds `content` (main array, then spare area; empty = blank).
    static camsim::CameraConfig otpConfig(std::vector<std::uint8_t> content = {},
                                          std::vector<std::uint32_t> defects = {}) {
        camsim::CameraConfig c = config(10, 'A');
        c.otp = true;
        c.otpContent = std::move(content);
        c.otpDefects = std::move(defects);
        return c;
    }

    // A 32 KB long-layout image whose regions end the code at 0x4100 (parameter table at 0x2300, CRC block
    // at 0x3000, calibration up to 0x4100), with bytes beyond the code end zero as in a blank OTP.
    static std::vector<std::uint8_t> image(const std::string& serial = "SN000001") {
        camsim::ImageDescription d;
        d.chip = "T415M";
        d.size = 0x8000;
        d.paraTableStart = 0x2300;
        d.serialNumber = serial;
        std::vector<std::uint8_t> bytes = camsim::buildImage(d);
        std::fill(bytes.begin() + kCodeEnd, bytes.end(), std::uint8_t{0});
        return bytes;
    }
    static constexpr std::uint32_t kCodeEnd = 0x4100;

  protected:
    // The OTP test controls live for the library's life: every test starts from their load values.
    void SetUp() override {
        CameraTest::SetUp();
        flashcore::otp::globals().controls = {};
    }
    void TearDown() override {
        flashcore::otp::globals().controls = {};
        CameraTest::TearDown();
    }
    camsim::Camera& attachOtp(std::vector<std::uint8_t> content = {},
                              std::vector<std::uint32_t> defects = {}) {
        return attach(otpConfig(std::move(content), std::move(defects)));
    }
    // Opens slot 0 with the OTP check enabled.
    int openOtp(camsim::Camera& camera) {
        IsNeedOTPcheck(true);
        return open(camera);
    }
    // Closes and opens again, as a new session with the same camera would.
    void reopen(camsim::Camera& camera) {
        UnInitialize_DriverInterface();
        openOtp(camera);
    }
    static unsigned write(std::vector<std::uint8_t>& bytes, unsigned address = 0) {
        unsigned code = 0;
        OTPWrite(address, bytes.data(), static_cast<unsigned>(bytes.size()), &code);
        return code;
    }
    // The cells of the spare area.
    static std::vector<std::uint8_t> spare(camsim::Camera& camera) {
        const auto& cells = camera.otp()->cells();
        return {cells.begin() + 0x8000, cells.begin() + 0x8080};
    }
    // The main array as the camera's boot code reads it, up to the code end.
    static std::vector<std::uint8_t> logical(camsim::Camera& camera, std::uint32_t length = kCodeEnd) {
        const std::vector<std::uint8_t> main = camera.otp()->mainArray();
        return {main.begin(), main.begin() + length};
    }
};

} // namespace fwtest
