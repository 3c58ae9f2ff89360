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

// The host has no room for the call now (its database's queue is full, or the host is stopping);
// answered with HTTP 503 and Retry-After. Failure code 0x80040503.
inline constexpr std::int32_t kHostBusy = static_cast<std::int32_t>(0x80040503u);

}  // namespace kalvune::host
