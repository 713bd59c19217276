#include "upgrade_flash/flash_transfer.h"

#include <cstring>
#include <ctime>

#include "common/progress_texts.h"
#include "upgrade_flash/print_flushed.h"

namespace {

constexpr size_t kReportLength = 257;  // report number 0, then 256 payload bytes
constexpr size_t kPayloadLength = 256;
constexpr uint32_t kSectorLength = 4096;
constexpr uint32_t kReportsPerSector = kSectorLength / kPayloadLength;
constexpr uint8_t kYes = 0x55;
constexpr unsigned kEraseMillisecondsPerSector = 10;
// A device that no longer takes part: this many HID calls in a row have failed, as many as one
// sector's whole exchange (unplugged, or hung with each call waiting for the kernel's time-out),
// or this many output reports in a row were refused, one sector's data reports and one more,
// whatever its input reports do. Fewer failures, or failures with a call that works between
// them (for refused output reports: an output report taken), are a device that still answers.
constexpr uint32_t kFailuresOfAGoneDevice = kReportsPerSector + 1;

// One phase's differences: code phase first, constant phase second.
struct Phase {
  const char* tag;             // 8 ASCII characters, no terminator sent
  const char* start_text;
  const char* unacknowledged_text;  // for sectors 1..n-1
  const char* done_text;
  const char* end_text;
  bool byte_last_step;         // the code phase keeps its last step in one unsigned byte
};

const Phase kCodePhase = {"codedata", texts::kCodeStart, texts::kUpdataErrorSeparated,
                          texts::kCodeDone, texts::kCodeEnd, true};
const Phase kConstPhase = {"constdat", texts::kConstStart, texts::kUpdataError,
                           texts::kConstDone, texts::kConstEnd, false};

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void sleep_ms(unsigned ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

class Transfer {
 public:
  explicit Transfer(const TransferInput& in) : in_(in) {}

  uint32_t run() {
    const zpk::PackageSummary& s = in_.summary;
    error_count = 0;
    const uint32_t code_region_length = s.code_length - s.boot_length;

    // Information block.
    memset(tag_payload, 0, sizeof tag_payload);
    memcpy(tag_payload, "cxxx", 4);
    put_le32(tag_payload + 8, code_region_length);
    put_le32(tag_payload + 12, s.const_length);
    put_le32(tag_payload + 16, s.const_offset);
    tag_payload[20] = s.encrypt_byte;
    memcpy(tag_payload + 24, in_.package_buffer + s.code_start + zpk::kVersionWordOffset, 4);
    tag_payload[28] = in_.check_flag;
    if (!send_payload(tag_payload)) ++error_count;

    // Information reply: it decides which regions go out. A reply that could not be read asks
    // for nothing, and the run must not end as if the device had answered.
    if (!read_input(tag_payload)) ++error_count;
    const bool want_code = tag_payload[8] == kYes;
    const bool want_const = tag_payload[9] == kYes;
    if (want_code) run_phase(kCodePhase, s.code_start, code_region_length);
    if (want_const && !device_gone()) run_phase(kConstPhase, s.const_start, s.const_length);

    // Closing report, after the run's end text; tried once, also for a device that is gone
    // (which always left a sector unacknowledged on its way out); its result is not judged.
    memcpy(tag_payload, "upinfo", 6);
    memcpy(tag_payload + 8, error_count == 0 ? "ok" : "er", 2);
    print_flushed("%s", error_count == 0 ? texts::kUpgradeOk : texts::kUpgradeError);
    send_payload(tag_payload);
    return error_count;
  }

 private:
  // Sends one output report: true when the kernel took it.
  bool send_payload(const uint8_t* payload) {
    report[0] = 0;
    memcpy(report + 1, payload, kPayloadLength);
    const bool ok = hid::set_output_report(in_.device_handle, report, kReportLength);
    count_call(ok);
    refused_outputs_in_a_row = ok ? 0 : refused_outputs_in_a_row + 1;
    return ok;
  }

  void count_call(bool ok) { failed_calls_in_a_row = ok ? 0 : failed_calls_in_a_row + 1; }
  bool device_gone() const {
    return failed_calls_in_a_row >= kFailuresOfAGoneDevice ||
           refused_outputs_in_a_row >= kFailuresOfAGoneDevice;
  }

  // Reads one input report's payload; a failed or short read counts as 256 zero bytes.
  bool read_input(uint8_t* payload) {
    uint8_t buffer[kReportLength];
    memset(buffer, 0, sizeof buffer);  // byte 0: report number 0
    const bool ok = hid::get_input_report(in_.device_handle, buffer, kReportLength);
    count_call(ok);
    if (!ok) memset(buffer, 0, sizeof buffer);
    memcpy(payload, buffer + 1, kPayloadLength);
    return ok;
  }

  // Reads a sector's acknowledgement: true when its byte 8 is 0x55.
  bool acknowledged(uint8_t* payload) {
    read_input(payload);
    return payload[8] == kYes;
  }

  // Sends a sector's data reports, no more of them once the device is gone: true when the
  // kernel took every one.
  bool send_sector(uint32_t region_start, uint32_t sector) {
    const uint8_t* bytes = in_.package_buffer + region_start + sector * kSectorLength;
    bool all_taken = true;
    for (uint32_t j = 0; j < kReportsPerSector; ++j) {
      if (device_gone()) return false;
      all_taken = send_payload(bytes + j * kPayloadLength) && all_taken;
    }
    return all_taken;
  }

  // Sends a sector and reads its acknowledgement into payload: true when the device took every
  // data report and acknowledged the sector. A refused data report leaves the sector
  // unacknowledged whatever the device answers, but the answer is still read, to stay in step.
  // A device gone during the sector leaves it unacknowledged, and it is not asked again.
  bool exchange_sector(uint32_t region_start, uint32_t sector, uint8_t* payload) {
    const bool all_taken = send_sector(region_start, sector);
    if (device_gone()) return false;
    return acknowledged(payload) && all_taken;
  }

  // A phase ends early only when the device is gone: after the text of the sector it was on,
  // or at the announcement, with no text.
  void run_phase(const Phase& phase, uint32_t region_start, uint32_t region_length) {
    const uint32_t sector_count = (region_length >> 12) + ((region_length & 0xFFF) != 0 ? 1 : 0);

    memcpy(tag_payload, phase.tag, 8);
    if (!send_payload(tag_payload)) ++error_count;
    if (device_gone()) return;
    print_flushed("%s", texts::kFlashErase);
    sleep_ms(kEraseMillisecondsPerSector * sector_count);
    print_flushed("%s", phase.start_text);

    // The last step printed: one unsigned byte in the code phase, so that a step of -1 never
    // equals it; a signed word in the constant phase.
    uint8_t last_step_byte = 0;
    int32_t last_step = 0;
    for (uint32_t k = 1; k < sector_count; ++k) {
      uint8_t acknowledgement[kPayloadLength];
      if (!exchange_sector(region_start, k, acknowledgement)) {
        print_flushed("%s", phase.unacknowledged_text);
        ++error_count;
        if (device_gone()) return;
      }
      const int32_t step = static_cast<int32_t>((100u * k) / sector_count) - 1;
      if (phase.byte_last_step) {
        if (static_cast<int32_t>(last_step_byte) != step) {
          print_flushed(texts::kStep, step);
          last_step_byte = static_cast<uint8_t>(step);
        }
      } else if (last_step != step) {
        print_flushed(texts::kStep, step);
        last_step = step;
      }
    }

    // Sector 0 last; its acknowledgement is carried on by the next tag report.
    if (!exchange_sector(region_start, 0, tag_payload)) {
      print_flushed("%s", texts::kUpdataError);
      ++error_count;
      if (device_gone()) return;
    }
    print_flushed("%s", phase.done_text);
    print_flushed("%s", phase.end_text);
  }

  const TransferInput& in_;
  uint8_t tag_payload[kPayloadLength];
  uint8_t report[kReportLength];
  uint32_t error_count = 0;
  uint32_t failed_calls_in_a_row = 0;   // failed HID calls since the last one that worked
  uint32_t refused_outputs_in_a_row = 0;  // refused output reports since the last one taken
};

}  // namespace

uint32_t run_flash_transfer(const TransferInput& input) { return Transfer(input).run(); }
