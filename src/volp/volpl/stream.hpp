// The VOLPL streaming readers: records handed out one at a time instead of a
// whole document.
//
// - TextStream: the reader core over an in-memory text.
// - FileStream: a file read line by line through an 8192-byte buffer
//   (LineReader). It never holds more than one record: one physical line,
//   one record line and one block text, each bounded by
//   max_volpl_record_bytes; longer content is counted and discarded as it
//   is read.
//
// Errors of the file stream are either hard errors (ErrorKind::Volpl, as in
// the whole-text parse) or read failures (ErrorKind::Os with the errno, or
// ErrorKind::Value with a description such as the UTF-8 failure text). A
// read that the caller's interrupt check stops is neither: the stream stays
// where it was and the next call carries on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "volp/result.hpp"
#include "volp/volpl/cells.hpp"
#include "volp/volpl/reader.hpp"
#include "volp/volpl/types.hpp"

namespace volp::volpl {

// The file is read through a buffer of this size.
inline constexpr size_t stream_buffer_bytes = 8192;

// Called before every read and after a read that a signal interrupted;
// returns true to stop reading (the caller has an exception to raise).
struct InterruptCheck {
  bool (*stop)(void* context) = nullptr;
  void* context = nullptr;
  bool operator()() const { return stop && stop(context); }
};

// Where UTF-8 stops being valid: the length of the valid prefix, and the
// length of the invalid sequence there (nothing when the text ends inside a
// sequence).
struct Utf8Failure {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;
};
std::optional<Utf8Failure> utf8_failure(std::string_view text);
// "invalid utf-8 sequence of {k} bytes from index {i}" or "incomplete utf-8
// byte sequence from index {i}".
std::string utf8_failure_text(const Utf8Failure& failure);

// Lines of an open file. Each line drops its "\n" and one trailing "\r";
// only the first max_volpl_record_bytes bytes of a line are kept (cut back
// to a character boundary), the rest is counted in dropped(). A line that is
// not valid UTF-8 is a read failure; the first line loses a byte order mark.
class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { close(); }

  // Opens the file for reading (close-on-exec).
  Status open(const std::string& path, const InterruptCheck& check);
  void close();

  // True when a line is available, false at end of file, or a read failure.
  Result<bool> advance(const InterruptCheck& check);
  // The current line is returned once more by the next advance.
  void push_back() { pushed_ = true; }

  std::string_view line() const { return line_; }
  uint64_t number() const { return number_; }
  uint64_t dropped() const { return dropped_; }
  bool ascii() const { return ascii_; }
  bool interrupted() const { return interrupted_; }

 private:
  Result<bool> fill(const InterruptCheck& check);
  Result<bool> finish_line(std::string_view bytes, uint64_t dropped);
  void keep(const char* data, size_t size);

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool interrupted_ = false;
  // A line that runs over a buffer refill is gathered here.
  std::string raw_;
  bool gathering_ = false;
  uint64_t gathering_dropped_ = 0;
  char gathering_last_ = 0;  // the last byte of the gathered line, kept or not
  // The current line: a view into the buffer or into raw_.
  std::string_view line_;
  uint64_t number_ = 0;
  uint64_t dropped_ = 0;
  bool ascii_ = true;
  bool pushed_ = false;
};

class FileStream {
 public:
  // Opens the file and reads up to the prologue.
  static Result<std::unique_ptr<FileStream>> open(const std::string& path, bool validate,
                                                  const InterruptCheck& check = {});

  // The next record built into `out`; false at the end. The record's string
  // cells point into its record line, which stays valid until the next call.
  Result<bool> next_cells(RecordCells& out, const InterruptCheck& check = {});
  // The same as a VolplRecord; nothing at the end.
  Result<std::optional<VolplRecord>> next(const InterruptCheck& check = {});

  // Whether the last error was an interrupted read rather than a failure.
  bool interrupted() const { return reader_.interrupted(); }
  bool done() const { return done_; }
  const ReaderCore& core() const { return core_; }
  ReaderCore& core() { return core_; }
  uint32_t version() const { return core_.version(); }

 private:
  explicit FileStream(bool validate) : core_(ReaderCore::detached(validate)) {}
  // The next record's source (views into the stream's buffers); nothing at
  // the end.
  Result<std::optional<RecordSource>> next_source(const InterruptCheck& check);
  Result<bool> collect(const InterruptCheck& check);
  // A failure ends the stream; an interrupted read leaves it where it was.
  Error stop(Error error);
  // Appends to the block as much of `piece` as the record still has room
  // for, cut on a character boundary.
  void append_block(std::string_view piece);
  void remember_blank(std::string_view line);

  LineReader reader_;
  ReaderCore core_;
  bool done_ = false;
  bool collecting_ = false;  // a record line was read, its block is being gathered

  // The record being gathered.
  std::string record_;        // its record line (at most the limit)
  std::string block_;         // its block text (at most the room the line leaves)
  std::string blanks_;        // blank lines after the last block line, "\n" + text each
  uint64_t record_line_ = 0;
  bool record_ascii_ = true;
  uint64_t record_field_list_ = 0;
  std::optional<uint64_t> first_block_line_;
  uint64_t running_ = 0;        // bytes of the record before any cut
  uint64_t blank_bytes_ = 0;    // bytes of the blank lines in blanks_, before any cut
  uint64_t room_ = 0;           // bytes the block may hold
  bool block_full_ = false;     // the block was cut: nothing more is added
  bool blanks_cut_ = false;
};

// The reader core over a text the stream keeps (owned) or that the caller
// keeps alive for the stream's life (borrowed).
class TextStream {
 public:
  static Result<std::unique_ptr<TextStream>> open(std::string text, bool validate);
  static Result<std::unique_ptr<TextStream>> borrow(std::string_view text, bool validate);

  Result<bool> next_cells(RecordCells& out) { return core_.next_cells(text_, out); }
  Result<std::optional<VolplRecord>> next() { return core_.next_item(text_); }
  const ReaderCore& core() const { return core_; }
  ReaderCore& core() { return core_; }

 private:
  TextStream(std::string owned, std::string_view text, ReaderCore core)
      : owned_(std::move(owned)), text_(text), core_(std::move(core)) {}
  std::string owned_;
  std::string_view text_;
  ReaderCore core_;
};

}  // namespace volp::volpl
