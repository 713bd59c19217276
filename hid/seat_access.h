// Which hidraw nodes the udev rule (udev/70-upgrade-tool.rules) opens to the user at the seat:
// the judgement its checker makes, which the window repeats for the nodes it may not open.
#pragma once

#include <vector>

#include "hid/hid_access.h"

namespace hid {

// Whether the rule grants a node whose report descriptor holds these top-level collections.
// hidraw hands out every input report of the node, whichever collection it belongs to, so all
// of them count: there is at least one, each lies on a vendor-defined usage page (0xFF00 to
// 0xFFFF), and then either the device carries vendor 0x8888 / product 0x1234 (our_numbers) or
// one of the collections is the boot loader's or the normal firmware's (usage page 0xFF00 with
// usage 0xAA55 or 0x55AA).
bool rule_grants(const std::vector<Collection>& collections, bool our_numbers);

}  // namespace hid
