#include "volp/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "volp/unicode.hpp"

namespace volp {

namespace {

Error os_error(int code) {
  Error e;
  e.kind = ErrorKind::Os;
  e.code = code;
  return e;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::string> read_file_bytes(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  std::string data;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size) + 1);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Result<std::string> read_text_file(const std::string& path) {
  VOLP_TRY(std::string data, read_file_bytes(path));
  if (!is_valid_utf8(data)) {
    Error e;
    e.kind = ErrorKind::Utf8;
    e.message = "stream did not contain valid UTF-8";
    return e;
  }
  return data;
}

Status write_file_atomic(const std::string& path, std::string_view data) {
  std::string target = path;
  struct stat st {};
  bool exists = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
      exists = S_ISREG(st.st_mode);
    }
    if (exists == false && ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      // A device, pipe or socket: write into it in place, as a plain write would.
      Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
      if (fd.get() < 0) return os_error(errno);
      if (!write_all(fd.get(), data)) return os_error(errno);
      return Ok{};
    }
  }
  std::string tmpl = directory_of(target) + "/.volp-save-XXXXXX";
  Fd fd(::mkstemp(tmpl.data()));
  if (fd.get() < 0) return os_error(errno);
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  if (::fchmod(fd.get(), mode) != 0) err = errno;
  if (!err && !write_all(fd.get(), data)) err = errno;
  if (!err && ::fsync(fd.get()) != 0) err = errno;
  if (::close(fd.release()) != 0 && !err) err = errno;
  if (!err && ::rename(tmpl.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmpl.c_str());
    return os_error(err);
  }
  return Ok{};
}

}  // namespace volp
