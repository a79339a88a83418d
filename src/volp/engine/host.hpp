// Every contact of the engine with the outside world: files, the
// environment, the clocks. `real_host()` is the operating system;
// `MemoryHost` is a small file system, environment and fixed clock in memory
// for tests and fuzzing.
//
// The host knows nothing of confinement: the engine confines every path with
// `jail_path` (files.hpp) before it asks the host for the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "volp/result.hpp"

namespace volp::engine {

class Host {
 public:
  virtual ~Host() = default;

  // The absolute path with ".", ".." and symbolic links resolved; nothing
  // when it does not exist or cannot be resolved.
  virtual std::optional<std::string> canonical(const std::string& path) = 0;
  // The size of the file; nothing when it cannot be read.
  virtual std::optional<uint64_t> file_size(const std::string& path) = 0;
  // At most `limit` bytes of a regular file (a longer file gives its first
  // `limit` bytes; the caller asks for one more than it accepts). Never
  // blocks: anything but a regular file (directory, FIFO, device) is refused
  // without reading. Errors are ErrorKind::Os with the errno value, or with
  // a message and code 0.
  virtual Result<std::string> read_file(const std::string& path, size_t limit) = 0;
  // Replaces the whole file (the lock file).
  virtual Status write_file(const std::string& path, std::string_view data) = 0;
  // A variable of the process environment; nothing when unset.
  virtual std::optional<std::string> getenv(const std::string& name) = 0;
  // Wall clock, whole seconds since the Unix epoch.
  virtual int64_t unix_seconds() = 0;
  // A monotonic clock in nanoseconds.
  virtual uint64_t monotonic_nanos() = 0;
};

// The operating system. Shared, stateless.
Host& real_host();

// Message of a refused non-regular file.
inline constexpr const char* not_regular_file_text = "not a regular file";

// An in-memory world: absolute paths, a current directory, regular files,
// directories, symbolic links and "special" files (which refuse to be read,
// like a FIFO), an environment, and clocks that move only when told.
class MemoryHost final : public Host {
 public:
  explicit MemoryHost(std::string cwd = "/work");

  // Paths may be relative to the current directory; parent directories are
  // created as needed.
  void add_file(const std::string& path, std::string content);
  void add_dir(const std::string& path);
  void add_symlink(const std::string& path, std::string target);
  void add_special(const std::string& path);
  void set_env(const std::string& name, std::string value);

  const std::string& cwd() const { return cwd_; }
  // Contents of a regular file, or nullptr.
  const std::string* file(const std::string& path) const;

  int64_t now_seconds = 1700000000;
  uint64_t now_nanos = 1000000000;
  size_t reads = 0;  // read_file calls that returned content

  std::optional<std::string> canonical(const std::string& path) override;
  std::optional<uint64_t> file_size(const std::string& path) override;
  Result<std::string> read_file(const std::string& path, size_t limit) override;
  Status write_file(const std::string& path, std::string_view data) override;
  std::optional<std::string> getenv(const std::string& name) override;
  int64_t unix_seconds() override { return now_seconds; }
  uint64_t monotonic_nanos() override { return now_nanos; }

 private:
  std::string absolute(const std::string& path) const;
  // The absolute path with ".", ".." and links followed (the last component
  // only when `follow_last`); nothing when a component is missing or is not
  // a directory where one is needed, or when links loop.
  std::optional<std::string> resolve(const std::string& path, bool follow_last) const;
  void make_parents(const std::string& abs_path);

  std::string cwd_;
  std::map<std::string, std::string> files_;
  std::set<std::string> dirs_;
  std::map<std::string, std::string> links_;
  std::set<std::string> specials_;
  std::map<std::string, std::string> env_;
};

}  // namespace volp::engine
