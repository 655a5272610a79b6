/*
 * Splits one memory command into pieces no larger than the smaller of `chunk` and `cap` and hands
 * them to `send` in address order. It keeps `ctx.progress` current as it goes. The first piece
 * that fails ends the transfer, with FC_FAIL_TRANSFER recorded at that piece's address.
 */
#include "flashcore/connection/chunked_transfer.h"

#include "flashcore/connection/failure.h"
#include "flashcore/connection/state.h"

#include <algorithm>

namespace flashcore {

bool runChunkedTransfer(std::uint8_t command, std::uint32_t address, std::uint32_t length,
                        std::uint32_t chunk, std::uint32_t cap,
                        const std::function<bool(const Piece&)>& send) {
    ConnectionContext& ctx = state().ctx;
    ctx.progress = 0;
    const std::uint32_t pieceSize = std::min(chunk, cap);
    // A zero chunk or cap fails here without recording a reason.
    if (pieceSize == 0) return false;

    std::uint32_t done = 0;
    // An unaligned write first sends a head up to the next piece boundary, so that the later
    // pieces start aligned: address 0x1030 with 64-byte pieces gives a 16-byte head.
    if (command == kCmdWriteFlash && address % pieceSize != 0 && length > 0) {
        const std::uint32_t head = std::min(pieceSize - address % pieceSize, length);
        if (!send({address, 0, head, false})) return fail(FC_FAIL_TRANSFER, address);
        done = head;
    }
    const std::uint32_t wholeEnd = done + (length - done) / pieceSize * pieceSize;
    // burnPercent is taken before each whole piece from the whole pieces still to send, and only
    // for writes of 64 KB or more.
    const bool trackBurn = command == kCmdWriteFlash && length >= 0x10000;
    while (done < wholeEnd) {
        if (trackBurn) {
            const std::uint32_t remaining = wholeEnd - done;
            ctx.burnPercent = 100 - static_cast<int>(remaining * 100.0 / length);
        }
        if (!send({address + done, done, pieceSize, true})) return fail(FC_FAIL_TRANSFER, address + done);
        done += pieceSize;
        ctx.progress = static_cast<int>(std::uint64_t{done} * 100 / length);
    }
    // The tail shorter than a piece goes last and does not move `progress`.
    if (done < length && !send({address + done, done, length - done, false}))
        return fail(FC_FAIL_TRANSFER, address + done);
    return true;
}

} // namespace flashcore
