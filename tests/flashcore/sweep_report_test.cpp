// tools/fwsweep's report: the pass rule over the rows, and JSON that a parser reads back with the figures.
#include "fwsweep/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace fwtest {
namespace {

using fwsweep::Outcome;

// Writes the report to an anonymous temporary file, then reads it back as text. The file position
// after the write gives the length, because writeJson starts at offset 0 of a new file. The text
// is resized to what fread returned, so a short read leaves no trailing zero bytes.
std::string json(const fwsweep::Report& report) {
    std::FILE* file = std::tmpfile();
    report.writeJson(file);
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    return text;
}

TEST(SweepReport, PassRuleAndJson) {
    // One Empty run and one NewImage run, with reburnt set to 1. Row 1's JSON therefore expects
    // empty 1 and emptyReburnt 1 in every case.
    fwsweep::Tally sound;
    sound.add(Outcome::Empty);
    sound.add(Outcome::NewImage);
    sound.reburnt = 1;
    struct Case {
        const char* name;
        void (*spoil)(fwsweep::Tally&);
        bool passes;
    };
    // Only the second row is spoilt and the first stays sound, so the report's pass result follows
    // from the spoil alone: only the no-op spoil passes.
    const Case cases[] = {
        {"sound", [](fwsweep::Tally&) {}, true},
        {"a corrupt run", [](fwsweep::Tally& t) { t.add(Outcome::Corrupt); }, false},
        {"an empty flash that does not burn", [](fwsweep::Tally& t) { ++t.notReburnable; }, false},
        {"a fault that let a refused call change the flash", [](fwsweep::Tally& t) { ++t.strayChanges; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwsweep::Report report;
        // The quotes and comma in the path, and the backslash in the second row's note, check that
        // the JSON escaping survives the round trip through the parser.
        report.rows.push_back({"burn, \"XU6\"", "none", "64 start states", sound, ""});
        fwsweep::Row spoilt{"erase, XU6", "unplug", "24 points", sound, "a \\ note"};
        c.spoil(spoilt.tally);
        report.rows.push_back(spoilt);
        EXPECT_EQ(report.passes(), c.passes);

        const nlohmann::json j = nlohmann::json::parse(json(report));
        EXPECT_EQ(j["pass"], c.passes);
        // The classes array has one entry per outcome, kOutcomes in all.
        EXPECT_EQ(j["classes"].size(), fwsweep::kOutcomes);
        ASSERT_EQ(j["rows"].size(), 2u);
        EXPECT_EQ(j["rows"][0]["path"], "burn, \"XU6\"");
        EXPECT_EQ(j["rows"][1]["note"], "a \\ note");
        EXPECT_EQ(j["rows"][1]["empty"], 1);
        EXPECT_EQ(j["rows"][1]["emptyReburnt"], 1);
        // runs is compared with the tally after the spoil, so whatever the spoil added to it must
        // show up in the JSON.
        EXPECT_EQ(j["rows"][1]["runs"], spoilt.tally.runs);
        EXPECT_EQ(j["rows"][1]["pass"], c.passes);
    }
}

} // namespace
} // namespace fwtest
