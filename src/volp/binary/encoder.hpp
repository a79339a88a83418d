// The encoder: a ParseResult into .volpb bytes (layout in format.hpp).
//
// A first walk interns every text through a hash index and sorts every
// object's keys byte-wise; a second writes the values; the string table goes
// in front of them and the whole payload is compressed in one call. Secrets
// are stored as "[SECRET]", never as their real text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volp/document.hpp"
#include "volp/result.hpp"

namespace volp::binary {

// Distinct texts in first-seen order, with a hash index from text to its
// position. Holds views: the texts must outlive the table.
class StringTable {
 public:
  // The index of `text`, adding it at the end if it is new.
  uint32_t intern(std::string_view text);
  size_t size() const { return texts_.size(); }
  std::string_view at(size_t index) const { return texts_[index]; }

 private:
  void grow();

  std::vector<std::string_view> texts_;
  std::vector<uint64_t> hashes_;  // per text, so growing never rehashes
  std::vector<uint32_t> slots_;   // position + 1, 0 = empty; power-of-two size
};

// Shortest unsigned LEB128 form of `value`.
void put_varint(std::string& out, uint64_t value);
inline uint64_t zigzag(int64_t n) {
  return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}

// The flags byte of a document compiled with `resolved`.
uint8_t header_flags(const ParseResult& doc, bool resolved);

// The uncompressed payload. The metadata and includes sections are written
// exactly when the flags carry flag_sections.
std::string encode_payload(const ParseResult& doc, uint8_t flags);

// Header and compressed payload. A payload of 2^32 bytes or more does not
// fit the header's length field and is refused (ErrorKind::Value).
Result<std::string> assemble(uint8_t flags, std::string_view payload);

// The whole file of a parsed (and possibly resolved) document.
Result<std::string> compile(const ParseResult& doc, bool resolved);

// Parses `text` with directives on and compiles it. With `resolved` the
// flag is set and the sections are dropped; the tree is encoded as parsed
// (Volp::compile in src/volp/facade resolves active documents first).
Result<std::string> compile_text(std::string_view text, bool resolved);

}  // namespace volp::binary
