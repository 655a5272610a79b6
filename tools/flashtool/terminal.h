// Whether standard error is a terminal, where a progress bar drawn in place makes sense.
#pragma once

namespace flashtool {

bool stderrIsTerminal();

} // namespace flashtool
