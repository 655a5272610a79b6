/*
 * Drives the OTP macro of slot 0 through a small register set: manual mode on, select low, a byte
 * in the data-out register, a trigger, a poll of the ready register until it reads 1, select high,
 * manual mode off. The command helpers build on this sequence. Write enable is confirmed by bit 1
 * of the status read back, and the read set-up and the commit depend on the FPGA-mode and
 * special-read controls. Reads and programs go through the transport's memory request, which
 * prepareAtOpen keeps in the globals while it installs readWrapper in its place, so each
 * read-flash request gets the read set-up while OTP mode holds.
 */
#include "flashcore/otp/commands.h"

#include "flashcore/connection/chunked_transfer.h"
#include "flashcore/connection/register_access.h"
#include "flashcore/otp/otp_state.h"
#include "platform/host.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace flashcore::otp {

namespace {

constexpr std::uint16_t kManualMode = 0x1080;
constexpr std::uint16_t kTrigger = 0x1081;
constexpr std::uint16_t kDataOut = 0x1082;
constexpr std::uint16_t kDataIn = 0x1083;
constexpr std::uint16_t kReady = 0x1084;
constexpr std::uint16_t kSelect = 0x1091;
constexpr std::uint16_t kReadMode = 0x108D;
constexpr std::uint16_t kCommit = 0x1099;
constexpr std::uint16_t kModeRegister = 0x109A;
constexpr std::uint16_t kOpenRegister = 0x0464;

constexpr std::uint8_t kCmdReadStatus = 0x05;
constexpr std::uint8_t kCmdWriteEnable = 0x06;
constexpr std::uint8_t kCmdReadSetup = 0x04;
constexpr std::uint8_t kReadModeMask = 0xC0;
constexpr std::uint8_t kReadModeVerify = 0x40;
constexpr int kReadyPolls = 1000;

bool readReg(std::uint16_t reg, std::uint8_t& value) {
    return readRegister(0, reg, &value);
}
// The result of the register write is ignored.
void writeReg(std::uint16_t reg, std::uint8_t value) {
    writeRegister(0, reg, value);
}
void setManualMode(bool on) {
    std::uint8_t value = 0;
    readReg(kManualMode, value);
    // Sets or clears bit 0 and keeps the other bits as read.
    writeReg(kManualMode, on ? value | 0x01 : value & 0xFE);
}
// Read-modify-write of the read-mode bits 7-6 of 0x108D.
void setReadMode(std::uint8_t bits) {
    std::uint8_t value = 0;
    readReg(kReadMode, value);
    writeReg(kReadMode, static_cast<std::uint8_t>((value & ~kReadModeMask) | bits));
}
// One command byte sent with the select line low.
void sendCommand(std::uint8_t command) {
    setManualMode(true);
    writeReg(kSelect, 0);
    writeReg(kDataOut, command);
    writeReg(kTrigger, 1);
    // The result of the wait is not checked; even when the macro is not ready, select is raised
    // and manual mode is left.
    waitReady();
    writeReg(kSelect, 1);
    setManualMode(false);
}

// Reads go through the transport's own request after the read set-up.
bool readWrapper(int slot, std::uint8_t command, std::uint32_t address, std::uint8_t* buffer,
                 std::uint32_t length, std::uint32_t chunk) {
    // modeTest is consulted on each read-flash request; any other command passes straight to the
    // saved request.
    if (command == kCmdReadFlash && modeTest()) readSetup();
    return globals().rawRequest(slot, command, address, buffer, length, chunk);
}

bool rawRequest(std::uint8_t command, std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
    const OtpGlobals& g = globals();
    // Refuses when prepareAtOpen has not saved a request. It always uses slot 0 and the chunk size
    // captured at open.
    return g.rawRequest && g.rawRequest(0, command, address, buffer, length, g.chunkSize);
}

struct Span {
    std::uint32_t start;
    std::uint32_t end;
};

// The pieces of a main-array program at physical `address`: the field of a field pass alone, or the range
// without the pending fields that lie in it; either from the pass's start offset on (a resumed write leaves
// out what the earlier write programmed).
int passPieces(std::uint32_t address, std::uint32_t length, Span* pieces) {
    const OtpGlobals& g = globals();
    // A negative pass start means that nothing is to be programmed, so there are zero pieces.
    if (g.passFrom < 0) return 0;
    const std::uint32_t skip = static_cast<std::uint32_t>(g.passFrom);
    auto physical = [&](const ImageField& f) { return address + (f.addr - g.passBase); };
    auto inBlock = [&](const ImageField& f) { return f.addr >= g.passBase && f.addr < g.passBase + length; };
    if (g.fieldPass >= 0) {
        const ImageField& f = g.fields[static_cast<std::size_t>(g.fieldPass)];
        if (skip >= f.size) return 0;
        pieces[0] = {physical(f) + skip, physical(f) + f.size};
        return 1;
    }
    // The fields of a block, in address order, cut it into at most three pieces.
    Span cuts[2];
    int n = 0;
    // Each pending field inside the block becomes a cut, and the swap orders two cuts by address.
    for (const ImageField& f : g.fields)
        if (f.pending && inBlock(f)) cuts[n++] = {physical(f), physical(f) + f.size};
    if (n == 2 && cuts[1].start < cuts[0].start) std::swap(cuts[0], cuts[1]);
    int count = 0;
    // For example, with address 0x100, length 0x40, passBase 0x1000 and one pending field at
    // 0x1010 of size 4, the cut is [0x110,0x114). A skip of 0 gives the pieces [0x100,0x110) and
    // [0x114,0x140). A skip of 0x20 starts at 0x120, past the cut, and gives only [0x120,0x140).
    std::uint32_t from = address + std::min(skip, length);
    for (int i = 0; i < n; ++i) {
        if (cuts[i].start > from) pieces[count++] = {from, cuts[i].start};
        from = std::max(from, cuts[i].end);
    }
    if (from < address + length) pieces[count++] = {from, address + length};
    return count;
}

} // namespace

bool modeTest() {
    LibraryState& s = state();
    // With the check disabled, the chip is never treated as running from OTP.
    if (!s.flags.needOtpCheck) return false;
    if (s.ctx.otpModeConfirmed) return true;
    std::uint8_t value = 0;
    // A failed read or a set bit 0 returns false without caching; once bit 0 reads 0, later calls
    // skip the register.
    if (!readReg(kModeRegister, value) || (value & 0x01) != 0) return false;
    s.ctx.otpModeConfirmed = true;
    return true;
}

bool isOtpMode(int slot) {
    return validSlot(slot) && state().flags.needOtpCheck && slotState(slot).chipFamily == 10 && modeTest();
}

bool prepareAtOpen(int slot) {
    // Register 0x0464 is cleared for family 10 even outside OTP mode. The result is false only
    // when that write or the allocation fails.
    if (slotState(slot).chipFamily != 10) return true;
    TransportTable& transport = state().ctx.transport;
    if (!transport.writeRegister(slot, kOpenRegister, 0)) return false;
    if (!modeTest()) return true;
    OtpGlobals& g = globals();
    // The original request is stored before it is replaced, because readWrapper and rawRequest
    // forward to it.
    g.rawRequest = transport.memoryRequest;
    g.chunkSize = state().ctx.chunkSize;
    transport.memoryRequest = readWrapper;
    g.state.reset(new (std::nothrow) OtpState);
    return g.state != nullptr;
}

void releaseAtClose() {
    globals().state.reset();
}

int waitReady() {
    // Up to 1000 polls with a host sleep of 1 between them. A failed read counts as not ready.
    for (int i = 0; i < kReadyPolls; ++i) {
        std::uint8_t value = 0;
        if (readReg(kReady, value) && value == 1) return kOk;
        platform::host().sleep(1);
    }
    return kNotReady;
}

int readStatus(std::uint8_t& status) {
    setManualMode(true);
    writeReg(kSelect, 0);
    writeReg(kDataOut, kCmdReadStatus);
    writeReg(kTrigger, 1);
    waitReady();
    writeReg(kDataIn, 0);
    // Trigger 1 sends the command from data-out; trigger 2 follows with data-in preset to 0, and
    // the byte is then read from data-in. The returned code is that of the second wait, and status
    // holds whatever data-in reads even when the code is kNotReady.
    writeReg(kTrigger, 2);
    const int code = waitReady();
    status = 0;
    readReg(kDataIn, status);
    writeReg(kSelect, 1);
    setManualMode(false);
    return code;
}

int writeEnable() {
    sendCommand(kCmdWriteEnable);
    std::uint8_t status = 0;
    const int code = readStatus(status);
    if (code != kOk) return code;
    // For example, status 0x02 gives kOk and 0x00 gives kWriteNotEnabled.
    return (status & 0x02) ? kOk : kWriteNotEnabled;
}

namespace {
// FPGA mode 3 with the special read: reads and commits use the verify-read set-up.
bool verifySetup() {
    const OtpControls& c = globals().controls;
    return c.fpgaMode == 3 && c.specialRead;
}
int setUpVerifyRead() {
    setReadMode(kReadModeVerify);
    // The result of the write enable is ignored, and kOk is always reported.
    writeEnable();
    return kOk;
}
} // namespace

int readSetup() {
    if (verifySetup()) return setUpVerifyRead();
    // The read-mode bits are cleared, the set-up command is sent, and the code of the status read
    // is returned while its value is dropped.
    setReadMode(0);
    sendCommand(kCmdReadSetup);
    std::uint8_t status = 0;
    return readStatus(status);
}

int commit() {
    if (verifySetup()) return setUpVerifyRead();
    setManualMode(true);
    // The code returned is that of this ready wait; the write enable afterwards has its result
    // ignored.
    writeReg(kCommit, 4);
    const int code = waitReady();
    setManualMode(false);
    writeEnable();
    return code;
}

int setVerifyRead() {
    // Without a camera running from OTP there is no macro to answer the ready polls.
    if (!current()) return kNotOtpMode;
    setReadMode(kReadModeVerify);
    return writeEnable();
}

int readEnabled(Area area, std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length) {
    if (!modeTest()) return kNotOtpMode;
    const int code = writeEnable();
    if (code != kOk) return code;
    // The write-enable confirmation must succeed before the read, and its failure code is passed
    // on. Spare offsets are shifted by kSpareAddress.
    const std::uint32_t address = area == Area::Spare ? offset + kSpareAddress : offset;
    return rawRequest(kCmdReadFlash, address, buffer, length) ? kOk : kTransferFailed;
}

int readPlain(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
    if (!modeTest()) return kNotOtpMode;
    const int code = readSetup();
    if (code != kOk) return code;
    return rawRequest(kCmdReadFlash, address, buffer, length) ? kOk : kTransferFailed;
}

int program(Area area, std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
    // This happens before the mode test, so even a call refused as kNotOtpMode changes the
    // read-mode bits.
    if (globals().controls.fpgaMode == 3) setReadMode(0);
    if (!modeTest()) return kNotOtpMode;
    const std::uint32_t address = area == Area::Spare ? offset + kSpareAddress : offset;
    Span pieces[3] = {{address, address + length}, {0, 0}, {0, 0}};
    // Spare writes keep the whole range as one piece. For the main array passPieces may return 0,
    // in which case nothing is sent and the result is kOk.
    const int count = area == Area::Main ? passPieces(address, length, pieces) : 1;
    for (int i = 0; i < count; ++i) {
        const Span& p = pieces[i];
        // The transport takes a writable buffer; programming never changes it.
        std::vector<std::uint8_t> bytes(data + (p.start - address), data + (p.end - address));
        // A failing piece stops the loop, and the pieces sent before it stay programmed.
        if (!rawRequest(kCmdWriteFlash, p.start, bytes.data(), p.end - p.start)) return kTransferFailed;
    }
    // Only spare programming ends with a commit, whose code becomes the result.
    return area == Area::Spare ? commit() : kOk;
}

} // namespace flashcore::otp
