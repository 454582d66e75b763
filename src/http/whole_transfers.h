#pragma once
// The whole-response shapes: the body is gathered in memory (fetch) or in a file in the caller's
// staging folder (download), and the completion runs on the session's serial worker.
#include <memory>
#include <optional>
#include <string>

#include "http/session_core.h"
#include "http/temp_file.h"
#include "http/transfer.h"
#include "platform/workqueue.h"

namespace platform::http {

class FetchTransfer : public Transfer {
 public:
  FetchTransfer(std::shared_ptr<FetchState> state, HttpRequest request, HttpSession::Completion completion,
                std::shared_ptr<SessionCore> core, WorkQueue& serial);
  void finish(std::optional<HttpError> error) override;

 private:
  size_t body(std::string_view data) override;

  HttpSession::Completion completion_;
  std::shared_ptr<SessionCore> core_;
  WorkQueue& serial_;
  std::string body_;
};

class DownloadTransfer : public Transfer {
 public:
  // resumePath: the body's file between attempts (see HttpSession::download); empty: a new file in folder.
  DownloadTransfer(std::shared_ptr<FetchState> state, HttpRequest request, std::string folder,
                   HttpSession::DownloadCompletion completion, std::shared_ptr<SessionCore> core, WorkQueue& serial,
                   std::string resumePath = {});
  ~DownloadTransfer() override;
  void finish(std::optional<HttpError> error) override;

 private:
  std::optional<HttpError> open() override;
  void headRead() override;
  bool bodyFits(int64_t expected) override;
  size_t body(std::string_view data) override;

  std::string folder_;
  HttpSession::DownloadCompletion completion_;
  std::shared_ptr<SessionCore> core_;
  WorkQueue& serial_;
  std::optional<HttpError> openToResume();
  bool answerContinues(int64_t expected);
  void keepValidator();

  std::unique_ptr<TempFile> file_;
  std::string resumePath_;
  int64_t offset_ = 0;         // bytes of the kept file the request asked the server to go on from
  bool partKept_ = false;      // an error answer's body went elsewhere; the kept file stays as it was
  bool discardPart_ = false;   // the kept file is no good for another attempt
  bool droppingBody_ = false;  // a redirect's own body, not the file's
};

}  // namespace platform::http
