// The OTP write engine: a range widened to whole blocks, planned, then written in passes with every block
// read back, the CRC word and the presence marker last.
#pragma once

#include "flashcore/otp/otp_state.h"

#include <cstdint>

namespace flashcore::otp {

// Writes `length` bytes at `address` of the main array; the code (48 on success) goes to `result`.
bool otpWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t length, std::uint32_t* result);
// The write of whole blocks from `start`.
int writeImage(OtpState& st, std::uint32_t start, const std::uint8_t* data, std::uint32_t length);
// Programs logical block `logical` into physical block `physical`, reads it back, records a defect record
// for every bit that did not take and, once the block is complete, the remap slot.
int writeBlock(OtpState& st, const std::uint8_t* data, std::uint32_t len, int logical, int physical);

int burnPercent();
void report(int* out);

} // namespace flashcore::otp
