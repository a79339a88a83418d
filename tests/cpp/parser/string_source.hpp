// A text source over a UTF-8 string that writes whole characters at a time,
// at most `per_read` bytes per call (never less than one character), as a
// converting caller would. The segment tests and fuzz_segments read through it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "volp/text_source.hpp"

namespace volp::test {

class StringSource : public TextSource {
 public:
  StringSource(std::string_view text, size_t per_read) : text_(text), per_read_(per_read) {}

  size_t read(char* out, size_t room) override {
    room = std::min(room, std::max<size_t>(per_read_, 4));
    size_t n = 0;
    while (pos_ < text_.size()) {
      size_t len = std::min(char_length(static_cast<unsigned char>(text_[pos_])), text_.size() - pos_);
      if (n + len > room) break;
      text_.copy(out + n, len, pos_);
      n += len;
      pos_ += len;
    }
    return n;
  }
  bool done() const override { return pos_ == text_.size(); }

 private:
  static size_t char_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
  }

  std::string_view text_;
  size_t per_read_;
  size_t pos_ = 0;
};

}  // namespace volp::test
