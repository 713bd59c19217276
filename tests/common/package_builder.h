// Builds upgrade packages for tests, record by record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testpkg {

// Deterministic filler, distinct per seed and position, never all 0xFF.
inline uint8_t fill_byte(uint32_t seed, uint32_t i) {
  return static_cast<uint8_t>((i * 131u + seed * 17u + (i >> 8) * 7u) % 251u);
}

inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct CodeRecord {
  uint32_t boot_length = 0x10000;            // bytes of boot part in the record
  uint32_t region_length = 0;                // code bytes behind the boot part
  uint8_t boot_field[4] = {0x01, 0x00, 0x00, 0x00};
  uint8_t encrypt_byte = 0xFF;
  uint32_t seed = 1;
};

class Builder {
 public:
  Builder& family(uint8_t a, uint8_t b) { family_a_ = a; family_b_ = b; return *this; }
  Builder& rtxx() { return family(0xB1, 0x58); }

  // A code record: leading word, boot part (boot field, encryption byte), code region.
  Builder& code(const CodeRecord& c) {
    std::vector<uint8_t> data(4 + c.boot_length + c.region_length);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = fill_byte(c.seed, i);
    for (int i = 0; i < 4; ++i) data[228 + i] = c.boot_field[i];
    data[259] = c.encrypt_byte;
    return raw(2, data);
  }
  Builder& code(uint32_t region_length, uint32_t seed = 1) {
    CodeRecord c;
    c.region_length = region_length;
    c.seed = seed;
    return code(c);
  }
  // A constant record: flash offset, then the region.
  Builder& constant(uint32_t offset, uint32_t length, uint32_t seed = 2) {
    std::vector<uint8_t> data;
    put_le32(data, offset);
    for (uint32_t i = 0; i < length; ++i) data.push_back(fill_byte(seed, i));
    return raw(4, data);
  }
  // Any record, its length taken from the data.
  Builder& raw(uint8_t type, const std::vector<uint8_t>& data) {
    return raw_header(type, static_cast<uint32_t>(data.size()), data);
  }
  // A record whose stored length need not match the data that follows.
  Builder& raw_header(uint8_t type, uint32_t stored_length, const std::vector<uint8_t>& data) {
    records_.push_back(type);
    put_le32(records_, stored_length);
    records_.insert(records_.end(), data.begin(), data.end());
    ++count_;
    return *this;
  }
  Builder& count(uint8_t n) { count_override_ = n; has_count_override_ = true; return *this; }
  Builder& check_value(uint16_t v) { check_ = v; return *this; }
  Builder& no_trailer() { trailer_ = false; return *this; }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = {'Z', 'P', family_a_, family_b_,
                                static_cast<uint8_t>(has_count_override_ ? count_override_ : count_)};
    out.insert(out.end(), records_.begin(), records_.end());
    if (trailer_) {
      out.push_back(static_cast<uint8_t>(check_));
      out.push_back(static_cast<uint8_t>(check_ >> 8));
      out.push_back(0);
      out.push_back(0);
    }
    return out;
  }

 private:
  uint8_t family_a_ = 0x4F, family_b_ = 0x12;
  std::vector<uint8_t> records_;
  unsigned count_ = 0;
  uint8_t count_override_ = 0;
  bool has_count_override_ = false;
  uint16_t check_ = 0xABCD;
  bool trailer_ = true;
};

}  // namespace testpkg
