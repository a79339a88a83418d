/*
 * Holds compiled code in one anonymous mapping sized to the whole limit on first append, so
 * appended bytes never move; a failed append only sets the overflow flag, and shrink_to_fit later
 * unmaps the unused tail.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "volp/wasm/module.hpp"

namespace volp::wasm {
namespace {

size_t page_size() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

size_t round_to_pages(size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }

}  // namespace

CodeBuffer::~CodeBuffer() {
  if (data_) munmap(data_, reserved_);
}

uint32_t CodeBuffer::append(const void* bytes, size_t n) {
  uint32_t at = static_cast<uint32_t>(size_);
  // Comparing against limit_ - size_ avoids overflowing size_ + n; after overflow the returned
  // offset points at nothing written.
  if (overflowed_ || n > limit_ - size_) {
    overflowed_ = true;
    return at;
  }
  if (!data_) {
    size_t want = round_to_pages(limit_);
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      overflowed_ = true;
      return at;
    }
    data_ = static_cast<std::byte*>(p);
    reserved_ = want;
  }
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
  return at;
}

void CodeBuffer::shrink_to_fit() {
  if (!data_) return;
  // Keeps at least one page so data_ stays mapped; size_ 5000 with 4096-byte pages keeps 8192
  // bytes.
  size_t keep = round_to_pages(size_ ? size_ : 1);
  if (keep < reserved_) {
    munmap(data_ + keep, reserved_ - keep);
    reserved_ = keep;
  }
}

}  // namespace volp::wasm
