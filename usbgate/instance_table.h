// The filter instance table: for each instance number n (1..24) the interface class the filter driver
// registers for it (FilterClassGuid n: the build's GUID prefix and n in two hex digits) and its friendly
// name.
#pragma once

#include "fwconfig.h"
#include "platform/com.h"

#include <array>
#include <string>

namespace usbgate {

struct FilterInstance {
    const char* guidTail; // the last two hex digits of the interface class GUID
    const char* friendlyName;
};

inline constexpr std::size_t kInstanceCount = 24;
inline constexpr std::size_t kFriendlyNameSlot = 80; // the names are kept in slots of 80 bytes

inline constexpr std::array<FilterInstance, kInstanceCount> kFilterInstances = {{
    {"01", "Quelt USB Camera SDK-1"},  {"02", "Quelt USB Camera SDK-2"},  {"03", "Quelt USB Camera SDK-3"},
    {"04", "Quelt USB Camera SDK-4"},  {"05", "Quelt USB Camera SDK-5"},  {"06", "Quelt USB Camera SDK-6"},
    {"07", "Quelt USB Camera SDK-7"},  {"08", "Quelt USB Camera SDK-8"},  {"09", "Quelt USB Camera SDK-9"},
    {"0A", "Quelt USB Camera SDK-10"}, {"0B", "Quelt USB Camera SDK-11"}, {"0C", "Quelt USB Camera SDK-12"},
    {"0D", "Quelt USB Camera SDK-13"}, {"0E", "Quelt USB Camera SDK-14"}, {"0F", "Quelt USB Camera SDK-15"},
    {"10", "Quelt USB Camera SDK-16"}, {"11", "Quelt USB Camera SDK-17"}, {"12", "Quelt USB Camera SDK-18"},
    {"13", "Quelt USB Camera SDK-19"}, {"14", "Quelt USB Camera SDK-20"}, {"15", "Quelt USB Camera SDK-21"},
    {"16", "Quelt USB Camera SDK-22"}, {"17", "Quelt USB Camera SDK-23"}, {"18", "Quelt USB Camera SDK-24"},
}};

// FilterClassGuid n, for n in 1..24.
inline platform::Guid filterClassGuid(int n) {
    return platform::guidOf(std::string(FWT_FILTER_CLASS_GUID_PREFIX_TEXT) +
                            kFilterInstances[static_cast<std::size_t>(n - 1)].guidTail);
}

} // namespace usbgate
