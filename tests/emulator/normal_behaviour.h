// The behaviour of the normal-mode device (inside the emulator).
#pragma once

#include <atomic>
#include <memory>

#include "tests/emulator/emulated_devices.h"

namespace emulator {

// boot receives the boot-mode device it resets into, once that device is in the testbed.
std::unique_ptr<Behaviour> make_normal_behaviour(const NormalScript& script,
                                                 std::shared_ptr<std::atomic<BootDevice*>> boot);

}  // namespace emulator
