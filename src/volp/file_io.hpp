// Whole-file reading and writing for the module functions. Failures carry
// the errno value; writing replaces the target atomically.
#pragma once

#include <string>
#include <string_view>

#include "volp/result.hpp"

namespace volp {

// The file's bytes.
Result<std::string> read_file_bytes(const std::string& path);
// The file's bytes, which must be valid UTF-8 (ErrorKind::Utf8 otherwise).
Result<std::string> read_text_file(const std::string& path);

// Writes `data` to a temporary file in the target's directory and renames
// it over the target, so a failure leaves any old file intact. A symbolic
// link is followed: the file it points to is replaced. An existing file's
// permission bits are kept; a new file gets 0666 less the umask.
Status write_file_atomic(const std::string& path, std::string_view data);

}  // namespace volp
