#include "flashcore/otp/defect_relocation.h"

#include "flashcore/otp/load.h"
#include "flashcore/otp/plan.h"
#include "flashcore/otp/spare_records.h"

#include <algorithm>

namespace flashcore::otp {

namespace {

// The logical block physical block `physical` holds: the one the plan put into it (the last such entry),
// else the one a remap slot reads from it (bits a resumed write found in a block it left alone), else the
// block itself.
int logicalIn(const OtpState& st, int physical) {
    int logical = -1;
    for (int k = 0; k < st.blockMapCount; ++k)
        if (st.blockMap[static_cast<std::size_t>(k)].physical == physical)
            logical = st.blockMap[static_cast<std::size_t>(k)].logical;
    for (int n = 0; logical < 0 && n < kBlockCount; ++n)
        if (n != physical && remapLookup(st, n) == physical) logical = n;
    return logical < 0 ? physical : logical;
}

} // namespace

void clearDefectBits() {
    OtpControls& c = globals().controls;
    c.defectBitCount = 0;
    c.defectBits.fill({});
}

int recordDefectBit(int block, std::uint32_t bitAddr) {
    OtpControls& c = globals().controls;
    // A resumed write may meet the same bit twice: in the earlier write's bytes and in the read-back.
    if (std::any_of(c.defectBits.begin(), c.defectBits.begin() + c.defectBitCount,
                    [&](const DefectBit& b) { return b.bitAddr == bitAddr; }))
        return kOk;
    if (c.defectBitCount >= kDefectBitSlots) return kDefectListFull;
    c.defectBits[static_cast<std::size_t>(c.defectBitCount++)] = {static_cast<std::uint8_t>(block), bitAddr,
                                                                  true, false};
    return kOk;
}

std::vector<DefectBlock> groupDefects() {
    OtpControls& c = globals().controls;
    std::vector<DefectBlock> blocks;
    for (int i = 0; i < c.defectBitCount; ++i) {
        DefectBit& first = c.defectBits[static_cast<std::size_t>(i)];
        if (first.grouped) continue;
        first.grouped = true;
        int n = 1;
        for (int j = i + 1; j < c.defectBitCount; ++j) {
            DefectBit& later = c.defectBits[static_cast<std::size_t>(j)];
            if (!later.grouped && later.block == first.block) {
                later.grouped = true;
                ++n;
            }
        }
        blocks.push_back({first.block, n});
    }
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const DefectBlock& a, const DefectBlock& b) { return a.count > b.count; });
    return blocks;
}

int relocateDefects(OtpState& st, const BlockRewrite& rewrite, int* fieldEntry) {
    OtpGlobals& g = globals();
    OtpControls& c = g.controls;
    const std::vector<DefectBlock> blocks = groupDefects();
    int remaining = c.defectBitCount;
    int failure = kOk;
    for (std::size_t k = 0; k < blocks.size() && remaining > kDefectSlots; ++k) {
        const int b = blocks[k].block;
        for (int i = 0; i < c.defectBitCount; ++i)
            if (c.defectBits[static_cast<std::size_t>(i)].block == b)
                c.defectBits[static_cast<std::size_t>(i)].pending = false;
        // A block written elsewhere than its own number holds the data of the logical block planned into it.
        const int logical = logicalIn(st, b);
        int fresh = -1;
        const int code = newBlock(st, logical, fresh);
        if (code != kOk) return code;
        for (const FieldIndex f : {kCrcField, kSigField})
            if (g.fields[f].pending && static_cast<int>(g.fields[f].addr / kBlockSize) == logical)
                fieldEntry[f] = st.blockMapCount - 1;
        c.relocating = true;
        const int written = rewrite(logical, fresh);
        c.relocating = false;
        // The loop goes on, but a block that could not be moved is reported.
        if (written != kOk && failure == kOk) failure = written;
        remaining -= blocks[k].count;
    }
    for (int i = 0; i < c.defectBitCount; ++i) {
        const DefectBit& bit = c.defectBits[static_cast<std::size_t>(i)];
        if (!bit.pending) continue;
        const int code = addDefectRecord(st, bit.bitAddr);
        if (code != kOk) return failure != kOk ? failure : code;
    }
    return failure;
}

int injectDefectTest(OtpState& st) {
    const OtpControls& c = globals().controls;
    if (!c.defectTestOn) return kOk;
    for (int i = 0; i < c.defectTestCount; ++i) {
        const std::uint32_t h = c.defectTest[static_cast<std::size_t>(i)];
        if (c.remapCoverBisr) {
            const int code = recordDefectBit(static_cast<int>(h / (kBlockSize * 8)), h);
            if (code != kOk) return code;
        } else if (addDefectRecord(st, h) != kOk) {
            return kOk; // the write goes on with its field passes
        }
    }
    return kOk;
}

} // namespace flashcore::otp
