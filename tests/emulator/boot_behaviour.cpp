// The boot-mode device: takes output reports, answers input reports as its script says, and
// answers feature reports with the scripted feature answer.
#include "tests/emulator/boot_behaviour.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emulator {
namespace {

constexpr uint8_t kAcknowledged = 0x55;
constexpr uint8_t kNotAcknowledged = 0x00;

class BootBehaviour : public Behaviour {
 public:
  explicit BootBehaviour(const BootScript& script) : script_(script) {}

  long answer(Report::Kind kind, uint8_t* buffer, size_t length,
              DeviceControl& control) override {
    if (script_.vanish_after >= 0 && reports_ >= script_.vanish_after) {
      control.vanish();
      return -ENODEV;
    }
    if (hung()) {
      ++reports_;
      if (kind == Report::Kind::In) ++inputs_;
      if (kind == Report::Kind::Out) ++outputs_;
      control.answer_after(script_.hang_wait_ms);
      return -ETIMEDOUT;
    }
    ++reports_;
    const long result = answer_report(kind, buffer, length);
    if (script_.vanish_after >= 0 && reports_ >= script_.vanish_after) control.vanish();
    return result;
  }

 private:
  // Whether the next request falls into the stretch during which the device does not answer.
  bool hung() const {
    if (script_.hang_after < 0 || reports_ < script_.hang_after) return false;
    return script_.hang_count < 0 || reports_ < script_.hang_after + script_.hang_count;
  }

  long answer_report(Report::Kind kind, uint8_t* buffer, size_t length) {
    switch (kind) {
      case Report::Kind::Out:
        return output_refused(outputs_++) ? -EIO : static_cast<long>(length);
      case Report::Kind::FeatureSet:
        return static_cast<long>(length);
      case Report::Kind::In:
        return input(buffer, length);
      case Report::Kind::FeatureGet:
        if (script_.feature_answer.empty()) return -EIO;
        length = std::min(length, script_.feature_answer.size());
        std::memcpy(buffer, script_.feature_answer.data(), length);
        return static_cast<long>(length);
    }
    return -EINVAL;
  }

  bool output_refused(unsigned n) const {
    return script_.failing_outputs.count(n) ||
           (script_.outputs_fail_from >= 0 && n >= script_.outputs_fail_from);
  }

  long input(uint8_t* buffer, size_t length) {
    const unsigned n = inputs_++;
    if (script_.failing_inputs.count(n)) return -EIO;
    uint8_t report[257];
    report[0] = 0;   // report number: the device has no report IDs
    for (unsigned p = 0; p < 256; ++p) report[p + 1] = input_pattern(n, p);
    if (n == 0) {
      report[1 + 8] = script_.reply_byte8;
      report[1 + 9] = script_.reply_byte9;
    } else {
      report[1 + 8] = script_.unacknowledged.count(n) ? kNotAcknowledged : kAcknowledged;
    }
    length = std::min(length, sizeof report);
    const auto cut = script_.short_inputs.find(n);
    if (cut != script_.short_inputs.end()) length = std::min(length, cut->second);
    std::memcpy(buffer, report, length);
    return static_cast<long>(length);
  }

  const BootScript script_;
  long reports_ = 0;     // reports answered or hung, of every kind
  unsigned inputs_ = 0;  // input reports asked for, failed ones included
  unsigned outputs_ = 0; // output reports sent, refused ones included
};

}  // namespace

uint8_t input_pattern(unsigned n, unsigned p) {
  switch (p % 4) {
    case 2: return static_cast<uint8_t>(n & 0xFF);
    case 3: return static_cast<uint8_t>(((n >> 8) & 0xFF) ^ 0xA5);
    default: return static_cast<uint8_t>(n * 0x9D + p * 0x3B + 0x17);
  }
}

std::unique_ptr<Behaviour> make_boot_behaviour(const BootScript& script) {
  return std::make_unique<BootBehaviour>(script);
}

std::vector<uint8_t> vendor_report_descriptor(uint16_t usage) {
  const uint8_t lo = usage & 0xFF, hi = usage >> 8;
  return {
      0x06, 0x00, 0xFF,        // Usage Page (0xFF00)
      0x0A, lo, hi,            // Usage (usage)
      0xA1, 0x01,              // Collection (Application)
      0x15, 0x00,              //   Logical Minimum (0)
      0x26, 0xFF, 0x00,        //   Logical Maximum (255)
      0x75, 0x08,              //   Report Size (8)
      0x96, 0x00, 0x01,        //   Report Count (256)
      0x09, 0x01, 0x81, 0x02,  //   Usage (1), Input (Data, Variable, Absolute)
      0x09, 0x02, 0x91, 0x02,  //   Usage (2), Output (Data, Variable, Absolute)
      0x95, 0x08,              //   Report Count (8)
      0x09, 0x03, 0xB1, 0x02,  //   Usage (3), Feature (Data, Variable, Absolute)
      0xC0,                    // End Collection
  };
}

std::vector<uint8_t> boot_report_descriptor() { return vendor_report_descriptor(0xAA55); }

std::vector<uint8_t> keyboard_report_descriptor() {
  return {
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,  // Generic Desktop, Keyboard, Collection (Application)
      0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,  //   Keyboard page, modifiers E0..E7
      0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
      0x95, 0x01, 0x75, 0x08, 0x81, 0x01,  //   reserved byte
      0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,
      0xC0,
  };
}

}  // namespace emulator
