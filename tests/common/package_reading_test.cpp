/*
 * Exercises read_package from common/package_reading.h with GoogleTest. Each test builds a
 * package, by hand or with testpkg::Builder, reads it through the local read helper, and checks
 * the resulting refusal, malformation, record index, summary fields, check value or observer
 * calls. The cases pin down the order of judgement: the magic comes before the header's length,
 * and over the walk of records whichever fault comes first decides, whether it is a malformed
 * record or a refused boot field. Offsets in the expectations follow the layout the builder
 * writes: a 5-byte header, then records made of a 5-byte header and their data, then a 4-byte
 * trailer.
 */
#include "common/package_reading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/package_builder.h"

using namespace zpk;
using testpkg::Builder;
using testpkg::CodeRecord;

namespace {

// Reads a package from a buffer of exactly its own size, so that a read outside the file is
// caught by the address sanitizer build.
PackageReading read(const std::vector<uint8_t>& file, RecordObserver* observer = nullptr) {
  std::vector<uint8_t> exact(file);
  // The length is narrowed to uint32_t; the largest file here, kMaxPackageSize bytes in
  // LargestPackageIsRead, fits in it.
  return read_package(exact.data(), static_cast<uint32_t>(exact.size()), observer);
}

// The region is 0x1000 bytes, so code_length is boot_length + 0x1000. With a 0x10000 boot part
// that gives 0x11000, above the 0x10000 bound that CodeLengthRule holds, so only the boot field
// decides the outcome.
CodeRecord code_with_field(uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3, uint32_t boot_length) {
  CodeRecord c;
  c.boot_field[0] = f0;
  c.boot_field[1] = f1;
  c.boot_field[2] = f2;
  c.boot_field[3] = f3;
  c.boot_length = boot_length;
  c.region_length = 0x1000;
  return c;
}

}  // namespace

// Hand-made bytes: header ZP 4F 12 with count 1, then a type-4 record of length 8 whose offset
// word is 00 00 01 00 (0x10000 little-endian) and whose region is 11 22 33 44, then the trailer CD
// AB 00 00.
TEST(PackageReading, SmallConstantOnlyPackage) {
  const std::vector<uint8_t> file = {'Z', 'P', 0x4F, 0x12, 0x01, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0xCD, 0xAB, 0x00, 0x00};
  const PackageReading r = read(file);
  EXPECT_EQ(r.refusal, Refusal::None);
  EXPECT_EQ(r.check_value(), 0xABCD);
  EXPECT_EQ(r.summary.code_length, 0u);
  EXPECT_EQ(r.summary.const_length, 4u);
  EXPECT_EQ(r.summary.const_offset, 0x10000u);
  EXPECT_EQ(r.summary.encrypt_byte, 0);
  EXPECT_EQ(r.summary.boot_length, 0u);
  EXPECT_EQ(r.summary.code_start, 0u);
  // The 5 header bytes, the 5 record-header bytes and the 4-byte offset word put the region at 14;
  // the code fields stay 0 because there is no code record.
  EXPECT_EQ(r.summary.const_start, 14u);
  EXPECT_EQ(r.summary.chip_family, Family::QM36XX);
}

TEST(PackageReading, CodeRecordFieldsAndNextRecord) {
  const std::vector<uint8_t> file = Builder().code(0x1000, 7).constant(0x2000, 10).bytes();
  const PackageReading r = read(file);
  ASSERT_EQ(r.refusal, Refusal::None);
  // code_length counts the record data less its 4-byte leading word: a 0x10000 boot part plus a
  // 0x1000 region.
  EXPECT_EQ(r.summary.code_length, 0x11000u);
  EXPECT_EQ(r.summary.encrypt_byte, 0xFF);
  EXPECT_EQ(r.summary.boot_length, 0x10000u);
  // 5 + 5 + 4 + 0x10000 = 0x1000E. The constant record's header begins at 10 + 0x11004 = 0x1100E,
  // and its region starts 9 bytes later, past that header and the offset word.
  EXPECT_EQ(r.summary.code_start, 0x1000Eu);
  EXPECT_EQ(r.summary.const_start, 0x1100Eu + 9);
  // The version word is taken 0xB8 bytes past code_start. The next line ties that position to the
  // builder's filler at record-data index 4 + 0x10000 + 0xB8, so the expected bytes come from the
  // intended place.
  EXPECT_EQ(0, memcmp(r.summary.version_word, &file[0x1000E + 0xB8], 4));
  EXPECT_EQ(file[0x1000E + 0xB8], testpkg::fill_byte(7, 4 + 0x10000 + 0xB8));
}

TEST(PackageReading, CheckValueIsHighByteAtSizeMinus3) {
  struct Case { std::vector<uint8_t> file; uint16_t check; Refusal refusal; };
  // The check value is file[size-3] << 8 | file[size-4], with a byte before the start counting as
  // 0, and it is given even for refused files. For {'A','B','C'}, 'A' (0x41) is the high byte and
  // the low byte lies in front, giving 0x4100. A 9-byte file is a header with count 0 plus a
  // trailer, so it is valid.
  const std::vector<Case> cases = {
      {{}, 0x0000, Refusal::Empty},
      // One byte holds no whole magic; from two bytes on the magic is judged first, and only a
      // file that begins "ZP" is refused for its short header.
      {{'Z'}, 0x0000, Refusal::Malformed},
      {{'A'}, 0x0000, Refusal::Malformed},
      {{'Z', 'P'}, 0x0000, Refusal::Malformed},
      {{'Z', 'Q'}, 0x0000, Refusal::BadMagic},
      {{'A', 'B', 'C'}, 0x4100, Refusal::BadMagic},
      {{'Z', 'P', 0x4F}, 0x5A00, Refusal::Malformed},   // byte at size-4 lies in front: 0
      {{'z', 'P', 0x4F, 0x12}, 0x507A, Refusal::BadMagic},
      {{'Z', 'P', 0x4F, 0x12}, 0x505A, Refusal::Malformed},
      {{'Z', 'P', 0x4F, 0x12, 0x00, 0x11, 0x22, 0x33, 0x44}, 0x2211, Refusal::None},
      {{'Z', 'P', 0x4F, 0x12, 0x00, 0x34, 0x12, 0x00, 0x00}, 0x1234, Refusal::None},
  };
  for (const Case& c : cases) {
    const PackageReading r = read(c.file);
    EXPECT_EQ(r.check_value(), c.check) << "size " << c.file.size();
    EXPECT_EQ(r.refusal, c.refusal) << "size " << c.file.size();
  }
}

TEST(PackageReading, MagicAndFamily) {
  struct Case { uint8_t m0, m1, a, b; Refusal refusal; Family family; };
  // Only the pair 0xB1 0x58 gives RTXX; every other pair shown, even 0x4F with 0x58, falls to
  // QM36XX.
  const Case cases[] = {
      {'Z', 'P', 0x4F, 0x12, Refusal::None, Family::QM36XX},
      {'Z', 'P', 0xB1, 0x58, Refusal::None, Family::RTXX},
      {'Z', 'P', 0x4F, 0x58, Refusal::None, Family::QM36XX},  // unknown pair: QM36XX rule
      {'Z', 'P', 0x00, 0x00, Refusal::None, Family::QM36XX},
      {'z', 'P', 0x4F, 0x12, Refusal::BadMagic, Family::QM36XX},
      {'Z', 'Q', 0x4F, 0x12, Refusal::BadMagic, Family::QM36XX},
  };
  for (const Case& c : cases) {
    // Count 0 and a 4-byte trailer of zeros, so only the magic can refuse the file.
    const std::vector<uint8_t> file = {c.m0, c.m1, c.a, c.b, 0x00, 0, 0, 0, 0};
    const PackageReading r = read(file);
    EXPECT_EQ(r.refusal, c.refusal);
    if (r.refusal == Refusal::None) {
      EXPECT_EQ(r.summary.chip_family, c.family);
    }
  }
}

TEST(PackageReading, RecordCountZeroGivesAnEmptyValidPackage) {
  const PackageReading r = read(Builder().bytes());
  EXPECT_EQ(r.refusal, Refusal::None);
  EXPECT_EQ(r.summary.code_length, 0u);
  EXPECT_EQ(r.summary.const_length, 0u);
  EXPECT_EQ(r.summary.const_offset, 0u);
  EXPECT_EQ(r.summary.encrypt_byte, 0);
  EXPECT_EQ(r.summary.boot_length, 0u);
  EXPECT_EQ(r.summary.code_start, 0u);
  EXPECT_EQ(r.summary.const_start, 0u);
}

TEST(PackageReading, BootRule) {
  struct Case {
    bool rtxx;
    uint8_t f[4];
    uint32_t boot_length;  // 0: refused
    BootFieldTest test;
  };
  // The first seven rows are RTXX: leading field bytes 0x01 0x00 or 0x00 0x00 give 64 KiB, 0x00
  // 0x01 or 0x00 0x03 give 256 KiB, and 0x00 0x04, 0x01 0x01 and all 0xFF are refused, each with
  // its own test. For QM36XX only all 0xFF is refused, and every other field shown gives 64 KiB.
  const Case cases[] = {
      {true, {0x01, 0x00, 0xFF, 0xFF}, 0x10000, BootFieldTest::None},
      {true, {0x00, 0x00, 0xFF, 0xFF}, 0x10000, BootFieldTest::None},
      {true, {0x00, 0x01, 0x00, 0x00}, 0x40000, BootFieldTest::None},
      {true, {0x00, 0x03, 0xFF, 0xFF}, 0x40000, BootFieldTest::None},
      {true, {0x00, 0x04, 0x00, 0x00}, 0, BootFieldTest::RtxxTooLarge},
      {true, {0xFF, 0xFF, 0xFF, 0xFF}, 0, BootFieldTest::RtxxAllBitsSet},
      {true, {0x01, 0x01, 0x00, 0x00}, 0, BootFieldTest::RtxxTooLarge},
      {false, {0xFF, 0xFF, 0xFF, 0xFF}, 0, BootFieldTest::Qm36xxAllFF},
      {false, {0xFF, 0xFF, 0xFF, 0xFE}, 0x10000, BootFieldTest::None},
      {false, {0x01, 0x00, 0x00, 0x00}, 0x10000, BootFieldTest::None},
      {false, {0x00, 0x01, 0x00, 0x00}, 0x10000, BootFieldTest::None},  // no 256 KiB for QM36XX
  };
  for (const Case& c : cases) {
    Builder b;
    if (c.rtxx) b.rtxx();
    // A refused case still needs a stored boot part, built as 0x10000. An accepted case stores the
    // boot length it expects, so the code region sits where the reader will look for it.
    const uint32_t stored_boot = c.boot_length ? c.boot_length : 0x10000;
    b.code(code_with_field(c.f[0], c.f[1], c.f[2], c.f[3], stored_boot));
    const PackageReading r = read(b.bytes());
    const std::string name = std::to_string(c.f[0]) + "," + std::to_string(c.f[1]) + "," +
                             std::to_string(c.f[2]) + "," + std::to_string(c.f[3]);
    // On refusal the result still carries the boot field it judged and names the test that failed.
    if (c.boot_length == 0) {
      EXPECT_EQ(r.refusal, Refusal::BadBootField) << name;
      EXPECT_EQ(r.boot_test, c.test) << name;
      EXPECT_EQ(0, memcmp(r.boot_field, c.f, 4)) << name;
      // The refused record's fields keep their values.
      EXPECT_EQ(r.summary.code_length, stored_boot + 0x1000) << name;
      EXPECT_EQ(r.summary.encrypt_byte, 0xFF) << name;
    } else {
      EXPECT_EQ(r.refusal, Refusal::None) << name;
      EXPECT_EQ(r.summary.boot_length, c.boot_length) << name;
      // 5 header bytes, then 9 more: the record's 5-byte header and the 4-byte leading word.
      EXPECT_EQ(r.summary.code_start, 5u + 9u + c.boot_length) << name;
    }
  }
}

TEST(PackageReading, VersionWordFollowsTheLargeBootPart) {
  std::vector<uint8_t> file =
      Builder().rtxx().code(code_with_field(0x00, 0x02, 0x00, 0x00, 0x40000)).bytes();
  // The record begins at file offset 5. 0x400C1 is 5 + 4 + 0x40000 + 0xB8, the same 0xB8 past
  // code_start as with the 64 KiB boot part, whose record offset would be 0x100C1.
  const uint32_t at = 5 + 0x400C1;  // record offset 0x400C1
  file[at] = 0xDE; file[at + 1] = 0xAD; file[at + 2] = 0xBE; file[at + 3] = 0xEF;
  const PackageReading r = read(file);
  ASSERT_EQ(r.refusal, Refusal::None);
  const uint8_t expected[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(0, memcmp(r.summary.version_word, expected, 4));
}

TEST(PackageReading, VersionWordPastTheFileReadsZeros) {
  // A code region of 1 byte and no trailer: the version word lies past the end of the file.
  CodeRecord c;
  c.region_length = 1;
  const std::vector<uint8_t> file = Builder().code(c).no_trailer().bytes();
  // Garbage behind the file in the caller's buffer must not be taken.
  std::vector<uint8_t> buffer(file);
  buffer.resize(file.size() + 0x200, 0xEE);
  // The buffer carries 0x200 bytes of 0xEE behind the file, but only file.size() is passed. Zeros
  // rather than 0xEE therefore show that the reader stops at the stated size.
  const PackageReading r = read_package(buffer.data(), static_cast<uint32_t>(file.size()));
  ASSERT_EQ(r.refusal, Refusal::None);
  const uint8_t zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(r.summary.version_word, zeros, 4));
}

// With the 64 KiB boot part, code length is 0x10000 plus the region. Region 0 gives exactly
// 0x10000, which is refused, while one byte more passes.
TEST(PackageReading, CodeLengthRule) {
  struct Case { uint32_t region_length; Refusal refusal; };
  const Case cases[] = {
      {0, Refusal::CodeLengthTooShort},      // code_length 0x10000
      {1, Refusal::None},                    // code_length 0x10001
      {0x3000, Refusal::None},
  };
  for (const Case& c : cases) {
    const PackageReading r = read(Builder().code(c.region_length).bytes());
    EXPECT_EQ(r.refusal, c.refusal) << c.region_length;
    // code_length is filled in even when the rule refuses it.
    EXPECT_EQ(r.summary.code_length, 0x10000 + c.region_length);
  }
  // The bound is 0x10000 whatever the boot part: a shorter code under the 256 KiB boot part
  // passes this rule and is refused as malformed (it has no code region).
  CodeRecord big = code_with_field(0x00, 0x01, 0x00, 0x00, 0x10000);
  big.region_length = 0x100;
  const PackageReading r = read(Builder().rtxx().code(big).bytes());
  EXPECT_EQ(r.refusal, Refusal::Malformed);
  EXPECT_EQ(r.malformation, Malformation::CodeShorterThanBoot);
  // Exactly the boot length gives an empty code region and is valid.
  CodeRecord exact = code_with_field(0x00, 0x01, 0x00, 0x00, 0x40000);
  exact.region_length = 0;
  EXPECT_EQ(read(Builder().rtxx().code(exact).bytes()).refusal, Refusal::None);
}

// The code-length rule is judged before the code is held against its boot part: a code record
// that is long enough to read but short of 64 KiB is refused for its code length.
TEST(PackageReading, ShortCodeRecordsAreRefusedForTheirCodeLength) {
  struct Case { uint32_t data_length; uint32_t code_length; };
  const Case cases[] = {
      {260, 256},        // the shortest code record that holds its boot field and encryption byte
      {0x8000, 0x7FFC},
  };
  // raw writes zeros as the record data, so the boot field is all zero and passes the QM36XX rule.
  // code_length is the data length less 4: 260 gives 256, and 0x8000 gives 0x7FFC.
  for (const Case& c : cases) {
    const PackageReading r = read(Builder().raw(2, std::vector<uint8_t>(c.data_length)).bytes());
    EXPECT_EQ(r.refusal, Refusal::CodeLengthTooShort) << c.data_length;
    EXPECT_EQ(r.malformation, Malformation::None) << c.data_length;
    EXPECT_EQ(r.summary.code_length, c.code_length) << c.data_length;
  }
}

// A record may end exactly at the end of the file, also one of data length 0.
TEST(PackageReading, RecordsEndingAtTheFileEnd) {
  // no_trailer makes each file end exactly where its last record does. A constant record with an
  // empty region still carries its 4-byte offset word.
  struct Case { const char* name; std::vector<uint8_t> file; uint32_t const_length; };
  const std::vector<Case> cases = {
      {"empty record", Builder().raw(1, {}).no_trailer().bytes(), 0},
      {"constant record", Builder().constant(0x100, 4).no_trailer().bytes(), 4},
      {"empty record after a constant record",
       Builder().constant(0x100, 8).raw(3, {}).no_trailer().bytes(), 8},
      {"empty constant region", Builder().constant(0x100, 0).no_trailer().bytes(), 0},
  };
  for (const Case& c : cases) {
    const PackageReading r = read(c.file);
    EXPECT_EQ(r.refusal, Refusal::None) << c.name;
    EXPECT_EQ(r.malformation, Malformation::None) << c.name;
    EXPECT_EQ(r.summary.const_length, c.const_length) << c.name;
  }
}

// Two code records and two constant records: the summary takes the second of each, 0x10000 +
// 0x3000 of code and 16 constant bytes at 0x200.
TEST(PackageReading, LastRecordOfATypeWins) {
  const PackageReading r =
      read(Builder().code(0x2000, 1).constant(0x100, 8).code(0x3000, 2).constant(0x200, 16).bytes());
  ASSERT_EQ(r.refusal, Refusal::None);
  EXPECT_EQ(r.summary.code_length, 0x13000u);
  EXPECT_EQ(r.summary.const_length, 16u);
  EXPECT_EQ(r.summary.const_offset, 0x200u);
}

// The walk stops at the first refusal, so the valid second code record is never reached and
// record_index stays 0.
TEST(PackageReading, BadBootFieldInFirstCodeRecordRefusesEvenIfSecondPasses) {
  const PackageReading r =
      read(Builder().code(code_with_field(0xFF, 0xFF, 0xFF, 0xFF, 0x10000)).code(0x2000).bytes());
  EXPECT_EQ(r.refusal, Refusal::BadBootField);
  EXPECT_EQ(r.record_index, 0u);
}

TEST(PackageReading, OtherRecordTypesAreSteppedOver) {
  for (unsigned type : {0u, 1u, 3u, 5u, 0x7Fu, 0xFFu}) {
    // 300 bytes of 0xFF would fail the QM36XX boot rule if read as a code record. Stepping over
    // them leaves code_length and encrypt_byte at 0.
    const PackageReading r = read(Builder()
                                      .raw(static_cast<uint8_t>(type), std::vector<uint8_t>(300, 0xFF))
                                      .constant(0x40, 4)
                                      .bytes());
    ASSERT_EQ(r.refusal, Refusal::None) << type;
    // 5 header bytes + 5 record-header bytes + 300 data bytes, then 9 bytes for the constant
    // record's header and offset word, give 319.
    EXPECT_EQ(r.summary.const_start, 5u + 5u + 300u + 9u) << type;
    EXPECT_EQ(r.summary.code_length, 0u) << type;
    EXPECT_EQ(r.summary.encrypt_byte, 0) << type;
  }
}

TEST(PackageReading, MalformedPackagesAreRefusedAtTheFirstFault) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    Malformation why;
    uint32_t record_index;
  };
  const std::vector<uint8_t> header_only = {'Z', 'P', 0x4F, 0x12, 0x02};
  // In "record header cut" the first record is followed only by the 4 trailer bytes, one short of
  // a record header, so the fault lies with the second record. A stored length of 0xFFFFFFFF must
  // still count as data past the end. A code record needs 260 data bytes to reach the encryption
  // byte at index 259, and a constant record needs 4 bytes for its offset word.
  const std::vector<Case> cases = {
      {"header of 4 bytes", {'Z', 'P', 0x4F, 0x12}, Malformation::ShortHeader, 0},
      {"count 2, no record", Builder().count(2).no_trailer().bytes(), Malformation::RecordHeaderPastEnd, 0},
      {"record header cut", Builder().constant(0, 4).count(2).bytes(), Malformation::RecordHeaderPastEnd, 1},
      {"data past end", Builder().raw_header(1, 100, std::vector<uint8_t>(50)).no_trailer().bytes(),
       Malformation::RecordDataPastEnd, 0},
      {"data one byte past end", Builder().raw_header(1, 1, {}).no_trailer().bytes(),
       Malformation::RecordDataPastEnd, 0},
      {"length near 4 GiB", Builder().raw_header(3, 0xFFFFFFFF, {}).bytes(), Malformation::RecordDataPastEnd, 0},
      {"code record of 259", Builder().raw(2, std::vector<uint8_t>(259)).bytes(), Malformation::CodeRecordTooShort, 0},
      {"code record of 4", Builder().raw(2, std::vector<uint8_t>(4)).bytes(), Malformation::CodeRecordTooShort, 0},
      {"code record of 0", Builder().raw(2, {}).bytes(), Malformation::CodeRecordTooShort, 0},
      {"const record of 3", Builder().raw(4, {1, 2, 3}).bytes(), Malformation::ConstRecordTooShort, 0},
      {"bad second record after a good one", Builder().constant(0, 8).raw(4, {}).bytes(),
       Malformation::ConstRecordTooShort, 1},
      // A malformed record in front of a refused boot field: the walk meets it first.
      {"malformed before bad boot", Builder().raw(4, {1}).code(code_with_field(0xFF, 0xFF, 0xFF, 0xFF, 0x10000)).bytes(),
       Malformation::ConstRecordTooShort, 0},
  };
  for (const Case& c : cases) {
    const PackageReading r = read(c.file);
    EXPECT_EQ(r.refusal, Refusal::Malformed) << c.name;
    EXPECT_EQ(r.malformation, c.why) << c.name;
    EXPECT_EQ(r.record_index, c.record_index) << c.name;
    // Each malformation must yield a description longer than 10 characters in a 200-byte buffer.
    char text[200];
    describe_malformation(r, text, sizeof text);
    EXPECT_GT(strlen(text), 10u) << c.name;
  }
  // A refused boot field in front of a malformed record: the boot field is met first.
  const PackageReading r =
      read(Builder().code(code_with_field(0xFF, 0xFF, 0xFF, 0xFF, 0x10000)).raw(4, {1}).bytes());
  EXPECT_EQ(r.refusal, Refusal::BadBootField);
}

TEST(PackageReading, ObserverSeesEveryRecordAndRtxxBootFields) {
  struct Recorder : RecordObserver {
    std::vector<std::pair<uint8_t, uint32_t>> records;
    std::vector<std::vector<uint8_t>> fields;
    void record(uint8_t type, uint32_t offset) override { records.emplace_back(type, offset); }
    void rtxx_boot_field(const uint8_t f[4]) override { fields.emplace_back(f, f + 4); }
  };
  const std::vector<uint8_t> rtxx =
      Builder().rtxx().raw(1, {9, 9}).code(code_with_field(0x01, 0x00, 0xAB, 0xCD, 0x10000)).bytes();
  Recorder seen;
  ASSERT_EQ(read(rtxx, &seen).refusal, Refusal::None);
  // The type-1 record sits at offset 5 and takes 5 + 2 bytes, so the code record starts at 12. Its
  // boot field is reported once, because the package is RTXX.
  const std::vector<std::pair<uint8_t, uint32_t>> expected = {{1, 5}, {2, 12}};
  EXPECT_EQ(seen.records, expected);
  ASSERT_EQ(seen.fields.size(), 1u);
  EXPECT_EQ(seen.fields[0], (std::vector<uint8_t>{0x01, 0x00, 0xAB, 0xCD}));

  Recorder qm;
  // A QM36XX code record is still reported as a record but gives no rtxx_boot_field call.
  read(Builder().code(0x100).bytes(), &qm);
  EXPECT_EQ(qm.records.size(), 1u);
  EXPECT_TRUE(qm.fields.empty());
}

TEST(PackageReading, LargestPackageIsRead) {
  // 8 MiB exactly: a constant record filling the file.
  const uint32_t data = kMaxPackageSize - 5 - 5 - 4;
  std::vector<uint8_t> file = Builder().constant(0x1000, data - 4).bytes();
  ASSERT_EQ(file.size(), kMaxPackageSize);
  const PackageReading r = read(file);
  EXPECT_EQ(r.refusal, Refusal::None);
  EXPECT_EQ(r.summary.const_length, data - 4);
}
