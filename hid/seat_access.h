// Which hidraw nodes the udev rule (udev/70-upgrade-tool.rules) opens to the user at the seat:
// the judgement its checker makes, which the window repeats for the nodes it may not open.
#pragma once

#include <vector>

#include "hid/hid_access.h"

namespace hid {

// Whether the rule grants a node whose report descriptor holds these collections (every one,
// nested ones too, as report_collections gives them). hidraw hands out every input report of
// the node, whichever collection it belongs to, and the kernel's input layer takes the device
// for a keyboard, mouse, joystick, tablet and the like as soon as an application or physical
// collection at any depth carries such a usage. So there is at least one top-level collection,
// every top-level collection and every application or physical collection at any depth lies on
// a vendor-defined usage page (0xFF00 to 0xFFFF), and then either the device carries vendor
// 0x8888 / product 0x1234 (our_numbers) or a top-level collection is the boot loader's or the
// normal firmware's (usage page 0xFF00 with usage 0xAA55 or 0x55AA).
bool rule_grants(const std::vector<Collection>& collections, bool our_numbers);

}  // namespace hid
