// The fault sweep's one table: every write path under every fault kind, with what the runs left, sorted into
// six classes, and the pass rule. Written as Markdown and as JSON.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fwsweep {

// What one run leaves, judged from the virtual camera's own flash (or OTP). The report prints each class's
// exact definition (report.cpp); in short: untouched and refused leave the memory as it was (with and without
// a fault), old and new image are the two images, empty is a camera that holds no valid image and must burn
// again, corrupt is everything else, a reported success that did not happen included.
enum class Outcome { Untouched, Empty, OldImage, NewImage, Refused, Corrupt };
inline constexpr std::size_t kOutcomes = 6;
const char* outcomeName(Outcome outcome);

struct Tally {
    std::array<std::uint64_t, kOutcomes> outcomes{};
    std::uint64_t runs = 0;
    // Runs left empty that the next burn of the new image filled with the whole image; of those, the ones
    // the library had left block-protected in a way it cannot lift itself (pin mode 0 never clears the
    // status register; WP# held low locks a write-disabled one), burnt after the bench cleared the status
    // register; and empties that would not burn at all.
    std::uint64_t reburnt = 0, reburntAfterBench = 0, notReburnable = 0;
    // Runs that changed a memory on which the same call without a fault is refused.
    std::uint64_t strayChanges = 0;
    double seconds = 0;

    void add(Outcome outcome) {
        ++outcomes[static_cast<std::size_t>(outcome)];
        ++runs;
    }
    std::uint64_t count(Outcome outcome) const { return outcomes[static_cast<std::size_t>(outcome)]; }
    void merge(const Tally& other);
    // Pass: no corrupt outcome, every empty burnt again, no stray change.
    bool passes() const;
};

struct Row {
    std::string path;  // "burn, XU6", "OTP rewrite", ...
    std::string fault; // "none", "failed transfer", ...
    std::string cuts;  // where the faults were placed: "every 4th of 3160 transfers", ...
    Tally tally;
    std::string note; // a figure particular to the row, or empty
    // The row's own further checks (the OTP resumes: no needless block move, no defect record left).
    bool checksPass = true;
    bool passes() const { return tally.passes() && checksPass; }
};

struct Report {
    std::vector<Row> rows;
    std::string details; // Markdown appended after the table (the start states)
    double seconds = 0;
    bool passes() const;
    void writeMarkdown(std::FILE* out) const;
    void writeJson(std::FILE* out) const;
};

} // namespace fwsweep
