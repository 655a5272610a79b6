/*
 * Holds the text of the six outcome classes and of the pass rule, and writes a Report as a
 * Markdown table or as JSON. Both writers print the class list and the pass rule first. Then they
 * give one line or object per Row, with its Tally counts, re-burn figures, verdict and note.
 * kClasses is read by Outcome value in outcomeName and in both writers, so its entries must follow
 * the enum's order. Tally::merge and the passes methods combine counts and verdicts across rows.
 */
#include "fwsweep/report.h"

#include <algorithm>

namespace fwsweep {

namespace {

struct ClassText {
    const char* name;
    const char* definition;
};

// The index is the Outcome value: Untouched, Empty, OldImage, NewImage, Refused, Corrupt.
constexpr ClassText kClasses[kOutcomes] = {
    {"untouched", "a fault hit the call, the call reported failure, and the flash (or OTP) is byte for byte "
                  "what it was"},
    {"empty",
     "the camera cannot be taken for holding a valid image: no presence marker (\"tSec\"); or, after "
     "an in-place string write, the flash differs from the old image only in the sectors from the "
     "parameter table to its CRC block, and that table no longer matches its CRC. A successful "
     "erase counts here too. Every empty run is burnt again (see the pass rule)"},
    {"old image", "the call reported failure and the memory holds the image it started with, though not byte "
                  "for byte what it was (the rest of the flash, or OTP cells past the image, differ)"},
    {"new image", "the memory holds the new image: the burnt image, or the old image with the new string"},
    {"refused", "no fault was injected, the call reported failure by itself, and the memory is byte for byte "
                "what it was"},
    {"corrupt", "anything that is none of the above: a presence marker over contents that are neither "
                "image, or a reported success whose memory is not what was asked for (the new image; an "
                "erased flash after an erase)"},
};

constexpr const char* kPassRule =
    "corrupt = 0, and every empty outcome re-burnable: the sweep burns the new image again on that camera, "
    "as the run left it, and must read the whole image back from the camera. Where the library's own "
    "protect left the flash block-protected in a way the library cannot lift (pin mode 0 never clears the "
    "status register; WP# held low locks a write-disabled one), that burn is refused with the flash "
    "unchanged; the sweep then clears the status register as the bench does and burns again "
    "(\"after the bench\"). Also, a call that is refused without a fault must change nothing when a fault "
    "hits it (\"stray\" changes = 0).";

// Builds the text in the caller's string and returns its c_str. The pointer stays valid only while
// `text` is alive and unchanged, for example "NO, not re-burnable 2, stray changes 1".
const char* verdict(const Row& r, std::string& text) {
    const Tally& t = r.tally;
    text = r.passes() ? "yes" : "NO";
    if (t.notReburnable) text += ", not re-burnable " + std::to_string(t.notReburnable);
    if (t.strayChanges) text += ", stray changes " + std::to_string(t.strayChanges);
    return text.c_str();
}

std::string reburntText(const Tally& t) {
    std::string text = std::to_string(t.reburnt);
    // For example, 12 re-burnt with 3 of them after the bench gives "12 (3 after the bench)".
    if (t.reburntAfterBench) text += " (" + std::to_string(t.reburntAfterBench) + " after the bench)";
    return text;
}

void putJsonString(std::FILE* out, const std::string& text) {
    std::fputc('"', out);
    for (char c : text) {
        // Only quotes and backslashes get a backslash before them; every other byte is written as
        // it is.
        if (c == '"' || c == '\\') std::fputc('\\', out);
        std::fputc(c, out);
    }
    std::fputc('"', out);
}

} // namespace

const char* outcomeName(Outcome outcome) {
    // Indexes kClasses directly, so the value must be one of the six enumerators.
    return kClasses[static_cast<std::size_t>(outcome)].name;
}

void Tally::merge(const Tally& other) {
    for (std::size_t i = 0; i < kOutcomes; ++i)
        outcomes[i] += other.outcomes[i];
    runs += other.runs;
    reburnt += other.reburnt;
    reburntAfterBench += other.reburntAfterBench;
    notReburnable += other.notReburnable;
    strayChanges += other.strayChanges;
    // Seconds add up too, so a merged tally gives the summed time of its parts.
    seconds += other.seconds;
}

bool Tally::passes() const {
    // Corrupt outcomes, empties that would not burn again and stray changes are the only counts
    // that fail a tally.
    return count(Outcome::Corrupt) == 0 && notReburnable == 0 && strayChanges == 0;
}

bool Report::passes() const {
    // A report with no rows passes.
    return std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.passes(); });
}

void Report::writeMarkdown(std::FILE* out) const {
    std::fprintf(out,
                 "# Fault sweep\n\nEvery write path on the virtual camera, from every start state, under "
                 "every fault kind. Each run is judged from the camera's own memory:\n\n");
    for (const ClassText& c : kClasses)
        std::fprintf(out, "- **%s**: %s.\n", c.name, c.definition);
    // The overall verdict is computed again from the rows on each write; `seconds` is printed as
    // stored.
    std::fprintf(out, "\nPass rule: %s\n\nResult: **%s** (%.1f s)\n\n", kPassRule, passes() ? "pass" : "FAIL",
                 seconds);
    std::fprintf(out, "| write path | fault | cut at | runs | untouched | empty | old image | new image | "
                      "refused | corrupt | empty re-burnt | time (s) | pass |\n");
    std::fprintf(out, "|---|---|---|--:|--:|--:|--:|--:|--:|--:|---|--:|---|\n");
    // Converts the counts for %llu.
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    for (const Row& r : rows) {
        const Tally& t = r.tally;
        // Filled by verdict and must outlive the fprintf that reads its pointer. The note follows
        // the verdict after "; " only when the note is not empty.
        std::string pass;
        std::fprintf(
            out, "| %s | %s | %s | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %s | %.2f | %s%s%s |\n",
            r.path.c_str(), r.fault.c_str(), r.cuts.c_str(), n(t.runs), n(t.count(Outcome::Untouched)),
            n(t.count(Outcome::Empty)), n(t.count(Outcome::OldImage)), n(t.count(Outcome::NewImage)),
            n(t.count(Outcome::Refused)), n(t.count(Outcome::Corrupt)), reburntText(t).c_str(), t.seconds,
            verdict(r, pass), r.note.empty() ? "" : "; ", r.note.c_str());
    }
    // details is Markdown the caller supplies, appended after the table.
    if (!details.empty()) std::fprintf(out, "\n%s", details.c_str());
}

void Report::writeJson(std::FILE* out) const {
    std::fprintf(out, "{\n  \"pass\": %s,\n  \"seconds\": %.2f,\n  \"classes\": {",
                 passes() ? "true" : "false", seconds);
    for (std::size_t i = 0; i < kOutcomes; ++i) {
        // A comma goes before every entry but the first, so the JSON object has no trailing comma.
        std::fprintf(out, "%s\n    ", i ? "," : "");
        putJsonString(out, kClasses[i].name);
        std::fprintf(out, ": ");
        putJsonString(out, kClasses[i].definition);
    }
    std::fprintf(out, "\n  },\n  \"passRule\": ");
    putJsonString(out, kPassRule);
    std::fprintf(out, ",\n  \"rows\": [");
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Tally& t = r.tally;
        std::fprintf(out, "%s\n    {\"path\": ", i ? "," : "");
        putJsonString(out, r.path);
        std::fprintf(out, ", \"fault\": ");
        putJsonString(out, r.fault);
        std::fprintf(out, ", \"cutAt\": ");
        putJsonString(out, r.cuts);
        std::fprintf(out, ", \"runs\": %llu", n(t.runs));
        for (std::size_t k = 0; k < kOutcomes; ++k) {
            std::fprintf(out, ", ");
            // Each row uses the class names, such as "old image", as its count keys, in kClasses
            // order.
            putJsonString(out, kClasses[k].name);
            std::fprintf(out, ": %llu", n(t.outcomes[k]));
        }
        std::fprintf(
            out,
            ", \"emptyReburnt\": %llu, \"emptyReburntAfterBench\": %llu, \"emptyNotReburnable\": %llu, "
            "\"strayChanges\": %llu, \"seconds\": %.2f, \"pass\": %s, \"note\": ",
            n(t.reburnt), n(t.reburntAfterBench), n(t.notReburnable), n(t.strayChanges), t.seconds,
            r.passes() ? "true" : "false");
        putJsonString(out, r.note);
        std::fprintf(out, "}");
    }
    std::fprintf(out, "\n  ]\n}\n");
}

} // namespace fwsweep
