// Value-source markers: env (step 3), ref (5), i18n (6), alias (8),
// secret (9), geo (11), default (14), map (17).
#include "volp/engine/sources.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "volp/engine/blocks.hpp"
#include "volp/engine/helpers.hpp"
#include "volp/numbers.hpp"
#include "volp/unicode.hpp"

namespace volp::engine {

namespace {

// The index build and every lookup hash through this one function, so a slot's stored hash can be
// compared with a probe's hash before the string comparison.
uint64_t env_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// Open addressing with linear probing. The table size is a power of two, at least 16 and at least
// twice the entry count (20 entries: 16, then 32, then 64). Slots point into `env`, so the index
// is only usable while that map lives unchanged.
EnvIndex::EnvIndex(const Map& env) {
  // At most half full, so that a miss ends at an empty slot soon.
  size_t size = 16;
  while (size < env.size() * 2) size *= 2;
  slots_.resize(size);
  // Masking with size - 1 is a modulo only because size is a power of two.
  mask_ = size - 1;
  for (const Map::value_type& entry : env) {
    const uint64_t h = env_hash(entry.first);
    size_t b = h & mask_;
    while (slots_[b].entry) b = (b + 1) & mask_;
    slots_[b] = Slot{h, &entry};
  }
}

const std::string* EnvIndex::find(std::string_view name) const {
  const uint64_t h = env_hash(name);
  // Probes from the home slot until an empty slot, which means a miss. The loop ends because at
  // least half the slots stay empty.
  for (size_t b = h & mask_;; b = (b + 1) & mask_) {
    const Slot& slot = slots_[b];
    if (!slot.entry) return nullptr;
    if (slot.hash == h && slot.entry->first == name) return &slot.entry->second;
  }
}

namespace {

// The text of an env variable or a default, converted: a String under the
// hint "string", else cast_primitive.
Value convert(const MarkerCall& call, std::string_view text) {
  // With the hint "string" the text is kept verbatim, so text that cast_primitive would turn into
  // another kind stays as written.
  if (call.meta.type_hint && *call.meta.type_hint == "string") return Value(text);
  return cast_primitive(text);
}

// A variable from the options' env map when there is one (then nothing
// else), else from the host's environment. Empty and non-UTF-8 values
// count as unset.
std::optional<std::string> lookup_env(const MarkerCall& call, const std::string& name) {
  std::optional<std::string> found;
  Session& session = call.session;
  // Precedence: the session's map, then options.env, then the host. The index is built on the
  // first lookup in a session and reused for every later one.
  if (session.env) {
    // The map of the resolution that opened the session (its options carry
    // no copy of it).
    if (!session.env_index) session.env_index = std::make_unique<EnvIndex>(*session.env);
    if (const std::string* value = session.env_index->find(name)) found = *value;
  } else if (call.options.env) {
    auto it = call.options.env->find(name);
    if (it != call.options.env->end()) found = it->second;
  } else {
    found = call.host().getenv(name);
    // Only host values are checked for UTF-8; the maps' values are taken as they are.
    if (found && !is_valid_utf8(*found)) found.reset();
  }
  // An empty value counts as unset, so block_env falls through to the default or Null.
  if (found && found->empty()) found.reset();
  return found;
}

bool is_number(const Value* v) { return v && (v->is_int() || v->is_float()); }

// A count as a signed 64-bit integer: the fraction dropped, the range's
// ends for values beyond it, 0 for NaN.
int64_t count_of(const Value& v) {
  // The fraction is dropped toward zero (2.9 gives 2, -2.9 gives -2). The comparisons with 2^63
  // keep the final cast within the range where it is defined.
  if (v.is_int()) return v.as_int();
  double d = v.as_float();
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // Text without a match is left untouched and not copied. Matches are replaced left to right
  // without overlap: "{count}/{count}" with "3" gives "3/3".
  size_t at = text.find(what);
  if (at == std::string::npos) return;
  std::string out;
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out.append(with);
    from = at + what.size();
    at = text.find(what, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// Stores a copy of `found` (or Null), paid for from the budget.
void store_copy(MarkerCall& call, const Value* found) {
  // A missing target stores Null. A copy the budget cannot pay for stores the limit error text
  // instead.
  if (!found) {
    call.set(Value(Null{}));
    return;
  }
  std::optional<Value> copy = charged_copy(call.session, *found);
  call.set(copy ? std::move(*copy) : Value(limit_error_text()));
}

}  // namespace

std::string_view plural_category(std::string_view language, int64_t n) {
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN is negated without overflow. A
  // negative count uses the rule of its absolute value.
  uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t m10 = m % 10;
  uint64_t m100 = m % 100;
  // Codes that are not two bytes long, such as "pt-BR", take the English rule.
  if (language.size() != 2) return m == 1 ? "one" : "other";
  if (language == "ru" || language == "uk" || language == "be" || language == "pl") {
    // Examples: 21 gives one, 11 gives many, 22 gives few, 12 gives many.
    if (m10 == 1 && m100 != 11) return "one";
    if (m10 >= 2 && m10 <= 4 && !(m100 >= 12 && m100 <= 14)) return "few";
    return "many";
  }
  if (language == "cs" || language == "sk") {
    if (m == 1) return "one";
    if (m >= 2 && m <= 4) return "few";
    return "other";
  }
  if (language == "ar") {
    // Examples: 103 gives few (m100 = 3), 111 gives many, 100 gives other.
    if (m == 0) return "zero";
    if (m == 1) return "one";
    if (m == 2) return "two";
    if (m100 >= 3 && m100 <= 10) return "few";
    if (m100 >= 11 && m100 <= 99) return "many";
    return "other";
  }
  if (language == "fr" || language == "pt") return m <= 1 ? "one" : "other";
  if (language == "ja" || language == "zh" || language == "ko" || language == "vi" || language == "th") {
    return "other";
  }
  return m == 1 ? "one" : "other";
}

// The string value is the variable name. A found variable wins; otherwise the chain's pieces after
// "default", joined with ':', are converted; otherwise Null.
Flow block_env(MarkerCall& call) {
  Value* v = call.value();
  if (!v || !v->is_string()) return Flow::next;
  if (std::optional<std::string> found = lookup_env(call, v->as_string())) {
    call.set(convert(call, *found));
  } else if (call.has_rest("default")) {
    call.set(convert(call, call.rest("default")));
  } else {
    call.set(Value(Null{}));
  }
  return Flow::next;
}

Flow block_default(MarkerCall& call) {
  // With env in the chain, block_env has already applied the default. Otherwise the default only
  // replaces a value that is_empty_value counts as empty.
  if (call.has("env") || !call.has_rest("default")) return Flow::next;
  if (!is_empty_value(call.value())) return Flow::next;
  call.set(convert(call, call.rest("default")));
  return Flow::next;
}

Flow block_ref(MarkerCall& call) {
  Value* v = call.value();
  if (!v || !v->is_string()) return Flow::next;
  const Value* found = find_reference(call.root, call.object, v->as_string());
  // A calc after ref is applied to the target, or to Null when there is none. If calc_chain yields
  // nothing, the plain copy is stored instead.
  if (call.has("calc")) {
    static const Value null_value{Null{}};
    if (std::optional<Value> computed = calc_chain(found ? *found : null_value, call.arg("calc"))) {
      call.set(std::move(*computed));
      return Flow::next;
    }
  }
  store_copy(call, found);
  return Flow::next;
}

Flow block_alias(MarkerCall& call) {
  Value* v = call.value();
  if (!v || !v->is_string()) return Flow::next;
  std::string target = v->as_string();
  std::string full = call.full_key();
  // Both the bare key and the dotted full key count as self: key "b" under path "a" rejects
  // targets "b" and "a.b".
  if (target == call.key || target == full) {
    call.set(Value(alias_error_prefix + ("self-referential alias: " + full + " \xE2\x86\x92 " + target)));
    return Flow::next;
  }
  // The target's Metadata is looked up by its parent path and last segment, so "x.y.z" gives "x.y"
  // and "z".
  const Value* found = deep_find(call.root, target);
  size_t dot = target.rfind('.');
  std::string parent = dot == std::string::npos ? std::string() : target.substr(0, dot);
  std::string last = dot == std::string::npos ? target : target.substr(dot + 1);
  // The target's value names this key and the target itself carries an alias marker, which makes a
  // cycle. Its two names are ordered so both ends of the cycle store the same text.
  if (found && found->is_string() && (found->as_string() == call.key || found->as_string() == full)) {
    if (std::optional<MetaView> meta = call.metadata.find(parent, last)) {
      for (std::string_view m : meta->markers) {
        if (m != "alias") continue;
        const std::string& a = full < target ? full : target;
        const std::string& b = full < target ? target : full;
        call.set(Value(alias_error_prefix + ("circular alias detected: " + a + " \xE2\x86\x92 " + b)));
        return Flow::next;
      }
    }
  }
  store_copy(call, found);
  return Flow::next;
}

Flow block_secret(MarkerCall& call) {
  Value* v = call.value();
  if (!v) return Flow::next;
  // Any kind of value is converted to text and then wrapped, so arrays and objects become secret
  // text too.
  call.set(Value(Secret{value_to_string(*v)}));
  return Flow::next;
}

Flow block_geo(MarkerCall& call) {
  Value* v = call.value();
  if (!v || !v->is_array()) return Flow::next;
  const Array& items = v->as_array();
  if (items.empty()) {
    call.set(Value(Null{}));
    return Flow::next;
  }
  // Items are "region text" strings. With region "eu", the item "eu Berlin" gives "Berlin".
  std::string prefix = call.options.region.value_or(default_region) + " ";
  for (const Value& item : items) {
    if (item.is_string() && item.as_string().starts_with(prefix)) {
      call.set(Value(trim(std::string_view(item.as_string()).substr(prefix.size()))));
      return Flow::next;
    }
  }
  // Without a matching region, the first item's text after its first space is used. A first item
  // that is not a string, or has no space, is copied as it is.
  const Value& first = items.front();
  if (first.is_string()) {
    size_t space = first.as_string().find(' ');
    if (space != std::string::npos) {
      call.set(Value(trim(std::string_view(first.as_string()).substr(space + 1))));
      return Flow::next;
    }
  }
  Value copy = first;
  call.set(std::move(copy));
  return Flow::next;
}

Flow block_map(MarkerCall& call) {
  Value* v = call.value();
  if (!v || !v->is_array()) return Flow::next;
  // Only the looked-up text is compared, so a secret may choose the entry.
  std::string lookup;
  // The name after "map" is resolved as a reference, and its value's text is the key to look up.
  // Each item "prod 5" has the key "prod" and gives cast_primitive("5").
  if (const std::string_view* name = call.arg("map"); name && !name->empty()) {
    if (const Value* found = find_reference(call.root, call.object, *name)) lookup = value_to_string(*found);
  }
  for (const Value& item : v->as_array()) {
    if (!item.is_string()) continue;
    std::string_view line = item.as_string();
    size_t space = line.find(' ');
    // Lines without a space have no key and are skipped; when no line matches, Null is stored.
    if (space == std::string_view::npos) continue;
    if (trim(line.substr(0, space)) != lookup) continue;
    call.set(cast_primitive(trim(line.substr(space + 1))));
    return Flow::next;
  }
  call.set(Value(Null{}));
  return Flow::next;
}

Flow block_i18n(MarkerCall& call) {
  Value* v = call.value();
  if (!v || !v->is_object()) return Flow::next;
  std::string lang = call.options.lang.value_or(default_lang);
  const Object& translations = v->as_object();
  // The language falls back from options.lang (or default_lang) to "en", then to the first entry.
  const Value* chosen = translations.find(lang);
  if (!chosen) chosen = translations.find("en");
  if (!chosen && !translations.empty()) chosen = &translations.entry_at(0).value;
  if (!chosen) {
    call.set(Value(Null{}));
    return Flow::next;
  }
  const std::string_view* count_field = call.arg("i18n");
  if (!count_field || !chosen->is_object()) {
    Value copy = *chosen;
    call.set(std::move(copy));
    return Flow::next;
  }
  // The count field is looked up first in the same object, then from the root. A field that is not
  // a number gives the count 0.
  const Value* count = call.object.find(*count_field);
  if (!is_number(count)) count = deep_find(call.root, *count_field);
  int64_t n = is_number(count) ? count_of(*count) : 0;
  const Object& forms = chosen->as_object();
  // The form falls back from the plural category to "other", then to the first form.
  const Value* form = forms.find(plural_category(lang, n));
  if (!form) form = forms.find("other");
  if (!form && !forms.empty()) form = &forms.entry_at(0).value;
  if (!form) {
    call.set(Value(Null{}));
    return Flow::next;
  }
  Value result = *form;
  if (result.is_string()) {
    std::string digits;
    append_int(digits, n);
    replace_all(result.as_string(), "{count}", digits);
  }
  call.set(std::move(result));
  return Flow::next;
}

}  // namespace volp::engine
