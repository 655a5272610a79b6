// The OTP memory of family 10 cameras: its geometry, the records of its spare header, the result codes, and
// the library-wide OTP state (one per loaded library) that the mode test, the state load, the record writers
// and the write engine share. All OTP operations act on slot 0.
#pragma once

#include "flashcore/connection/state.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace flashcore::otp {

// Geometry.
inline constexpr std::uint32_t kMainSize = 0x8000;
inline constexpr std::uint32_t kBlockSize = 512;
inline constexpr int kBlockCount = 64;
inline constexpr std::uint32_t kSpareAddress = 0x8000;
inline constexpr std::uint32_t kSpareSize = 128;
inline constexpr std::uint32_t kBlankTestAddress = 0x200;
inline constexpr std::uint32_t kLayoutWordsAddress = 0x167;
inline constexpr std::uint32_t kLayoutWordsLength = 36;
inline constexpr int kRemapSlots = 53;
inline constexpr int kDefectSlots = 6;
inline constexpr int kReportLength = 20;
inline constexpr int kWindowSlots = 5;
inline constexpr int kDefectBitSlots = 30;     // defect bits collected in remap-cover-BISR mode
inline constexpr int kDefectTestSlots = 50;    // bit addresses the defect test injects
inline constexpr int kPieceFailSlots = 10;     // failures the piece check lists
inline constexpr std::uint32_t kPieceMax = 64; // the longest piece a transport writes

// Result codes. 48 is success; 49, 53, 65 and 66 name refusals of this library's own.
enum Code : int {
    kOk = 48,
    kStateUnusable = 49,   // an earlier failure of this open left the OTP state unusable (status not 0)
    kNotReady = 50,        // the controller did not report ready within 1000 polls
    kNotOtpMode = 51,      // no OTP camera is open, or it does not run from OTP
    kUnaligned = 52,       // write start not a multiple of 512
    kOutsideMain = 53,     // write start at or beyond the end of the main array
    kNoMemory = 54,        // buffer allocation failed
    kRemapFull = 55,       // all 53 remap slots used
    kDefectsFull = 56,     // all 6 defect record slots used
    kNoRoom = 57,          // no free block left, or the write plan has no room for another entry
    kWriteNotEnabled = 58, // the write-enable latch did not set
    kTransferFailed = 59,  // a memory transfer failed
    kSpareMismatch = 60,   // spare bytes read back differ from what was written
    kSpareKillFailed = 61, // a spare slot could not be killed, or a defect record could not be written
    kReadFailed = 62,      // a read failed while loading the state or re-reading a block
    kDefectListFull = 63,
    kDefectInRelocation = 64,
    kWindowsFull = 65,   // a sixth full-image write in one open: the compare-window table is full
    kBlockConflict = 66, // a programmed block reads a 1 where the image has a 0 (it was not blank)
};

// Five regions of the image in OTP, from the nine long-layout words of the image header.
struct ImageLayout {
    std::uint32_t start[5] = {};
    std::uint32_t length[5] = {};
    bool valid = false;
    std::uint32_t codeEnd() const { return start[3] + length[3]; }
};
// Parses the 36 bytes of the long-layout words: regions 0-3 from word pairs, region 4 = (word 8, 256); valid
// when every region has a length and ends below 0x8000.
ImageLayout parseLayout(const std::uint8_t* words);

struct RemapEntry {
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    bool killed = false;
};
struct DefectRecord {
    std::uint32_t value = 0; // bit address
    bool invalid = false;
};
struct BlockMapEntry {
    std::uint8_t logical = 0;
    std::uint8_t physical = 0;
    bool reuse = false;
    // A block of a resumed write left in the block that holds the earlier write's part of it: only what the
    // earlier write did not program yet is written (the resume markers).
    bool continued = false;
};
struct Window {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
};

// Spare-header offsets of the record slots: remap slots skip bytes 63-64.
constexpr std::uint32_t remapSlotOffset(int i) {
    return static_cast<std::uint32_t>(i < 31 ? 2 * i + 1 : 2 * i + 3);
}
constexpr std::uint32_t defectSlotOffset(int i) {
    return static_cast<std::uint32_t>(3 * i + 109);
}
static_assert(remapSlotOffset(30) == 61 && remapSlotOffset(31) == 65 && remapSlotOffset(52) == 107);
static_assert(defectSlotOffset(5) + 3 == 127);

// A remap slot: both bytes 0 end the table; bit 7 in either byte kills it.
enum class SlotParse { End, Entry };
SlotParse parseRemapSlot(const std::uint8_t* bytes, RemapEntry& out);
// A defect record: 24 zero bits end the list; valid when the kill bits are 0 and bit 21 is 1.
SlotParse parseDefectSlot(const std::uint8_t* bytes, DefectRecord& out);
// The three bytes of a new defect record for a bit address, big-endian with the valid marker.
void encodeDefectRecord(std::uint32_t bitAddress, std::uint8_t* bytes);

// Where an interrupted write stopped, as the planning of the write that continues it found it. Offsets are
// within the block (or field) named; -1 means nothing is left to write there.
struct ResumeMarkers {
    int resumeBlock = -1;    // logical block in which the earlier write stopped
    int resumeOffset = 0;    // offset in `resumeBlock` from which to write
    int sigResume = -1;      // offset in the presence marker from which to write
    int crcResume = -1;      // offset in the CRC word from which to write
    int sigBlockResume = -1; // offset in the marker's block from which the block (without it) is written
    int crcBlockResume = -1; // offset in the CRC word's block from which the block (without it) is written
    bool resumeBlockMark = false; // set while the main pass writes `resumeBlock`
};

// The OTP state of the open OTP camera: what the state load found and what the writes of this open planned.
struct OtpState {
    std::unique_ptr<std::array<std::uint8_t, kSpareSize>> spareCopy; // null until loaded
    std::uint8_t status = 0; // 0 good, 1 OTP full, 2 a spare slot could not be written or killed
    std::uint8_t nextFree = 0;
    std::array<std::uint8_t, kBlockCount> blank{};
    int remapCount = 0;
    std::array<RemapEntry, kRemapSlots> remap{};
    int defectCount = 0;
    std::array<DefectRecord, kDefectSlots> defects{};
    bool otpBlank = false;
    ImageLayout deviceLayout;
    ImageLayout imageLayout;
    int blockMapCount = 0;
    std::array<BlockMapEntry, kBlockCount> blockMap{};
    int windowCount = 0;
    std::array<Window, kWindowSlots> windows{};
    ResumeMarkers resume; // reset by every planning
};

// A field of the image written after everything else: the CRC word of the parameter table, then the
// presence marker. While pending it is left out of the block that holds it.
struct ImageField {
    std::uint32_t addr = 0; // logical address
    std::uint32_t size = 0;
    bool pending = false;
};
enum FieldIndex { kCrcField = 0, kSigField = 1 };

// A defect bit collected in remap-cover-BISR mode: the physical block it lies in and its bit address;
// `pending` until its block is relocated or it is recorded.
struct DefectBit {
    std::uint8_t block = 0;
    std::uint32_t bitAddr = 0;
    bool pending = false;
    bool grouped = false;
};
// A block and the number of collected defect bits in it.
struct DefectBlock {
    int block = 0;
    int count = 0;
};
// An error point of the FPGA test mode: a bit address that the piece check treats as failing (EP mode 1)
// and whose reported failure it notes (status 2).
struct ErrorPoint {
    bool enabled = false;
    std::uint32_t bit = 0;
    int status = 0;
};

// The test and verification controls; they live for the life of the library.
struct OtpControls {
    bool specialRead = false;    // with FPGA mode 3, reads and commits use the verify-read set-up
    bool remapCoverBisr = false; // collect defect bits and relocate the blocks holding most of them
    int fpgaMode = 0;            // 1: FPGA write mode with the piece check; 3: read mode cleared to program
    int epMode = 0;              // 1: error points count as piece failures; 2: the write programs 0xFF
    std::array<ErrorPoint, 3> errorPoints{};
    bool defectTestOn = false;
    int defectTestCount = 0;
    std::array<std::uint32_t, kDefectTestSlots> defectTest{};
    // The piece check's findings since the last reset.
    int pieceFailures = 0;
    int failListCount = 0;
    std::array<std::uint32_t, kPieceFailSlots> pieceFailList{};
    // The defect bits of the write in progress (remap-cover-BISR mode), while they are still collected.
    bool collecting = false;
    bool relocating = false;
    int defectBitCount = 0;
    std::array<DefectBit, kDefectBitSlots> defectBits{};
};

// Library-wide OTP variables.
struct OtpGlobals {
    std::unique_ptr<OtpState> state; // exists while an OTP camera is open
    decltype(TransportTable::memoryRequest) rawRequest = nullptr;
    std::uint32_t chunkSize = 8;
    std::array<std::int32_t, kReportLength> report{};
    std::atomic<int> percent{0};
    // The logical content of the main array as the state load read it, kept current by every write.
    std::array<std::uint8_t, kMainSize> deviceImage{};
    bool resumeMode = false; // the state load found data but no presence marker
    // The write in progress: its deferred fields, the logical address of the block being programmed, the
    // field a field pass programs alone (-1: the block without its pending fields), and the offset in the
    // block (in the field, for a field pass) from which the pass programs (-1: nothing).
    std::array<ImageField, 2> fields{};
    std::uint32_t passBase = 0;
    int fieldPass = -1;
    int passFrom = 0;
    OtpControls controls;
};

OtpGlobals& globals();
// The state of the open OTP camera, or null.
inline OtpState* current() {
    return globals().state.get();
}

} // namespace flashcore::otp
