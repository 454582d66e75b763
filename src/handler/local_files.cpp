#include "handler/local_files.h"

#include <algorithm>
#include <utility>

#include "handler/file_answer.h"

namespace handler {

namespace {

constexpr uint64_t kPiece = 512 * 1024;
// Pieces read in one turn of the disk pool: every turn wakes the main loop once.
constexpr size_t kBatch = 2;
// The next batch is read once the web view has left at most this many bytes unread, so a task
// never holds more than this and two batches (one read ahead), and the reader is never idle for long.
constexpr size_t kLowWater = 1 << 20;

}  // namespace

// What the disk pool needs to answer a file: the task's own parts travel apart from the task, which
// the disk work never touches; the file comes along when the calling turn has opened it already.
struct FileRoute::Work {
  std::string path;
  std::optional<std::string> range;
  std::string url;
  bool head;
  std::optional<LocalFile> opened;
};

// One file answer under way on the disk pool; only one disk turn uses it at a time.
struct FileRoute::Body {
  Body(LocalFile opened, uint64_t start, uint64_t length) : file(std::move(opened)), offset(start), remaining(length) {}

  bool done() const { return remaining == 0; }

  // Up to kBatch pieces of the range, each read into a piece of its own that the task keeps;
  // fewer at the end of the range, or when the file is shorter than its size said or could not
  // be read.
  Batch batch() {
    Batch pieces;
    while (pieces.size() < kBatch && !done()) {
      window::Piece piece = file.read(offset, static_cast<size_t>(std::min(remaining, kPiece)));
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

bool FileRoute::start(RoutedRequest& request) {
  auto local = context_.warden.fileFor(request.target.path);
  if (!local) return false;
  file(*local, request.task, request.method == "HEAD");
  return true;
}

void FileRoute::file(const std::string& path, const Task& task, bool head) {
  auto range = task->request().header("Range");
  // A file the kernel holds in its caches is answered on this turn, without a hop to the disk pool.
  std::optional<LocalFile> opened = LocalFile::openCached(path);
  if (opened && answerFromCache(task, path, *opened, range, head)) return;
  auto work = std::make_shared<Work>(Work{path, range, task->request().url, head, std::move(opened)});
  disk_.submit(
      [this, life = context_.lifetime.ref(), weak = TaskBook::WeakTask(task), work] { serve(life, weak, *work); });
}

// A small file in the kernel's caches answered whole on the calling turn (false when it is not,
// and the disk pool must).
bool FileRoute::answerFromCache(const Task& task, const std::string& path, const LocalFile& opened,
                                const std::optional<std::string>& range, bool head) {
  FileAnswer answer = fileAnswer(path, range, opened.size());
  TaskBook& book = context_.book;
  if (answer.status == 416) {
    book.answer(task, 416, std::move(answer.headers), std::nullopt);
    return true;
  }
  std::optional<window::Piece> body;
  if (!head && answer.length > 0) {
    // A big file goes piece by piece at the web view's pace; only a small one is read here.
    if (answer.length > kPiece) return false;
    body = opened.readCached(answer.start, static_cast<size_t>(answer.length));
    if (!body) return false;
  }
  if (!book.head(task, {task->request().url, answer.status, "HTTP/1.1", std::move(answer.headers)})) return true;
  if (body && !book.piece(task, std::move(*body))) return true;
  book.finish(task);
  return true;
}

// On the disk pool: the head and the first batch. The disk work holds the task weakly, so that
// the task is let go on the main thread.
void FileRoute::serve(const platform::Lifetime::Ref& life, const TaskBook::WeakTask& task, Work& work) {
  LocalFile file = work.opened ? std::move(*work.opened) : LocalFile::open(work.path);
  FileAnswer answer = fileAnswer(work.path, work.range, file.size());
  if (answer.status == 416) {
    life.post([this, task, headers = std::move(answer.headers)]() mutable {
      if (Task live = task.lock()) context_.book.answer(live, 416, std::move(headers), std::nullopt);
    });
    return;
  }
  window::SchemeResponse response{work.url, answer.status, "HTTP/1.1", std::move(answer.headers)};
  auto body = std::make_shared<Body>(std::move(file), answer.start, work.head ? 0 : answer.length);
  auto first = std::make_shared<Batch>(body->batch());
  life.post([this, task, body, response = std::move(response), first] {
    Task live = task.lock();
    if (!live || !context_.book.head(live, response)) return;
    batchRead(live, body, std::move(*first));
  });
}

void FileRoute::readBatch(const Task& task, const std::shared_ptr<Body>& body) {
  if (!context_.book.alive(task)) return;
  disk_.submit([this, life = context_.lifetime.ref(), weak = TaskBook::WeakTask(task), body] {
    life.post([this, weak, body, batch = std::make_shared<Batch>(body->batch())] {
      if (Task live = weak.lock()) batchRead(live, body, std::move(*batch));
    });
  });
}

// Each further batch once the task has taken the earlier ones.
void FileRoute::batchRead(const Task& task, const std::shared_ptr<Body>& body, Batch batch) {
  TaskBook& book = context_.book;
  if (!book.alive(task)) return;
  // Decided before a disk turn may use the body again.
  bool last = body->done() || batch.size() < kBatch;
  // A web view that keeps up gets the next batch read while this one is handed over; the task
  // then holds at most the low-water mark and two batches.
  bool ahead = !last && task->unreadBytes() <= kLowWater;
  if (ahead) readBatch(task, body);
  // One piece at a time: a stop during one of them is seen before the next.
  for (auto& piece : batch) {
    if (!book.piece(task, std::move(piece))) return;
  }
  if (last) {
    book.finish(task);
    return;
  }
  if (ahead) return;
  if (task->unreadBytes() <= kLowWater) {
    readBatch(task, body);
    return;
  }
  // The task keeps the wish, so the wish holds the task weakly.
  task->onDrained(kLowWater, context_.lifetime.guard([this, weak = TaskBook::WeakTask(task), body] {
    if (Task live = weak.lock()) readBatch(live, body);
  }));
}

}  // namespace handler
