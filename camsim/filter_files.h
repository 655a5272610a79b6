// The filter driver as the simulated host shows it: for every plugged camera with a filter instance n, a
// device interface of the instance's interface class and the numbered device object "\\.\QueltBAPFilter_n".
#pragma once

#include "platform/device_io.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace camsim {

class World;

// The filter instance (1..24) whose interface class is `interfaceClass`; 0 for another class.
int filterInstanceOfClass(const platform::Guid& interfaceClass);
// The device-interface paths of the instance's present interfaces, in the order of the attached cameras.
std::vector<std::string> filterInterfacePaths(const World& world, int instance);
// Opens the numbered device object or a device-interface path of a plugged camera's filter driver; false
// when neither names one (or the interface path is made to fail).
bool openFilterFile(const World& world, std::string_view path, std::unique_ptr<platform::DeviceFile>& out);

} // namespace camsim
