// The exchange with a boot-mode device: information block and reply, the code and constant
// regions in acknowledged sectors, and the closing report.
#pragma once

#include <cstdint>

#include "common/package_reading.h"
#include "hid/hid_access.h"

struct TransferInput {
  hid::Handle device_handle;
  const uint8_t* package_buffer;   // kPackageBufferSize bytes, zeros past the file's end
  zpk::PackageSummary summary;     // of a valid package with code_length >= boot_length
  uint8_t check_flag;              // first byte of the third argument, carried unchanged
};

// Runs the transfer and prints its texts, "upgrade ok" or "upgrade error" last.
// Returns error_count: the number of sectors the device did not acknowledge or whose data
// reports it did not all take, of the information block and announcements it did not take, and
// of an information reply that did not come whole. A device that stops taking part (no report
// taken or given for as long as one sector's exchange, or no output report taken for one
// sector's data reports and one more) ends the transfer early, its sector unacknowledged.
uint32_t run_flash_transfer(const TransferInput& input);
