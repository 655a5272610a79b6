// Remap-cover-BISR: the spare header describes at most six defective bits, so a write collects the bits that
// did not take, moves the blocks holding most of them into fresh blocks until at most six are left, and
// records only those. Also the defect test, which injects listed bits as defects.
#pragma once

#include "flashcore/otp/otp_state.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace flashcore::otp {

// Starts a write with an empty defect-bit list.
void clearDefectBits();
// Appends a bit of physical block `block`: 63 when the list already holds 30.
int recordDefectBit(int block, std::uint32_t bitAddr);
// The blocks of the collected bits with their counts, most first; equal counts keep the order of their first
// bit in the list.
std::vector<DefectBlock> groupDefects();

// Writes logical block `logical` into physical block `physical` (with the block's pending fields left out).
using BlockRewrite = std::function<int(int logical, int physical)>;
// Moves the blocks with most defect bits into fresh blocks while more than six bits remain, then records the
// rest as defect records. A relocated block gets the data of the logical block planned into it; `fieldEntry`
// follows a relocated block that holds a pending field. The first failure is the result.
int relocateDefects(OtpState& st, const BlockRewrite& rewrite, int* fieldEntry);
// The defect test's bits: collected (remap-cover-BISR) or recorded. A failure to collect is the result and
// ends the write; a failure to record ends the injection only.
int injectDefectTest(OtpState& st);

} // namespace flashcore::otp
