/*
 * Formats into a 200-byte buffer, which vsnprintf truncates and NUL-terminates, then sends the
 * prefix and the message to the host as two separate debug strings.
 */
#include "usbgate/debug_output.h"

#include "platform/host.h"

#include <cstdarg>
#include <cstdio>

namespace usbgate {

void debugPrint(const char* format, ...) {
    char message[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    platform::Host& os = platform::host();
    os.outputDebugString("MY AX: ");
    os.outputDebugString(message);
}

} // namespace usbgate
