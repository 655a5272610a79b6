/*
 * Appends remap entries and defect records to the spare header through `spareCopy`, the in-memory
 * copy that each write updates first and then refreshes from the read-back. writeSpareField
 * programs and checks one slot. addRemapEntry and addDefectRecord try slots from the current count
 * upward, kill each slot whose check fails, and move the count past the slot that took. A full
 * table or a slot that will not die sets `st.status`, and writeImage then refuses further writes.
 */
#include "flashcore/otp/spare_records.h"

#include "flashcore/otp/commands.h"

#include <algorithm>
#include <vector>

namespace flashcore::otp {

namespace {

// After a failed check: programs the slot's kill bits, as `spareCopy` now holds them, and reads the slot
// back.
int killSlot(OtpState& st, std::uint32_t offset, std::uint32_t length) {
    std::uint8_t* spare = st.spareCopy->data();
    OtpControls& c = globals().controls;
    c.pieceFailures = 0;
    const int code = program(Area::Spare, offset, spare + offset, length);
    if (code != kOk) return code;
    if (c.fpgaMode == 1 && c.pieceFailures > 0 && c.failListCount > 0) --c.failListCount;
    return readEnabled(Area::Spare, offset, spare + offset, length);
}

} // namespace

int writeSpareField(OtpState& st, const std::uint8_t* source, std::uint32_t offset, std::uint32_t length,
                    bool byteByByte) {
    // `kept` holds the intended bytes because the read-back below overwrites the same span of
    // spareCopy, and the comparison needs both.
    const std::vector<std::uint8_t> kept(source, source + length);
    std::uint8_t* spare = st.spareCopy->data();
    std::copy(kept.begin(), kept.end(), spare + offset);
    OtpControls& c = globals().controls;
    c.pieceFailures = 0;
    if (byteByByte) {
        // Bytes go from the last to the first: for three bytes at offset o, the order is o+2, o+1,
        // o.
        for (std::uint32_t i = length; i-- > 0;) {
            const int code = program(Area::Spare, offset + i, spare + offset + i, 1);
            if (code != kOk) return code;
        }
    } else {
        const int code = program(Area::Spare, offset, spare + offset, length);
        if (code != kOk) return code;
    }
    // The FPGA write mode judges the bytes by the failures the piece check saw.
    if (c.fpgaMode == 1) return c.pieceFailures > 0 ? kSpareMismatch : kOk;
    const int code = readEnabled(Area::Spare, offset, spare + offset, length);
    if (code != kOk) return code;
    // A mismatch is reported as kSpareMismatch, which both callers treat as a slot to kill.
    return std::equal(kept.begin(), kept.end(), spare + offset) ? kOk : kSpareMismatch;
}

int addRemapEntry(OtpState& st, int from, int to) {
    if (st.remapCount >= kRemapSlots) {
        st.status = 1;
        return kRemapFull;
    }
    // A block planned back into its own place needs no entry, so nothing is written and the count
    // stays as it is.
    if (from == to) return kOk;
    const std::uint8_t entry[2] = {static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to)};
    std::uint8_t* spare = st.spareCopy->data();
    int slot = st.remapCount;
    for (; slot < kRemapSlots; ++slot) {
        const std::uint32_t offset = remapSlotOffset(slot);
        RemapEntry& parsed = st.remap[slot];
        const int code = writeSpareField(st, entry, offset, 2, false);
        if (code == kOk) {
            // The write took, but the slot does not parse as a live entry, so the next slot is
            // tried.
            if (parseRemapSlot(spare + offset, parsed) == SlotParse::Entry && !parsed.killed) break;
            continue;
        }
        if (code != kSpareMismatch) return code;
        // spare now holds the read-back, and ORing in the entry and bit 7 only adds bits, so the
        // kill sets nothing that must be cleared. The parse below must then see the slot as
        // killed.
        spare[offset] = static_cast<std::uint8_t>(spare[offset] | entry[0] | 0x80);
        spare[offset + 1] = static_cast<std::uint8_t>(spare[offset + 1] | entry[1] | 0x80);
        const int kill = killSlot(st, offset, 2);
        if (kill != kOk) return kill;
        if (parseRemapSlot(spare + offset, parsed) != SlotParse::Entry || !parsed.killed) {
            st.status = 2;
            return kSpareKillFailed;
        }
    }
    // The count moves past the slot that took. For example, a count of 3 with slots 3 and 4 killed
    // and slot 5 taking gives 6.
    st.remapCount = std::min(slot + 1, kRemapSlots);
    if (slot == kRemapSlots) {
        st.status = 1;
        return kRemapFull;
    }
    return kOk;
}

int addDefectRecord(OtpState& st, std::uint32_t bitAddress) {
    if (st.defectCount >= kDefectSlots) return kDefectsFull;
    std::uint8_t record[3];
    encodeDefectRecord(bitAddress, record);
    std::uint8_t* spare = st.spareCopy->data();
    int slot = st.defectCount;
    for (; slot < kDefectSlots; ++slot) {
        const std::uint32_t offset = defectSlotOffset(slot);
        DefectRecord& parsed = st.defects[slot];
        const int code = writeSpareField(st, record, offset, 3, true);
        if (code == kOk) {
            if (parseDefectSlot(spare + offset, parsed) == SlotParse::Entry && !parsed.invalid) break;
            continue;
        }
        if (code != kSpareMismatch) return kSpareKillFailed;
        // The top two bits of the record's first byte are added, and the parse below must then
        // read the slot as invalid.
        spare[offset] |= 0xC0;
        const int kill = killSlot(st, offset, 3);
        if (kill != kOk) return kill;
        if (parseDefectSlot(spare + offset, parsed) != SlotParse::Entry || !parsed.invalid) {
            st.status = 2;
            return kSpareKillFailed;
        }
    }
    if (slot == kDefectSlots) {
        st.defectCount = kDefectSlots;
        st.status = 2;
        return kDefectsFull;
    }
    st.defectCount = slot + 1;
    OtpGlobals& g = globals();
    // report[0] holds the count, and report[i] holds the low 18 bits of record i's bit address.
    // otpWrite zeroes it before each write.
    g.report[0] = st.defectCount;
    g.report[st.defectCount] = static_cast<std::int32_t>(bitAddress & 0x3FFFF);
    return kOk;
}

} // namespace flashcore::otp
