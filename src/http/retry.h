#pragma once
// When a download cut off mid-way is tried again: the one rule the update and the data sync share.
// Each caller counts its own tries and keeps its own reasons not to try again at all.
#include <optional>

#include "http/session.h"

namespace http {

// A download is tried again at most this many times after its first try.
inline constexpr int kDownloadRetries = 3;

// The pause in seconds before the retry-th try again (1, 2, ...) of a download that failed with
// failure: 1, 2 and 4 seconds. None when that try would be past kDownloadRetries, or when the
// failure is not a cut (the connection lost, or silent for its time-out): trying again mends
// nothing else.
std::optional<double> retryPause(int retry, HttpFailure failure);

}  // namespace http
