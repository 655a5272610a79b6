// The flash write paths (burn, erase, the in-place serial-number and manufacturer writes) from every start
// state a camera on the line can be in, over each transport, hit by a fault at transfer after transfer on the
// virtual camera, and what each run leaves in the flash.
//
// A start state is what the camera holds when the operator plugs it in: an older valid image or an erased
// flash, the flash status register, the flash's WP# input, and the pin mode of the write-protect
// configuration byte of its images. WP# high: the board wires WP# to pin 1 as the pin mode says (through an
// inverter for pin mode 2, "low while writable", directly otherwise), and the pin's strap holds it high
// while the controller does not drive it. WP# low: the board holds WP# low whatever pin 1 does, so a status
// register with its write-disable bit set cannot be written.
#pragma once

#include "fwsweep/report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fwsweep {

struct StartState {
    bool oldImage = false;      // the flash holds an older valid image; otherwise it is erased
    std::uint8_t status = 0x8C; // flash status register
    bool wpHigh = true;         // WP# on pin 1 (high while undriven), or held low by the board
    int pinMode = 3;            // pin mode of the images' write-protect configuration byte
    std::string name() const;
};

// Every combination: old image or erased; status 0x00, 0x8C, 0x84, 0x9C; WP# high or low; pin modes 0 to 3.
std::vector<StartState> allStartStates();

enum class Path { Burn, Erase, SerialSet, ManufacturerSet };
enum class Transport { Xu6, EightByte, FilterDriver };
enum class Fault {
    FailedTransfer, // that one transfer fails
    Unplug,         // the camera disappears at that transfer; then it is plugged in and opened again
    ShortReply,     // that filter-driver request succeeds but reports fewer bytes than asked
};
const char* pathName(Path path);
const char* transportName(Transport transport);
const char* faultName(Fault fault);

// Where the faults of one kind go: at every `stride`-th transfer of the call, or, when `points` is set, at
// that many points spread over it; the first and the last transfer always.
struct FaultPlan {
    Fault fault = Fault::FailedTransfer;
    std::uint64_t stride = 1;
    std::uint64_t points = 0;
};

struct PathPlan {
    Path path = Path::Burn;
    std::vector<FaultPlan> faults;
};

struct Options {
    Transport transport = Transport::Xu6;
    std::size_t imageSize = 0x10000;
    std::vector<PathPlan> paths{{Path::Burn, {FaultPlan{}}}, {Path::Erase, {FaultPlan{}}}};
    // Shifts the cut points inside each stride: start states swept with phases 0, 1, 2, ... together hit
    // every transfer of a call even when each hits only every stride-th one.
    std::uint64_t phase = 0;
};

// The transfers (counted from 1) of a call of `transfers` transfers that `plan` hits at `phase`.
std::vector<std::uint64_t> cutPoints(std::uint64_t transfers, const FaultPlan& plan, std::uint64_t phase);

struct PathResult {
    Path path = Path::Burn;
    Outcome uncut = Outcome::Corrupt; // the call without a fault
    std::uint64_t transfers = 0;      // of the call without a fault
    Tally uncutTally;
    std::vector<Tally> cuts; // one per fault plan of the path
};

struct StateResult {
    StartState state;
    std::vector<PathResult> paths; // in the order of Options::paths
    // Every tally passes, and each call without a fault either did what it was asked or was refused.
    bool passes() const;
    const PathResult& of(Path path) const;
};

StateResult sweepState(const StartState& state, const Options& options);

} // namespace fwsweep
