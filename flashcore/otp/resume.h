// Continuing an OTP write that was cut off: where the earlier write stopped (the resume markers), the bits
// it left without their 1 before that point, and the check of the block it had just finished.
#pragma once

#include "flashcore/otp/otp_state.h"

#include <array>
#include <cstdint>

namespace flashcore::otp {

// Per logical block: its content conflicts bit-wise with the image, so it is written whole into a fresh
// block and what it holds now plays no part in the resume.
using BlockFlags = std::array<bool, kBlockCount>;

// Collects one defect bit for each bit that the image byte has and the device byte lacks, at byte
// `byteAddr` of physical block `block` (for a device byte the image only adds bits to, these are the bits
// of their difference). The first failure ends it.
int recordByteDiff(int block, std::uint32_t byteAddr, std::uint8_t device, std::uint8_t image);

// Remap-cover-BISR: reads the markers off the device content, each part on its own whatever order the
// earlier write took (the presence marker's block, the CRC word's block, then the rest of the range), from
// its top down: above the part's last byte holding data the earlier write had not come yet; from there down
// every byte is compared with the image and the bits it lacks are collected. Blocks flagged in `moved` are
// passed over.
int resumeScan(OtpState& st, std::uint32_t start, const std::uint8_t* data, std::uint32_t length,
               const BlockFlags& moved);

// Without remap-cover-BISR: notes the markers for block `n`, which first differs from the image at offset
// `f` of its compare window [.., hi).
void noteStop(OtpState& st, int n, std::uint32_t f, std::uint32_t hi, const std::uint8_t* image,
              const std::uint8_t* base);

// Re-reads logical block `block` with the special read (with FPGA mode 3, the verify read's margin) and
// records each bit of `data` that reads 0 and no defect record covers yet (collected with remap-cover-BISR,
// else a defect record); a bit that reads 1 where `data` has 0 is a conflict (66).
int verifyBlockSpecial(OtpState& st, const std::uint8_t* data, std::uint32_t len, int block);

} // namespace flashcore::otp
