/*
 * Reads a VOLPL file line by line and hands out one record at a time. LineReader refills a fixed
 * buffer from the file descriptor. It returns a line that lies inside the buffer as a view, and
 * copies a line that spans refills into raw_ under a byte cap; then it strips "\r", checks UTF-8
 * and removes a leading byte order mark. FileStream::open feeds lines to the core until it accepts
 * a prologue. next_source then skips lines until the core classifies a record line, and collect
 * appends the indented lines that follow as the block, pushing back the first unindented line. An
 * interrupted read leaves all state in place; any other error goes through stop, which closes the
 * stream.
 */
#include "volp/volpl/stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "volp/limits.hpp"
#include "volp/unicode.hpp"

namespace volp::volpl {

namespace {

Error os_error(int code) {
  Error e;
  e.kind = ErrorKind::Os;
  e.code = code;
  return e;
}

Error read_failure(std::string message) {
  Error e;
  e.kind = ErrorKind::Utf8;
  e.message = std::move(message);
  return e;
}

// Stands for a read the interrupt check stopped; the caller has its own
// exception to report.
Error interrupted_read() {
  Error e = os_error(EINTR);
  e.message = "interrupted";
  return e;
}

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Appends as much of `piece` as fits when `target` may hold `room` bytes
// beyond `used`, cut on a character boundary; false when it was cut.
bool append_within(std::string& target, size_t used, uint64_t room, std::string_view piece) {
  // With no room left nothing is appended, and only an empty piece counts as not cut.
  if (used >= room) return piece.empty();
  // Example: room 10, used 8, piece "é!" (3 bytes): at most 2 bytes fit, "é" is kept and false is
  // returned because 2 != 3.
  size_t take = utf8_floor(piece, static_cast<size_t>(room - used));
  target.append(piece.data(), take);
  return take == piece.size();
}

}  // namespace

// --- UTF-8 ---------------------------------------------------------------------

std::optional<Utf8Failure> utf8_failure(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      // Eight bytes are tested at once; any high bit breaks out to the byte loop, which stops
      // exactly at the first non-ASCII byte. memcpy avoids an unaligned read.
      while (i + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
        i += 8;
      }
      while (i < n && p[i] < 0x80) ++i;
      continue;
    }
    const size_t start = i;
    const unsigned char c = p[i];
    // Every failure reports the sequence's start as valid_up_to; no length means the text ended
    // inside the sequence.
    auto fail = [&](std::optional<size_t> len) { return std::optional<Utf8Failure>(Utf8Failure{start, len}); };
    // Leads C0 and C1 fall to the else branch, as would leads F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) {
      if (i + 1 >= n) return fail(std::nullopt);
      if (!is_continuation(p[i + 1])) return fail(1);
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 1 >= n) return fail(std::nullopt);
      unsigned char d = p[i + 1];
      // After E0 the second byte must be A0 to BF, and after ED it must be 80 to 9F; other leads
      // take any continuation byte.
      bool ok = c == 0xE0 ? (d >= 0xA0 && d <= 0xBF) : c == 0xED ? (d >= 0x80 && d <= 0x9F) : is_continuation(d);
      if (!ok) return fail(1);
      // The end is checked before each further byte. "E2 82" at the end is therefore incomplete
      // with no length, while "E2 82 41" is invalid with length 2.
      if (i + 2 >= n) return fail(std::nullopt);
      if (!is_continuation(p[i + 2])) return fail(2);
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 1 >= n) return fail(std::nullopt);
      unsigned char d = p[i + 1];
      // After F0 the second byte must be 90 to BF, and after F4 it must be 80 to 8F.
      bool ok = c == 0xF0 ? (d >= 0x90 && d <= 0xBF) : c == 0xF4 ? (d >= 0x80 && d <= 0x8F) : is_continuation(d);
      if (!ok) return fail(1);
      if (i + 2 >= n) return fail(std::nullopt);
      if (!is_continuation(p[i + 2])) return fail(2);
      if (i + 3 >= n) return fail(std::nullopt);
      if (!is_continuation(p[i + 3])) return fail(3);
      i += 4;
    } else {
      return fail(1);
    }
  }
  return std::nullopt;
}

std::string utf8_failure_text(const Utf8Failure& failure) {
  if (failure.error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*failure.error_len) + " bytes from index " +
           std::to_string(failure.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(failure.valid_up_to);
}

// --- LineReader ----------------------------------------------------------------

Status LineReader::open(const std::string& path, const InterruptCheck& check) {
  // Any earlier file is closed so the same reader can be reopened.
  close();
  // c_str would end the path at the null byte, so such a path is refused.
  if (path.find('\0') != std::string::npos) return Error{ErrorKind::Value, "embedded null byte"};
  // An open that a signal interrupted is retried unless the interrupt check asks to stop.
  while (true) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) break;
    if (errno != EINTR) return os_error(errno);
    if (check()) {
      interrupted_ = true;
      return interrupted_read();
    }
  }
  // The buffer is allocated once and reused on reopen; resetting pos_ and len_ discards stale
  // bytes.
  if (!buffer_) buffer_.reset(new char[stream_buffer_bytes]);
  pos_ = len_ = 0;
  eof_ = false;
  return Ok{};
}

void LineReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<bool> LineReader::fill(const InterruptCheck& check) {
  // A closed reader behaves as if at end of file.
  if (fd_ < 0) {
    eof_ = true;
    return false;
  }
  while (true) {
    // Between reads, so that an endless file or a pipe that never ends a
    // line still answers the caller's interrupt.
    if (check()) {
      interrupted_ = true;
      return interrupted_read();
    }
    ssize_t n = ::read(fd_, buffer_.get(), stream_buffer_bytes);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    // On EINTR the loop runs the interrupt check again before retrying.
    if (errno != EINTR) return os_error(errno);
  }
}

void LineReader::keep(const char* data, size_t size) {
  if (size == 0) return;
  // raw_ never grows past max_volpl_record_bytes; the excess is only counted. The last byte is
  // recorded even when dropped, so finish_line can see a "\r" that was cut off.
  size_t room = max_volpl_record_bytes - raw_.size();
  size_t take = size < room ? size : room;
  raw_.append(data, take);
  gathering_dropped_ += size - take;
  gathering_last_ = data[size - 1];
}

Result<bool> LineReader::advance(const InterruptCheck& check) {
  interrupted_ = false;
  // line_ still views the earlier line, so it is replayed without reading.
  if (pushed_) {
    pushed_ = false;
    return true;
  }
  while (true) {
    if (pos_ < len_) {
      const char* start = buffer_.get() + pos_;
      const size_t avail = len_ - pos_;
      const void* nl = std::memchr(start, '\n', avail);
      if (nl) {
        const size_t n = static_cast<size_t>(static_cast<const char*>(nl) - start);
        pos_ += n + 1;
        // A line within the buffer is used where it lies.
        if (!gathering_) return finish_line(std::string_view(start, n), 0);
        keep(start, n);
        gathering_ = false;
        return finish_line(raw_, gathering_dropped_);
      }
      // There is no newline in the rest of the buffer: gathering starts with reset counters, the
      // tail is copied, and the loop refills.
      if (!gathering_) {
        raw_.clear();
        gathering_dropped_ = 0;
        gathering_last_ = 0;
        gathering_ = true;
      }
      keep(start, avail);
      pos_ = len_;
    }
    // A final line without "\n" is still returned; with nothing gathered the file has ended.
    if (eof_) {
      if (!gathering_) return false;
      gathering_ = false;
      return finish_line(raw_, gathering_dropped_);
    }
    Result<bool> filled = fill(check);
    if (!filled) return std::move(filled).error();
  }
}

Result<bool> LineReader::finish_line(std::string_view bytes, uint64_t dropped) {
  // One trailing "\r" goes: the stored one, or one among the dropped bytes.
  if (dropped > 0) {
    // When bytes were dropped, the true last byte is among them, so a "\r" there comes off the
    // count and the kept bytes stay whole.
    if (gathering_last_ == '\r') --dropped;
  } else if (!bytes.empty() && bytes.back() == '\r') {
    bytes.remove_suffix(1);
  }
  const bool ascii = is_ascii(bytes);
  std::optional<Utf8Failure> failure = ascii ? std::nullopt : utf8_failure(bytes);
  // Example: the kept bytes end in E2 82 and the character's third byte was dropped. valid_up_to
  // is size-2 with no length, so those 2 bytes move to dropped. An incomplete sequence is at most
  // 3 bytes long.
  if (failure && dropped > 0 && !failure->error_len && bytes.size() - failure->valid_up_to <= 3) {
    // The cut split a character: it goes with the dropped bytes.
    dropped += bytes.size() - failure->valid_up_to;
    bytes = bytes.substr(0, failure->valid_up_to);
    failure.reset();
  }
  if (failure) {
    // number_ is only incremented on success, hence the +1.
    return read_failure("line " + std::to_string(number_ + 1) + " is not valid UTF-8 (\xc2\xa7" "3.1): " +
                        utf8_failure_text(*failure));
  }
  // The mark is removed only from line one, after the UTF-8 check; its bytes are not counted as
  // dropped.
  if (number_ == 0 && bytes.size() > 2 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) {
    bytes.remove_prefix(3);
  }
  ++number_;
  line_ = bytes;
  dropped_ = dropped;
  ascii_ = ascii;
  return true;
}

// --- FileStream ----------------------------------------------------------------

Result<std::unique_ptr<FileStream>> FileStream::open(const std::string& path, bool validate,
                                                     const InterruptCheck& check) {
  std::unique_ptr<FileStream> stream(new FileStream(validate));
  VOLP_TRY_STATUS(stream->reader_.open(path, check));
  // Reaching the end before the core reports the prologue is a missing-prologue error at the last
  // line number.
  while (true) {
    VOLP_TRY(bool more, stream->reader_.advance(check));
    if (!more) return ReaderCore::missing_prologue(stream->reader_.number());
    VOLP_TRY(bool found, stream->core_.prologue_line(trim(stream->reader_.line()), stream->reader_.number()));
    if (found) return stream;
  }
}

Error FileStream::stop(Error error) {
  // After an interrupt nothing is reset; collecting_ stays set, so the next call goes straight
  // back to collect.
  if (reader_.interrupted()) return error;
  done_ = true;
  collecting_ = false;
  core_.set_done();
  reader_.close();
  return error;
}

void FileStream::append_block(std::string_view piece) {
  // Once the block is cut, later pieces are refused even if small, so no gap is ever left inside
  // the block.
  if (block_full_) return;
  if (!append_within(block_, block_.size(), room_, piece)) block_full_ = true;
}

void FileStream::remember_blank(std::string_view line) {
  // Kept only as far as the block could still take them.
  if (block_full_ || blanks_cut_) return;
  // Blank lines share the record's room with block_; each is kept as "\n" plus its text.
  size_t used = block_.size() + blanks_.size();
  if (!append_within(blanks_, used, room_, "\n") || !append_within(blanks_, used + 1, room_, line)) {
    blanks_cut_ = true;
  }
}

Result<bool> FileStream::collect(const InterruptCheck& check) {
  while (true) {
    Result<bool> more = reader_.advance(check);
    if (!more) return std::move(more).error();
    // End of file closes the block; the record is still handed out.
    if (!*more) return true;
    std::string_view line = reader_.line();
    if (trim(line).empty()) {
      // Blank lines count only when another block line follows them.
      if (first_block_line_) {
        // Blank lines before the first block line are skipped entirely.
        remember_blank(line);
        // The full source length is counted, newline and dropped bytes included, even when blanks_
        // was cut.
        blank_bytes_ += 1 + line.size() + reader_.dropped();
      }
      continue;
    }
    // An unindented nonblank line starts something new, so it is left for next_source.
    if (ws_len_at(line) == 0) {
      reader_.push_back();
      return true;
    }
    if (!first_block_line_) {
      first_block_line_ = reader_.number();
    } else {
      // Example: "  a", a blank line, "  b" adds 3, then 1 for the blank plus 1 for the separator,
      // then 3; the block becomes "  a\n\n  b", 8 bytes.
      running_ += blank_bytes_ + 1;
      if (!block_full_) {
        block_ += blanks_;
        // A cut in the blanks would leave a gap before later text, so the block is closed.
        if (blanks_cut_) block_full_ = true;
      }
      append_block("\n");
    }
    blanks_.clear();
    blank_bytes_ = 0;
    blanks_cut_ = false;
    running_ += line.size() + reader_.dropped();
    append_block(line);
  }
}

Result<std::optional<RecordSource>> FileStream::next_source(const InterruptCheck& check) {
  if (done_) return std::optional<RecordSource>();
  if (!collecting_) {
    while (true) {
      Result<bool> more = reader_.advance(check);
      if (!more) return stop(std::move(more).error());
      if (!*more) {
        done_ = true;
        core_.set_done();
        reader_.close();
        return std::optional<RecordSource>();
      }
      std::string_view line = reader_.line();
      const uint64_t n = reader_.number();
      // Empty lines are skipped; indented text outside a record is reported to the core as an
      // orphan.
      if (line.empty()) continue;
      if (ws_len_at(line) > 0) {
        std::string_view t = trim(line);
        if (!t.empty()) core_.note_orphan(t, n);
        continue;
      }
      // A record line is classified with its trailing whitespace removed, and it needs a field
      // list already in force.
      Result<LineClass> cls = core_.classify(trim_end(line), n);
      if (!cls) return stop(std::move(cls).error());
      if (*cls == LineClass::NotRecord) continue;
      if (!core_.current_field_list()) return stop(ReaderCore::missing_field_list(n));
      const uint64_t full = line.size() + reader_.dropped();
      record_.assign(line);
      record_ascii_ = reader_.ascii();
      record_line_ = n;
      record_field_list_ = *core_.current_field_list();
      running_ = full;
      // room_ is what the block may hold after the record line; a line at or over the limit leaves
      // 0.
      room_ = full < max_volpl_record_bytes ? max_volpl_record_bytes - full : 0;
      block_.clear();
      blanks_.clear();
      first_block_line_.reset();
      blank_bytes_ = 0;
      block_full_ = false;
      blanks_cut_ = false;
      collecting_ = true;
      break;
    }
  }
  Result<bool> collected = collect(check);
  if (!collected) return stop(std::move(collected).error());
  collecting_ = false;
  RecordSource source;
  source.line = record_line_;
  source.block_line = first_block_line_;
  source.total_bytes = running_;
  // The uncut total is compared, so dropped line bytes also mark the record as truncated.
  source.truncated = running_ > max_volpl_record_bytes;
  source.record_line = record_;
  source.block_text = block_;
  source.ascii = record_ascii_ ? 1 : 0;
  return std::optional<RecordSource>(source);
}

Result<bool> FileStream::next_cells(RecordCells& out, const InterruptCheck& check) {
  VOLP_TRY(std::optional<RecordSource> source, next_source(check));
  if (!source) return false;
  core_.build_cells(record_field_list_, *source, out);
  return true;
}

Result<std::optional<VolplRecord>> FileStream::next(const InterruptCheck& check) {
  VOLP_TRY(std::optional<RecordSource> source, next_source(check));
  if (!source) return std::optional<VolplRecord>();
  return std::optional<VolplRecord>(core_.build(record_field_list_, *source));
}

// --- TextStream ----------------------------------------------------------------

Result<std::unique_ptr<TextStream>> TextStream::open(std::string text, bool validate) {
  VOLP_TRY(ReaderCore core, ReaderCore::start(text, validate));
  std::unique_ptr<TextStream> stream(new TextStream(std::move(text), std::string_view(), std::move(core)));
  // text_ is pointed at owned_ only once the stream holds it, since moving a short string copies
  // its bytes to a new place.
  stream->text_ = stream->owned_;
  return stream;
}

Result<std::unique_ptr<TextStream>> TextStream::borrow(std::string_view text, bool validate) {
  VOLP_TRY(ReaderCore core, ReaderCore::start(text, validate));
  // owned_ stays empty; the caller keeps the text alive.
  return std::unique_ptr<TextStream>(new TextStream(std::string(), text, std::move(core)));
}

}  // namespace volp::volpl
