// How the window recognises its device among the HID interfaces: the VID/PID reading of an
// instance identifier, the finder's rule and the start handler's narrower one, and which
// interfaces the udev rule opens to the user.
#pragma once

#include <cstdint>
#include <string>

#include "hid/device_usages.h"
#include "hid/hid_access.h"

using hid::kBootUsage;
using hid::kNormalUsage;
using hid::kVendorUsagePage;
constexpr uint16_t kPlainUsage = 0x0001;       // a normal-mode interface only with our numbers
constexpr uint32_t kVendorNumber = 0x8888;
constexpr uint32_t kProductNumber = 0x1234;

struct VidPid {
  uint32_t vid = 0;     // 0 when absent or not hexadecimal
  uint32_t pid = 0;
  bool found = false;   // the pattern was found at all
};

// The first "VID_(\w+)&PID_(\w+)" in the upper-cased identifier, captures read as hexadecimal.
VidPid read_vid_pid(const std::string& instance_id);

// Whether an interface carries vendor 0x8888 and product 0x1234.
bool carries_our_numbers(const VidPid& ids);

// The finder's rule for a device kind (DEVICE_KIND_NORMAL or DEVICE_KIND_BOOT).
bool finder_matches(int kind, const hid::Interface& itf);

// The start handler's rule, which looks at usage page 0xFF00 only.
enum class StartClass { None, Boot, Normal };
StartClass start_class(const hid::Interface& itf, const VidPid& ids);

// Whether the udev rule grants the user at the seat an interface's node (hid/seat_access.h),
// judged from what sysfs tells without opening it: every top-level collection and the numbers.
bool rule_would_grant(const hid::Interface& itf);
