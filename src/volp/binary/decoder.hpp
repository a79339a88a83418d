// The decoder: .volpb bytes back into a ParseResult, and into VOLP text.
//
// Every count, length and index is untrusted. Nothing is reserved beyond
// what the remaining payload can hold, nesting is bounded (the decoder keeps
// its own stack, so depth costs no native stack), and the decoded size is
// bounded because one string may be referenced many times over. Failures are
// ErrorKind::Binary with the message of the first check that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "volp/document.hpp"
#include "volp/limits.hpp"
#include "volp/result.hpp"

namespace volp::binary {

struct DecodeLimits {
  // Arrays and objects nested deeper than this fail.
  size_t max_depth = max_binary_depth;
  // Bytes the decoded document may cost: the inflated payload, every value's
  // node and every text copied into the tree, plus the document's text as
  // the text writer renders it and the Python str of that text (an upper
  // estimate: the str may need up to four bytes per character).
  uint64_t max_decoded_bytes = max_binary_decoded_bytes;
};

// The failure of a document over DecodeLimits::max_decoded_bytes: this text,
// then the bound and " bytes".
inline constexpr std::string_view too_large_message_prefix = "decoded document larger than ";

// The whole file: header, inflation, payload.
Result<ParseResult> decode(std::string_view file, const DecodeLimits& limits = {});

// An already inflated payload read under the given flags byte.
Result<ParseResult> decode_payload(std::string_view payload, uint8_t flags, const DecodeLimits& limits = {});

// One varint at `pos`, which moves past it on success.
Result<uint64_t> decode_varint(std::string_view data, size_t& pos);

// The document's directive lines ("!tool", "!schema", "!llm", "!active",
// "!lock" as flagged, then an empty line if any) and the tree as the text
// writer renders it.
std::string to_text(const ParseResult& doc);

// decode, then to_text.
Result<std::string> decompile(std::string_view file, const DecodeLimits& limits = {});

}  // namespace volp::binary
