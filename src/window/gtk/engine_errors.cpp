/*
 * Translates errors in two directions, and the two are not inverses. Whatever engineErrorFor()
 * builds, loadFailureKindOf() would class as Failed, since none of those pairs is among the three
 * it singles out.
 */
#include "window/gtk/engine_errors.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace window {

EngineError engineErrorFor(SchemeFailure failure) {
  switch (failure) {
    case SchemeFailure::BadURL:
      return {G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT};
    case SchemeFailure::TimedOut:
      return {G_IO_ERROR, G_IO_ERROR_TIMED_OUT};
    case SchemeFailure::HostNotFound:
      return {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND};
    case SchemeFailure::CannotConnect:
      return {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE};
    case SchemeFailure::ConnectionLost:
      return {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED};
    case SchemeFailure::TooManyRedirects:
      return {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS};
    case SchemeFailure::TLS:
      return {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE};
    case SchemeFailure::BadResponse:
      return {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING};
    case SchemeFailure::TooLarge:
      return {G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE};
    case SchemeFailure::Other:
      break;
  }
  // Reached for Other, and for a value outside the enumerators. The switch has no default label,
  // so a compiler can warn when a new failure has no case.
  return {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED};
}

LoadFailureKind loadFailureKindOf(GQuark domain, int code) {
  // Domain and code are tested together: each domain numbers its codes for itself, so the same
  // number means something else in another domain.
  if (domain == WEBKIT_NETWORK_ERROR && code == WEBKIT_NETWORK_ERROR_CANCELLED) return LoadFailureKind::Cancelled;
  if (domain == WEBKIT_POLICY_ERROR && code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return LoadFailureKind::StoppedByPolicy;
  }
  if (domain == WEBKIT_PLUGIN_ERROR && code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) {
    return LoadFailureKind::MediaLoadFollows;
  }
  return LoadFailureKind::Failed;
}

}  // namespace window
