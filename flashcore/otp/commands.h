// The OTP macro's command layer on slot 0: the mode test, the open-time preparation with the read wrapper,
// the ready poll, status, write enable, read set-up and commit, the two read primitives and programming.
#pragma once

#include <cstdint>

namespace flashcore::otp {

// The chip runs from OTP: the check is enabled and bit 0 of 0x109A reads 0 (remembered for the open).
bool modeTest();
// True when the check is enabled, the slot's family is 10 and the mode test passes.
bool isOtpMode(int slot);
// At open, family 10 only: clears 0x0464 and, in OTP mode, installs the read wrapper and creates the state.
bool prepareAtOpen(int slot);
// At close of any slot: the state is released.
void releaseAtClose();

int waitReady();
int readStatus(std::uint8_t& status);
int writeEnable();
int readSetup();
int commit();
// Sets the verify-read mode and enables writing (48, 50 or 58; 51 without a camera running from OTP).
int setVerifyRead();

enum class Area { Main, Spare };
// Write enable, then a read of `length` bytes at `offset` (plus 0x8000 for the spare area).
int readEnabled(Area area, std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length);
// Read set-up, then a read.
int readPlain(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length);
// Programs `length` bytes. A main-array call leaves out the pending fields of the block being written, or
// sends only the field of a field pass; the spare area is committed afterwards.
int program(Area area, std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);

} // namespace flashcore::otp
