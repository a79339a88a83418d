// Small builders and a printer for expected trees in the parser tests.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "volp/value.hpp"

namespace volp::test {

// The object is built with insert_or_assign, so a repeated key keeps its first position and takes
// its last value.
inline Value obj(std::initializer_list<std::pair<const char*, Value>> entries) {
  Object o;
  for (const auto& [k, v] : entries) o.insert_or_assign(std::string(k), v);
  return Value(std::move(o));
}

inline Value arr(std::initializer_list<Value> items) { return Value(Array(items)); }

inline Value str(const char* s) { return Value(std::string(s)); }

// A one-line form that tells the variants apart: "x" String, 1 Int,
// 1.5f Float, true, null, [..], {k: ..} in stored order.
inline void describe(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::String:
      out += '"' + v.as_string() + '"';
      break;
    case Kind::Int:
      out += std::to_string(v.as_int());
      break;
    case Kind::Float: {
      char buf[40];
      // %.17g prints enough digits to tell any two doubles apart. The trailing f marks Float, so
      // 1.0 shows as "1f" and never as an Int's "1".
      std::snprintf(buf, sizeof buf, "%.17gf", v.as_float());
      out += buf;
      break;
    }
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Kind::Null:
      out += "null";
      break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out += ", ";
        describe(item, out);
        first = false;
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      // Entries print in stored order, so two objects that Value == calls equal can still describe
      // differently.
      for (const auto& e : v.as_object()) {
        if (!first) out += ", ";
        out += e.key + ": ";
        describe(e.value, out);
        first = false;
      }
      out += '}';
      break;
    }
    // A Secret prints without its content, so any two Secrets describe alike.
    case Kind::Secret:
      out += "Secret";
      break;
  }
}

inline std::string describe(const Value& v) {
  std::string out;
  describe(v, out);
  return out;
}

}  // namespace volp::test
