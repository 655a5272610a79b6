#include "flashcore/otp/resume.h"

#include "flashcore/otp/commands.h"
#include "flashcore/otp/defect_relocation.h"
#include "flashcore/otp/load.h"
#include "flashcore/otp/spare_records.h"

#include <algorithm>

namespace flashcore::otp {

namespace {

bool coveredByRecord(const OtpState& st, std::uint32_t bitAddr) {
    return std::any_of(st.defects.begin(), st.defects.begin() + st.defectCount,
                       [&](const DefectRecord& r) { return !r.invalid && r.value == bitAddr; });
}

// The first offset in [from, to) at which the block differs from the image, or -1.
int firstDiff(const std::uint8_t* image, const std::uint8_t* base, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i)
        if (image[i] != base[i]) return static_cast<int>(i);
    return -1;
}

bool fieldIn(const ImageField& f, std::uint32_t blockStart, std::uint32_t hi) {
    return f.pending && f.addr >= blockStart && f.addr < blockStart + hi;
}

} // namespace

int recordByteDiff(int block, std::uint32_t byteAddr, std::uint8_t device, std::uint8_t image) {
    const std::uint8_t missing = static_cast<std::uint8_t>(image & ~device);
    for (std::uint32_t j = 0; j < 8; ++j) {
        if (!(missing & (1u << j))) continue;
        const int code = recordDefectBit(block, byteAddr * 8 + j);
        if (code != kOk) return code;
    }
    return kOk;
}

int resumeScan(OtpState& st, std::uint32_t start, const std::uint8_t* data, std::uint32_t length,
               const BlockFlags& moved) {
    const OtpGlobals& g = globals();
    ResumeMarkers& m = st.resume;
    const std::uint8_t* device = g.deviceImage.data();
    const std::uint32_t end = start + length;
    auto compare = [&](std::uint32_t x) {
        if (device[x] == data[x - start]) return int{kOk};
        const int physical = remapLookup(st, static_cast<int>(x / kBlockSize));
        return recordByteDiff(physical, static_cast<std::uint32_t>(physical) * kBlockSize + x % kBlockSize,
                              device[x], data[x - start]);
    };
    // The block of a deferred field, written after every other block. The field itself is written whole
    // (programming the bytes it already holds changes nothing); the block from just above its last byte
    // holding data, or whole when it holds none. Its field bytes are never compared.
    auto fieldBlock = [&](const ImageField& f, int& fieldResume, int& blockResume) {
        if (!f.pending) return int{kOk};
        fieldResume = 0;
        const std::uint32_t base = f.addr / kBlockSize * kBlockSize;
        if (moved[base / kBlockSize]) return int{kOk};
        const std::uint32_t top = std::min(base + kBlockSize, end);
        bool found = false;
        for (std::uint32_t x = top; x-- > base;) {
            if (x >= f.addr && x < f.addr + f.size) continue;
            if (!found && device[x] != 0) {
                if (x + 1 != top) blockResume = static_cast<int>(x + 1 - base);
                found = true;
            }
            if (found) {
                const int code = compare(x);
                if (code != kOk) return code;
            }
        }
        if (!found) blockResume = 0;
        return int{kOk};
    };
    const ImageField& sig = g.fields[kSigField];
    const ImageField& crc = g.fields[kCrcField];
    int code = fieldBlock(sig, m.sigResume, m.sigBlockResume);
    if (code == kOk) code = fieldBlock(crc, m.crcResume, m.crcBlockResume);
    if (code != kOk) return code;

    // The rest of the range: the last byte holding data is where the earlier write stopped; it is written
    // again from there (unless the range's last byte holds data: then it had come to the end).
    auto fieldBlockOf = [](const ImageField& f, std::uint32_t x) {
        return f.pending && x / kBlockSize == f.addr / kBlockSize;
    };
    bool found = false;
    for (std::uint32_t x = end; x-- > start;) {
        if (fieldBlockOf(sig, x) || fieldBlockOf(crc, x) || moved[x / kBlockSize]) continue;
        if (!found && device[x] != 0) {
            if (x + 1 != end) {
                m.resumeBlock = static_cast<int>(x / kBlockSize);
                m.resumeOffset = static_cast<int>(x % kBlockSize);
            }
            found = true;
        }
        if (found) {
            code = compare(x);
            if (code != kOk) return code;
        }
    }
    // No data in the rest of the range: every block of it is written from the first.
    if (!found) {
        m.resumeBlock = static_cast<int>(start / kBlockSize);
        m.resumeOffset = 0;
    }
    return kOk;
}

void noteStop(OtpState& st, int n, std::uint32_t f, std::uint32_t hi, const std::uint8_t* image,
              const std::uint8_t* base) {
    ResumeMarkers& m = st.resume;
    const OtpGlobals& g = globals();
    const std::uint32_t blockStart = static_cast<std::uint32_t>(n) * kBlockSize;
    // For the block of a deferred field: where the field and the block without it are written from.
    auto fieldMarkers = [&](const ImageField& field, int& fieldResume, int& blockResume) {
        const std::uint32_t off = field.addr - blockStart;
        if (f >= off && f < off + field.size) {
            const int f2 = firstDiff(image, base, off + field.size, hi);
            fieldResume = f2 < 0 ? static_cast<int>(f - off) : 0;
            blockResume = f2;
        } else {
            fieldResume = 0;
            blockResume = static_cast<int>(f);
        }
    };
    const ImageField& sig = g.fields[kSigField];
    const ImageField& crc = g.fields[kCrcField];
    if (fieldIn(sig, blockStart, hi)) {
        fieldMarkers(sig, m.sigResume, m.sigBlockResume);
        // Stopped inside the marker, the rest of its block complete: the block that was being written.
        m.resumeBlock = m.sigBlockResume < 0 && m.sigResume > 0 ? n : -1;
        // A CRC word in the same block is written whole.
        if (fieldIn(crc, blockStart, hi)) m.crcResume = 0;
        return;
    }
    if (m.resumeBlock != -1 && m.crcBlockResume != -1) return;
    if (fieldIn(crc, blockStart, hi))
        fieldMarkers(crc, m.crcResume, m.crcBlockResume);
    else if (m.resumeBlock == -1) {
        m.resumeBlock = n;
        m.resumeOffset = static_cast<int>(f);
    }
}

int verifyBlockSpecial(OtpState& st, const std::uint8_t* data, std::uint32_t len, int block) {
    OtpControls& c = globals().controls;
    std::uint8_t buffer[kBlockSize];
    c.specialRead = true;
    const int read = readPlain(static_cast<std::uint32_t>(block) * kBlockSize, buffer, len);
    c.specialRead = false;
    if (read != kOk) return kReadFailed;
    const std::uint32_t physical = static_cast<std::uint32_t>(remapLookup(st, block));
    for (std::uint32_t i = 0; i < len; ++i) {
        if (buffer[i] & ~data[i]) return kBlockConflict;
        const std::uint8_t missing = static_cast<std::uint8_t>(data[i] & ~buffer[i]);
        for (std::uint32_t j = 0; j < 8; ++j) {
            const std::uint32_t bitAddr = physical * kBlockSize * 8 + i * 8 + j;
            // The special read sees the cells without the defect records' repair.
            if (!(missing & (1u << j)) || coveredByRecord(st, bitAddr)) continue;
            const int code = c.remapCoverBisr ? recordDefectBit(static_cast<int>(physical), bitAddr)
                                              : addDefectRecord(st, bitAddr);
            if (code != kOk) return code;
        }
    }
    return kOk;
}

} // namespace flashcore::otp
