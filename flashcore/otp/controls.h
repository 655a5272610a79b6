// The OTP checks and test controls: the data checks and the remap table query, the defect test, the
// remap-cover-BISR and special-read switches, the FPGA test modes with their error points, and the piece
// check that the transports' write loops run in the FPGA write mode.
#pragma once

#include <cstdint>

namespace flashcore::otp {

// True when the blank test word at 0x200 holds a non-zero byte.
bool checkData();
// Reads `length` bytes at `address` with the write-enabled read; the spare area lies at 0x8000-0x807F.
bool dumpSpareData(std::uint8_t* buffer, int address, int length);
// The remap targets (up to 53 bytes to `targets`) and the device's code end, which is also the result.
int remapTable(int* count, int* codeEnd, std::uint8_t* targets, bool reload);
// The defect test: up to 50 bit addresses injected as defects after the main pass of the next writes.
void setDefectTest(bool enable, int count, const int* bits);
void setRemapCoverBisr(bool on);
void setSpecialRead(bool on);
void setFpgaMode(int mode);
void setErrorPoints(int mode, bool enable1, std::uint32_t bit1, bool enable2, std::uint32_t bit2,
                    bool enable3, std::uint32_t bit3);
void errorPointStatus(int* status1, int* status2, int* status3);

// The transport's write of one piece, used by the piece check to send a piece again.
using PieceWriter = bool (*)(int slot, std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
// True when a written piece is to be checked: the camera runs from OTP and the FPGA write mode is on.
bool pieceCheckActive();
// After a piece of `length` (at most 64) bytes at `address` was written: counts the failure the FPGA write
// mode reports through 0x1095/0x1094 and sends the rest of the piece again from the failing bit on, until
// the piece takes or ten failures are listed.
void pieceCheck(int slot, std::uint32_t address, std::uint32_t length, const std::uint8_t* data,
                PieceWriter write);

} // namespace flashcore::otp
