// Reading of an upgrade package (ZPK file), shared by the flash writer and the window.
//
// The caller reads the file into package_buffer (9 MiB, zeros past the file's end) and hands
// over the bytes and the file's size; read_package() applies the package's rules in their
// fixed order and yields the summary of a valid package or the first refusal it meets.
// It never reads a byte outside the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zpk {

constexpr uint32_t kMaxPackageSize = 8388608;       // 8 MiB, that value included
constexpr size_t kPackageBufferSize = 9437184;      // 9 MiB
constexpr uint32_t kSmallBootLength = 0x10000;      // 64 KiB boot part
constexpr uint32_t kLargeBootLength = 0x40000;      // 256 KiB boot part (RTXX only)
constexpr uint32_t kMinCodeLength = 0x10000;        // code_length 1..this is refused
constexpr uint32_t kVersionWordOffset = 0xB8;       // inside the code region

enum class Family {
  QM36XX,  // family bytes 0x4F 0x12
  RTXX,    // family bytes 0xB1 0x58
  Other,   // any other pair: no family text, read by the QM36XX rule
};

enum class Refusal {
  None,                 // valid package
  Empty,                // file of 0 bytes
  BadMagic,             // bytes 0 and 1 are not "ZP"
  BadBootField,         // a code record's boot field fails the boot rule
  CodeLengthTooShort,   // code_length from 1 to 0x10000 after the walk
  Malformed,            // the file breaks the format's limits (see Malformation)
};

// Which boot-rule test refused a boot field.
enum class BootFieldTest {
  None,
  RtxxAllBitsSet,   // RTXX: big-endian value 0xFFFFFFFF
  RtxxTooLarge,     // RTXX: big-endian value 0x40000 or more
  Qm36xxAllFF,      // QM36XX: four bytes 0xFF
};

// Why a package counts as malformed. The walk stops at the first one it meets in record order.
enum class Malformation {
  None,
  ShortHeader,          // file of 1 byte, or of 2 to 4 bytes that begin with the magic: no
                        // room for the family bytes and the record count
  RecordHeaderPastEnd,  // a record's 5-byte header runs past the end of the file
  RecordDataPastEnd,    // a record's data runs past the end of the file
  CodeRecordTooShort,   // code record data length under 260: no boot field and encryption byte
  ConstRecordTooShort,  // constant record data length under 4: no flash offset
  CodeShorterThanBoot,  // code_length smaller than boot_length (only the 256 KiB boot part)
};

struct PackageSummary {
  uint32_t code_length = 0;    // code record length - 4, boot part included
  uint32_t const_length = 0;
  uint32_t const_offset = 0;
  uint8_t encrypt_byte = 0;    // 0 no code data, 0xFF not encrypted, other encrypted
  uint8_t version_word[4] = {0, 0, 0, 0};  // bytes code_start + 0xB8 .. 0xBB, file order; for a
                                           // refused boot field, as for a 64 KiB boot part
  Family chip_family = Family::QM36XX;
  uint32_t boot_length = 0;
  uint32_t code_start = 0;     // offset of the code region in package_buffer
  uint32_t const_start = 0;    // offset of the constant region in package_buffer
};

struct PackageReading {
  uint8_t check_high = 0;      // byte at size - 3 (0 in front of the file)
  uint8_t check_low = 0;       // byte at size - 4 (0 in front of the file)
  Refusal refusal = Refusal::None;
  Family family_pair = Family::Other;  // which pair the family bytes are, once the magic passed
  PackageSummary summary;      // fields set before a refusal keep their values

  // Details of a refusal.
  BootFieldTest boot_test = BootFieldTest::None;
  uint8_t boot_field[4] = {0, 0, 0, 0};        // the refused (or last judged) boot field
  Malformation malformation = Malformation::None;
  uint32_t record_index = 0;   // the record (counted from 0) that was refused
  uint32_t record_offset = 0;  // its offset in the file
  uint32_t record_length = 0;  // its data length L, as stored

  uint16_t check_value() const { return static_cast<uint16_t>(check_high << 8 | check_low); }
};

// What the walk tells its caller while it visits the records.
class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  // Every visited record, in file order, before its fields are taken.
  virtual void record(uint8_t type, uint32_t offset) { (void)type; (void)offset; }
  // A code record under the RTXX rule: its four boot-field bytes, before they are judged.
  virtual void rtxx_boot_field(const uint8_t field[4]) { (void)field; }
};

// Reads a package of file_size bytes (at most kMaxPackageSize; the caller refuses larger files
// before reading them) that starts at package_buffer[0]. Only the file's bytes are read: a field
// that lies past the end of the file (a version word) reads as the zeros that package_buffer
// holds there.
PackageReading read_package(const uint8_t* package_buffer, uint32_t file_size,
                            RecordObserver* observer = nullptr);

// A short English description of a malformation, e.g. "record 2 runs past the end of the file".
// Written into out (zero-terminated, cut to out_size).
void describe_malformation(const PackageReading& reading, char* out, size_t out_size);

}  // namespace zpk
