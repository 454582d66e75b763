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

namespace http {

class FetchTransfer : public Transfer {
 public:
  FetchTransfer(std::shared_ptr<FetchState> state, HttpRequest request, HttpSession::Completion completion,
                std::shared_ptr<SessionCore> core, platform::WorkQueue& serial);
  void finish(std::optional<HttpError> error) override;

 private:
  size_t body(std::string_view data) override;

  HttpSession::Completion completion_;
  std::shared_ptr<SessionCore> core_;
  platform::WorkQueue& serial_;
  std::string body_;
};

class DownloadTransfer : public Transfer {
 public:
  // resumePath: the body's file between attempts (see HttpSession::download); empty: a new file in folder.
  DownloadTransfer(std::shared_ptr<FetchState> state, HttpRequest request, std::string folder,
                   HttpSession::DownloadCompletion completion, std::shared_ptr<SessionCore> core,
                   platform::WorkQueue& serial, std::string resumePath = {});
  ~DownloadTransfer() override;
  void finish(std::optional<HttpError> error) override;

 private:
  std::optional<HttpError> open() override;
  void headRead() override;
  bool bodyFits(int64_t expected) override;
  size_t body(std::string_view data) override;

  std::optional<HttpError> openToResume();
  bool answerContinues(int64_t expected);
  std::optional<std::string> whyNotTheRest(int64_t expected) const;
  bool keptFileIsWhole() const;
  // The answer is a 416 that found the kept file complete: its own body is not the file's.
  bool keptWhole() const { return continued_ && head().status() == 416; }
  bool sendErrorBodyElsewhere();
  void keepValidator();
  void dropKeptFile();
  bool startOver();
  bool roomLeft(int64_t needed, int64_t piece);

  std::string folder_;
  HttpSession::DownloadCompletion completion_;
  std::shared_ptr<SessionCore> core_;
  platform::WorkQueue& serial_;

  std::unique_ptr<TempFile> file_;
  std::string resumePath_;
  std::optional<HttpRequest> plainRequest_;  // the request without the range, to start over with
  std::string keptValidator_;                // the version the kept bytes are of
  int64_t offset_ = 0;                       // bytes of the kept file the request asked the server to go on from
  bool partKept_ = false;                    // an error answer's body went elsewhere; the kept file is settled
  bool discardPart_ = false;                 // the kept file is no good for another attempt
  bool startOver_ = false;     // the answer cannot go on from the kept bytes: ask again for the whole file
  bool continued_ = false;     // the kept file is made whole by this answer (a 206, or a 416 finding it complete)
  bool droppingBody_ = false;  // a redirect's own body, or a 416's, not the file's
};

}  // namespace http
