// The normal-mode device: answers the mode-switch feature report as its script says and, having
// answered 0x55, resets into its boot loader: it leaves the bus at once and a boot-mode device
// arrives a little later.
#include "tests/emulator/normal_behaviour.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emulator {
namespace {

constexpr size_t kFeatureReportLength = 9;   // report number and eight data bytes
constexpr uint8_t kResets = 0x55;            // answer byte 1: the device resets

class NormalBehaviour : public Behaviour {
 public:
  NormalBehaviour(const NormalScript& script, std::shared_ptr<std::atomic<BootDevice*>> boot)
      : script_(script), boot_(std::move(boot)) {}

  long answer(Report::Kind kind, uint8_t* buffer, size_t length,
              DeviceControl& control) override {
    switch (kind) {
      case Report::Kind::FeatureSet:
        return script_.set_fails ? -EIO : static_cast<long>(length);
      case Report::Kind::FeatureGet:
        return feature(buffer, length, control);
      case Report::Kind::Out:
      case Report::Kind::In:
        return -EIO;
    }
    return -EINVAL;
  }

 private:
  long feature(uint8_t* buffer, size_t length, DeviceControl& control) {
    if (!script_.answer_byte1) return -EIO;
    uint8_t report[kFeatureReportLength] = {0};
    report[1] = *script_.answer_byte1;
    length = std::min({length, sizeof report, script_.answer_length});
    std::memcpy(buffer, report, length);
    if (length > 1 && report[1] == kResets && script_.resets) reset(control);
    return static_cast<long>(length);
  }

  void reset(DeviceControl& control) {
    control.vanish();
    control.later(script_.reset_delay_ms, [script = script_, boot = boot_](Testbed& testbed) {
      boot->store(&testbed.add_boot_device(script.boot_script, script.boot_vid, script.boot_pid));
    });
  }

  const NormalScript script_;
  const std::shared_ptr<std::atomic<BootDevice*>> boot_;
};

}  // namespace

std::unique_ptr<Behaviour> make_normal_behaviour(const NormalScript& script,
                                                 std::shared_ptr<std::atomic<BootDevice*>> boot) {
  return std::make_unique<NormalBehaviour>(script, std::move(boot));
}

DeviceShape normal_shape(uint16_t usage) {
  DeviceShape shape;
  shape.report_descriptor = vendor_report_descriptor(usage);
  shape.name = "Emulated normal-mode device";
  return shape;
}

DeviceShape keyboard_shape() {
  DeviceShape shape;
  shape.report_descriptor = keyboard_report_descriptor();
  shape.name = "Emulated keyboard";
  return shape;
}

}  // namespace emulator
