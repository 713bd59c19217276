// report_floor DEVICE SECTORS...
// The least a writer can do for the same traffic: open the device, then one output report and
// one input report, and for each phase of SECTORS sectors one announcement, 16 output reports
// and one input report per sector, then the closing report. No file, no text, no wait.
#include <cstdlib>
#include <cstring>

#include "hid/hid_access.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const hid::Handle device = hid::open_device(argv[1]);
  if (device == hid::kNoHandle) return 8;
  uint8_t report[257];
  memset(report, 0, sizeof report);
  hid::set_output_report(device, report, sizeof report);
  hid::get_input_report(device, report, sizeof report);
  for (int phase = 2; phase < argc; ++phase) {
    const long sectors = strtol(argv[phase], nullptr, 10);
    hid::set_output_report(device, report, sizeof report);
    for (long k = 0; k < sectors; ++k) {
      for (int j = 0; j < 16; ++j) hid::set_output_report(device, report, sizeof report);
      hid::get_input_report(device, report, sizeof report);
    }
  }
  hid::set_output_report(device, report, sizeof report);
  hid::close_device(device);
  return 0;
}
