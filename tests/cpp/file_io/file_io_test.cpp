// The shared file helpers: read bounds at and one past their limit, refusal
// of what is not a regular file, NUL characters in paths, interrupted system
// calls, and the write side's links and modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "volp/file_io.hpp"

namespace volp {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory from mkdtemp, which TearDown removes along with everything in
// it.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/volp-file-io-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary ofstream closes at the end of the statement, so the bytes are on disk before the
  // path is returned.
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

// max_bytes is an inclusive limit. Ten bytes under a limit of 10 are read whole with cut false,
// while a limit of 9 keeps nine bytes and sets cut.
TEST_F(Files, ReadBoundAtAndOnePastTheLimit) {
  std::string path = file("ten", "0123456789");
  ReadOptions options;
  options.max_bytes = 10;
  Result<FileBytes> at = read_file(path, options);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->data, "0123456789");
  EXPECT_FALSE(at->cut);
  options.max_bytes = 9;
  Result<FileBytes> past = read_file(path, options);
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(past->data, "012345678");
  EXPECT_TRUE(past->cut);
  // An endless device is read only up to the bound.
  options.max_bytes = 1 << 20;
  Result<FileBytes> zero = read_file("/dev/zero", options);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->data.size(), size_t{1} << 20);
  EXPECT_TRUE(zero->cut);
}

// The kept text never ends partway through a character, and only bytes inside the bound are
// validated. A failure has kind Utf8 and a fixed message.
TEST_F(Files, TextIsCutOnACharacterBoundaryAndCheckedOnlyThere) {
  const struct {
    std::string bytes;
    size_t max;
    std::string kept;  // "!" for the UTF-8 error
  } cases[] = {
      {"a\xc3\xa9", 3, "a\xc3\xa9"},           // exactly at the bound
      {"a\xc3\xa9", 2, "a"},                   // the character across the bound is dropped
      {"ab\xff", 2, "ab"},                     // invalid bytes beyond the bound are never seen
      {"a\xff" "b", 3, "!"},                   // within it they are refused
      {"\xf0\x9f\x98\x80z", 3, ""},            // a four-byte character cut away whole
  };
  for (const auto& c : cases) {
    std::string path = file("t", c.bytes);
    ReadOptions options;
    options.max_bytes = c.max;
    Result<std::string> text = read_text_file(path, options);
    if (c.kept == "!") {
      ASSERT_FALSE(text.ok()) << c.bytes;
      EXPECT_EQ(text.error().kind, ErrorKind::Utf8);
      EXPECT_EQ(text.error().message, "stream did not contain valid UTF-8");
    } else {
      ASSERT_TRUE(text.ok()) << c.bytes;
      EXPECT_EQ(*text, c.kept);
    }
  }
}

// A device and a FIFO with no writer both fail with kind Os, code 0 and a fixed message, and the
// test only finishes if the FIFO open returns without a writer. A directory fails instead with the
// system's EISDIR.
TEST_F(Files, RegularOnlyRefusesDevicesAndFifosWithoutBlocking) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ReadOptions options;
  options.regular_only = true;
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    Result<FileBytes> r = read_file(path, options);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().kind, ErrorKind::Os);
    EXPECT_EQ(r.error().code, 0);
    EXPECT_EQ(r.error().message, "not a regular file");
  }
  Result<FileBytes> dir = read_file(dir_, options);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().code, EISDIR);
  EXPECT_TRUE(read_file(file("plain", "x"), options).ok());
}

// Each read fills at most the buffer and returns 0 at the end. With a 3-byte buffer, ten bytes
// take four reads plus a final one returning 0. size_hint reports the size of a regular file but 0
// for a device.
TEST_F(Files, InputFileReadsPieceByPiece) {
  std::string path = file("pieces", "0123456789");
  Result<InputFile> in = InputFile::open(path);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->size_hint(), 10u);
  std::string got;
  char buf[3];
  for (;;) {
    Result<size_t> n = in->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "0123456789");
  ReadOptions regular;
  regular.regular_only = true;
  EXPECT_EQ(InputFile::open("/dev/zero", regular).error().message, "not a regular file");
  EXPECT_EQ(InputFile::open(path + std::string(1, '\0')).error().message, "embedded null byte");
  Result<InputFile> device = InputFile::open("/dev/zero");
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device->size_hint(), 0u);
}

// A path carrying a NUL after a real file name fails with kind Value for reading and atomic
// writing alike. The victim keeps its content, so the path was never cut at the NUL and used.
TEST_F(Files, EmbeddedNulIsRefused) {
  std::string victim = file("victim", "keep");
  std::string bad = victim + std::string("\0.volp", 6);
  for (const Error& e : {read_file(bad).error(), read_text_file(bad).error(),
                         write_file_atomic(bad, "x").error()}) {
    EXPECT_EQ(e.kind, ErrorKind::Value);
    EXPECT_EQ(e.message, "embedded null byte");
  }
  EXPECT_EQ(contents(victim), "keep");
}

// The handler only bumps an atomic counter. count_check serves as the on_signal callback: it
// counts its calls and returns false once stop_on_signal is set, which makes the interrupted call
// give up.
std::atomic<int> alarms{0};
void on_alarm(int) { alarms.fetch_add(1); }
std::atomic<int> checks{0};
std::atomic<bool> stop_on_signal{false};
bool count_check() {
  checks.fetch_add(1);
  return !stop_on_signal.load();
}

// Interrupts the blocked open of a FIFO with SIGALRM (no SA_RESTART, as
// Python installs its handlers).
class Interrupted : public Files {
 protected:
  // sa is zero-initialised, so its flags lack SA_RESTART and a blocked open returns with EINTR.
  // The previous action is kept in old_ and restored in TearDown.
  void SetUp() override {
    Files::SetUp();
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old_), 0);
    alarms = 0;
    checks = 0;
    fifo_ = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    ::sigaction(SIGALRM, &old_, nullptr);
    Files::TearDown();
  }
  // it_interval stays zero, so SIGALRM fires once after 100 ms.
  static void alarm_soon() {
    itimerval t{};
    t.it_value.tv_usec = 100000;
    ::setitimer(ITIMER_REAL, &t, nullptr);
  }

  struct sigaction old_ {};
  std::string fifo_;
};

// With no writer, the FIFO open blocks until the alarm, the check runs once, and the read ends
// with kind Interrupted. The atomic write to the same FIFO blocks for lack of a reader and stops
// the same way.
TEST_F(Interrupted, StopsWhenTheCheckSaysSo) {
  stop_on_signal = true;
  alarm_soon();
  ReadOptions options;
  options.on_signal = count_check;
  Result<FileBytes> r = read_file(fifo_, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Interrupted);
  EXPECT_EQ(alarms.load(), 1);
  EXPECT_EQ(checks.load(), 1);
  alarm_soon();
  WriteOptions write;
  write.on_signal = count_check;
  Status w = write_file_atomic(fifo_, "x", write);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind, ErrorKind::Interrupted);
}

TEST_F(Interrupted, RetriesAfterTheCheck) {
  stop_on_signal = false;
  // The writer thread starts with SIGALRM blocked, so the signal interrupts
  // this thread's open; it comes after the signal, the open is retried and
  // then reads.
  sigset_t alarm_set, old_set;
  sigemptyset(&alarm_set);
  sigaddset(&alarm_set, SIGALRM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm_set, &old_set), 0);
  // The writer opens only after the first alarm has been handled, so the reader's open is
  // interrupted at least once and must be retried. The writer's open is what then lets it through.
  std::thread writer([this] {
    while (alarms.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int fd = ::open(fifo_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "a 1\n", 4), 4);
    ::close(fd);
  });
  // Threads inherit the signal mask, so blocking it before creating the writer and restoring it
  // here leaves this thread as the one SIGALRM interrupts.
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &old_set, nullptr), 0);
  alarm_soon();
  ReadOptions options;
  options.on_signal = count_check;
  Result<FileBytes> r = read_file(fifo_, options);
  writer.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->data, "a 1\n");
  EXPECT_GE(checks.load(), 1);
}

// Mode 06750 becomes 0750 after the write: the permission bits survive while the setuid and setgid
// bits are dropped. The link stays a link and its target receives the content.
TEST_F(Files, WriteFollowsLinksAndDropsSetIdBits) {
  std::string real = file("real", "old");
  ASSERT_EQ(::chmod(real.c_str(), 06750), 0);
  std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink("real", link.c_str()), 0);
  ASSERT_TRUE(write_file_atomic(link, "new").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // A dangling link creates its target and stays a link.
  std::string dangling = dir_ + "/dangling";
  ASSERT_EQ(::symlink("made", dangling.c_str()), 0);
  ASSERT_TRUE(write_file_atomic(dangling, "fresh").ok());
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(contents(dir_ + "/made"), "fresh");
  // A loop fails as the system's open does, and changes nothing.
  std::string a = dir_ + "/a", b = dir_ + "/b";
  ASSERT_EQ(::symlink("b", a.c_str()), 0);
  ASSERT_EQ(::symlink("a", b.c_str()), 0);
  Status loop = write_file_atomic(a, "x");
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().code, ELOOP);
  EXPECT_TRUE(fs::is_symlink(a) && fs::is_symlink(b));
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir_)) {
    // Temporary files are named with the .volp-save- prefix, and no entry in the directory may
    // start with it.
    EXPECT_NE(e.path().filename().string().rfind(".volp-save-", 0), 0u) << e.path();
  }
}

}  // namespace
}  // namespace volp
