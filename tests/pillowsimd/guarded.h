// Source and destination buffers that catch stray reads and writes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace guarded {

// A four-channel source laid out with any stride. The highest row ends right
// before an inaccessible page, so a read past a row's last pixel faults; the
// bytes between rows (stride beyond 4 * width) hold a guard pattern.
class Source {
 public:
  Source(const std::vector<uint8_t> &packed, int w, int h, int stride, uint8_t guard = 0xA5) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t row = size_t(w) * 4;
    const size_t step = size_t(stride < 0 ? -stride : stride);
    const size_t span = size_t(h - 1) * step + row;
    const size_t data = (span + page - 1) / page * page;
    len_ = data + page;
    map_ = static_cast<uint8_t *>(
        mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (map_ == MAP_FAILED) std::abort();
    mprotect(map_ + data, page, PROT_NONE);
    uint8_t *lowest = map_ + data - span;
    std::memset(map_, guard, data);
    row0_ = stride >= 0 ? lowest : lowest + size_t(h - 1) * step;
    for (int y = 0; y < h; ++y)
      std::memcpy(row0_ + ptrdiff_t(y) * stride, packed.data() + size_t(y) * row, row);
  }
  ~Source() { munmap(map_, len_); }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  const uint8_t *row0() const { return row0_; }

 private:
  uint8_t *map_ = nullptr;
  size_t len_ = 0;
  uint8_t *row0_ = nullptr;
};

// A destination with a marked margin after its 4 * w * h bytes.
struct Dest {
  static constexpr size_t kMargin = 64;
  static constexpr uint8_t kMark = 0x5C;
  Dest(int w, int h) : bytes(size_t(w) * h * 4), buf(bytes + kMargin, kMark) {}
  uint8_t *data() { return buf.data(); }
  std::vector<uint8_t> pixels() const { return {buf.begin(), buf.begin() + ptrdiff_t(bytes)}; }
  bool margin_intact() const {
    for (size_t i = bytes; i < buf.size(); ++i)
      if (buf[i] != kMark) return false;
    return true;
  }
  bool untouched() const {
    for (uint8_t b : buf)
      if (b != kMark) return false;
    return true;
  }
  size_t bytes;
  std::vector<uint8_t> buf;
};

}  // namespace guarded
