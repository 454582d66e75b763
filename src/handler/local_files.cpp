#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "handler/file_answer.h"
#include "handler/handler.h"
#include "handler/local_file.h"

namespace {

constexpr uint64_t kPiece = 512 * 1024;
// Pieces read in one turn of the disk pool: every turn wakes the main loop once.
constexpr size_t kBatch = 2;
// The next batch is read once the web view has left at most this many bytes unread, so a task
// never holds more than this and two batches (one read ahead), and the reader is never idle for long.
constexpr size_t kLowWater = 1 << 20;

using Batch = std::vector<platform::Piece>;

// What the disk pool needs to answer a file: the task's own parts travel apart from the task, which
// the disk work never touches; the file comes along when the calling turn has opened it already.
struct FileWork {
  std::string path;
  std::optional<std::string> range;
  std::string url;
  bool head;
  std::optional<LocalFile> opened;
};

// One file answer under way on the disk pool; only one disk turn uses it at a time.
struct FileBody {
  FileBody(LocalFile opened, uint64_t start, uint64_t length)
      : file(std::move(opened)), offset(start), remaining(length) {}

  bool done() const { return remaining == 0; }

  // Up to kBatch pieces of the range, each read into a piece of its own that the task keeps;
  // fewer at the end of the range, or when the file is shorter than its size said or could not
  // be read.
  Batch batch() {
    Batch pieces;
    while (pieces.size() < kBatch && !done()) {
      platform::Piece piece = file.read(offset, static_cast<size_t>(std::min(remaining, kPiece)));
      if (piece.empty()) {
        remaining = 0;
        break;
      }
      offset += piece.size();
      remaining -= piece.size();
      pieces.push_back(std::move(piece));
    }
    return pieces;
  }

  LocalFile file;
  uint64_t offset;
  uint64_t remaining;
};

}  // namespace

struct FileRoute {
  using Task = KavroHandler::Task;

  // A small file in the kernel's caches answered whole on the calling turn (false when it is not,
  // and the disk pool must).
  static bool answerFromCache(KavroHandler& h, const Task& task, const std::string& path, const LocalFile& opened,
                              const std::optional<std::string>& range, bool head) {
    FileAnswer answer = fileAnswer(path, range, opened.size());
    if (answer.status == 416) {
      h.answer(task, 416, std::move(answer.headers), std::nullopt);
      return true;
    }
    std::optional<platform::Piece> body;
    if (!head && answer.length > 0) {
      // A big file goes piece by piece at the web view's pace; only a small one is read here.
      if (answer.length > kPiece) return false;
      body = opened.readCached(answer.start, static_cast<size_t>(answer.length));
      if (!body) return false;
    }
    if (!h.book_.head(task, {task->request().url, answer.status, "HTTP/1.1", std::move(answer.headers)})) return true;
    if (body && !h.book_.piece(task, std::move(*body))) return true;
    h.book_.finish(task);
    return true;
  }

  // On the disk pool: the head and the first batch. The disk work holds the task weakly, so that
  // the task is let go on the main thread.
  static void serve(KavroHandler& h, const platform::Lifetime::Ref& life, const TaskBook::WeakTask& task,
                    FileWork& work) {
    LocalFile file = work.opened ? std::move(*work.opened) : LocalFile::open(work.path);
    FileAnswer answer = fileAnswer(work.path, work.range, file.size());
    if (answer.status == 416) {
      life.post([&h, task, headers = std::move(answer.headers)]() mutable {
        if (Task live = task.lock()) h.answer(live, 416, std::move(headers), std::nullopt);
      });
      return;
    }
    platform::SchemeResponse response{work.url, answer.status, "HTTP/1.1", std::move(answer.headers)};
    auto body = std::make_shared<FileBody>(std::move(file), answer.start, work.head ? 0 : answer.length);
    auto first = std::make_shared<Batch>(body->batch());
    life.post([&h, task, body, response = std::move(response), first] {
      Task live = task.lock();
      if (!live || !h.book_.head(live, response)) return;
      batchRead(h, live, body, std::move(*first));
    });
  }

  static void readBatch(KavroHandler& h, const Task& task, const std::shared_ptr<FileBody>& body) {
    if (!h.alive(task)) return;
    h.disk_->submit([&h, life = h.lifetime_.ref(), weak = TaskBook::WeakTask(task), body] {
      life.post([&h, weak, body, batch = std::make_shared<Batch>(body->batch())] {
        if (Task live = weak.lock()) batchRead(h, live, body, std::move(*batch));
      });
    });
  }

  // Each further batch once the task has taken the earlier ones.
  static void batchRead(KavroHandler& h, const Task& task, const std::shared_ptr<FileBody>& body, Batch batch) {
    if (!h.alive(task)) return;
    // Decided before a disk turn may use the body again.
    bool last = body->done() || batch.size() < kBatch;
    // A web view that keeps up gets the next batch read while this one is handed over; the task
    // then holds at most the low-water mark and two batches.
    bool ahead = !last && task->unreadBytes() <= kLowWater;
    if (ahead) readBatch(h, task, body);
    // One piece at a time: a stop during one of them is seen before the next.
    for (auto& piece : batch) {
      if (!h.book_.piece(task, std::move(piece))) return;
    }
    if (last) {
      h.book_.finish(task);
      return;
    }
    if (ahead) return;
    if (task->unreadBytes() <= kLowWater) {
      readBatch(h, task, body);
      return;
    }
    // The task keeps the wish, so the wish holds the task weakly.
    task->onDrained(kLowWater, h.lifetime_.guard([&h, weak = TaskBook::WeakTask(task), body] {
      if (Task live = weak.lock()) readBatch(h, live, body);
    }));
  }
};

void KavroHandler::file(const std::string& path, const Task& task, bool head) {
  auto range = task->request().header("Range");
  // A file the kernel holds in its caches is answered on this turn, without a hop to the disk pool.
  std::optional<LocalFile> opened = LocalFile::openCached(path);
  if (opened && FileRoute::answerFromCache(*this, task, path, *opened, range, head)) return;
  auto work = std::make_shared<FileWork>(FileWork{path, range, task->request().url, head, std::move(opened)});
  disk_->submit([this, life = lifetime_.ref(), weak = TaskBook::WeakTask(task), work] {
    FileRoute::serve(*this, life, weak, *work);
  });
}
