// Rebuilding what a boot-mode device received from its report stream, and comparing it with
// the package it was meant to hold.
#include <cstdio>
#include <cstring>

#include "common/package_reading.h"
#include "tests/emulator/emulated_devices.h"

namespace emulator {
namespace {

// One sector is 4096 bytes, and it travels as 16 output reports of 256 data bytes each (16 × 256 =
// 4096). The three constants must keep that product.
constexpr uint32_t kSectorBytes = 4096;
constexpr uint32_t kReportsPerSector = 16;
constexpr uint32_t kDataBytes = 256;

// Byte 0 of a report is skipped, so every payload offset used below counts from bytes[1].
const uint8_t* payload(const Report& report) { return report.bytes.data() + 1; }

bool payload_starts(const Report& report, const char* tag) {
  // Only strlen(tag) bytes are compared, so a payload matches as long as it begins with the tag,
  // whatever follows.
  return std::memcmp(payload(report), tag, std::strlen(tag)) == 0;
}

uint32_t le32(const uint8_t* p) {
  // Little-endian: the bytes 10 27 00 00 give 0x2710 = 10000.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Sectors of a region: a partial sector counts whole; an empty region still sends sector 0.
uint32_t sectors_sent(uint32_t region_length) {
  // 10000 gives 2 whole sectors plus 1808 bytes left over, so 3. 8192 gives exactly 2. 0 gives 0,
  // which the next line raises to 1.
  const uint32_t n = (region_length >> 12) + ((region_length & 0xFFF) ? 1 : 0);
  return n == 0 ? 1 : n;
}

// The reports that matter for the flash exchange: outputs that reached the device, and every
// input asked for (a failed one still stands in its place).
std::vector<const Report*> exchange(const std::vector<Report>& reports) {
  // The original order is kept. Failed outputs and every report that is neither Out nor In (such
  // as feature reports) are dropped, so they cannot shift the positions the rebuilder counts on.
  std::vector<const Report*> out;
  for (const Report& r : reports) {
    if (r.kind == Report::Kind::Out && !r.failed) out.push_back(&r);
    if (r.kind == Report::Kind::In) out.push_back(&r);
  }
  return out;
}

class Rebuilder {
 public:
  // stream_ points into the caller's vector, so that vector must stay alive and unchanged while
  // run() works.
  explicit Rebuilder(const std::vector<Report>& reports) : stream_(exchange(reports)) {}

  // Expects, in order, the information block, an input reply, then announcement-led phases and the
  // closing report. On the first problem it returns the image filled in so far, with problem set.
  ReceivedImage run() {
    if (!next_out("the information block")) return image_;
    if (!payload_starts(*stream_[pos_], "cxxx")) {
      problem("the first output report is not the information block");
      return image_;
    }
    const uint8_t* info = payload(*stream_[pos_++]);
    image_.info_block_seen = true;
    // The region lengths and the constant offset sit at payload offsets 8, 12 and 16.
    image_.code_region_length = le32(info + 8);
    image_.const_region_length = le32(info + 12);
    image_.const_offset = le32(info + 16);
    if (!acknowledgement("the information reply")) return image_;

    while (pos_ < stream_.size()) {
      // An input report here would be an acknowledgement with no output before it.
      if (stream_[pos_]->kind == Report::Kind::In) {
        problem("an input report where an output report was expected");
        return image_;
      }
      const Report& tag = *stream_[pos_++];
      // The code phase is accepted only once and only before any constant phase. A repeated or
      // late "codedata" falls through to the out-of-place branch.
      if (payload_starts(tag, "codedata") && !image_.code_phase && !image_.const_phase) {
        image_.code_phase = true;
        if (!phase("code", image_.code_region_length, &image_.code)) return image_;
      } else if (payload_starts(tag, "constdat") && !image_.const_phase) {
        image_.const_phase = true;
        if (!phase("constant", image_.const_region_length, &image_.constant)) return image_;
      } else if (payload_starts(tag, "upinfo")) {
        image_.closing_seen = true;
        // Only the two bytes at payload offset 8 decide closing_ok. Any other text there counts as
        // not ok.
        image_.closing_ok = std::memcmp(payload(tag) + 8, "ok", 2) == 0;
        // Trailing reports are recorded as a problem, but closing_seen stays set.
        if (pos_ < stream_.size()) problem("reports after the closing report");
        return image_;
      } else {
        problem("an output report out of place (neither an announcement nor the closing report)");
        return image_;
      }
    }
    // The stream ran out without a closing report. No problem is set here; compare_with_package
    // reports the missing closing report instead.
    return image_;
  }

 private:
  void problem(const std::string& what) {
    // Only the first problem is kept, so later follow-on failures do not hide the cause.
    if (image_.problem.empty()) image_.problem = what;
  }

  bool next_out(const char* what) {
    // Only looks; pos_ is left for the caller to advance.
    if (pos_ < stream_.size() && stream_[pos_]->kind == Report::Kind::Out) return true;
    problem(std::string("the stream ends before ") + what);
    return false;
  }

  bool acknowledgement(const char* what) {
    // Consumes one input report; its contents are not checked.
    if (pos_ < stream_.size() && stream_[pos_]->kind == Report::Kind::In) {
      ++pos_;
      return true;
    }
    problem(std::string("no input report for ") + what);
    return false;
  }

  // The sectors of one phase, in the order 1..n-1, 0.
  bool phase(const char* name, uint32_t region_length, std::vector<uint8_t>* region) {
    const uint32_t n = sectors_sent(region_length);
    // The region is a whole number of zero-filled sectors, so it can be longer than region_length:
    // 10000 gives 12288 bytes.
    region->assign(static_cast<size_t>(n) * kSectorBytes, 0);
    for (uint32_t i = 0; i < n; ++i) {
      // Sector order, traced for n = 3: i = 0, 1, 2 gives k = 1, 2, 0. For n = 1 only k = 0 is
      // sent.
      const uint32_t k = (i + 1 < n) ? i + 1 : 0;
      char what[96];
      std::snprintf(what, sizeof what, "the end of %s sector %u (of %u)", name, k, n);
      for (uint32_t j = 0; j < kReportsPerSector; ++j) {
        if (!next_out(what)) return false;
        // Report j of sector k lands at k × 4096 + j × 256. Data is placed by its position in the
        // stream, not by anything inside the report.
        std::memcpy(region->data() + k * kSectorBytes + j * kDataBytes, payload(*stream_[pos_++]),
                    kDataBytes);
      }
      std::snprintf(what, sizeof what, "%s sector %u", name, k);
      // Each sector of 16 data reports must be followed by exactly one input report before the
      // next sector begins.
      if (!acknowledgement(what)) return false;
    }
    return true;
  }

  std::vector<const Report*> stream_;
  size_t pos_ = 0;
  ReceivedImage image_;
};

// Compares the sectors sent for one region with the package bytes from its start on: the
// region's own bytes, then the package bytes behind it (zeros past the end of the file).
std::string compare_region(const char* name, const std::vector<uint8_t>& sent,
                           const std::vector<uint8_t>& package, uint32_t start, uint32_t length) {
  // Every sent byte is checked, including the padding of the last sector beyond length.
  for (size_t i = 0; i < sent.size(); ++i) {
    const size_t at = start + i;
    // Bytes past the end of the file are expected to be zero.
    const uint8_t expected = at < package.size() ? package[at] : 0;
    if (sent[i] == expected) continue;
    char line[200];
    // Bytes below length belong to the region; later ones are sector padding, reported with their
    // distance past the region's end.
    if (i < length) {
      std::snprintf(line, sizeof line,
                    "%s region byte %zu (package offset 0x%zX) differs: device got 0x%02X, "
                    "package holds 0x%02X",
                    name, i, at, sent[i], expected);
    } else {
      std::snprintf(line, sizeof line,
                    "%s sector byte %zu, %zu past the region's end (package offset 0x%zX), "
                    "differs: device got 0x%02X, expected 0x%02X",
                    name, i, i - length, at, sent[i], expected);
    }
    // Only the first difference is reported.
    return line;
  }
  // An empty string means every sent byte matched.
  return "";
}

}  // namespace

ReceivedImage rebuild_image(const std::vector<Report>& reports) {
  // The reports outlive this temporary Rebuilder, which only holds pointers into them.
  return Rebuilder(reports).run();
}

std::string compare_with_package(const ReceivedImage& image,
                                 const std::vector<uint8_t>& package) {
  // A broken stream is reported before anything about the package.
  if (!image.problem.empty()) return "report stream: " + image.problem;
  if (package.size() > zpk::kMaxPackageSize) return "the package is larger than 8 MiB";
  std::vector<uint8_t> buffer(zpk::kPackageBufferSize, 0);
  // read_package is handed the zero-filled buffer together with the package's real length.
  std::memcpy(buffer.data(), package.data(), package.size());
  const zpk::PackageReading reading =
      zpk::read_package(buffer.data(), static_cast<uint32_t>(package.size()));
  if (reading.refusal != zpk::Refusal::None) return "the package is refused by package reading";
  const zpk::PackageSummary& s = reading.summary;
  // The code region the device receives excludes the boot part of the code.
  const uint32_t code_length = s.code_length - s.boot_length;

  char line[200];
  if (!image.info_block_seen) return "no information block";
  if (image.code_region_length != code_length || image.const_region_length != s.const_length ||
      image.const_offset != s.const_offset) {
    std::snprintf(line, sizeof line,
                  "information block says code %u, const %u at 0x%X; package has code %u, "
                  "const %u at 0x%X",
                  image.code_region_length, image.const_region_length, image.const_offset,
                  code_length, s.const_length, s.const_offset);
    return line;
  }
  // A phase that was not sent is not an error; only the phases that were sent are compared.
  if (image.code_phase) {
    std::string d = compare_region("code", image.code, package, s.code_start, code_length);
    if (!d.empty()) return d;
  }
  if (image.const_phase) {
    std::string d =
        compare_region("constant", image.constant, package, s.const_start, s.const_length);
    if (!d.empty()) return d;
  }
  // Checked last, so a data difference takes precedence over a missing closing report.
  if (!image.closing_seen) return "no closing report";
  return "";
}

}  // namespace emulator
