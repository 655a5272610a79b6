#include "flashcore/otp/load.h"

#include "flashcore/flash/image_layout.h"
#include "flashcore/otp/commands.h"

#include <algorithm>
#include <cstring>

namespace flashcore::otp {

namespace {

bool allZero(const std::uint8_t* bytes, std::uint32_t length) {
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; });
}

int scanDevice(OtpState& st) {
    OtpGlobals& g = globals();
    g.resumeMode = false; // what an earlier open found says nothing about this camera
    std::uint8_t word[4] = {};
    if (readEnabled(Area::Main, kBlankTestAddress, word, sizeof word) != kOk) return kReadFailed;
    st.otpBlank = allZero(word, sizeof word);
    // An image may itself hold zeros at the test word; its presence marker tells it from a blank OTP, whose
    // blocks would otherwise be planned in place over the image.
    if (st.otpBlank) {
        if (readPlain(kPresenceMarkerOffset, word, sizeof word) != kOk) return kReadFailed;
        st.otpBlank = allZero(word, sizeof word);
    }
    if (st.otpBlank) {
        st.nextFree = 0;
        st.blank.fill(1);
        g.deviceImage.fill(0);
        return kOk;
    }
    std::uint8_t words[kLayoutWordsLength] = {};
    if (readPlain(kLayoutWordsAddress, words, sizeof words) != kOk) return kReadFailed;
    st.deviceLayout = parseLayout(words);
    if (readPlain(0, g.deviceImage.data(), kMainSize) != kOk) return kReadFailed;

    // Data but no presence marker: an earlier write was cut off before its end.
    g.resumeMode = std::memcmp(g.deviceImage.data() + kPresenceMarkerOffset, "tSec", 4) != 0;
    // A block is free when it reads all zero and no remap slot names it. Blocks past the highest remap
    // target are not taken as free without looking: a cut write may have left a fresh block half programmed
    // before its remap slot was written.
    for (int n = 0; n < kBlockCount; ++n)
        st.blank[n] = allZero(g.deviceImage.data() + n * kBlockSize, kBlockSize);
    int highestTo = 0;
    for (int i = 0; i < st.remapCount; ++i) {
        st.blank[st.remap[i].from] = 0;
        st.blank[st.remap[i].to] = 0;
        if (!st.remap[i].killed) highestTo = std::max<int>(highestTo, st.remap[i].to);
    }
    if (highestTo != 0) {
        st.nextFree = static_cast<std::uint8_t>(highestTo + 1);
    } else if (st.deviceLayout.valid && st.deviceLayout.start[3] != 0 && st.deviceLayout.length[3] != 0) {
        st.nextFree = static_cast<std::uint8_t>((st.deviceLayout.codeEnd() + kBlockSize - 1) / kBlockSize);
    } else {
        int highestUsed = -1;
        for (int n = 0; n < kBlockCount; ++n)
            if (!st.blank[n]) highestUsed = n;
        st.nextFree = static_cast<std::uint8_t>(highestUsed + 1);
    }
    return kOk;
}

} // namespace

int loadState(OtpState& st) {
    if (st.spareCopy) return kOk;
    st.spareCopy.reset(new (std::nothrow) std::array<std::uint8_t, kSpareSize>{});
    if (!st.spareCopy) return kNoMemory;
    std::uint8_t* spare = st.spareCopy->data();
    int code = readEnabled(Area::Spare, 0, spare, kSpareSize);
    if (code != kOk) {
        st.spareCopy.reset();
        return code;
    }
    st.remapCount = 0;
    while (st.remapCount < kRemapSlots && parseRemapSlot(spare + remapSlotOffset(st.remapCount),
                                                         st.remap[st.remapCount]) == SlotParse::Entry)
        ++st.remapCount;
    code = scanDevice(st);
    if (code != kOk) {
        st.spareCopy.reset();
        return code;
    }
    OtpGlobals& g = globals();
    st.defectCount = 0;
    while (st.defectCount < kDefectSlots && parseDefectSlot(spare + defectSlotOffset(st.defectCount),
                                                            st.defects[st.defectCount]) == SlotParse::Entry) {
        ++st.defectCount;
        g.report[0] = st.defectCount;
        g.report[st.defectCount] = static_cast<std::int32_t>(st.defects[st.defectCount - 1].value);
    }
    return kOk;
}

int remapLookup(const OtpState& st, int block) {
    int answer = block;
    for (int i = 0; i < st.remapCount; ++i)
        if (!st.remap[i].killed && st.remap[i].from == block) answer = st.remap[i].to;
    return answer;
}

int getStatus(char* status, int* freeBytes) {
    const OtpState* st = current();
    if (!st) {
        if (freeBytes) *freeBytes = 0;
        return -1;
    }
    if (status) *status = static_cast<char>(st->status);
    if (freeBytes) *freeBytes = (kBlockCount - st->nextFree) * static_cast<int>(kBlockSize);
    return st->nextFree;
}

bool getFreeSize(int* freeBytes) {
    OtpState* st = current();
    const bool loaded = st && loadState(*st) == kOk;
    if (freeBytes) *freeBytes = loaded ? (kBlockCount - st->nextFree) * static_cast<int>(kBlockSize) : 0;
    return loaded;
}

} // namespace flashcore::otp
