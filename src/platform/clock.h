#pragma once
// The platform clock: seconds since 2001-01-01 00:00:00 UTC, as a double. Server times are
// seconds since 1970; the two epochs differ by kSince1970.
namespace platform {

constexpr double kSince1970 = 978307200.0;

// Wall-clock time, or the virtual time while a VirtualClock is installed.
double clockNow();

// Monotonic seconds for timers (virtual time while a VirtualClock is installed).
double monotonicNow();

}  // namespace platform
