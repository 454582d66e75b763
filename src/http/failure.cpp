#include "http/failure.h"

namespace http {

HttpFailure failureOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::TimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpFailure::BadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpFailure::HostNotFound;
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::CannotConnect;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return HttpFailure::Proxy;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return HttpFailure::ConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpFailure::TooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpFailure::TLS;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpFailure::BadResponse;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpFailure::Cancelled;
    default:
      return HttpFailure::Other;
  }
}

std::optional<HttpFailure> proxyFailureOf(CURLcode code, long connectStatus, CURLproxycode socksError) {
  if (connectStatus == 407) return HttpFailure::Proxy;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::Proxy;
    case CURLE_COULDNT_CONNECT:
      // With an answer to CONNECT the proxy was reached, and it could not reach the server.
      return connectStatus == 0 ? HttpFailure::Proxy : HttpFailure::CannotConnect;
    case CURLE_PROXY:
      switch (socksError) {
        case CURLPX_REPLY_CONNECTION_REFUSED:
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
        case CURLPX_REPLY_TTL_EXPIRED:
          return HttpFailure::CannotConnect;  // the proxy is fine; the server is not answering it
        case CURLPX_RESOLVE_HOST:
          return HttpFailure::HostNotFound;
        default:
          return HttpFailure::Proxy;
      }
    default:
      return std::nullopt;
  }
}

}  // namespace http
