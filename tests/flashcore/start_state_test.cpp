// A sample of tools/fwsweep's start-state sweep: the burn, the erase and the serial-number write from start
// states that once ended in a valid-looking mixture of two images or a reported erase that did not happen,
// and from ones the library must write, each hit by failed transfers and unplugs at a spread of transfers.
#include "fixture.h"

#include "fwsweep/start_states.h"

#include <ostream>

namespace fwsweep {
void PrintTo(Outcome outcome, std::ostream* out) {
    *out << outcomeName(outcome);
}
} // namespace fwsweep

namespace fwtest {
namespace {

using StartStates = CameraTest;
using fwsweep::Fault;
using fwsweep::Outcome;
using fwsweep::Path;

TEST_F(StartStates, NoCorruptImageNoFalseSuccessAndEveryEmptyFlashBurnsAgain) {
    struct Case {
        fwsweep::StartState state;
        Outcome burn;
        Outcome erase;
        Outcome serial;
    };
    const Case cases[] = {
        // Pin mode 0 leaves the status register alone: a guarded upper quarter let the burn program the
        // old image's blocks without erasing them.
        {{true, 0x84, true, 0}, Outcome::Refused, Outcome::Refused, Outcome::Refused},
        // WP# held low locks a status register whose write-disable bit is set.
        {{true, 0x8C, false, 3}, Outcome::Refused, Outcome::Refused, Outcome::Refused},
        // From a clear status: written; the erase's own protect then locks the flash for pin mode 0 and for
        // WP# held low, and the burn after it needs the bench.
        {{true, 0x00, true, 0}, Outcome::NewImage, Outcome::Empty, Outcome::NewImage},
        {{true, 0x00, false, 2}, Outcome::NewImage, Outcome::Empty, Outcome::NewImage},
        {{true, 0x9C, true, 3}, Outcome::NewImage, Outcome::Empty, Outcome::NewImage},
        // No firmware: no string to set.
        {{false, 0x8C, true, 2}, Outcome::NewImage, Outcome::Refused, Outcome::Refused},
        {{true, 0x8C, true, 1}, Outcome::Refused, Outcome::Refused, Outcome::Refused},
    };
    fwsweep::Options options;
    const std::vector<fwsweep::FaultPlan> faults = {{Fault::FailedTransfer, 197, 0}, {Fault::Unplug, 0, 5}};
    options.paths = {{Path::Burn, faults}, {Path::Erase, faults}, {Path::SerialSet, faults}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.name());
        const fwsweep::StateResult r = fwsweep::sweepState(c.state, options);
        EXPECT_EQ(r.of(Path::Burn).uncut, c.burn);
        EXPECT_EQ(r.of(Path::Erase).uncut, c.erase);
        EXPECT_EQ(r.of(Path::SerialSet).uncut, c.serial);
        EXPECT_TRUE(r.passes());
        const bool locksItself = c.state.pinMode == 0 || !c.state.wpHigh;
        EXPECT_EQ(r.of(Path::Erase).uncutTally.reburntAfterBench,
                  c.erase == Outcome::Empty && locksItself ? 1u : 0u);
        for (const fwsweep::PathResult& p : r.paths)
            for (const fwsweep::Tally& t : p.cuts) {
                EXPECT_EQ(t.count(Outcome::Corrupt), 0u) << fwsweep::pathName(p.path);
                EXPECT_EQ(t.notReburnable, 0u) << fwsweep::pathName(p.path);
            }
        if (c.burn == Outcome::NewImage) {
            EXPECT_GT(r.of(Path::Burn).cuts[0].count(Outcome::Empty), 0u);
            EXPECT_GT(r.of(Path::Burn).cuts[1].count(Outcome::Empty), 0u) << "an unplug left the flash empty";
        }
        if (c.serial == Outcome::NewImage) {
            EXPECT_GT(r.of(Path::SerialSet).cuts[0].count(Outcome::Empty), 0u)
                << "a cut left a table unsealed";
        }
    }
}

} // namespace
} // namespace fwtest
