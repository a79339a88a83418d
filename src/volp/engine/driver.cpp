#include "volp/engine/driver.hpp"

#include "volp/engine/limits.hpp"

namespace volp::engine {

size_t include_depth_limit(const Options& options) {
  return options.max_include_depth.value_or(default_include_depth_limit);
}

void resolve(ParseResult& result, const Options& options) { (void)result, (void)options; }

void resolve(ParseResult& result, const Options& options, Host& host) { (void)result, (void)options, (void)host; }

void resolve_value(Value&, const Value&, const Options&, const Metadata&, std::string_view, const IncludeMap&, size_t) {}

Value interpolate(std::string_view text, const Object&, const Value&, const IncludeMap&) { return Value(text); }

}  // namespace volp::engine
