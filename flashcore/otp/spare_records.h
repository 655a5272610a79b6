// Records appended to the spare header: remap entries and defect records. A slot whose read-back is wrong
// cannot be repaired; its kill bits are programmed and the record goes to the next slot.
#pragma once

#include "flashcore/otp/otp_state.h"

#include <cstdint>

namespace flashcore::otp {

// Programs `length` spare bytes at `offset` (one call, or byte by byte from the last) and reads them back.
int writeSpareField(OtpState& st, const std::uint8_t* source, std::uint32_t offset, std::uint32_t length,
                    bool byteByByte);
int addRemapEntry(OtpState& st, int from, int to);
int addDefectRecord(OtpState& st, std::uint32_t bitAddress);

} // namespace flashcore::otp
