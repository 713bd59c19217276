// The behaviour of the boot-mode device (inside the emulator).
#pragma once

#include <memory>

#include "tests/emulator/emulated_devices.h"

namespace emulator {

std::unique_ptr<Behaviour> make_boot_behaviour(const BootScript& script);

}  // namespace emulator
