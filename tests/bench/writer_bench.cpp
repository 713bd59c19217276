// Benchmark: the writer against the emulated boot loader with a package near 8 MiB whose
// device asks for both regions. Prints the writer's wall time beside the sum of its erase waits
// and a floor (the same reports sent and read by a minimal loop through the same emulator), and
// the writer's peak resident set size. It prints figures; it fails on nothing but a broken run.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/package_builder.h"
#include "tests/emulator/emulated_devices.h"

namespace {

constexpr uint32_t kCodeRegion = 4100000;
constexpr uint32_t kConstRegion = 4200000;

uint32_t sectors_of(uint32_t length) { return (length >> 12) + ((length & 0xFFF) ? 1 : 0); }

// A child's peak RSS counts the pages it shares with this process between fork and exec, so
// the package is written out and dropped before the writer starts, and read back afterwards.
bool write_package(const std::string& path) {
  const std::vector<uint8_t> package =
      testpkg::Builder().code(kCodeRegion).constant(0x40000, kConstRegion).bytes();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(package.data(), 1, package.size(), f) == package.size();
  return fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

}  // namespace

int main() {
  char dir[] = "/tmp/writer_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string path = std::string(dir) + "/bench.ZPK";
  if (!write_package(path)) return 1;
  malloc_trim(0);

  const uint32_t code_sectors = sectors_of(kCodeRegion);
  const uint32_t const_sectors = sectors_of(kConstRegion);
  const double erase_seconds = 0.010 * (code_sectors + const_sectors);

  emulator::Testbed testbed;
  emulator::BootDevice& device = testbed.add_boot_device();
  const emulator::RunResult writer =
      testbed.run({WRITER_PATH, device.device_path(), path, "y"}, 600);
  const std::vector<uint8_t> package = read_file(path);
  const size_t writer_reports = device.reports().size();
  const bool matches =
      emulator::compare_with_package(emulator::rebuild_image(device.reports()), package).empty();
  device.clear_reports();

  emulator::BootDevice& floor_device = testbed.add_boot_device();
  const emulator::RunResult floor = testbed.run(
      {FLOOR_PATH, floor_device.device_path(), std::to_string(code_sectors),
       std::to_string(const_sectors)},
      600);
  const size_t floor_reports = floor_device.reports().size();

  const std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);

  if (writer.exit_code != 0 || floor.exit_code != 0 || !matches ||
      writer_reports != floor_reports) {
    fprintf(stderr, "broken run: writer exit %d, floor exit %d, image %s, reports %zu vs %zu\n",
            writer.exit_code, floor.exit_code, matches ? "matches" : "differs", writer_reports,
            floor_reports);
    return 1;
  }
  const double bound = floor.wall_seconds + erase_seconds;
  printf("package            %zu bytes, code %u sectors, constant %u sectors\n", package.size(),
         code_sectors, const_sectors);
  printf("reports            %zu (each way through the emulator)\n", writer_reports);
  printf("writer wall time   %.3f s\n", writer.wall_seconds);
  printf("erase waits        %.3f s\n", erase_seconds);
  printf("floor              %.3f s (minimal loop, same reports)\n", floor.wall_seconds);
  printf("writer / (floor + erase waits)  %.4f  (target at most 1.05)\n",
         writer.wall_seconds / bound);
  printf("writer peak RSS    %ld KiB = %.2f MiB  (target at most 16 MiB)\n", writer.max_rss_kib,
         writer.max_rss_kib / 1024.0);
  return 0;
}
