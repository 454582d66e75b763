#include "http/kept_download.h"

namespace http {
namespace {

constexpr std::string_view kValidatorSuffix = ".validator";

}  // namespace

std::string validatorPathOf(std::string_view part) { return std::string(part).append(kValidatorSuffix); }

std::string_view keptDownloadOf(std::string_view name) {
  if (name.ends_with(kValidatorSuffix)) name.remove_suffix(kValidatorSuffix.size());
  return name;
}

}  // namespace http
