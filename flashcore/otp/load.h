// Loading the OTP state once per open (the spare header and a scan of the main array), the remap lookup and
// the status queries built on the state.
#pragma once

#include "flashcore/otp/otp_state.h"

#include <cstdint>

namespace flashcore::otp {

// Loads the spare header's records and scans the device, once per open: 48 at once when already loaded.
int loadState(OtpState& st);
// The physical block of a logical block: the last live remap entry from it, or the block itself.
int remapLookup(const OtpState& st, int block);

// Status queries of the open OTP camera; without one they report failure.
int getStatus(char* status, int* freeBytes);
bool getFreeSize(int* freeBytes);

} // namespace flashcore::otp
