/*
 * Checks a raw node property request and passes gets and sets to the camera; the vendor set's id
 * is parsed once on first use.
 */
#include "camsim/ks_request.h"

#include "fwconfig.h"
#include "platform/bytes.h"
#include "platform/capture.h"

#include <algorithm>

namespace camsim {

namespace {

constexpr platform::HResult kSetNotFound = static_cast<platform::HResult>(0x80070492u);
constexpr platform::HResult kInvalidArgument = static_cast<platform::HResult>(0x80070057u);

const platform::Guid& vendorPropertySet() {
    static const platform::Guid set = platform::guidOf(FWT_VENDOR_PROPERTY_SET_TEXT);
    return set;
}

} // namespace

platform::HResult nodePropertyRequest(Camera& camera, const std::uint8_t* request,
                                      std::uint32_t requestLength, std::uint8_t* data,
                                      std::uint32_t dataLength, std::uint32_t& bytesReturned) {
    bytesReturned = 0;
    // Layout read below: bytes 0-15 the property set, then little-endian id, flags and node at 16,
    // 20 and 24.
    if (!request || requestLength < platform::kKsNodeRequestSize) return kInvalidArgument;
    platform::Guid set;
    std::copy_n(request, 16, set.bytes.begin());
    if (set != vendorPropertySet()) return kSetNotFound;
    const std::uint32_t id = endian::readLe32(request + 16);
    const std::uint32_t flags = endian::readLe32(request + 20);
    const std::uint32_t node = endian::readLe32(request + 24);
    if ((flags & platform::kKsPropertyTopology) == 0) return kInvalidArgument;
    // A set-support request asks about the whole set: it names property 0 and carries no data.
    if (flags & platform::kKsPropertySetSupport) {
        if (id != 0) return kInvalidArgument;
        return node == camera.config().extensionUnitNode ? platform::kOk : platform::kNotFound;
    }
    // A null buffer is accepted only with zero length.
    if (!data && dataLength > 0) return kInvalidArgument;
    const bool isSet = (flags & platform::kKsPropertySet) != 0;
    // When both get and set flags are present the request is a set.
    if (!isSet && (flags & platform::kKsPropertyGet) == 0) return kInvalidArgument;
    return camera.property(id, isSet, node, data, dataLength, bytesReturned);
}

} // namespace camsim
