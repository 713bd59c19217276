#include "upgrade_flash/writer_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/exit_codes.h"
#include "common/package_reading.h"
#include "common/progress_texts.h"
#include "common/regular_file.h"
#include "hid/device_usages.h"
#include "hid/hid_access.h"
#include "upgrade_flash/flash_transfer.h"
#include "upgrade_flash/print_flushed.h"

namespace {

constexpr size_t kMaxDevicePathUnits = 255;    // UTF-16 units, terminating zero not counted
constexpr size_t kMaxPackagePathBytes = 1012;  // so that the echo text fits one text

// The package, from its first byte; every byte past the file's end stays 0 for the whole run.
uint8_t package_buffer[zpk::kPackageBufferSize];

// Length in UTF-16 units of a string read as UTF-8, as a conversion to UTF-16 counts it: a
// well-formed sequence gives one unit, or two from U+10000 on (four bytes); every byte that
// begins none (a stray continuation byte, a bad lead, a sequence cut short, an overlong form, a
// surrogate, anything above U+10FFFF) gives one unit of its own.
size_t utf16_units(const char* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  size_t units = 0;
  while (*p != 0) {
    // The sequence's length and the range of its second byte, by its lead byte.
    size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
      length = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
      length = 3;
      if (p[0] == 0xE0) low = 0xA0;   // overlong below
      if (p[0] == 0xED) high = 0x9F;  // surrogates above
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
      length = 4;
      if (p[0] == 0xF0) low = 0x90;   // overlong below
      if (p[0] == 0xF4) high = 0x8F;  // above U+10FFFF
    }
    bool well_formed = p[0] < 0x80 || (length > 1 && p[1] >= low && p[1] <= high);
    for (size_t i = 2; well_formed && i < length; ++i) well_formed = (p[i] & 0xC0) == 0x80;
    if (!well_formed) length = 1;
    units += length == 4 ? 2 : 1;
    p += length;
  }
  return units;
}

// An argument as the echo shows it: each "|" as "?". A reader cuts the output at "|", and a
// name holding one could otherwise pass for any text of the run ("upgrade ok" among them).
std::string echoed(const char* argument) {
  std::string text(argument);
  std::replace(text.begin(), text.end(), '|', '?');
  return text;
}

enum class FileResult { Ok, OpenError, SizeError, ReadError };

// Reads a regular file of at most 8 MiB into package_buffer. Nothing else is opened: a FIFO,
// a directory or a device file counts as a file that cannot be opened.
FileResult read_package_file(const char* path, uint32_t* file_size) {
  const int fd = open_regular_file(path);
  if (fd < 0) return FileResult::OpenError;
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return FileResult::OpenError;
  }
  fseek(file, 0, SEEK_END);
  const long end = ftell(file);
  if (end < 0 || static_cast<unsigned long>(end) > zpk::kMaxPackageSize) {
    fclose(file);
    return FileResult::SizeError;
  }
  *file_size = static_cast<uint32_t>(end);
  fseek(file, 0, SEEK_SET);
  print_plain(texts::kFileSizeBytes, static_cast<int>(*file_size));
  const size_t got = fread(package_buffer, 1, *file_size, file);
  // A file that grew since its size was taken is read no further than that size.
  fclose(file);
  if (got != *file_size) {
    memset(package_buffer, 0, sizeof package_buffer);  // nothing half-read goes on
    return FileResult::ReadError;
  }
  return FileResult::Ok;
}

void print_summary(const zpk::PackageSummary& s) {
  const unsigned long code_length = s.code_length;
  const unsigned long const_length = s.const_length;
  if (s.encrypt_byte == 0) {
    if (s.const_length == 0)
      print_flushed("%s", texts::kNoCodeNoConst);
    else
      print_flushed(texts::kNoCodeConst, s.const_offset, const_length);
    return;
  }
  print_flushed("%s", s.encrypt_byte == 0xFF ? texts::kNotEncrypted : texts::kEncrypted);
  if (s.const_length != 0)
    print_flushed(texts::kCodeAndConst, code_length, s.const_offset, const_length);
  else
    print_flushed(texts::kCodeOnly, code_length);
}

int refuse_malformed(const zpk::PackageReading& reading) {
  char why[200];
  zpk::describe_malformation(reading, why, sizeof why);
  print_flushed(texts::kMalformedPackage, why);
  return kExitMalformed;
}

}  // namespace

int run_writer(int argc, char** argv) {
  start_output();
  if (argc != 4) {
    print_flushed("%s", texts::kArgvError);
    return kExitArgvError;
  }
  const char* device_path = argv[1];
  const char* package_path = argv[2];
  const uint8_t check_flag = static_cast<uint8_t>(argv[3][0]);
  if (utf16_units(device_path) > kMaxDevicePathUnits) {
    print_flushed("%s", texts::kDevicePathTooLong);
    return kExitArgvError;
  }
  if (strlen(package_path) > kMaxPackagePathBytes) {
    print_flushed("%s", texts::kPackagePathTooLong);
    return kExitArgvError;
  }

  print_flushed(texts::kZpkFile, echoed(package_path).c_str());
  print_flushed(texts::kHidPath, echoed(device_path).c_str());

  uint32_t file_size = 0;
  switch (read_package_file(package_path, &file_size)) {
    case FileResult::OpenError:
      print_plain("%s", texts::kFileOpenError);
      return kExitFileOpenError;
    case FileResult::SizeError:
      print_plain("%s", texts::kFileSizeError);
      return kExitFileSizeError;
    case FileResult::ReadError:
      print_plain("%s", texts::kFileReadError);
      return kExitFileOpenError;
    case FileResult::Ok:
      break;
  }

  const zpk::PackageReading reading = zpk::read_package(package_buffer, file_size);
  print_flushed("%s", texts::kOpenFileOk);
  print_flushed(texts::kFileSize, file_size);
  print_flushed(texts::kFileCrc, reading.check_high, reading.check_low);

  // The refusals come in the order the reading met them; the family text stands between the
  // header (magic, then its length) and the record walk.
  if (reading.refusal == zpk::Refusal::Empty) {
    print_flushed("%s", texts::kEmptyPackage);
    return kExitEmptyPackage;
  }
  if (reading.refusal == zpk::Refusal::BadMagic) {
    print_flushed("%s", texts::kZpkFileError);
    return kExitBadPackage;
  }
  if (reading.malformation == zpk::Malformation::ShortHeader) return refuse_malformed(reading);
  if (reading.family_pair == zpk::Family::QM36XX)
    print_flushed("%s", texts::kQm36xxFile);
  else if (reading.family_pair == zpk::Family::RTXX)
    print_flushed("%s", texts::kRtxxFile);

  switch (reading.refusal) {
    case zpk::Refusal::BadBootField:
      print_flushed("%s", texts::kBootCodeLenError);
      return kExitBadPackage;
    case zpk::Refusal::CodeLengthTooShort:
      print_flushed(texts::kCodeLenError, static_cast<int>(reading.summary.code_length));
      return kExitCodeLength;
    case zpk::Refusal::Malformed:
      return refuse_malformed(reading);
    default:
      break;
  }

  print_summary(reading.summary);

  // Flash data goes only to an interface that says it is a boot loader. The interface asked is
  // the one opened, through its handle: the name may lead anywhere.
  const hid::Handle device_handle = hid::open_device(device_path);
  uint16_t usage_page = 0, usage = 0;
  const bool known = hid::handle_usage(device_handle, &usage_page, &usage);
  const bool boot_loader = known && usage_page == hid::kVendorUsagePage && usage == hid::kBootUsage;
  if (known && !boot_loader) print_flushed(texts::kNotBootDevice, usage_page, usage);
  if (!boot_loader) {
    hid::close_device(device_handle);
    print_plain("%s", texts::kOpenDeviceErrorPlain);
    print_flushed("%s", texts::kOpenDeviceError);
    return kExitOpenDeviceError;
  }
  print_flushed("%s", texts::kOpenDeviceOk);

  const TransferInput input{device_handle, package_buffer, reading.summary, check_flag};
  const uint32_t error_count = run_flash_transfer(input);
  hid::close_device(device_handle);
  return error_count == 0 ? kExitUpgradeOk : kExitUpgradeError;
}
