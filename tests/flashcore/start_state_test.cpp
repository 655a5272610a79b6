// A sample of tools/fwsweep's start-state sweep: the burn and the erase from start states that once ended
// in a valid-looking mixture of two images or a reported erase that did not happen, and from ones the
// library must burn, each cut off at a spread of transfers.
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
using fwsweep::Outcome;

TEST_F(StartStates, NoCorruptImageNoFalseSuccessAndEveryEmptyFlashBurnsAgain) {
    struct Case {
        fwsweep::StartState state;
        Outcome burn;
        Outcome erase;
    };
    const Case cases[] = {
        // Pin mode 0 leaves the status register alone: a guarded upper quarter let the burn program the
        // old image's blocks without erasing them.
        {{true, 0x84, true, 0}, Outcome::Refused, Outcome::Refused},
        // WP# held low locks a status register whose write-disable bit is set.
        {{true, 0x8C, false, 3}, Outcome::Refused, Outcome::Refused},
        // From a clear status: burnt; the erase's own protect then locks the flash for pin mode 0 and for
        // WP# held low.
        {{true, 0x00, true, 0}, Outcome::NewImage, Outcome::Empty},
        {{true, 0x00, false, 2}, Outcome::NewImage, Outcome::Empty},
        {{true, 0x9C, true, 3}, Outcome::NewImage, Outcome::Empty},
        {{false, 0x8C, true, 2}, Outcome::NewImage, Outcome::Refused},
        {{true, 0x8C, true, 1}, Outcome::Refused, Outcome::Refused},
    };
    fwsweep::Options options;
    options.cutStride = 197;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.name());
        const fwsweep::StateResult r = fwsweep::sweepState(c.state, options);
        EXPECT_EQ(r.burn, c.burn);
        EXPECT_EQ(r.erase, c.erase);
        EXPECT_TRUE(r.passes());
        EXPECT_EQ(r.burnCuts.count(Outcome::Corrupt) + r.eraseCuts.count(Outcome::Corrupt), 0u);
        if (c.burn == Outcome::NewImage) {
            EXPECT_GT(r.burnCuts.count(Outcome::Empty), 0u);
        }
    }
}

} // namespace
} // namespace fwtest
