// Whole-file reading and writing, shared by the module functions, the engine
// and the VOLPL readers. Every operation here
// - refuses a path holding a NUL byte (ErrorKind::Value "embedded null
//   byte"), which the system would otherwise cut short;
// - retries a system call that a signal interrupted, after running the
//   caller's signal check; when the check says stop, it fails with
//   ErrorKind::Interrupted and leaves the caller's own error pending;
// - reports a system failure as ErrorKind::Os with the errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "volp/result.hpp"

namespace volp {

// Runs the caller's signal handlers (the binding runs Python's); false when
// one of them asks the operation to stop.
using SignalCheck = bool (*)();

struct ReadOptions {
  // Bytes kept at most; FileBytes::cut tells that the file holds more. At
  // most one byte beyond is ever read.
  size_t max_bytes = SIZE_MAX;
  // Refuse what is not a regular file (a device, FIFO or socket, which may
  // never end) with ErrorKind::Os, code 0, "not a regular file", without
  // blocking on the open.
  bool regular_only = false;
  SignalCheck on_signal = nullptr;
};

struct FileBytes {
  std::string data;
  bool cut = false;
};

// A file opened for reading piece by piece under the same rules (the path
// check, options.regular_only, interrupted calls; max_bytes is the caller's
// to keep): what a reader that streams a file reads through.
class InputFile {
 public:
  static Result<InputFile> open(std::string_view path, const ReadOptions& options = {});
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `size` bytes into `buffer`: how many were read, 0 at the end.
  Result<size_t> read(char* buffer, size_t size);
  // The size of a regular file when it was opened (0 when unknown).
  uint64_t size_hint() const { return size_hint_; }

 private:
  InputFile(int fd, SignalCheck on_signal, uint64_t size_hint)
      : fd_(fd), on_signal_(on_signal), size_hint_(size_hint) {}
  int fd_ = -1;
  SignalCheck on_signal_ = nullptr;
  uint64_t size_hint_ = 0;
};

// The file's bytes, up to options.max_bytes. A directory fails with EISDIR.
Result<FileBytes> read_file(std::string_view path, const ReadOptions& options = {});

// The text a reader that keeps options.max_bytes can use: the file's bytes up
// to that bound, cut on a character boundary; what is kept must be UTF-8
// (ErrorKind::Utf8 "stream did not contain valid UTF-8" otherwise), what lies
// beyond is never read.
Result<std::string> read_text_file(std::string_view path, const ReadOptions& options = {});

// The whole file's bytes, as read_file without a bound.
Result<std::string> read_file_bytes(std::string_view path, const ReadOptions& options = {});

struct WriteOptions {
  SignalCheck on_signal = nullptr;
};

// Writes `data` as open(path, "w") would, accepting and refusing the same
// paths, but through a temporary file in the target's directory renamed over
// it, so that a failure leaves any old file intact:
// - a symbolic link is followed (the system applies its own link
//   protections); a dangling one creates its target and stays a link; a loop
//   fails with ELOOP;
// - an existing file that cannot be opened for writing (read-only, a running
//   program) fails as the open does;
// - the new file keeps the old one's permission bits, except set-user-ID and
//   set-group-ID, and its owner and group where the system allows; a new
//   file gets 0666 less the umask;
// - file and directory are flushed to disk before it returns;
// - where no temporary file can be made beside a writable file, or the file
//   cannot be replaced (another user's, in a directory with the sticky bit),
//   and for devices and FIFOs, the data is written in place.
Status write_file_atomic(std::string_view path, std::string_view data, const WriteOptions& options = {});

}  // namespace volp
