// The JSON reader must refuse or accept any bytes without crashing; what it
// accepts must write back as JSON that it reads to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "volp/json_reader.hpp"
#include "volp/json_writer.hpp"
#include "volp/text_writer.hpp"

namespace {
bool has_nan(const volp::Value& v) {
  if (v.is_float()) return v.as_float() != v.as_float() || v.as_float() - v.as_float() != 0;
  if (const auto* a = v.if_array()) {
    for (const auto& item : *a) if (has_nan(item)) return true;
  }
  if (const auto* o = v.if_object()) {
    for (const auto& e : *o) if (has_nan(e.value)) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  volp::Result<volp::Value> value = volp::read_json(text);
  if (!value) {
    (void)volp::json_error_text(value.error());
    return 0;
  }
  (void)volp::serialize(*value);
  std::string json = volp::to_json(*value);
  volp::Result<volp::Value> again = volp::read_json(json);
  if (!again) abort();                       // our own output must read back
  if (!has_nan(*value) && !(*again == *value)) abort();
  return 0;
}
