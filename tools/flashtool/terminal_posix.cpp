/*
 * Reports whether standard error is a terminal, using POSIX isatty.
 */
#include "terminal.h"

#include <unistd.h>

namespace flashtool {

bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

} // namespace flashtool
