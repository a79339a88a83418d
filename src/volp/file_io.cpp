#include "volp/file_io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "volp/unicode.hpp"

namespace volp {

namespace {

// Bytes asked of one read() when the size is not known in advance.
constexpr size_t read_chunk = 65536;
// Temporary names tried before giving up with the last error.
constexpr int temp_name_attempts = 64;

[[gnu::cold]] Error os_error(int code) {
  Error e;
  e.kind = ErrorKind::Os;
  e.code = code;
  return e;
}

[[gnu::cold]] Error interrupted() {
  Error e;
  e.kind = ErrorKind::Interrupted;
  return e;
}

[[gnu::cold]] Error not_regular() {
  Error e;
  e.kind = ErrorKind::Os;
  e.message = "not a regular file";
  return e;
}

Result<std::string> checked_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Error{ErrorKind::Value, "embedded null byte"};
  return std::string(path);
}

// After a call failed with EINTR: whether to retry it.
bool retry_after_signal(SignalCheck on_signal) { return !on_signal || on_signal(); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes and reports the close's own failure (0 or an errno value). A
  // close is never retried: the descriptor is gone either way.
  int close() {
    int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

Result<Fd> open_file(const std::string& path, int flags, mode_t mode, SignalCheck on_signal) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return os_error(errno);
    if (!retry_after_signal(on_signal)) return interrupted();
  }
}

Status write_all(int fd, std::string_view data, SignalCheck on_signal) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno != EINTR) return os_error(errno);
      if (!retry_after_signal(on_signal)) return interrupted();
      continue;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Ok{};
}

Status sync(int fd, SignalCheck on_signal) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
    if (!retry_after_signal(on_signal)) return interrupted();
  }
  return Ok{};
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Flushes a directory's entries (a rename within it) to disk. A directory
// that cannot be opened, or a file system that cannot flush directories,
// is left as it is: the rename itself has succeeded.
Status sync_directory(const std::string& dir, SignalCheck on_signal) {
  Result<Fd> fd = open_file(dir, O_RDONLY | O_DIRECTORY, 0, on_signal);
  if (!fd) return fd.error().kind == ErrorKind::Interrupted ? Status(fd.error()) : Status(Ok{});
  Status synced = sync(fd->get(), on_signal);
  if (!synced && synced.error().kind == ErrorKind::Os &&
      (synced.error().code == EINVAL || synced.error().code == EROFS)) {
    return Ok{};
  }
  return synced;
}

// A fresh name in `dir` that nothing holds, created with O_EXCL (a link is
// never followed). `mode` goes through the umask as for any new file.
Result<Fd> create_temp(const std::string& dir, mode_t mode, std::string* name, SignalCheck on_signal) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int last = EEXIST;
  for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
    unsigned char noise[12];
    if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
      // No entropy yet: the clock, the process and the attempt still differ.
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                     (static_cast<uint64_t>(::getpid()) << 40) ^ static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u;
      for (unsigned char& c : noise) {
        mix = mix * 6364136223846793005u + 1442695040888963407u;
        c = static_cast<unsigned char>(mix >> 56);
      }
    }
    std::string candidate = dir + "/.volp-save-";
    for (unsigned char c : noise) candidate.push_back(alphabet[c % (sizeof alphabet - 1)]);
    Result<Fd> fd = open_file(candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, on_signal);
    if (fd) {
      *name = std::move(candidate);
      return fd;
    }
    if (fd.error().kind != ErrorKind::Os || fd.error().code != EEXIST) return fd;
    last = fd.error().code;
  }
  return os_error(last);
}

// Writes `data` through an open descriptor of the target itself.
Status write_in_place(Fd& fd, std::string_view data, SignalCheck on_signal) {
  while (::ftruncate(fd.get(), 0) != 0) {
    // Devices and FIFOs cannot be truncated; nothing to do for them.
    if (errno == EINVAL) break;
    if (errno != EINTR) return os_error(errno);
    if (!retry_after_signal(on_signal)) return interrupted();
  }
  VOLP_TRY_STATUS(write_all(fd.get(), data, on_signal));
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) VOLP_TRY_STATUS(sync(fd.get(), on_signal));
  if (int err = fd.close()) return os_error(err);
  return Ok{};
}

// The existing file `name` (opened as `probe`) replaced by a new one with
// `data`. Falls back to writing through `probe` where no temporary file can
// be made beside it, or it cannot be replaced.
Status replace_file(const std::string& name, Fd& probe, const struct stat& old, std::string_view data,
                    SignalCheck on_signal) {
  const std::string dir = directory_of(name);
  std::string temp;
  Result<Fd> made = create_temp(dir, 0600, &temp, on_signal);
  if (!made) {
    const Error& e = made.error();
    if (e.kind == ErrorKind::Os && (e.code == EACCES || e.code == EPERM || e.code == EROFS)) {
      return write_in_place(probe, data, on_signal);
    }
    return e;
  }
  Fd fd = std::move(*made);
  // The owner and group of the old file where the system allows it (an
  // ordinary user may keep only a group of its own); then its permission
  // bits without set-user-ID and set-group-ID.
  if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
    if (::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither: the new file is the caller's, as any file it creates.
    }
  }
  Status written = Ok{};
  if (::fchmod(fd.get(), old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX)) != 0) written = os_error(errno);
  if (written) written = write_all(fd.get(), data, on_signal);
  if (written) written = sync(fd.get(), on_signal);
  if (int err = fd.close(); written && err) written = os_error(err);
  if (written && ::rename(temp.c_str(), name.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    // A file the caller may write but not replace (another user's, in a
    // directory with the sticky bit): written in place, as open("w") does.
    if (err == EPERM || err == EACCES) return write_in_place(probe, data, on_signal);
    return os_error(err);
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  probe.close();
  return sync_directory(dir, on_signal);
}

// A new file at `name` (nothing is there): written to a temporary file that
// is renamed into place, so it appears whole.
Status create_file(const std::string& name, std::string_view data, SignalCheck on_signal) {
  const std::string dir = directory_of(name);
  std::string temp;
  VOLP_TRY(Fd fd, create_temp(dir, 0666, &temp, on_signal));
  Status written = write_all(fd.get(), data, on_signal);
  if (written) written = sync(fd.get(), on_signal);
  if (int err = fd.close(); written && err) written = os_error(err);
  // link() would refuse to replace a file that appeared meanwhile, but it is
  // not available everywhere; rename keeps what open("w") would do anyway.
  if (written && ::rename(temp.c_str(), name.c_str()) != 0) written = os_error(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  return sync_directory(dir, on_signal);
}

// Opened `path` (following links as the system does) is a regular file:
// find the name to rename over, which is `path` itself unless it is a link.
Status replace_through(const std::string& path, Fd& probe, std::string_view data, SignalCheck on_signal) {
  struct stat old {};
  if (::fstat(probe.get(), &old) != 0) return os_error(errno);
  if (!S_ISREG(old.st_mode)) return write_in_place(probe, data, on_signal);
  std::string name = path;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    struct stat named {};
    if (!::realpath(path.c_str(), resolved) || ::stat(resolved, &named) != 0 || named.st_dev != old.st_dev ||
        named.st_ino != old.st_ino) {
      // A link with no name to replace (such as /proc/self/fd/N).
      return write_in_place(probe, data, on_signal);
    }
    name = resolved;
  }
  return replace_file(name, probe, old, data, on_signal);
}

}  // namespace

Result<InputFile> InputFile::open(std::string_view path_view, const ReadOptions& options) {
  VOLP_TRY(std::string path, checked_path(path_view));
  // Opening a FIFO blocks until a writer comes; one that is refused anyway
  // is opened without waiting.
  VOLP_TRY(Fd fd, open_file(path, O_RDONLY | (options.regular_only ? O_NONBLOCK : 0), 0, options.on_signal));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (options.regular_only && !S_ISREG(st.st_mode)) return not_regular();
  uint64_t size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return InputFile(fd.release(), options.on_signal, size);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), on_signal_(other.on_signal_), size_hint_(other.size_hint_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    on_signal_ = other.on_signal_;
    size_hint_ = other.size_hint_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> InputFile::read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
    if (!retry_after_signal(on_signal_)) return interrupted();
  }
}

Result<FileBytes> read_file(std::string_view path, const ReadOptions& options) {
  VOLP_TRY(InputFile file, InputFile::open(path, options));
  // One byte beyond the bound tells that the file holds more.
  const size_t limit = options.max_bytes == SIZE_MAX ? SIZE_MAX : options.max_bytes + 1;
  FileBytes out;
  size_t chunk = read_chunk;
  if (file.size_hint() > 0) {
    // The known size in one read, plus one to see the end.
    size_t expected = std::min<uint64_t>(file.size_hint() + 1, limit);
    out.data.reserve(expected);
    chunk = std::max(chunk, expected);
  }
  for (;;) {
    size_t have = out.data.size();
    if (have >= limit) break;
    size_t room = std::min(chunk, limit - have);
    out.data.resize(have + room);
    Result<size_t> n = file.read(out.data.data() + have, room);
    if (!n) return n.error();
    out.data.resize(have + *n);
    if (*n == 0) break;
    chunk = read_chunk;
  }
  if (out.data.size() > options.max_bytes) {
    out.data.resize(options.max_bytes);
    out.cut = true;
  }
  return out;
}

Result<std::string> read_text_file(std::string_view path, const ReadOptions& options) {
  ReadOptions wider = options;
  // The byte after the bound decides where the last character ends.
  if (options.max_bytes != SIZE_MAX) wider.max_bytes = options.max_bytes + 1;
  VOLP_TRY(FileBytes file, read_file(path, wider));
  std::string text = std::move(file.data);
  if (text.size() > options.max_bytes) text.resize(utf8_floor(text, options.max_bytes));
  if (!is_valid_utf8(text)) {
    Error e;
    e.kind = ErrorKind::Utf8;
    e.message = "stream did not contain valid UTF-8";
    return e;
  }
  return text;
}

Result<std::string> read_file_bytes(std::string_view path, const ReadOptions& options) {
  ReadOptions whole = options;
  whole.max_bytes = SIZE_MAX;
  VOLP_TRY(FileBytes file, read_file(path, whole));
  return std::move(file.data);
}

Status write_file_atomic(std::string_view path_view, std::string_view data, const WriteOptions& options) {
  VOLP_TRY(std::string path, checked_path(path_view));
  const SignalCheck on_signal = options.on_signal;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO: written into, as open("w") does (a FIFO waits for
      // its reader).
      VOLP_TRY(Fd fd, open_file(path, O_WRONLY, 0, on_signal));
      return write_in_place(fd, data, on_signal);
    }
    // The open decides what open("w") would refuse: a read-only file, a
    // running program, a link or a file the system protects. It is
    // open("w") without the truncation: nothing is changed yet.
    VOLP_TRY(Fd probe, open_file(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0666, on_signal));
    return replace_through(path, probe, data, on_signal);
  }
  if (errno != ENOENT) return os_error(errno);  // ELOOP, EACCES, ENOTDIR, ...
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) return os_error(errno);
    return create_file(path, data, on_signal);
  }
  // A dangling link (or a file that appeared meanwhile): the open creates
  // the link's target, with the system's link protections, then it is
  // replaced like any file.
  VOLP_TRY(Fd probe, open_file(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0666, on_signal));
  return replace_through(path, probe, data, on_signal);
}

}  // namespace volp
