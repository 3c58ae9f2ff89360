// The errors that the host raises itself, before or around a call; the component's own errors
// pass through it unchanged.
#pragma once

#include <cstdint>

namespace kalvune::host {

// The source of every error that the host raises.
inline constexpr char16_t kHostErrorSource[] = u"kalvune";

// The runtime's "Permission denied": a missing or wrong access token, or a database that the
// host does not allow.
inline constexpr std::int32_t kPermissionDenied = 70;

}  // namespace kalvune::host
