/*
 * Keeps the OTP test controls in globals().controls, alongside checks that read the OTP through
 * readEnabled. The setters only store values that the write path reads later, and errorPointStatus
 * returns the statuses that pieceCheck sets. pieceCheck is the one loop here: after each written
 * piece it reads the slot's failure-report registers through the transport and lists the failing
 * bit address. It then clears the piece up to that bit and sends it again through the caller's
 * writer.
 */
#include "flashcore/otp/controls.h"

#include "flashcore/connection/state.h"
#include "flashcore/otp/commands.h"
#include "flashcore/otp/load.h"
#include "flashcore/otp/otp_state.h"

#include <algorithm>
#include <cstring>

namespace flashcore::otp {

namespace {

constexpr std::uint16_t kFailBit = 0x1094;
constexpr std::uint16_t kFailReport = 0x1095;
constexpr std::uint8_t kFailReported = 0x02;

std::uint8_t readSlotRegister(int slot, std::uint16_t reg) {
    std::uint8_t value = 0;
    const auto read = state().ctx.transport.readRegister;
    // A missing transport read or a failed read gives 0, which looks like "no failure reported".
    if (!read || !read(slot, reg, &value)) return 0; // a failed read counts as 0
    return value;
}

void listFailure(OtpControls& c, std::uint32_t bitAddress) {
    // Entries past the list's capacity are dropped; the failure counter is kept separately by the
    // callers.
    if (c.failListCount < kPieceFailSlots)
        c.pieceFailList[static_cast<std::size_t>(c.failListCount++)] = bitAddress;
}

} // namespace

bool checkData() {
    std::uint8_t word[4] = {};
    if (readEnabled(Area::Main, kBlankTestAddress, word, sizeof word) != kOk) return false;
    // A failed read counts as no data, and four zero bytes mean blank.
    return std::any_of(word, word + 4, [](std::uint8_t b) { return b != 0; });
}

bool dumpSpareData(std::uint8_t* buffer, int address, int length) {
    // The read stays inside the OTP's address range and the caller's buffer of `length` bytes.
    if (!buffer || address < 0 || length <= 0 ||
        static_cast<std::uint32_t>(address) + static_cast<std::uint32_t>(length) > kSpareAddress + kSpareSize)
        return false;
    return readEnabled(Area::Main, static_cast<std::uint32_t>(address), buffer,
                       static_cast<std::uint32_t>(length)) == kOk;
}

int remapTable(int* count, int* codeEnd, std::uint8_t* targets, bool reload) {
    OtpState* st = current();
    // The outputs are zeroed first, so without a state they stay 0 and the result is -1.
    if (count) *count = 0;
    if (codeEnd) *codeEnd = 0;
    if (!st) return -1;
    // With reload, the remap list is filled only if loadState succeeds; without reload, the state
    // already held is used.
    if (!reload || loadState(*st) == kOk) {
        if (count) *count = st->remapCount;
        if (targets)
            for (int i = 0; i < st->remapCount; ++i)
                targets[i] = st->remap[static_cast<std::size_t>(i)].to;
    }
    // The code end is reported either way, rounded up to whole blocks. For example, kBlockSize + 1
    // becomes 2 × kBlockSize.
    const int end = static_cast<int>((st->deviceLayout.codeEnd() + kBlockSize - 1) / kBlockSize * kBlockSize);
    if (codeEnd) *codeEnd = end;
    return end;
}

void setDefectTest(bool enable, int count, const int* bits) {
    OtpControls& c = globals().controls;
    // The list holds 50 bit addresses: a larger count is clamped, and only what the caller gave is read.
    const int n = bits ? std::clamp(count, 0, kDefectTestSlots) : 0;
    c.defectTestOn = enable;
    c.defectTestCount = n;
    // Unused entries are zeroed, so an earlier, longer list leaves nothing behind.
    c.defectTest.fill(0);
    for (int i = 0; i < n; ++i)
        c.defectTest[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(bits[i]);
}

void setRemapCoverBisr(bool on) {
    globals().controls.remapCoverBisr = on;
}

void setSpecialRead(bool on) {
    globals().controls.specialRead = on;
}

void setFpgaMode(int mode) {
    globals().controls.fpgaMode = mode;
}

void setErrorPoints(int mode, bool enable1, std::uint32_t bit1, bool enable2, std::uint32_t bit2,
                    bool enable3, std::uint32_t bit3) {
    OtpControls& c = globals().controls;
    c.epMode = mode;
    const bool enabled[3] = {enable1, enable2, enable3};
    const std::uint32_t bits[3] = {bit1, bit2, bit3};
    // Only the enable flag and the bit are replaced; each point's status keeps its last value.
    for (std::size_t k = 0; k < 3; ++k) {
        c.errorPoints[k].enabled = enabled[k];
        c.errorPoints[k].bit = bits[k];
    }
}

void errorPointStatus(int* status1, int* status2, int* status3) {
    const auto& ep = globals().controls.errorPoints;
    if (status1) *status1 = ep[0].status;
    if (status2) *status2 = ep[1].status;
    if (status3) *status3 = ep[2].status;
}

bool pieceCheckActive() {
    // Mode 1 is the FPGA write mode.
    return globals().controls.fpgaMode == 1 && modeTest();
}

void pieceCheck(int slot, std::uint32_t address, std::uint32_t length, const std::uint8_t* data,
                PieceWriter write) {
    OtpControls& c = globals().controls;
    // Pieces longer than kPieceMax are skipped, because the copy buffer holds only that many
    // bytes.
    if (length == 0 || length > kPieceMax) return;
    // Each pass sends the piece again from past the failing bit, so it ends when the piece takes or the
    // failure list is full.
    std::uint8_t piece[kPieceMax];
    std::copy_n(data, length, piece);
    for (;;) {
        // In error-point mode 1, each enabled point whose bit lies in the piece, from address*8 to
        // (address+length)*8-1, counts as a failure again on every pass.
        if (c.epMode == 1)
            for (const ErrorPoint& ep : c.errorPoints)
                if (ep.enabled && ep.bit >= address * 8 && ep.bit < (address + length) * 8) {
                    ++c.pieceFailures;
                    listFailure(c, ep.bit);
                }
        const std::uint8_t report = readSlotRegister(slot, kFailReport);
        // The check stops when bit 1 of 0x1095 is clear or the failure list is full.
        if (!(report & kFailReported) || c.failListCount >= kPieceFailSlots) return;
        const std::uint8_t failBit = readSlotRegister(slot, kFailBit);
        ++c.pieceFailures;
        // Bit 0 of the report becomes bit 5 of the byte offset, the upper five bits of the
        // fail-bit register fill bits 4-0, and the result is masked by length-1. For example,
        // report 0x03, failBit 0x2B, length 64 and address 0x100 give offset 37, bit 3 and
        // failAddr (0x100+37)*8+3 = 2347.
        const std::uint32_t offset = (((report & 1u) << 5) | (failBit >> 3)) & (length - 1);
        const std::uint32_t bit = failBit & 7u;
        const std::uint32_t failAddr = (address + offset) * 8 + bit;
        listFailure(c, failAddr);
        for (ErrorPoint& ep : c.errorPoints)
            if (failAddr == ep.bit) {
                ep.status = 2;
                break;
            }
        std::fill_n(piece, offset, std::uint8_t{0});
        // The bytes before the failing one are zeroed, and in the failing byte that bit and those
        // below it are cleared. For bit 3 the mask is 0xF0.
        piece[offset] &= static_cast<std::uint8_t>(0xFFu << (bit + 1));
        // The check ends when there is no writer or the resend fails; otherwise the loop reads the
        // report again.
        if (!write || !write(slot, address, piece, length)) return;
    }
}

} // namespace flashcore::otp
