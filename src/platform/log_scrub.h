#pragma once
// What a log line may hold before it is written down, so that the log is safe to send to support.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest line written, in bytes; a longer one is cut on a character's boundary and ends
// with " …".
constexpr size_t kLogLineMaxBytes = 2000;

// The text cut to at most maxBytes on a UTF-8 character's boundary, ending with " …" when cut.
std::string cutOnCharacter(std::string text, size_t maxBytes);

// The line made safe to send, in this order:
// - one line of valid UTF-8: control characters (C0, C1, DEL), line and paragraph separators
//   and bidirectional controls become spaces, broken UTF-8 becomes U+FFFD;
// - every address (a word with "scheme://", or one that starts with "/") is parsed, and written
//   without its user and password ("…@"), query ("?…") and fragment ("#…"), with segment
//   parameters (";…") and token-like path segments ("…") taken out; one that does not parse is
//   written as "(an address that does not parse)";
// - at the first header-like pair whose name is a credential's (below), in any case, with "-",
//   "_" or a space between words, quoted or not, followed by ":" or "=", the rest of the line
//   becomes " (not written down)";
// - at most kLogLineMaxBytes.
std::string scrubLogLine(std::string_view line);

// A path segment that is somebody's secret rather than a name: it holds a run of letters, digits,
// "-" and "_" of 16 or more with both a letter and a digit (a reset code, a session in a path, a
// digest, a UUID, a part of a signed token), or a run of 32 letters and digits. Names such as
// "codex_0_0.json.gz" or "some-long-page-name" are kept; a dated name of 16 or more is not.
bool isTokenSegment(std::string_view segment);

// A pair's name that carries a credential: cookie, set-cookie, authorization,
// proxy-authorization, x-auth-token (also as HTTP_COOKIE and the like), any name ending in
// "token", any holding "secret", "password" or "passwd", and session, sessionid, sid, api-key,
// apikey. Compared after ASCII lower-casing, with "_" read as "-".
bool isSecretName(std::string_view name);

}  // namespace platform
