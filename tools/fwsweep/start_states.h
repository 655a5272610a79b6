// The burn and the erase from every start state a camera on the line can be in, cut off at transfer after
// transfer on the virtual camera, and what each run leaves in the flash.
//
// A start state is what the camera holds when the operator plugs it in: an older valid image or an erased
// flash, the flash status register, the flash's WP# input, and the pin mode of the write-protect
// configuration byte of its images. WP# high: the board wires WP# to pin 1 as the pin mode says (through an
// inverter for pin mode 2, "low while writable", directly otherwise), and the pin's strap holds it high
// while the controller does not drive it. WP# low: the board holds WP# low whatever pin 1 does, so a status
// register with its write-disable bit set cannot be written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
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

// What one run leaves, the first that applies:
//   refused    the call failed by itself (no cut) and the flash is byte for byte as it started
//   untouched  a cut stopped the call and the flash is byte for byte as it started
//   new image  the flash holds the new image
//   old image  the flash holds the old image
//   empty      no presence marker (erased or partly written), to be burnt again
//   corrupt    a presence marker over contents that are neither image: a valid-looking wrong image
enum class Outcome { Refused, Untouched, NewImage, OldImage, Empty, Corrupt };
inline constexpr std::size_t kOutcomes = 6;
const char* outcomeName(Outcome outcome);

struct Tally {
    std::array<std::uint64_t, kOutcomes> outcomes{};
    std::uint64_t runs = 0;
    // The call reported success though the flash does not hold what it reports (the new image after a burn,
    // an erased flash after an erase).
    std::uint64_t falseSuccess = 0;
    // Runs that left the flash empty where the start state allows a burn, and a following burn did not
    // put the new image in; and runs of a start state whose burn is refused that ended other than refused
    // or untouched.
    std::uint64_t notRecovered = 0;
    // Runs that left the flash empty and block-protected by the library's own protect in a way the library
    // cannot lift (pin mode 0, whose unprotect leaves the status register alone, or a write-disable bit
    // with WP# held low): the following burn is refused with the flash as it was. Allowed, and counted
    // apart.
    std::uint64_t emptyLocked = 0;
    void add(Outcome outcome) {
        ++outcomes[static_cast<std::size_t>(outcome)];
        ++runs;
    }
    std::uint64_t count(Outcome outcome) const { return outcomes[static_cast<std::size_t>(outcome)]; }
};

struct Options {
    bool blockMode = true; // XU6 block mode, or the 8-byte mode
    std::size_t imageSize = 0x10000;
    std::uint64_t cutStride = 1; // cut at every cutStride-th transfer (the first and the last always)
};

struct StateResult {
    StartState state;
    Outcome burn = Outcome::Corrupt;  // the burn without a cut
    Outcome erase = Outcome::Corrupt; // the erase without a cut
    std::uint64_t burnTransfers = 0, eraseTransfers = 0;
    Tally uncut; // the burn and the erase without a cut, as judged for the cuts
    Tally burnCuts, eraseCuts;
    // No corrupt outcome, no false success, every empty burnt again, and the uncut burn and erase either
    // done or refused.
    bool passes() const;
};

StateResult sweepState(const StartState& state, const Options& options);

// A Markdown table: one row per start state, the uncut burn and erase, and the outcomes of their cuts.
void printTable(std::FILE* out, const std::vector<StateResult>& results);

} // namespace fwsweep
