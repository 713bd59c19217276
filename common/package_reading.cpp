/*
 * Walks an upgrade package held in memory and fills a PackageReading: first the check bytes near
 * the end, then the magic and family bytes, then each record's 5-byte header in file order. A code
 * record (type 2) gives the code length, the encryption byte, the boot part's length by the
 * family's boot rule, the code region's start and a version word. A constant record (type 4) gives
 * its flash offset, length and start, and other types are stepped over. The walk stops at the
 * first refusal or malformation and records the record's index, offset and length, which
 * describe_malformation later turns into text.
 */
#include "common/package_reading.h"

#include <cstdio>

namespace zpk {
namespace {

constexpr uint32_t kMagicLength = 2;         // "ZP"
constexpr uint32_t kHeaderLength = 5;        // magic, two family bytes, record count
constexpr uint32_t kRecordHeaderLength = 5;  // type, 32-bit length
constexpr uint32_t kBootFieldOffset = 233;   // record offsets of the code record's fields
constexpr uint32_t kEncryptByteOffset = 264;
constexpr uint32_t kCodeDataHeader = 4;      // leading word in front of the boot part
constexpr uint32_t kMinCodeRecordData = 260; // room for the boot field and the encryption byte
constexpr uint32_t kMinConstRecordData = 4;  // room for the flash offset

// Little-endian: bytes 04 00 02 00 give 0x00020004.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The byte at offset, or 0 when offset lies in front of the file.
uint8_t byte_or_zero(const uint8_t* buffer, int64_t offset, uint32_t size) {
  // A negative offset comes only from a file under 4 bytes: for size 2, size - 3 is -1 and reads
  // as 0.
  return offset >= 0 && offset < size ? buffer[offset] : 0;
}

Family family_of(uint8_t a, uint8_t b) {
  if (a == 0x4F && b == 0x12) return Family::QM36XX;
  if (a == 0xB1 && b == 0x58) return Family::RTXX;
  return Family::Other;
}

// The boot rule: the boot part's length, or 0 with the refusing test in *test.
uint32_t boot_length_of(Family family, const uint8_t f[4], BootFieldTest* test) {
  if (family == Family::RTXX) {
    // Tested before the value: bytes 01 00 xx xx would be 0x0100xxxx, over 0x3FFFF, yet they give
    // the 64 KiB part.
    if (f[0] == 0x01 && f[1] == 0x00) return kSmallBootLength;
    // Big-endian, unlike the record lengths: bytes 00 01 00 00 give 0x10000, above 0xFFFF, so the
    // 256 KiB part.
    const uint32_t v = static_cast<uint32_t>(f[0]) << 24 | static_cast<uint32_t>(f[1]) << 16 |
                       static_cast<uint32_t>(f[2]) << 8 | f[3];
    if (v == 0xFFFFFFFFu) { *test = BootFieldTest::RtxxAllBitsSet; return 0; }
    if (v <= 0xFFFF) return kSmallBootLength;
    if (v <= 0x3FFFF) return kLargeBootLength;
    *test = BootFieldTest::RtxxTooLarge;
    return 0;
  }
  // Any family but RTXX lands here, where only four 0xFF bytes are refused and every other field
  // gives the 64 KiB part.
  if (f[0] == 0xFF && f[1] == 0xFF && f[2] == 0xFF && f[3] == 0xFF) {
    *test = BootFieldTest::Qm36xxAllFF;
    return 0;
  }
  return kSmallBootLength;
}

void malformed(PackageReading* r, Malformation why, uint32_t index, uint32_t offset,
               uint32_t length) {
  r->refusal = Refusal::Malformed;
  r->malformation = why;
  r->record_index = index;
  r->record_offset = offset;
  r->record_length = length;
}

}  // namespace

PackageReading read_package(const uint8_t* buf, uint32_t size, RecordObserver* observer) {
  PackageReading r;
  PackageSummary& s = r.summary;
  // Taken before any test, so an empty or refused file still reports its check bytes; for size 0
  // both offsets are negative and read as 0.
  r.check_high = byte_or_zero(buf, static_cast<int64_t>(size) - 3, size);
  r.check_low = byte_or_zero(buf, static_cast<int64_t>(size) - 4, size);

  if (size == 0) {
    r.refusal = Refusal::Empty;
    return r;
  }
  // The magic is judged as soon as both its bytes are in the file, before the header's length.
  if (size >= kMagicLength && (buf[0] != 'Z' || buf[1] != 'P')) {
    r.refusal = Refusal::BadMagic;
    return r;
  }
  if (size < kHeaderLength) {
    malformed(&r, Malformation::ShortHeader, 0, 0, 0);
    return r;
  }
  const Family family = family_of(buf[2], buf[3]);
  r.family_pair = family;
  // An Other pair is read by the QM36XX rule from here on, while family_pair keeps the pair as it
  // is.
  s.chip_family = family == Family::RTXX ? Family::RTXX : Family::QM36XX;

  const uint32_t count = buf[4];
  // A stored length of up to 0xFFFFFFFF cannot make offset + 5 + length wrap, so the data test
  // below holds for every length.
  uint64_t offset = kHeaderLength;  // 64-bit: offset + 5 + L cannot wrap
  for (uint32_t index = 0; index < count; ++index) {
    // Fits 32 bits: each passed data test leaves the next offset at most size.
    const uint32_t at = static_cast<uint32_t>(offset);
    if (offset + kRecordHeaderLength > size) {
      malformed(&r, Malformation::RecordHeaderPastEnd, index, at, 0);
      return r;
    }
    const uint8_t type = buf[at];
    const uint32_t length = le32(buf + at + 1);
    if (offset + kRecordHeaderLength + length > size) {
      malformed(&r, Malformation::RecordDataPastEnd, index, at, length);
      return r;
    }
    if (observer) observer->record(type, at);

    if (type == 2) {
      // Record offsets are data offsets plus 5, so the boot field at 233..236 is data 228..231 and
      // the encryption byte at 264 is data 259, the last of 260 bytes.
      if (length < kMinCodeRecordData) {
        malformed(&r, Malformation::CodeRecordTooShort, index, at, length);
        return r;
      }
      // With several code records, each later one overwrites these fields; a data length of
      // 0x20004 gives code_length 0x20000.
      s.code_length = length - kCodeDataHeader;
      s.encrypt_byte = buf[at + kEncryptByteOffset];
      // The version word behind a 64 KiB boot part, taken before the boot field is judged: a
      // refused record keeps it. It may lie past the record or the file: zeros there.
      const auto take_version_word = [&](uint32_t boot_length) {
        // Example: a code record at offset 5 with a 64 KiB part reads from 5 + 5 + 4 + 0x10000 +
        // 0xB8 = 0x100C6.
        const int64_t from =
            int64_t{at} + kRecordHeaderLength + kCodeDataHeader + boot_length + kVersionWordOffset;
        for (uint32_t i = 0; i < 4; ++i) s.version_word[i] = byte_or_zero(buf, from + i, size);
      };
      take_version_word(kSmallBootLength);
      const uint8_t* field = buf + at + kBootFieldOffset;
      for (int i = 0; i < 4; ++i) r.boot_field[i] = field[i];
      if (family == Family::RTXX && observer) observer->rtxx_boot_field(field);
      // s.chip_family rather than family: an Other pair is judged by the QM36XX rule, and the
      // observer above hears only true RTXX pairs.
      const uint32_t boot_length = boot_length_of(s.chip_family, field, &r.boot_test);
      if (boot_length == 0) {
        r.refusal = Refusal::BadBootField;
        r.record_index = index;
        r.record_offset = at;
        r.record_length = length;
        return r;
      }
      s.boot_length = boot_length;
      // Example: a record at offset 5 with a 64 KiB part gives code_start 5 + 5 + 4 + 0x10000 =
      // 0x1000E.
      s.code_start = at + kRecordHeaderLength + kCodeDataHeader + boot_length;
      // Taken again for a 256 KiB part, replacing the 64 KiB reading.
      take_version_word(boot_length);
    } else if (type == 4) {
      if (length < kMinConstRecordData) {
        malformed(&r, Malformation::ConstRecordTooShort, index, at, length);
        return r;
      }
      // The first 4 data bytes hold the little-endian flash offset, and the rest is the constant
      // region.
      s.const_length = length - 4;
      s.const_offset = le32(buf + at + kRecordHeaderLength);
      s.const_start = at + kRecordHeaderLength + 4;
    }
    offset += kRecordHeaderLength + length;
  }

  // code_length 0 means no code record was met and passes, since any code record gives at least
  // 256.
  if (s.code_length >= 1 && s.code_length <= kMinCodeLength) {
    r.refusal = Refusal::CodeLengthTooShort;
    return r;
  }
  // After the test above, code_length is 0 or over 0x10000, so only a 256 KiB part can fail here,
  // e.g. code_length 0x20000.
  if (s.code_length < s.boot_length) {
    malformed(&r, Malformation::CodeShorterThanBoot, 0, 0, s.code_length);
    return r;
  }
  return r;
}

void describe_malformation(const PackageReading& r, char* out, size_t out_size) {
  // Nothing is written for a zero size, not even the terminator.
  if (out_size == 0) return;
  const unsigned index = r.record_index + 1;  // records counted from 1 for people
  const unsigned long offset = r.record_offset;
  const unsigned long length = r.record_length;
  switch (r.malformation) {
    case Malformation::ShortHeader:
      snprintf(out, out_size, "file shorter than its 5-byte header");
      break;
    case Malformation::RecordHeaderPastEnd:
      snprintf(out, out_size, "record %u header at offset 0x%lX runs past the end of the file",
               index, offset);
      break;
    case Malformation::RecordDataPastEnd:
      snprintf(out, out_size,
               "record %u at offset 0x%lX (data length %lu) runs past the end of the file", index,
               offset, length);
      break;
    case Malformation::CodeRecordTooShort:
      snprintf(out, out_size,
               "code record %u at offset 0x%lX too short (data length %lu, under 260)", index,
               offset, length);
      break;
    case Malformation::ConstRecordTooShort:
      snprintf(out, out_size,
               "constant record %u at offset 0x%lX too short (data length %lu, under 4)", index,
               offset, length);
      break;
    case Malformation::CodeShorterThanBoot:
      // For this case malformed() put code_length into record_length.
      snprintf(out, out_size, "code length %lu smaller than boot length %lu", length,
               static_cast<unsigned long>(r.summary.boot_length));
      break;
    case Malformation::None:
      snprintf(out, out_size, "not malformed");
      break;
  }
}

}  // namespace zpk
