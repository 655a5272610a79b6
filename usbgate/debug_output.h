// usbgate's debug output: every message goes to OutputDebugStringA after the prefix "MY AX: ". It is always
// on and has no other sink.
#pragma once

namespace usbgate {

// Formats the message (cut to 199 characters) and sends the prefix, then the message.
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace usbgate
