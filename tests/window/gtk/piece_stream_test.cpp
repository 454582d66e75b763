// The stream a page reads an app-scheme answer from, read the way the engine reads it: async reads
// on the real main loop, while pieces, the end or a failure arrive.
#include "window/gtk/piece_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "log_capture.h"
#include "platform/mainloop.h"

namespace window {

using platform::MainLoop;

namespace {

// One async read: its bytes, or its error.
struct Read {
  // Set by the callback whether the read worked or failed, so a waiter needs to watch nothing
  // else.
  bool done = false;
  std::string bytes;
  std::optional<GQuark> domain;
  int code = 0;
  std::string message;
  // Reads land here directly, so a count passed to readInto() must not exceed 4096.
  char buffer[4096];
};

// Starts a read and returns at once. The stream writes into read's buffer and the callback keeps
// its address, so read must stay alive and in place until done is set.
void readInto(GInputStream* stream, Read& read, size_t count, GCancellable* cancellable = nullptr) {
  g_input_stream_read_async(
      stream, read.buffer, count, G_PRIORITY_DEFAULT, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& r = *static_cast<Read*>(data);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        // n is -1 on failure, which leaves bytes empty. An n of 0 is the end of the stream: bytes
        // is empty too, but domain stays unset, and that tells the two apart.
        if (n >= 0) r.bytes.assign(r.buffer, static_cast<size_t>(n));
        if (error) {
          r.domain = error->domain;
          r.code = error->code;
          // Copied into a string, since the next line frees the error along with its text.
          r.message = error->message;
          g_error_free(error);
        }
        r.done = true;
      },
      &read);
}

// Reads once and waits for the answer.
Read readNow(GInputStream* stream, size_t count) {
  Read read;
  readInto(stream, read, count);
  EXPECT_TRUE(MainLoop::runUntil([&] { return read.done; }, 5));
  return read;
}

}  // namespace

TEST(PieceStream, PiecesComeInOrderAcrossReadsOfAnySizeAndTheEndReadsEmpty) {
  GRef<GInputStream> stream = window::pieceStreamNew();
  window::pieceStreamPush(stream.get(), "hello ");
  // A read of zero bytes means the end of a stream, so an empty piece must not surface as a read
  // of its own and cut the body short.
  window::pieceStreamPush(stream.get(), "");
  window::pieceStreamPush(stream.get(), "wide world");
  window::pieceStreamFinish(stream.get());
  std::string body;
  // The sizes do not line up with the pieces: 4 takes "hell", 1 takes "o", 7 takes " wide w"
  // across the border between two pieces, and 100 takes the remaining "orld".
  for (size_t size : {4, 1, 7, 100}) body += readNow(stream.get(), size).bytes;
  EXPECT_EQ(body, "hello wide world");
  Read end = readNow(stream.get(), 100);
  EXPECT_EQ(end.bytes, "");
  EXPECT_FALSE(end.domain);
}

TEST(PieceStream, AParkedReadWakesForThePieceAndForTheEnd) {
  GRef<GInputStream> stream = window::pieceStreamNew();
  Read first;
  readInto(stream.get(), first, 100);
  // Lets the main loop run whatever is ready, so a done that is still false shows the read is
  // parked and not just unserved.
  MainLoop::drain();
  EXPECT_FALSE(first.done) << "nothing to read yet";
  window::pieceStreamPush(stream.get(), "abc");
  ASSERT_TRUE(MainLoop::runUntil([&] { return first.done; }, 5));
  EXPECT_EQ(first.bytes, "abc");

  Read last;
  // Parked on an empty stream, this read can be answered only by the finish on the next line; it
  // must wake with no bytes and no error.
  readInto(stream.get(), last, 100);
  window::pieceStreamFinish(stream.get());
  ASSERT_TRUE(MainLoop::runUntil([&] { return last.done; }, 5));
  EXPECT_EQ(last.bytes, "");
  EXPECT_FALSE(last.domain);
}

TEST(PieceStream, AFailureComesAfterTheQueuedBytesAndNothingIsTakenAfterIt) {
  GRef<GInputStream> stream = window::pieceStreamNew();
  window::pieceStreamPush(stream.get(), "ab");
  window::pieceStreamFail(stream.get(), "the world went away");
  window::pieceStreamPush(stream.get(), "late");
  // Asks for 100 bytes and gets the two queued before the failure. The failure waits for the next
  // read, and "late", pushed after it, turns up in neither.
  EXPECT_EQ(readNow(stream.get(), 100).bytes, "ab");
  Read failed = readNow(stream.get(), 100);
  EXPECT_EQ(failed.domain, G_IO_ERROR);
  EXPECT_EQ(failed.code, G_IO_ERROR_FAILED);
  EXPECT_EQ(failed.message, "the world went away");
}

// The reader giving up before the end is a stop, told once; after the end it is none.
TEST(PieceStream, TheReaderStopsTheAnswerOnlyBeforeItsEnd) {
  struct Case {
    const char* name;
    bool finishFirst;
    // Takes the reference itself, so a row can drop the stream by emptying it; the loop must then
    // check it before using it again.
    void (*giveUp)(GRef<GInputStream>&);
    int stops;
  };
  const Case cases[] = {
      {"closed", false, [](GRef<GInputStream>& s) { g_input_stream_close(s.get(), nullptr, nullptr); }, 1},
      {"dropped", false, [](GRef<GInputStream>& s) { s.reset(); }, 1},
      {"closed after the end", true, [](GRef<GInputStream>& s) { g_input_stream_close(s.get(), nullptr, nullptr); }, 0},
      {"dropped after the end", true, [](GRef<GInputStream>& s) { s.reset(); }, 0},
  };
  for (const Case& c : cases) {
    int stops = 0;
    GRef<GInputStream> stream = window::pieceStreamNew();
    window::pieceStreamOnStop(stream.get(), [&] { ++stops; });
    if (c.finishFirst) {
      window::pieceStreamPush(stream.get(), "all");
      window::pieceStreamFinish(stream.get());
      // The reader takes the bytes but not the empty read that marks the end. The expected 0 stops
      // therefore rest on the writer having finished, not on the reader having seen it.
      EXPECT_EQ(readNow(stream.get(), 100).bytes, "all") << c.name;
    }
    c.giveUp(stream);
    // The stream is empty after a "dropped" row. In the other rows this is a second close, and
    // with the drop below it checks that one stop is told once and not three times.
    if (stream) g_input_stream_close(stream.get(), nullptr, nullptr);
    stream.reset();
    EXPECT_EQ(stops, c.stops) << c.name;
  }
}

TEST(PieceStream, CancellingAParkedReadFailsItAndStopsTheAnswer) {
  // Declared before the stream so that it outlives it: the stop handler counts into it, and
  // dropping the stream can call that handler.
  int stops = 0;
  GRef<GInputStream> stream = window::pieceStreamNew();
  window::pieceStreamOnStop(stream.get(), [&] { ++stops; });
  auto cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  Read read;
  readInto(stream.get(), read, 100, cancellable.get());
  // Gets the read parked before the cancel, so the test covers a read that is already waiting.
  MainLoop::drain();
  g_cancellable_cancel(cancellable.get());
  ASSERT_TRUE(MainLoop::runUntil([&] { return read.done; }, 5));
  EXPECT_EQ(read.domain, G_IO_ERROR);
  EXPECT_EQ(read.code, G_IO_ERROR_CANCELLED);
  // Counted while the stream is still open and held: the cancelled read alone is taken as the
  // reader giving up.
  EXPECT_EQ(stops, 1);
}

TEST(PieceStream, AStopThatThrowsStaysOnOurSideOfTheClose) {
  LogCapture log;
  GRef<GInputStream> stream = window::pieceStreamNew();
  window::pieceStreamOnStop(stream.get(), [] { throw std::runtime_error("the handler broke"); });
  // The close still succeeds, because the handler's exception is reported in the log and does not
  // become a failure of the stream.
  EXPECT_TRUE(g_input_stream_close(stream.get(), nullptr, nullptr));
  EXPECT_TRUE(log.saw("the handler broke"));
}

TEST(PieceStream, TheDrainedWishRunsOnceWhenReadsReachTheMarkAndIsDroppedAtTheEnd) {
  GRef<GInputStream> stream = window::pieceStreamNew();
  window::pieceStreamPush(stream.get(), std::string(10000, 'a'));
  EXPECT_EQ(window::pieceStreamQueued(stream.get()), 10000u);
  int granted = 0;
  // With 10,000 bytes queued the wish has to wait. It is due once 3,000 or fewer are left: the
  // first read leaves 5,904, the second 1,808, and the second one grants it.
  window::pieceStreamOnDrained(stream.get(), 3000, [&] { ++granted; });
  EXPECT_EQ(readNow(stream.get(), 4096).bytes.size(), 4096u);
  EXPECT_EQ(granted, 0);  // 5,904 bytes left: above the mark
  EXPECT_EQ(readNow(stream.get(), 4096).bytes.size(), 4096u);
  EXPECT_EQ(window::pieceStreamQueued(stream.get()), 1808u);
  EXPECT_EQ(granted, 1);
  EXPECT_EQ(readNow(stream.get(), 4096).bytes.size(), 1808u);
  EXPECT_EQ(granted, 1);  // once only

  window::pieceStreamPush(stream.get(), std::string(5000, 'b'));
  // A mark of 0 asks to be told when the queue is empty. The two reads below take 4,096 + 904 =
  // 5,000 bytes and do empty it, so a wish that outlived the finish would raise granted to 2.
  window::pieceStreamOnDrained(stream.get(), 0, [&] { ++granted; });
  window::pieceStreamFinish(stream.get());
  EXPECT_EQ(readNow(stream.get(), 4096).bytes.size(), 4096u);
  EXPECT_EQ(readNow(stream.get(), 4096).bytes.size(), 904u);
  EXPECT_EQ(granted, 1);  // the finish dropped the wish: the writer has nothing more to give
}

namespace {

// Pieces whose bytes are counted as they are given back.
int gReleased = 0;

// Copies the bytes into malloc'd memory that the piece then owns. The release function captures
// nothing, so it counts in a global, which a test must set to 0 before it begins.
window::Piece countedPiece(const std::string& bytes) {
  auto* data = static_cast<char*>(std::malloc(bytes.size()));
  bytes.copy(data, bytes.size());
  return window::Piece(data, bytes.size(), [](void* p) {
    ++gReleased;
    std::free(p);
  });
}

}  // namespace

TEST(PieceStream, AKeptPieceIsReadInOrderAndGivenBackOnceItsLastByteIsTaken) {
  gReleased = 0;
  GRef<GInputStream> stream = window::pieceStreamNew();
  window::pieceStreamPush(stream.get(), "copied ");
  window::pieceStreamPushPiece(stream.get(), countedPiece("kept piece"));
  window::pieceStreamPushPiece(stream.get(), countedPiece(""));
  EXPECT_EQ(gReleased, 1) << "an empty piece is given back at once";
  window::pieceStreamPush(stream.get(), " copied");
  window::pieceStreamFinish(stream.get());
  // The queue counts copied and kept bytes alike: 7 + 10 + 0 + 7 = 24.
  EXPECT_EQ(window::pieceStreamQueued(stream.get()), 24u);
  // Seven bytes of "copied " and the first three of the kept piece: one read spans both kinds, and
  // seven bytes of the kept piece are still to come.
  EXPECT_EQ(readNow(stream.get(), 10).bytes, "copied kep");
  EXPECT_EQ(gReleased, 1) << "given back while the reader still needs it";
  // Ends exactly on the piece's last byte, so the release has to come with this read and not wait
  // for the next one.
  EXPECT_EQ(readNow(stream.get(), 7).bytes, "t piece");
  EXPECT_EQ(gReleased, 2);
  EXPECT_EQ(readNow(stream.get(), 100).bytes, " copied");
  EXPECT_EQ(readNow(stream.get(), 100).bytes, "");
  EXPECT_EQ(gReleased, 2);
}

// However the answer ends, every kept piece is given back exactly once.
TEST(PieceStream, EveryKeptPieceIsGivenBackOnceHoweverTheAnswerEnds) {
  struct Case {
    const char* name;
    void (*end)(GInputStream*);
  };
  const Case cases[] = {
      {"finished", [](GInputStream* s) { window::pieceStreamFinish(s); }},
      {"failed", [](GInputStream* s) { window::pieceStreamFail(s, "gone"); }},
      {"closed by the reader", [](GInputStream* s) { g_input_stream_close(s, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gReleased = 0;
    GRef<GInputStream> stream = window::pieceStreamNew();
    window::pieceStreamPushPiece(stream.get(), countedPiece("unread"));
    // "unread" is still queued at this point. After a finish or a failure a reader may yet take
    // it, so the stream holds on to it until it is dropped.
    c.end(stream.get());
    window::pieceStreamPushPiece(stream.get(), countedPiece("too late"));
    EXPECT_EQ(gReleased, 1) << "a piece after the end is given back at once";
    stream.reset();
    EXPECT_EQ(gReleased, 2) << "an unread piece is given back with the stream";
  }
}

}  // namespace window
