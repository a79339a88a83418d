// Full Unicode lower-casing: the default lower-case mapping of every code
// point, the unconditional special casing (U+0130 becomes "i" + U+0307) and
// the final-sigma rule for U+03A3. The result equals Python's str.lower() of
// the same text. The formatter uses it for its sort keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace volp {

// Appends the lower-cased form of `text` to `out`. Bytes that are not part of
// a well-formed UTF-8 sequence are copied unchanged.
void append_lowercase(std::string& out, std::string_view text);

inline std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lowercase(out, text);
  return out;
}

// The single-code-point lower case of `cp` (itself when it has none). U+0130
// and the context-dependent U+03A3 are left to append_lowercase.
uint32_t lowercase_code_point(uint32_t cp);

// True when lower-casing leaves `text` unchanged and it is plain ASCII, so a
// caller may use the text itself as its lower-cased form.
bool is_ascii_lowercase(std::string_view text);

// The Unicode version the case tables were generated from.
std::string_view lowercase_unicode_version();

}  // namespace volp
