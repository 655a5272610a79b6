/*
 * Reports whether standard error is a terminal, using the Windows CRT.
 */
#include "terminal.h"

#include <cstdio>
#include <io.h>

namespace flashtool {

bool stderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

} // namespace flashtool
