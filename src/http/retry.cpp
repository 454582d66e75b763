#include "http/retry.h"

namespace http {

std::optional<double> retryPause(int retry, HttpFailure failure) {
  if (failure != HttpFailure::ConnectionLost && failure != HttpFailure::TimedOut) return std::nullopt;
  if (retry < 1 || retry > kDownloadRetries) return std::nullopt;
  return static_cast<double>(1 << (retry - 1));
}

}  // namespace http
