// A kernel-streaming property request addressed to a camera's extension-unit node, as a capture filter's
// IKsControl receives it: the 32-byte node request (property set, id, flags, node) and the data buffer.
#pragma once

#include "camsim/camera.h"
#include "platform/com.h"

#include <cstdint>

namespace camsim {

// Checks the request as the camera's driver does (the vendor property set, topology requests only, a
// set-support query of the whole set) and hands a get or set to the camera.
platform::HResult nodePropertyRequest(Camera& camera, const std::uint8_t* request,
                                      std::uint32_t requestLength, std::uint8_t* data,
                                      std::uint32_t dataLength, std::uint32_t& bytesReturned);

} // namespace camsim
