// A small JSON reader for the test data of this suite (spec-test command
// lists and marker cases). Not for production input: no depth limit, and
// numbers are kept as their text.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_lite {

struct Member;

struct Node {
  // kind selects which fields are meaningful: b for Bool, text for Number and String, items for
  // Array, members for Object.
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  std::string text;  // Number (as written) or String
  std::vector<Node> items;
  // Members keep their source order, and duplicate keys are all kept.
  std::vector<Member> members;

  const Node* get(std::string_view key) const;
  std::string str(std::string_view key) const;
};

struct Member {
  std::string key;
  Node value;
};

// Linear search that returns the first member with the key, or nullptr.
inline const Node* Node::get(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Returns "" both when the key is missing and when its value is not a string, so an empty result
// cannot tell these cases apart.
inline std::string Node::str(std::string_view key) const {
  const Node* n = get(key);
  return n && n->kind == Kind::String ? n->text : std::string();
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Succeeds only if one value is followed by nothing but whitespace; any trailing text rejects
  // the whole input.
  std::optional<Node> parse() {
    Node n;
    if (!value(n)) return std::nullopt;
    ws();
    if (i_ != s_.size()) return std::nullopt;
    return n;
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // substr clamps at the end, so near the end of input a short slice simply fails to compare
  // equal.
  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  // Writes one code point as UTF-8 in 1 to 4 bytes. For example, 0xE9 becomes 0xC3 (0xC0 | 0xE9 >>
  // 6) and 0xA9 (0x80 | 0x29).
  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  // Reads exactly four hex digits. It advances i_ even when it fails, so callers either fail as
  // well or restore the position.
  bool hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  bool string(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      // Any character other than a quote or backslash is copied as is, including raw control
      // characters.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            size_t save = i_;
            i_ += 2;
            uint32_t lo = 0;
            if (hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // Not a low surrogate: the parser rewinds so the next escape is read on its own, and
              // the high surrogate is encoded by itself.
              i_ = save;
            }
          }
          put_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    // Input ended before the closing quote.
    return false;
  }
  // Dispatches on the first non-whitespace character. Objects and arrays recurse through value()
  // with no depth limit.
  bool value(Node& n) {
    ws();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      n.kind = Node::Kind::Object;
      ws();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      while (true) {
        ws();
        std::string key;
        if (!string(key)) return false;
        ws();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        Node v;
        if (!value(v)) return false;
        // Duplicate keys are appended, not merged; get() then finds the first.
        n.members.push_back(Member{std::move(key), std::move(v)});
        ws();
        if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      ++i_;
      n.kind = Node::Kind::Array;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      while (true) {
        Node v;
        if (!value(v)) return false;
        n.items.push_back(std::move(v));
        ws();
        if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      n.kind = Node::Kind::String;
      return string(n.text);
    }
    if (lit("true")) { n.kind = Node::Kind::Bool; n.b = true; return true; }
    if (lit("false")) { n.kind = Node::Kind::Bool; return true; }
    if (lit("null")) { n.kind = Node::Kind::Null; return true; }
    // Accepts any run of digits, signs, dots and exponent letters, such as "1-2e", without
    // checking number syntax; the text is kept as written.
    size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                              s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
    }
    // No character matched anything a value can start with.
    if (i_ == start) return false;
    n.kind = Node::Kind::Number;
    n.text = std::string(s_.substr(start, i_ - start));
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// One-shot helper: returns nullopt on any syntax error, with no position or message.
inline std::optional<Node> parse(std::string_view s) { return Parser(s).parse(); }

}  // namespace json_lite
