// Planning an OTP write: which blocks of the image differ from what the OTP holds, where each goes (in place,
// a fresh block, or a block that already holds the content), with the blocks of the CRC word and the
// presence marker planned last.
#pragma once

#include "flashcore/otp/otp_state.h"

#include <cstdint>

namespace flashcore::otp {

// Fills `blockMap` for a write of `length` bytes of `data` at `start`; a full-image write is shortened to
// the code end of its layout. Sets the write's deferred fields. The state is loaded first.
int plan(OtpState& st, std::uint32_t start, const std::uint8_t* data, std::uint32_t& length);
// Plans logical block `n`: in place where that is safe, else in a fresh block.
int assignBlock(OtpState& st, int n, bool continueInPlace);
// Plans logical block `n` into a fresh block, always (a block moved away from its defects).
int newBlock(OtpState& st, int n, int& physical);
// The next free block at or after `nextFree`, or -1.
int allocBlock(OtpState& st);
// The device block at the same place of the device's layout as block `n` of the image, or -1.
int mapToDevice(const OtpState& st, int n);
// The bytes a write of `data` at `start` puts into logical block `n`: from the data where the write covers
// the block, else the block's current content.
// and how many bytes of the block that source gives.
const std::uint8_t* blockSource(int n, std::uint32_t start, const std::uint8_t* data, std::uint32_t length);
std::uint32_t blockLength(int n, std::uint32_t start, std::uint32_t length);

} // namespace flashcore::otp
