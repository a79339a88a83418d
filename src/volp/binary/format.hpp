// The .volpb layout shared by the encoder and the decoder.
//
//   offset 0   5 bytes  magic "VOLPB"
//   offset 5   1 byte   version (1)
//   offset 6   1 byte   flags (below)
//   offset 7   4 bytes  payload length before compression, unsigned, little-endian
//   offset 11  rest     the payload as one raw DEFLATE stream
//
// Payload: string table, root value, then (flag 0x04 only) the metadata and
// includes sections. Counts, lengths and string indexes are LEB128 varints;
// integers are zigzag varints; floats are 8 little-endian IEEE-754 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace volp::binary {

inline constexpr std::string_view magic = "VOLPB";
inline constexpr uint8_t format_version = 1;
inline constexpr size_t header_size = 11;
// The header's length field is 32 bits wide.
inline constexpr uint64_t max_payload_bytes = 0xFFFFFFFFull;

// Flags byte.
inline constexpr uint8_t flag_active = 0x01;
inline constexpr uint8_t flag_locked = 0x02;
inline constexpr uint8_t flag_sections = 0x04;  // metadata and includes follow the root
inline constexpr uint8_t flag_resolved = 0x08;
inline constexpr uint8_t flag_tool = 0x10;
inline constexpr uint8_t flag_schema = 0x20;
inline constexpr uint8_t flag_llm = 0x40;

// Value tags.
enum Tag : uint8_t {
  tag_null = 0x00,
  tag_false = 0x01,
  tag_true = 0x02,
  tag_int = 0x03,
  tag_float = 0x04,
  tag_string = 0x05,
  tag_array = 0x06,
  tag_object = 0x07,
  tag_secret = 0x08,
};

// Constraints record flags. The data of the present fields follows in the
// order min, max, type_name, pattern, enum_values (not the bit order).
inline constexpr uint8_t constraint_min = 0x01;
inline constexpr uint8_t constraint_max = 0x02;
inline constexpr uint8_t constraint_type = 0x04;
inline constexpr uint8_t constraint_required = 0x08;
inline constexpr uint8_t constraint_readonly = 0x10;
inline constexpr uint8_t constraint_pattern = 0x20;
inline constexpr uint8_t constraint_enum = 0x40;

// The text a secret is stored as: the real text never leaves the process in
// a compiled file.
inline constexpr std::string_view secret_placeholder = "[SECRET]";

// True for a byte string that starts with the magic (nothing else is looked at).
inline bool is_volpb(std::string_view data) { return data.size() >= magic.size() && data.substr(0, magic.size()) == magic; }

}  // namespace volp::binary
