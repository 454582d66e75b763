/*
 * Reads a request's body on first demand and keeps the outcome for the routes tried later.
 */
#include "handler/route.h"

#include "window/scheme_task.h"

namespace handler {

namespace {

constexpr size_t kBodyPiece = 65536;
constexpr size_t kBodyCap = 8 * 1024 * 1024;

std::optional<std::string> bodyOf(const window::SchemeRequest& request) {
  if (request.body) return request.body;
  if (!request.bodyStream) return std::nullopt;
  window::SchemeBodyStream& stream = *request.bodyStream;
  std::string collected;
  if (stream.open()) {
    // The size is tested before a read, so a body just under the cap still takes one more piece.
    while (collected.size() < kBodyCap) {
      auto piece = stream.read(kBodyPiece);
      if (!piece || piece->empty()) break;
      collected.append(*piece);
    }
  }
  stream.close();
  return collected;
}

}  // namespace

const std::optional<std::string>& RoutedRequest::body() {
  // The outer optional means "not read yet", the inner one "no body", so an absent body is
  // remembered too.
  if (!body_) body_ = bodyOf(task->request());
  return *body_;
}

}  // namespace handler
