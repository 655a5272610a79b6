#include "flashcore/otp/write_engine.h"

#include "flashcore/connection/register_access.h"
#include "flashcore/flash/image_layout.h"
#include "flashcore/otp/commands.h"
#include "flashcore/otp/defect_relocation.h"
#include "flashcore/otp/load.h"
#include "flashcore/otp/plan.h"
#include "flashcore/otp/spare_records.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace flashcore::otp {

namespace {

constexpr std::uint16_t kReadMode = 0x108D;

bool pendingFieldIn(std::uint32_t blockStart, std::uint32_t len) {
    return std::any_of(globals().fields.begin(), globals().fields.end(), [&](const ImageField& f) {
        return f.pending && f.addr >= blockStart && f.addr < blockStart + len;
    });
}

bool insidePendingField(std::uint32_t address) {
    return std::any_of(globals().fields.begin(), globals().fields.end(), [&](const ImageField& f) {
        return f.pending && address >= f.addr && address < f.addr + f.size;
    });
}

// Before the first block of a rewrite is programmed, the presence marker of the image the OTP holds is
// cancelled by programming all its bits: from then on the camera reads as holding no firmware until the new
// marker is written, so no cut leaves the old marker over a mixture of both images. The marker's block is
// planned into a fresh block, where the marker is written anew from the intended content.
int cancelMarker(const OtpState& st) {
    const std::uint32_t physical =
        static_cast<std::uint32_t>(remapLookup(st, 0)) * kBlockSize + kPresenceMarkerOffset;
    const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    OtpGlobals& g = globals();
    const auto fields = g.fields;
    g.fields = {};
    int code = program(Area::Main, physical, ones, sizeof ones);
    g.fields = fields;
    if (code != kOk) return code;
    std::uint8_t marker[4] = {};
    code = readPlain(kPresenceMarkerOffset, marker, 4);
    if (code != kOk) return code;
    return std::memcmp(marker, "tSec", 4) == 0 ? kTransferFailed : kOk;
}

struct Write {
    OtpState& st;
    std::uint32_t start;
    const std::uint8_t* data;
    std::uint32_t length;

    // Programs entry `e` from offset `from` of its block (of its field, in a field pass; -1: nothing).
    int entry(const BlockMapEntry& e, int from = 0) {
        const std::uint8_t* source = blockSource(e.logical, start, data, length);
        globals().passFrom = from;
        const int code = writeBlock(st, source, blockLength(e.logical, start, length), e.logical, e.physical);
        globals().passFrom = 0;
        return code;
    }
    // The main pass: a block continued from where the earlier write stopped in it programs the rest only.
    int mainEntry(const BlockMapEntry& e) {
        ResumeMarkers& m = st.resume;
        m.resumeBlockMark = e.continued && e.logical == m.resumeBlock;
        const int code = entry(e, m.resumeBlockMark ? m.resumeOffset : 0);
        m.resumeBlockMark = false;
        return code;
    }
    // The block of a deferred field, without its fields; continued, from where the earlier write stopped.
    int fieldBlock(FieldIndex f, const BlockMapEntry& e) {
        const ResumeMarkers& m = st.resume;
        return entry(e, !e.continued ? 0 : f == kSigField ? m.sigBlockResume : m.crcBlockResume);
    }
    // The field pass: the field alone, into the block its entry planned.
    int field(FieldIndex f, int k) {
        ImageField& field = globals().fields[f];
        const BlockMapEntry& e = st.blockMap[static_cast<std::size_t>(k)];
        const ResumeMarkers& m = st.resume;
        field.pending = false;
        globals().fieldPass = f;
        const int code = entry(e, !e.continued ? 0 : f == kSigField ? m.sigResume : m.crcResume);
        globals().fieldPass = -1;
        return code;
    }
};

} // namespace

int writeBlock(OtpState& st, const std::uint8_t* data, std::uint32_t len, int logical, int physical) {
    OtpGlobals& g = globals();
    const std::uint32_t blockStart = static_cast<std::uint32_t>(logical) * kBlockSize;
    const std::uint32_t address = static_cast<std::uint32_t>(physical) * kBlockSize;
    OtpControls& c = g.controls;
    g.passBase = blockStart;
    c.pieceFailures = 0;
    c.failListCount = 0;
    // A failed transfer says nothing about the cells: recording its bits as defects would use up the defect
    // records for good.
    int code = program(Area::Main, address, data, len);
    if (code != kOk) return code;
    // The FPGA write mode checked every piece while it was sent; its blocks are not read back.
    std::uint8_t readBack[kBlockSize];
    if (c.fpgaMode != 1) {
        code = readPlain(address, readBack, len);
        if (code != kOk) return code;
    } else {
        std::copy(data, data + len, readBack);
    }
    for (std::uint32_t i = 0; i < len; ++i) {
        if (readBack[i] == data[i] || insidePendingField(blockStart + i)) continue;
        // A bit that reads 1 where the image has 0 cannot be repaired by a defect record.
        if (readBack[i] & ~data[i]) return kBlockConflict;
        const std::uint8_t missing = static_cast<std::uint8_t>(data[i] & ~readBack[i]);
        for (int j = 0; j < 8; ++j) {
            if (!(missing & (1u << j))) continue;
            const std::uint32_t bitAddr = address * 8 + i * 8 + static_cast<std::uint32_t>(j);
            // Collected bits are relocated or recorded after the deferred blocks; a fresh block that is
            // itself defective cannot take a relocated block.
            if (c.collecting)
                code = c.relocating ? int{kDefectInRelocation} : recordDefectBit(physical, bitAddr);
            else
                code = addDefectRecord(st, bitAddr);
            if (code != kOk) return code;
        }
    }
    if (pendingFieldIn(blockStart, len)) return kOk; // the block's remap slot follows its last field
    std::copy(data, data + len, g.deviceImage.begin() + blockStart);
    if (remapLookup(st, logical) == physical) return kOk;
    return addRemapEntry(st, logical, physical);
}

int writeImage(OtpState& st, std::uint32_t start, const std::uint8_t* data, std::uint32_t length) {
    OtpGlobals& g = globals();
    OtpControls& c = g.controls;
    g.percent = 0;
    g.fields = {};
    g.fieldPass = -1;
    clearDefectBits();
    c.specialRead = false;
    // An earlier failure of this open (the OTP full, a spare slot that could not be written or killed) leaves
    // the state unfit for planning.
    if (st.status != 0) return kStateUnusable;
    int code = plan(st, start, data, length);
    if (code != kOk) return code;
    g.percent = 25;
    c.specialRead = true;
    std::uint8_t mode = 0;
    if (readRegister(0, kReadMode, &mode))
        writeRegister(0, kReadMode,
                      static_cast<std::uint8_t>((mode & 0x3F) | (c.fpgaMode == 1 ? 0x80 : 0x00)));
    // The FPGA test's EP mode 2 programs every bit of the code area (the caller's image is left as it is).
    std::vector<std::uint8_t> allSet;
    if (c.epMode == 2) {
        allSet.assign(data, data + length);
        std::fill_n(allSet.begin(), std::min<std::size_t>(allSet.size(), 0x7000), std::uint8_t{0xFF});
        data = allSet.data();
    }
    c.collecting = c.remapCoverBisr;

    const bool marked = std::memcmp(g.deviceImage.data() + kPresenceMarkerOffset, "tSec", 4) == 0;
    if (marked && st.blockMapCount > 0) code = cancelMarker(st);

    Write write{st, start, data, length};
    int fieldEntry[2] = {-1, -1};
    for (int k = 0; k < st.blockMapCount && code == kOk; ++k) {
        const BlockMapEntry& e = st.blockMap[static_cast<std::size_t>(k)];
        const std::uint32_t blockStart = e.logical * kBlockSize;
        if (e.reuse) {
            code = addRemapEntry(st, e.logical, e.physical);
            if (code == kOk) {
                const std::uint8_t* source = blockSource(e.logical, start, data, length);
                std::copy(source, source + blockLength(e.logical, start, length),
                          g.deviceImage.begin() + blockStart);
            }
        } else if (pendingFieldIn(blockStart, blockLength(e.logical, start, length))) {
            for (const FieldIndex f : {kCrcField, kSigField})
                if (g.fields[f].pending && g.fields[f].addr / kBlockSize == e.logical) fieldEntry[f] = k;
            continue;
        } else {
            code = write.mainEntry(e);
        }
        g.percent = 25 + 50 * (k + 1) / st.blockMapCount;
    }
    if (code == kOk) {
        g.percent = 75;
        // The blocks of the fields without them, then the CRC word, then the presence marker. A block
        // holding both is the marker's block.
        for (const FieldIndex f : {kCrcField, kSigField}) {
            const int k = fieldEntry[f];
            if (code == kOk && k >= 0 && (f == kSigField || k != fieldEntry[kSigField]))
                code = write.fieldBlock(f, st.blockMap[static_cast<std::size_t>(k)]);
        }
        if (code == kOk) code = injectDefectTest(st);
        if (code == kOk && c.collecting)
            code = relocateDefects(
                st,
                [&](int logical, int physical) {
                    return write.entry(
                        {static_cast<std::uint8_t>(logical), static_cast<std::uint8_t>(physical), false});
                },
                fieldEntry);
        c.collecting = false;
        for (const FieldIndex f : {kCrcField, kSigField})
            if (code == kOk && fieldEntry[f] >= 0) code = write.field(f, fieldEntry[f]);
    }
    c.collecting = false;
    g.fields = {};
    if (code != kOk) {
        // The state no longer tells what the OTP holds: the next write loads it again.
        st.spareCopy.reset();
        return code;
    }
    g.percent = 100;
    return kOk;
}

bool otpWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t length, std::uint32_t* result) {
    auto finish = [&](int code) {
        if (result) *result = static_cast<std::uint32_t>(code);
        return code == kOk;
    };
    OtpState* st = current();
    if (!st) return finish(kNotOtpMode);
    if (!data || address >= kMainSize) return finish(kOutsideMain);
    length = std::min(length, kMainSize - address);
    if (length == 0) return finish(kOk);

    const std::uint32_t start = address / kBlockSize * kBlockSize;
    const std::uint32_t end = (address + length + kBlockSize - 1) / kBlockSize * kBlockSize;
    std::vector<std::uint8_t> widened;
    if (start != address || end != address + length) {
        // The caller's bytes merged into the blocks' current content; without that content the blocks would
        // be written with whatever the buffer held.
        widened.resize(end - start);
        const int code = readPlain(start, widened.data(), end - start);
        if (code != kOk) return finish(code);
        std::copy(data, data + length, widened.begin() + (address - start));
        data = widened.data();
    }
    globals().report.fill(0);
    return finish(writeImage(*st, start, data, end - start));
}

int burnPercent() {
    return globals().percent;
}

void report(int* out) {
    std::copy(globals().report.begin(), globals().report.end(), out);
}

} // namespace flashcore::otp
