/*
 * Provides the engine's two Host implementations. RealHost calls the operating system for paths,
 * reads, writes, the environment and the clocks. MemoryHost keeps directories, files, symbolic
 * links and special files in sets and maps keyed by absolute paths. Each of its paths is
 * normalised through absolute, components and join_components, so paths that are added and paths
 * that are looked up match. Lookups and reads go through resolve, which walks one component at a
 * time and follows links up to max_symlink_hops; the add methods create missing parents first.
 */
#include "volp/engine/host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

#include "volp/engine/limits.hpp"
#include "volp/file_io.hpp"

namespace volp::engine {

namespace {

// Builds an Os error; code 0 with a message marks refusals that have no errno, such as a
// non-regular file.
Error os_error(int code, std::string message = {}) {
  Error e;
  e.kind = ErrorKind::Os;
  e.code = code;
  e.message = std::move(message);
  return e;
}

// No file's name holds a NUL byte; the system would read the path only up to
// it, so such a path names no file rather than a shorter one.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

class RealHost final : public Host {
 public:
  std::optional<std::string> canonical(const std::string& path) override {
    if (has_nul(path)) return std::nullopt;
    // realpath with a null buffer allocates its result, which is copied and then freed; any
    // failure, a missing component or a link loop among them, gives nothing.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
  }

  std::optional<uint64_t> file_size(const std::string& path) override {
    struct stat st {};
    if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

  Result<std::string> read_file(const std::string& path, size_t limit) override {
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no
    // effect on the regular files that are read below.
    if (has_nul(path)) return os_error(EINVAL);
    // O_CLOEXEC keeps the descriptor out of any child process started later.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    // Closes the descriptor on every return below, error returns included.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    // The type is checked on the open descriptor rather than on the path, so the file tested is
    // the file that is read.
    if (!S_ISREG(st.st_mode)) return os_error(0, not_regular_file_text);
    std::string data;
    // Example: a 100-byte file with limit 11 reserves 11 bytes; the loop fills them and stops at
    // the limit, and the caller, which asked for one byte more than it accepts, sees that the file
    // is too long.
    size_t expect = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    data.resize(expect < limit ? expect : limit);
    size_t got = 0;
    for (;;) {
      if (got == data.size()) {
        if (data.size() >= limit) break;
        // The file grew since fstat, or reported no size: read on in steps.
        size_t more = data.size() + 65536;
        data.resize(more < limit ? more : limit);
      }
      // Reads into the unfilled tail. EINTR retries, and 0 marks end of file; the string is then
      // cut to the bytes actually read.
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
  }

  Status write_file(const std::string& path, std::string_view data) override {
    if (has_nul(path)) return os_error(EINVAL);
    return write_file_atomic(path, data);
  }

  std::optional<std::string> getenv(const std::string& name) override {
    const char* v = ::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }

  int64_t unix_seconds() override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
  }

  uint64_t monotonic_nanos() override {
    // steady_clock never goes back, unlike the wall clock above, so differences between readings
    // measure elapsed time.
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  }
};

// Splits on '/' and drops empty pieces, so "/a//b/" and "a/b" both give {a, b}. "." and ".." are
// kept for resolve.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string join_components(const std::vector<std::string>& parts) {
  // No parts gives "/"; otherwise each part gets a leading slash, so the result is absolute and
  // has no trailing slash.
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) {
    out.push_back('/');
    out += p;
  }
  return out;
}

}  // namespace

Host& real_host() {
  // One RealHost, made on the first call and shared by all callers.
  static RealHost host;
  return host;
}

// The root and the current directory, with its parents, exist from the start, so relative paths
// resolve at once.
MemoryHost::MemoryHost(std::string cwd) : cwd_(std::move(cwd)) {
  dirs_.insert("/");
  add_dir(cwd_);
}

std::string MemoryHost::absolute(const std::string& path) const {
  // Only prefixes cwd_; callers normalise the result through components and join_components.
  if (!path.empty() && path[0] == '/') return path;
  return cwd_ + "/" + path;
}

void MemoryHost::make_parents(const std::string& abs_path) {
  std::vector<std::string> parts = components(abs_path);
  std::vector<std::string> prefix;
  // Each proper prefix becomes a directory, and the last component is left for the caller to add.
  // Example: /a/b/c adds /a and /a/b.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix.push_back(parts[i]);
    dirs_.insert(join_components(prefix));
  }
}

void MemoryHost::add_file(const std::string& path, std::string content) {
  std::string abs = join_components(components(absolute(path)));
  make_parents(abs);
  files_[abs] = std::move(content);
}

void MemoryHost::add_dir(const std::string& path) {
  std::string abs = join_components(components(absolute(path)));
  make_parents(abs);
  dirs_.insert(abs);
}

void MemoryHost::add_symlink(const std::string& path, std::string target) {
  std::string abs = join_components(components(absolute(path)));
  make_parents(abs);
  links_[abs] = std::move(target);
}

void MemoryHost::add_special(const std::string& path) {
  std::string abs = join_components(components(absolute(path)));
  make_parents(abs);
  specials_.insert(abs);
}

void MemoryHost::set_env(const std::string& name, std::string value) { env_[name] = std::move(value); }

const std::string* MemoryHost::file(const std::string& path) const {
  // A link in the last component is followed, so file() of a link gives its target's content.
  std::optional<std::string> abs = resolve(path, true);
  if (!abs) return nullptr;
  auto it = files_.find(*abs);
  return it == files_.end() ? nullptr : &it->second;
}

std::optional<std::string> MemoryHost::resolve(const std::string& path, bool follow_last) const {
  std::deque<std::string> todo;
  for (std::string& c : components(absolute(path))) todo.push_back(std::move(c));
  std::vector<std::string> out;
  size_t hops = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      // ".." at the root is dropped, so "/.." stays "/".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(c);
    std::string here = join_components(out);
    auto link = links_.find(here);
    // A link is followed when components remain after it, or when follow_last is set. Otherwise it
    // stays in the result as itself.
    if (link != links_.end() && (follow_last || !todo.empty())) {
      if (++hops > max_symlink_hops) return std::nullopt;
      // The link's own component is removed and the target's components go in front of the rest. A
      // rooted target restarts from "/", a relative one continues from the link's directory.
      // Example: /work/l -> ../d, followed by x, leaves /work with {.., d, x} still to walk.
      out.pop_back();
      const std::string& target = link->second;
      if (!target.empty() && target[0] == '/') out.clear();
      std::vector<std::string> parts = components(target);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
      continue;
    }
    bool is_dir = dirs_.count(here) != 0;
    // A link counts as existing here only when it was not followed, which happens for the last
    // component when follow_last is false.
    bool exists = is_dir || files_.count(here) || specials_.count(here) || link != links_.end();
    if (!exists) return std::nullopt;
    // Anything but a directory in the middle of a path ends the walk, since only directories have
    // children.
    if (!todo.empty() && !is_dir) return std::nullopt;
  }
  return join_components(out);
}

std::optional<std::string> MemoryHost::canonical(const std::string& path) { return resolve(path, true); }

std::optional<uint64_t> MemoryHost::file_size(const std::string& path) {
  std::optional<std::string> abs = resolve(path, true);
  if (!abs) return std::nullopt;
  if (auto it = files_.find(*abs); it != files_.end()) return it->second.size();
  // A directory reports 4096 bytes and a special file 0.
  if (dirs_.count(*abs)) return 4096;
  return 0;
}

Result<std::string> MemoryHost::read_file(const std::string& path, size_t limit) {
  std::optional<std::string> abs = resolve(path, true);
  if (!abs) return os_error(ENOENT);
  // Mirrors RealHost: a directory gives EISDIR, a special file gives the non-regular refusal, and
  // only regular files count in reads.
  if (dirs_.count(*abs)) return os_error(EISDIR);
  auto it = files_.find(*abs);
  if (it == files_.end()) return os_error(0, not_regular_file_text);
  ++reads;
  // substr cuts the content to limit bytes, as a longer real file would be cut.
  return it->second.substr(0, limit);
}

Status MemoryHost::write_file(const std::string& path, std::string_view data) {
  // Unlike the reads, this path is only normalised: links, "." and ".." are not resolved, and the
  // parent must already be a directory.
  std::string abs = join_components(components(absolute(path)));
  std::vector<std::string> parts = components(abs);
  parts.pop_back();
  if (!dirs_.count(join_components(parts))) return os_error(ENOENT);
  if (dirs_.count(abs) || specials_.count(abs)) return os_error(EISDIR);
  files_[abs] = std::string(data);
  return Ok{};
}

std::optional<std::string> MemoryHost::getenv(const std::string& name) {
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

}  // namespace volp::engine
