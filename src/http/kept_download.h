#pragma once
// The files a kept download leaves on disk (HttpSession::download with a resumePath): the kept
// bytes under the resume path, and beside them the validator of the answer that began them. Both
// outlive the run that began them; whoever sweeps their folder keeps them together.
#include <string>
#include <string_view>

namespace http {

// Where the validator of the download kept at part is written.
std::string validatorPathOf(std::string_view part);
// The kept download a file belongs to: the validator's part, or the name itself (a path works too).
std::string_view keptDownloadOf(std::string_view name);

}  // namespace http
