// emulate_boot_device: runs a program against one emulated boot-mode device.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/emulator/emulated_devices.h"

namespace {

// Printed to standard output for --help, and to standard error after every command-line error.
const char kUsage[] =
    "usage: emulate_boot_device [OPTIONS] -- PROGRAM [ARGS...]\n"
    "\n"
    "Runs PROGRAM under the umockdev preload against one emulated boot-mode HID device\n"
    "(usage page 0xFF00, usage 0xAA55, VID 0x8888, PID 0x1234) and echoes its output.\n"
    "Every argument equal to @DEVICE@ is replaced by the device path, @NODE@ by the node path.\n"
    "\n"
    "options:\n"
    "  --reply8 HEX      byte 8 of the information reply (default 55: send the code region)\n"
    "  --reply9 HEX      byte 9 of the information reply (default 55: send the constant region)\n"
    "  --nack N          input N (1, 2, ...) is not acknowledged (byte 8 = 00); repeatable\n"
    "  --fail-input N    input N (0, 1, ...) fails; repeatable\n"
    "  --short-input N:LEN  input N (0, 1, ...) is answered with only LEN bytes, report\n"
    "                    number included (0: an empty answer); repeatable\n"
    "  --fail-output N   output report N (0, 1, ...) is refused; repeatable\n"
    "  --fail-outputs-from N  every output report from N (0, 1, ...) on is refused,\n"
    "                    while inputs are answered\n"
    "  --vanish-after N  the device vanishes after N reports\n"
    "  --hang-after N    the device stops answering after N reports: each later request\n"
    "                    waits, then fails with a time-out (ETIMEDOUT)\n"
    "  --hang-wait MS    how long each such request waits (default 0)\n"
    "  --hang-count N    the device answers again after N such requests\n"
    "  --package FILE    compare what the device received with FILE's regions\n"
    "  --timeout SEC     kill PROGRAM after SEC seconds (default 120)\n"
    "  --quiet           do not echo PROGRAM's output\n"
    "  --help            this text\n"
    "\n"
    "After the run it prints the reports out and in, and with --package either\n"
    "\"image matches the package\" (with the regions the device asked for) or the first\n"
    "difference (a region sent wrongly, or a report stream that breaks the exchange).\n"
    "\n"
    "exit code (chosen clear of the writer's own codes 0..9):\n"
    "  PROGRAM's exit code, when it exited and the image matches (or no --package was given)\n"
    "  65   PROGRAM exited 0 but the image does not match the package (PROGRAM's own non-zero\n"
    "       code wins over a mismatch; the mismatch line is printed either way)\n"
    "  124  PROGRAM was killed after the time limit\n"
    "  125  PROGRAM ended on a signal\n"
    "  64   wrong command line; 66 the package cannot be read\n";

// Each harness outcome gets its own code outside 0..9, so a caller can tell it from an exit code
// the program chose itself.
constexpr int kExitMismatch = 65;
constexpr int kExitUsage = 64;
constexpr int kExitNoPackage = 66;
constexpr int kExitTimedOut = 124;
constexpr int kExitSignal = 125;

// Accepts only a whole string that strtoul reads completely, without overflow, and no larger than
// max. With base 16, both "55" and "0x55" give 0x55, while "1FF" is rejected against a max of
// 0xFF.
bool parse_number(const char* text, int base, unsigned long max, unsigned long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoul(text, &end, base);
  return errno == 0 && end != text && *end == '\0' && *value <= max;
}

// Returns the exit code, so every parsing branch can report a bad option and stop in one
// statement.
int usage_error(const char* what) {
  std::fprintf(stderr, "emulate_boot_device: %s\n\n%s", what, kUsage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  emulator::BootScript script;
  std::string package_path;
  double timeout = 120;
  bool echo = true;
  // i lives outside the loop so that, after the break on "--", it points at the program's first
  // argument for the command built below.
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    unsigned long value = 0;
    // An option given as the last argument without its value fails this test and falls to the
    // final branch as an incomplete option.
    auto needs_value = [&]() { return i + 1 < argc; };
    if (arg == "--") {
      ++i;
      break;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--quiet") {
      echo = false;
    } else if ((arg == "--reply8" || arg == "--reply9") && needs_value()) {
      if (!parse_number(argv[++i], 16, 0xFF, &value)) return usage_error("a reply byte is hex, 00..FF");
      (arg == "--reply8" ? script.reply_byte8 : script.reply_byte9) = static_cast<uint8_t>(value);
    } else if ((arg == "--nack" || arg == "--fail-input") && needs_value()) {
      // The 1 << 30 limit keeps every parsed count within both unsigned and long, so the casts
      // below cannot wrap.
      if (!parse_number(argv[++i], 10, 1u << 30, &value)) return usage_error("an input number is decimal");
      (arg == "--nack" ? script.unacknowledged : script.failing_inputs).insert(static_cast<unsigned>(value));
    } else if (arg == "--short-input" && needs_value()) {
      // Splits at the first colon, so "3:10" gives input 3 cut to 10 bytes, and "3" alone is
      // rejected. LEN may reach 257, the report number plus 256 payload bytes.
      const std::string given = argv[++i];
      const size_t colon = given.find(':');
      unsigned long bytes = 0;
      if (colon == std::string::npos ||
          !parse_number(given.substr(0, colon).c_str(), 10, 1u << 30, &value) ||
          !parse_number(given.substr(colon + 1).c_str(), 10, 257, &bytes)) {
        return usage_error("--short-input takes N:LEN, LEN at most 257");
      }
      // Giving the same N twice keeps only the later LEN.
      script.short_inputs[static_cast<unsigned>(value)] = bytes;
    } else if ((arg == "--fail-output" || arg == "--fail-outputs-from") && needs_value()) {
      // --fail-output adds to a set and may repeat, while a repeated --fail-outputs-from keeps
      // only its last value.
      if (!parse_number(argv[++i], 10, 1u << 30, &value)) return usage_error("an output number is decimal");
      if (arg == "--fail-output") script.failing_outputs.insert(static_cast<unsigned>(value));
      if (arg == "--fail-outputs-from") script.outputs_fail_from = static_cast<long>(value);
    } else if (arg == "--vanish-after" && needs_value()) {
      if (!parse_number(argv[++i], 10, 1u << 30, &value)) return usage_error("--vanish-after takes a count");
      script.vanish_after = static_cast<long>(value);
    } else if ((arg == "--hang-after" || arg == "--hang-wait" || arg == "--hang-count") &&
               needs_value()) {
      // The same rule covers all three hang options: a repeated option keeps its last value.
      if (!parse_number(argv[++i], 10, 1u << 30, &value)) return usage_error((arg + " takes a number").c_str());
      if (arg == "--hang-after") script.hang_after = static_cast<long>(value);
      if (arg == "--hang-wait") script.hang_wait_ms = static_cast<unsigned>(value);
      if (arg == "--hang-count") script.hang_count = static_cast<long>(value);
    } else if (arg == "--package" && needs_value()) {
      package_path = argv[++i];
    } else if (arg == "--timeout" && needs_value()) {
      // atof gives 0 for text that does not start with a number, and the check below rejects that.
      timeout = std::atof(argv[++i]);
      if (timeout <= 0) return usage_error("--timeout takes a positive number of seconds");
    } else {
      // Any other argument before "--", the program name included, ends here as an error.
      return usage_error(("unknown or incomplete option " + arg).c_str());
    }
  }
  // This is reached when no "--" was seen, because the loop ran out, or when "--" was the last
  // argument.
  if (i >= argc) return usage_error("no program given after --");

  std::vector<uint8_t> package;
  // Without --package, nothing is read and no comparison is made; an empty but readable file is
  // still compared.
  if (!package_path.empty()) {
    std::ifstream file(package_path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "emulate_boot_device: cannot read %s\n", package_path.c_str());
      return kExitNoPackage;
    }
    package.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // The device is added before the command is built, because its paths replace the placeholders.
  emulator::Testbed testbed;
  emulator::BootDevice& device = testbed.add_boot_device(script);
  std::vector<std::string> command;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only an argument exactly equal to a placeholder is replaced; one that merely contains it
    // passes through unchanged.
    command.push_back(arg == "@DEVICE@" ? device.device_path()
                      : arg == "@NODE@" ? device.node_path()
                                        : arg);
  }

  // This blocks until the program ends or is killed, so the reports read next are complete.
  const emulator::RunResult result = testbed.run(command, timeout, echo);
  const std::vector<emulator::Report> reports = device.reports();
  // out and in include refused or failed requests, while failed counts failures of every kind,
  // feature requests too.
  unsigned out = 0, in = 0, failed = 0;
  for (const auto& r : reports) {
    if (r.kind == emulator::Report::Kind::Out) ++out;
    if (r.kind == emulator::Report::Kind::In) ++in;
    if (r.failed) ++failed;
  }
  std::printf("\n--- emulated boot device %s (%s)\n", device.device_path().c_str(),
              device.node_path().c_str());
  std::printf("--- reports: %u out, %u in, %u failed; %s", out, in, failed,
              result.timed_out ? "killed after the time limit"
              : result.signal  ? "ended on a signal"
                               : "exit code ");
  // The exit code is printed only for a normal exit; otherwise the reason text stands alone.
  if (!result.timed_out && !result.signal) std::printf("%d", result.exit_code);
  std::printf(", %.3f s, peak RSS %ld KiB\n", result.wall_seconds, result.max_rss_kib);

  // timed_out is tested first, so a child killed at the time limit yields 124 even if a signal was
  // recorded for it.
  int code = result.timed_out ? kExitTimedOut : result.signal ? kExitSignal : result.exit_code;
  if (!package_path.empty()) {
    // The image is rebuilt only from the recorded reports, leaving out failed requests, and
    // compared region by region with the file's bytes.
    const emulator::ReceivedImage image = emulator::rebuild_image(reports);
    const std::string difference = emulator::compare_with_package(image, package);
    if (difference.empty()) {
      // The wording depends on which announcements were seen, so a match with neither phase still
      // reports that no region was asked for.
      std::printf("--- image matches the package (%s)\n",
                  image.code_phase && image.const_phase ? "code and constant regions"
                  : image.code_phase                    ? "code region; no constant region asked for"
                  : image.const_phase                   ? "constant region; no code region asked for"
                                                        : "no region was asked for");
    } else {
      std::printf("--- image does not match the package: %s\n", difference.c_str());
      // A mismatch replaces only a zero code; if the program exits 3 and the image differs, the
      // result stays 3 and the mismatch line is still printed.
      if (code == 0) code = kExitMismatch;
    }
  }
  return code;
}
