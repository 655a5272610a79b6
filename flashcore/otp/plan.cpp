#include "flashcore/otp/plan.h"

#include "flashcore/flash/image_format.h"
#include "flashcore/otp/commands.h"
#include "flashcore/otp/load.h"
#include "flashcore/otp/resume.h"

#include <algorithm>
#include <cstring>

namespace flashcore::otp {

namespace {

bool append(OtpState& st, int logical, int physical, bool reuse, bool continued = false) {
    if (st.blockMapCount >= kBlockCount) return false;
    st.blockMap[static_cast<std::size_t>(st.blockMapCount++)] = {
        static_cast<std::uint8_t>(logical), static_cast<std::uint8_t>(physical), reuse, continued};
    return true;
}

bool planned(const OtpState& st, int n) {
    return std::any_of(st.blockMap.begin(), st.blockMap.begin() + st.blockMapCount,
                       [n](const BlockMapEntry& e) { return e.logical == n; });
}

// The part of block [blockStart, blockStart + len) that the first overlapping compare window covers, as
// offsets within the block; empty when no window overlaps.
Window windowPart(const OtpState& st, std::uint32_t blockStart, std::uint32_t len) {
    for (int i = 0; i < st.windowCount; ++i) {
        const Window& w = st.windows[static_cast<std::size_t>(i)];
        const std::uint32_t lo = std::max(w.lo, blockStart);
        const std::uint32_t hi = std::min(w.hi, blockStart + len);
        if (lo < hi) return {lo - blockStart, hi - blockStart};
    }
    return {0, 0};
}

// Every bit the block holds is also set in the image: programming the image over it gives the image.
bool bitSubset(const std::uint8_t* device, const std::uint8_t* image, std::uint32_t len) {
    for (std::uint32_t i = 0; i < len; ++i)
        if (device[i] & ~image[i]) return false;
    return true;
}

bool holdsMarker() {
    return std::memcmp(globals().deviceImage.data() + kPresenceMarkerOffset, "tSec", 4) == 0;
}

} // namespace

const std::uint8_t* blockSource(int n, std::uint32_t start, const std::uint8_t* data, std::uint32_t length) {
    const std::uint32_t pos = static_cast<std::uint32_t>(n) * kBlockSize;
    if (pos >= start && pos < start + length) return data + (pos - start);
    return globals().deviceImage.data() + pos;
}

std::uint32_t blockLength(int n, std::uint32_t start, std::uint32_t length) {
    const std::uint32_t pos = static_cast<std::uint32_t>(n) * kBlockSize;
    if (pos >= start && pos < start + length) return std::min(kBlockSize, start + length - pos);
    return kBlockSize;
}

int allocBlock(OtpState& st) {
    while (st.nextFree < kBlockCount && !st.blank[st.nextFree])
        ++st.nextFree;
    if (st.nextFree >= kBlockCount) return -1;
    return st.nextFree++;
}

int assignBlock(OtpState& st, int n, bool continueInPlace) {
    // In place: the block the remap slots read block n from (its own, or the one an earlier write moved it
    // to).
    int target = remapLookup(st, n);
    const bool freeInPlace =
        st.blank[static_cast<std::size_t>(target)] && (st.otpBlank || globals().resumeMode);
    if (!freeInPlace && !continueInPlace) {
        target = allocBlock(st);
        if (target < 0) {
            st.status = 1;
            return kNoRoom;
        }
    }
    st.blank[static_cast<std::size_t>(target)] = 0;
    return append(st, n, target, false, continueInPlace) ? kOk : kNoRoom;
}

int newBlock(OtpState& st, int n, int& physical) {
    const int p = allocBlock(st);
    if (p < 0) {
        st.status = 1;
        return kNoRoom;
    }
    st.blank[static_cast<std::size_t>(p)] = 0;
    if (!append(st, n, p, false)) return kNoRoom;
    physical = p;
    return kOk;
}

int mapToDevice(const OtpState& st, int n) {
    if (!st.deviceLayout.valid || !st.imageLayout.valid) return -1;
    const std::uint32_t a = static_cast<std::uint32_t>(n) * kBlockSize;
    int region = -1;
    for (int k = 0; k < 5; ++k)
        if (st.imageLayout.start[k] <= a && a < st.imageLayout.start[k] + st.imageLayout.length[k])
            region = k;
    if (region < 0) return -1;
    const std::uint32_t d = a - st.imageLayout.start[region] + st.deviceLayout.start[region];
    return d % kBlockSize == 0 ? static_cast<int>(d / kBlockSize) : -1;
}

int plan(OtpState& st, std::uint32_t start, const std::uint8_t* data, std::uint32_t& length) {
    OtpGlobals& g = globals();
    g.resumeMode = false; // only a write whose planning loads the state continues an interrupted one
    st.resume = {};
    int code = loadState(st);
    if (code != kOk) return code;

    if (start == 0 && length == kMainSize) {
        if (st.windowCount >= kWindowSlots) return kWindowsFull;
        st.imageLayout = parseLayout(data + kLayoutWordsAddress);
        if (st.imageLayout.valid) length = st.imageLayout.codeEnd();
        st.windows[static_cast<std::size_t>(st.windowCount++)] = {0, length};
    }
    if (start % kBlockSize != 0) return kUnaligned;

    // The deferred fields: the parameter table's CRC word (a table without a CRC block keeps none) and the
    // presence marker, when the write covers them.
    g.fields = {};
    ParaTableLocation table;
    if (locateImageParaTable(data, length, table) && table.crcBlock != 0 && table.crcBlock + 2 <= length)
        g.fields[kCrcField] = {start + table.crcBlock, 2, true};
    if (kPresenceMarkerOffset >= start && kPresenceMarkerOffset + 4 <= start + length)
        g.fields[kSigField] = {kPresenceMarkerOffset, 4, true};

    // Fresh blocks come from beyond the range of a first or continued write, whose own blocks stay in place.
    const std::uint32_t endBlock = (start + length + kBlockSize - 1) / kBlockSize;
    const bool resume = g.resumeMode;
    if (st.otpBlank || resume)
        st.nextFree = static_cast<std::uint8_t>(std::max<std::uint32_t>(st.nextFree, endBlock));
    else
        g.controls.remapCoverBisr = false; // relocation serves a first write and a continued one only

    // A resumed write continues every block in the block that holds the earlier write's part of it, unless
    // that part has a bit set that the image has clear: such a block is written whole into a fresh block.
    BlockFlags moved{};
    if (resume)
        for (std::uint32_t n = start / kBlockSize; n < endBlock; ++n)
            moved[n] = !bitSubset(g.deviceImage.data() + n * kBlockSize,
                                  blockSource(static_cast<int>(n), start, data, length),
                                  blockLength(static_cast<int>(n), start, length));
    // With remap-cover-BISR the markers come from a scan that also collects the bits the earlier write's
    // bytes lack; those blocks are left alone, their bits relocated or recorded. Not after a cut rewrite
    // (it cancelled the old marker first, a bit the image's marker lacks): below its stop the OTP holds the
    // old image, not bytes that write programmed, so its blocks are compared as without remap-cover-BISR.
    const ImageField& sig = g.fields[kSigField];
    const bool cutRewrite =
        sig.pending && !bitSubset(g.deviceImage.data() + sig.addr, data + (sig.addr - start), sig.size);
    const bool scanned = resume && g.controls.remapCoverBisr && !cutRewrite;
    if (scanned) {
        code = resumeScan(st, start, data, length, moved);
        if (code != kOk) return code;
    }
    const ResumeMarkers& m = st.resume;
    auto fieldBlock = [&](FieldIndex f, std::uint32_t n) {
        return g.fields[f].pending && g.fields[f].addr / kBlockSize == n;
    };

    st.blockMapCount = 0;
    int crcBlock = -1;
    int sigBlock = -1;
    auto fieldIn = [&](FieldIndex f, std::uint32_t blockStart, std::uint32_t hi) {
        const ImageField& field = g.fields[f];
        return field.pending && field.addr >= blockStart && field.addr < blockStart + hi;
    };
    std::uint8_t buffer[kBlockSize];
    for (std::uint32_t n = start / kBlockSize; n < endBlock; ++n) {
        const std::uint32_t blockStart = n * kBlockSize;
        const std::uint32_t offset = blockStart - start;
        const std::uint32_t len = std::min(length - offset, kBlockSize);
        const std::uint8_t* image = data + offset;
        const std::uint8_t* base = g.deviceImage.data() + blockStart;
        const Window w = windowPart(st, blockStart, len);
        const auto diff = std::mismatch(image + w.lo, image + w.hi, base + w.lo);
        if (diff.first == image + w.hi) continue;
        if (scanned) {
            const bool written = moved[n] || fieldBlock(kSigField, n) ||
                                 (fieldBlock(kCrcField, n) && m.crcResume != -1) ||
                                 (m.resumeBlock != -1 && static_cast<int>(n) >= m.resumeBlock);
            if (!written) continue;
        } else if (resume) {
            noteStop(st, static_cast<int>(n), static_cast<std::uint32_t>(diff.first - image), w.hi, image,
                     base);
        }

        // The blocks of the deferred fields are planned last; they are never taken from elsewhere.
        if (fieldIn(kSigField, blockStart, w.hi)) {
            sigBlock = static_cast<int>(n);
            continue;
        }
        if (fieldIn(kCrcField, blockStart, w.hi)) {
            crcBlock = static_cast<int>(n);
            continue;
        }
        const int v = mapToDevice(st, static_cast<int>(n));
        if (v >= 0 && v != static_cast<int>(n) &&
            readPlain(static_cast<std::uint32_t>(v) * kBlockSize, buffer, len) == kOk &&
            std::equal(image + w.lo, image + w.hi, buffer + w.lo)) {
            if (!append(st, static_cast<int>(n), remapLookup(st, v), true)) return kNoRoom;
            continue;
        }
        code = assignBlock(st, static_cast<int>(n), resume && !moved[n]);
        if (code != kOk) return code;
    }
    // A rewrite under a presence marker moves the marker's block too, so that the marker is written anew
    // after everything else (the old one is cancelled before the first block is programmed).
    if (holdsMarker() && st.blockMapCount + (crcBlock >= 0) > 0 && sigBlock < 0 && !planned(st, 0))
        sigBlock = static_cast<int>(kPresenceMarkerOffset / kBlockSize);
    for (const int n : {crcBlock, sigBlock}) {
        if (n < 0) continue;
        code = assignBlock(st, n, resume && !moved[static_cast<std::size_t>(n)]);
        if (code != kOk) return code;
    }
    // The block before the one the earlier write stopped at, when it stopped at a block boundary: its
    // programming may have ended with the cut, with bits that read 1 but not under the verify read's
    // margin. Blocks this write programs are read back after programming instead.
    if (resume && !scanned && m.resumeOffset == 0 && m.resumeBlock > 1 && !planned(st, m.resumeBlock - 1)) {
        const int n = m.resumeBlock - 1;
        code = verifyBlockSpecial(st, blockSource(n, start, data, length), blockLength(n, start, length), n);
        if (code != kOk) return code;
    }
    return kOk;
}

} // namespace flashcore::otp
