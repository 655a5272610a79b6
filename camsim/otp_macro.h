// The one-time-programmable memory of a T415M-class controller: a 32 KB main array of 64 blocks of 512 bytes
// and a 128-byte spare area behind it, cells that start at 0 and can only be programmed to 1, a small command
// engine (status, write enable, read set-up) and the repair logic that reads the main array through the remap
// slots and defect records of the spare area.
#pragma once

#include "camsim/clock.h"

#include <cstdint>
#include <vector>

namespace camsim {

class OtpMacro {
  public:
    static constexpr std::uint32_t kMainSize = 0x8000;
    static constexpr std::uint32_t kSpareSize = 128;
    static constexpr std::uint32_t kSize = kMainSize + kSpareSize; // the memory address range it answers
    static constexpr std::uint32_t kBlockSize = 512;
    static constexpr std::uint32_t kBlocks = kMainSize / kBlockSize;
    static constexpr std::uint8_t kStatusBusy = 0x01;
    static constexpr std::uint8_t kStatusWel = 0x02;
    // Command bytes of the engine.
    static constexpr std::uint8_t kReadStatus = 0x05;
    static constexpr std::uint8_t kWriteEnable = 0x06;
    static constexpr std::uint8_t kReadSetup = 0x04;
    // Chip time: programming one byte that sets bits, and committing the spare area.
    static constexpr std::uint64_t kProgramByteUs = 50;
    static constexpr std::uint64_t kCommitUs = 5000;

    // `cells`: the main array then the spare area (shorter: the rest is blank); `defects`: bit addresses
    // (byte address * 8 + bit) of cells that never take a 1; `weak`: bit addresses of main-array cells whose
    // programming was cut short: they read 1, but 0 under the verify read's margin, until programmed again.
    OtpMacro(const std::vector<std::uint8_t>& cells, const std::vector<std::uint32_t>& defects,
             VirtualClock& clock, const std::vector<std::uint32_t>& weak = {});

    // Power-up: the write-enable latch is clear and spare bytes not yet committed are lost.
    void powerUp();

    // The command engine: select, one byte exchanged per transfer, release. A command takes effect when the
    // engine is released; after 0x05 every received byte is the status.
    void select();
    std::uint8_t transfer(std::uint8_t mosi);
    void release();
    std::uint8_t status() const;
    bool writeEnabled() const { return wel_; }

    // A memory write: main-array bytes are programmed at once (physical addresses, bits only go from 0 to 1,
    // defective cells stay 0); spare bytes are gathered until the next commit. Bytes outside the OTP are
    // ignored. Returns the first bit (byte offset * 8 + bit) of the write that was asked for and did not take
    // (for spare bytes: will not take), or -1 when every bit took.
    int program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
    // Programs the gathered spare bytes into the spare cells and clears the write-enable latch.
    void commit();
    // A memory read. The main array reads through the remap slots (logical blocks) and, unless `verifyRead`,
    // with the bits named by valid defect records reading 1 (with `verifyRead`, weak bits read 0); the spare
    // area reads its cells; anything beyond reads 0.
    void read(std::uint32_t address, std::uint8_t* data, std::uint32_t length, bool verifyRead) const;

    bool busy() const { return clock_.nowUs() < busyUntilUs_; }
    std::uint64_t busyUntilUs() const { return busyUntilUs_; }

    // The cells as they are (physical main array, then the committed spare area), for tests and saving.
    const std::vector<std::uint8_t>& cells() const { return cells_; }
    const std::vector<std::uint32_t>& defects() const { return defects_; }
    // The physical block the main array's logical block reads from.
    std::uint32_t physicalBlock(std::uint32_t logical) const;
    // The main array as the controller's boot code sees it (logical, repaired).
    std::vector<std::uint8_t> mainArray() const;
    // Main-array bytes programmed with at least one bit set, over the camera's life.
    std::uint64_t bytesProgrammed() const { return bytesProgrammed_; }

  private:
    bool repaired(std::uint32_t bitAddress) const;
    void keepBusy(std::uint64_t us);

    VirtualClock& clock_;
    std::vector<std::uint8_t> cells_;
    std::vector<std::uint8_t> stuck_; // per cell byte: the bits that refuse to program
    std::vector<std::uint8_t> weak_;  // per cell byte: the bits programmed without margin
    std::vector<std::uint32_t> defects_;
    std::vector<std::uint8_t> pendingSpare_;
    bool wel_ = false;
    bool selected_ = false;
    std::uint8_t opcode_ = 0;        // first byte received since select
    std::uint32_t commandBytes_ = 0; // bytes received since select
    std::uint64_t busyUntilUs_ = 0;
    std::uint64_t bytesProgrammed_ = 0;
};

} // namespace camsim
