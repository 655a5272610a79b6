// The filter-driver fault sweep: a 64 KB burn through the filter driver over an old image, cut at every
// transfer (the camera unplugged there, or that one request failed), and what each cut leaves.
#pragma once

namespace fwsweep {

// Prints the figures; 0 when no cut left a valid-looking wrong image and no burn reported a success that
// did not happen.
int sweepFilterDriver();

} // namespace fwsweep
