// Benchmark: how long the writer goes on after its boot loader stops answering. The device asks
// for a code region of 2,000 sectors and hangs at a report of sector k: from there on every
// request waits, then fails with a time-out. A USB HID control request on Linux gives up after
// 5 s; the emulated device waits a scaled-down time instead. For each case it prints the
// requests that failed after the device's last answer, the time they stand for at 5 s each,
// (and the erase wait, when it falls after the last answer: a device that hangs right after
// the announcement), and the time measured from the last answer to the writer's exit with the
// scaled wait.
// A vanished device, whose requests fail at once, is measured beside them.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"

namespace {

constexpr uint32_t kSectors = 2000;
constexpr double kKernelTimeOutSeconds = 5.0;
constexpr unsigned kScaledWaitMs = 50;
constexpr double kEraseSeconds = 0.010 * kSectors;
constexpr long kAnnouncement = 2;  // report index of "codedata"

// Index of report j (0..15 data, 16 the acknowledgement) of sector k in the run: information
// block, reply, announcement, then sectors 1 .. n-1 and sector 0, 17 reports each.
long report_index(uint32_t k, uint32_t j) {
  const uint32_t position = k == 0 ? kSectors - 1 : k - 1;
  return kAnnouncement + 1 + static_cast<long>(position) * 17 + j;
}

struct Case {
  uint32_t sector;
  uint32_t report;  // 0..15 a data report, 16 the acknowledgement
  bool vanish;      // the device leaves the bus instead of hanging
};

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  char dir[] = "/tmp/hang_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string path = std::string(dir) + "/hang.ZPK";
  {
    const std::vector<uint8_t> package = testpkg::Builder().code(kSectors * 4096).bytes();
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(package.data(), 1, package.size(), f) != package.size()) return 1;
    fclose(f);
  }

  const Case cases[] = {
      {1, 0, false}, {1000, 0, false}, {1000, 8, false}, {1000, 16, false},
      {0, 0, false}, {1000, 0, true},
  };
  printf("code region of %u sectors; a failed request waits %u ms here, %.0f s on a real bus\n",
         kSectors, kScaledWaitMs, kKernelTimeOutSeconds);
  printf("%-8s %-16s %-8s %8s %14s %14s %14s\n", "sector", "from report", "device", "failed",
         "computed", "measured", "overhead");
  int broken = 0;
  for (const Case& c : cases) {
    emulator::BootScript script;
    script.reply_byte9 = 0x00;  // the code region only
    const long first = report_index(c.sector, c.report);
    if (c.vanish) {
      script.vanish_after = first;
    } else {
      script.hang_after = first;
      script.hang_wait_ms = kScaledWaitMs;
    }
    emulator::Testbed testbed;
    emulator::BootDevice& device = testbed.add_boot_device(script);
    const emulator::RunResult r = testbed.run({WRITER_PATH, device.node_path(), path, "y"}, 600);
    const std::vector<emulator::Report> reports = device.reports();

    std::chrono::steady_clock::time_point last_answer{};
    size_t failed_after = 0;
    for (const emulator::Report& report : reports) {
      if (!report.failed) {
        last_answer = report.at;
        failed_after = 0;
      } else {
        ++failed_after;
      }
    }
    const std::string end = "upgrade error";
    if (r.exit_code != 1 || r.out.size() < end.size() ||
        r.out.compare(r.out.size() - end.size(), end.size(), end) != 0) {
      fprintf(stderr, "broken run at sector %u: exit %d\n", c.sector, r.exit_code);
      ++broken;
      continue;
    }
    // Measured: from the arrival of the last request that was answered to the writer's exit.
    const double measured = seconds(r.ended - last_answer);
    const double waits = c.vanish ? 0 : failed_after * kScaledWaitMs / 1000.0;
    const double erase = first - 1 <= kAnnouncement ? kEraseSeconds : 0;
    const double computed = (c.vanish ? 0 : failed_after * kKernelTimeOutSeconds) + erase;
    const std::string from = c.report == 16 ? "acknowledgement" : "data " + std::to_string(c.report);
    printf("%-8u %-16s %-8s %8zu %12.1f s %12.3f s %12.3f s\n", c.sector, from.c_str(),
           c.vanish ? "vanished" : "hung", failed_after, computed, measured,
           measured - waits - erase);
  }
  printf("computed: failed requests x %.0f s, plus the erase wait (%.2f s) when it falls after\n"
         "the last answer. measured: last answer to exit, with waits of %u ms; overhead: measured\n"
         "less those waits and the erase wait. At %.0f s a request, a hung device ends the run\n"
         "within computed + overhead of its last answer.\n",
         kKernelTimeOutSeconds, kEraseSeconds, kScaledWaitMs, kKernelTimeOutSeconds);

  const std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
  return broken == 0 ? 0 : 1;
}
