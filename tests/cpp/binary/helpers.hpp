// Builders shared by the binary tests: byte strings, raw DEFLATE streams
// written by zlib, and whole files with any header.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "volp/binary/deflate.hpp"

namespace volp::binary::testing {

inline std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// A raw DEFLATE stream written by zlib (not by the encoder's compressor).
inline std::string zlib_deflate(std::string_view data, int level = 9, int mem_level = 8,
                                int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, mem_level, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

inline std::string header(uint8_t flags, uint32_t declared, uint8_t version = 1) {
  std::string out = "VOLPB";
  out.push_back(static_cast<char>(version));
  out.push_back(static_cast<char>(flags));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(declared >> (8 * i)));
  return out;
}

// A file around `payload`, declaring its true length.
inline std::string file_of(std::string_view payload, uint8_t flags = 0) {
  return header(flags, static_cast<uint32_t>(payload.size())) + zlib_deflate(payload);
}

// The payload inside a file written by the encoder.
inline std::string payload_of(std::string_view file) {
  auto inflated = inflate_raw(file.substr(11), uint64_t{1} << 32);
  if (!inflated) throw std::runtime_error(inflated.error().message);
  return std::string(inflated->data.get(), inflated->kept);
}

}  // namespace volp::binary::testing
