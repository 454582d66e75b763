#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace world {

// Decodes %XX escapes; none on a malformed escape or an escaped NUL.
std::optional<std::string> PercentDecode(std::string_view text);

// A relative path that stays inside its folder: no leading "/", no backslash, no NUL, and no
// component that is empty, "." or "..".
bool SafeRelative(std::string_view path);

// The file under `folder` that serves the page at `path` ("/" -> index.html, "/x/" ->
// x/index.html, "/play" -> play or else play.html); none when there is no such file.
std::optional<std::string> PageFile(const std::string& folder, std::string_view path);

// The regular file `folder`/`relative` when `relative` is safe, else none.
std::optional<std::string> FileUnder(const std::string& folder, std::string_view relative);

std::string ContentTypeFor(std::string_view path);

}  // namespace world
