// The writer's refusals: arguments, files and packages, each with its text and exit code.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/open_watch.h"
#include "tests/common/package_builder.h"
#include "tests/upgrade_flash/writer_fixture.h"

using testpkg::Builder;

namespace {

// Has no device node in the testbed, so any run that gets as far as opening the device fails there
// with exit code 8.
const std::string kDevice = "/dev/hidraw0";  // no device in the testbed

// Builds the two lines the writer prints before anything else: the package path, then the device
// path, each after a newline. Tests prefix these to the text they expect.
std::string echo(const std::string& package, const std::string& device = kDevice) {
  return "\nZPK file:" + package + "\nHID path:" + device + "\n";
}

// Joins n copies of s. An n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

using WriterInput = WriterFixture;

// Every argument count other than three is refused with the exact text "argv error" and exit code
// 2. Four arguments are refused as well, so extra arguments are not ignored.
TEST_F(WriterInput, WrongArgumentCount) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a"}, {"a", "b"}, {"a", "b", "y", "extra"}};
  for (const auto& args : cases) {
    const emulator::RunResult r = run_writer(args);
    EXPECT_EQ(r.out, "argv error") << args.size() << " arguments";
    EXPECT_EQ(r.exit_code, 2) << args.size() << " arguments";
  }
}

// The device path limit is counted in UTF-16 units, not bytes. For example, 127 emoji plus one 'd'
// make 127*2+1 = 255 units, which passes, while 128 emoji make 256 units and are refused. The
// package path limit is 1012 bytes in all: dir_, a slash and the padding 'p's add up to exactly
// 1012 or 1013.
TEST_F(WriterInput, ArgumentsOverTheirLimits) {
  const std::string missing = dir_ + "/missing.ZPK";
  const std::string e_acute = "\xC3\xA9";            // one UTF-16 unit
  const std::string emoji = "\xF0\x9F\x98\x80";       // two UTF-16 units
  struct Case { std::string device; std::string package; bool refused; const char* name; };
  const std::vector<Case> cases = {
      {std::string(255, 'd'), missing, false, "device path of 255"},
      {std::string(256, 'd'), missing, true, "device path of 256"},
      {repeat(e_acute, 255), missing, false, "255 two-byte characters"},
      {repeat(emoji, 127) + "d", missing, false, "255 units with surrogate pairs"},
      {repeat(emoji, 128), missing, true, "256 units with surrogate pairs"},
      {kDevice, dir_ + "/" + std::string(1012 - dir_.size() - 1, 'p'), false, "package path of 1012"},
      {kDevice, dir_ + "/" + std::string(1013 - dir_.size() - 1, 'p'), true, "package path of 1013"},
  };
  // Accepted arguments reach the missing package and stop with "file open error" and exit 5. This
  // shows that the limit check let them through.
  for (const Case& c : cases) {
    const emulator::RunResult r = run_writer({c.device, c.package, "y"});
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 2) << c.name;
      // rfind at position 0 is a prefix test: the refusal text must begin the output.
      EXPECT_EQ(r.out.rfind("argv error: ", 0), 0u) << c.name << ": " << r.out;
      // A refused run prints no echo, so arguments are checked before the paths are printed.
      EXPECT_EQ(r.out.find("ZPK file:"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(r.out, echo(c.package, c.device) + "file open error\n") << c.name;
      EXPECT_EQ(r.exit_code, 5) << c.name;
    }
  }
}

// The device path's limit holds for any bytes: each byte that begins no well-formed UTF-8
// sequence counts as one UTF-16 unit, as a conversion replaces each. Every piece is taken to
// 255 units (passed) and to 256 (refused).
TEST_F(WriterInput, DevicePathLimitForAnyBytes) {
  const std::string missing = dir_ + "/missing.ZPK";
  struct Piece { const char* name; std::string bytes; int units; };
  const std::vector<Piece> pieces = {
      {"stray continuation byte", "\x80", 1},
      {"stray last continuation byte", "\xBF", 1},
      {"lead byte never used (C0)", "\xC0", 1},
      {"lead byte never used (FF)", "\xFF", 1},
      {"lead of five bytes", "\xF8", 1},
      {"lead above U+10FFFF (F5) with three continuations", "\xF5\x80\x80\x80", 4},
      {"lead above U+10FFFF (F7) with three continuations", "\xF7\xBF\xBF\xBF", 4},
      {"two-byte character", "\xDF\xBF", 1},
      {"three-byte character", "\xE2\x82\xAC", 1},
      {"last character below the surrogates", "\xED\x9F\xBF", 1},
      {"four-byte character", "\xF0\x90\x80\x80", 2},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 2},
      {"two-byte sequence cut short", "\xC3", 1},
      {"three-byte sequence cut short", "\xE2\x82", 2},
      {"four-byte sequence cut short", "\xF0\x9F\x98", 3},
      {"overlong two bytes", "\xC1\xBF", 2},
      {"overlong three bytes", "\xE0\x9F\xBF", 3},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 4},
      {"surrogate", "\xED\xA0\x80", 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"a four-byte lead then a character", "\xF0" "a", 2},
  };
  // Worked example: a piece of 4 units gives 255/4 = 63 copies, which is 252 units, plus 255%4 = 3
  // 'd's, for exactly 255. A piece of 1 unit gives 255 copies and no 'd'.
  for (const Piece& piece : pieces) {
    // As many pieces as fit into 255 units, filled up with one-unit 'd's; then one 'd' more.
    const std::string at_limit =
        repeat(piece.bytes, 255 / piece.units) + std::string(255 % piece.units, 'd');
    for (const bool over : {false, true}) {
      const std::string device = at_limit + (over ? "d" : "");
      const emulator::RunResult r = run_writer({device, missing, "y"});
      const std::string name = std::string(piece.name) + (over ? ", 256 units" : ", 255 units");
      if (over) {
        EXPECT_EQ(r.out, "argv error: device path over 255 characters|") << name;
        EXPECT_EQ(r.exit_code, 2) << name;
      } else {
        EXPECT_EQ(r.out, echo(missing, device) + "file open error\n") << name;
        EXPECT_EQ(r.exit_code, 5) << name;
      }
    }
  }
  // A path of 3005 stray continuation bytes counts as 3005 units. It is refused with the same
  // one-line text as a path only one unit over, however far past the limit it goes.
  const emulator::RunResult r = run_writer({std::string(3005, '\x80'), missing, "y"});
  EXPECT_EQ(r.out, "argv error: device path over 255 characters|");
  EXPECT_EQ(r.exit_code, 2);
}

// Every case passes "n" as the third argument, and none gets past reading the package. Open and
// read failures exit with 5; a size over the limit exits with 6.
TEST_F(WriterInput, FilesThatCannotBeRead) {
  const std::string fifo = dir_ + "/fifo.ZPK";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 8388609 is 8 MiB plus one byte, the smallest size refused. The largest-package test shows that
  // exactly 8 MiB is read.
  const std::string oversize = write_file("big.ZPK", std::vector<uint8_t>(8388609, 0x5A));
  // A sysfs attribute is a regular file that says it holds a page, yet yields a few bytes. It is
  // reached through a link of the temporary directory, which the emulator's preload leaves to
  // the real /sys.
  const char* const attribute = "/sys/devices/system/cpu/online";
  struct stat attribute_stat;
  // The writer prints the size it got from the file's metadata before it tries to read. So the
  // expected text uses the stat size, not the number of bytes the attribute actually yields.
  ASSERT_EQ(stat(attribute, &attribute_stat), 0) << attribute;
  const std::string short_read = dir_ + "/short.ZPK";
  ASSERT_EQ(symlink(attribute, short_read.c_str()), 0);
  const std::string short_read_tail =
      "file size:" + std::to_string(attribute_stat.st_size) + "BYTE\nfile read error\n";
  struct Case { std::string package; std::string tail; int code; const char* name; };
  const std::vector<Case> cases = {
      {dir_ + "/missing.ZPK", "file open error\n", 5, "missing file"},
      {dir_, "file open error\n", 5, "a directory"},
      {fifo, "file open error\n", 5, "a FIFO without a writer"},
      {"/dev/zero", "file open error\n", 5, "a device file"},
      {oversize, "file size error\n", 6, "8 MiB + 1"},
      {short_read, short_read_tail, 5, "fewer bytes than its size"},
  };
  for (const Case& c : cases) {
    // The device is never reached here, so the device path does not matter.
    const emulator::RunResult r = run_writer({kDevice, c.package, "n"});
    EXPECT_EQ(r.out, echo(c.package) + c.tail) << c.name;
    EXPECT_EQ(r.exit_code, c.code) << c.name;
  }
}

// Exit codes by stage: 3 for an empty file, 4 for a wrong magic or an RTXX boot field, 7 for a
// code length the writer will not flash, 9 for a structure that does not fit the file. In every
// case the size and FileCrc lines come first, so they are printed before any check of the
// contents.
TEST_F(WriterInput, RefusedPackages) {
  testpkg::CodeRecord bad_boot;
  // With all four boot field bytes set to 0xFF, the RTXX check reports "boot_code_len error".
  bad_boot.boot_field[0] = bad_boot.boot_field[1] = 0xFF;
  bad_boot.boot_field[2] = bad_boot.boot_field[3] = 0xFF;
  bad_boot.region_length = 0x100;
  // A code record with a 64 KiB boot part and an empty region reports code_len 65536 and is
  // refused with exit 7.
  const std::vector<uint8_t> code_64k = Builder().code(0).check_value(0x0102).bytes();

  struct Case { const char* name; std::vector<uint8_t> bytes; std::string tail; int code; };
  // For raw code records, the printed code_len is the data length minus 4: 260 gives 256, and
  // 0x8000 (32768) gives 32764. Data shorter than 260 counts as malformed instead, as the last
  // case shows.
  const std::vector<Case> cases = {
      {"empty", {},
       "file size:0BYTE\nOpen File OK!|File Size:0x000000H|FileCrc:0x0000H|Please open zpk file|", 3},
      {"bad magic", {'Z', 'Q', 0x4F, 0x12, 0x00, 0x11, 0x22, 0x33, 0x44},
       "file size:9BYTE\nOpen File OK!|File Size:0x000009H|FileCrc:0x2211H|ZPK file error", 4},
      {"RTXX boot field all ones", Builder().rtxx().code(bad_boot).check_value(0x0000).bytes(),
       "file size:65810BYTE\nOpen File OK!|File Size:0x010112H|FileCrc:0x0000H|RTXX ZPK file"
       "boot_code_len error\n", 4},
      {"code length 65536", code_64k,
       "file size:65554BYTE\nOpen File OK!|File Size:0x010012H|FileCrc:0x0102H|QM36XX ZPK file"
       "code_len 65536|", 7},
      {"code record of 260", Builder().raw(2, std::vector<uint8_t>(260)).check_value(0).bytes(),
       "file size:274BYTE\nOpen File OK!|File Size:0x000112H|FileCrc:0x0000H|QM36XX ZPK file"
       "code_len 256|", 7},
      {"code record of 0x8000", Builder().raw(2, std::vector<uint8_t>(0x8000)).check_value(0).bytes(),
       "file size:32782BYTE\nOpen File OK!|File Size:0x00800EH|FileCrc:0x0000H|QM36XX ZPK file"
       "code_len 32764|", 7},
      {"2 bytes, not the magic", {'Z', 'Q'},
       "file size:2BYTE\nOpen File OK!|File Size:0x000002H|FileCrc:0x0000H|ZPK file error", 4},
      {"3 bytes, not the magic", {'A', 'B', 'C'},
       "file size:3BYTE\nOpen File OK!|File Size:0x000003H|FileCrc:0x4100H|ZPK file error", 4},
      {"4 bytes, not the magic", {'z', 'P', 0x4F, 0x12},
       "file size:4BYTE\nOpen File OK!|File Size:0x000004H|FileCrc:0x507AH|ZPK file error", 4},
      {"1 byte", {'A'},
       "file size:1BYTE\nOpen File OK!|File Size:0x000001H|FileCrc:0x0000H|"
       "ZPK file malformed: file shorter than its 5-byte header|", 9},
      {"the magic alone", {'Z', 'P'},
       "file size:2BYTE\nOpen File OK!|File Size:0x000002H|FileCrc:0x0000H|"
       "ZPK file malformed: file shorter than its 5-byte header|", 9},
      {"short header", {'Z', 'P', 0x4F},
       "file size:3BYTE\nOpen File OK!|File Size:0x000003H|FileCrc:0x5A00H|"
       "ZPK file malformed: file shorter than its 5-byte header|", 9},
      {"record past the end", Builder().raw_header(4, 64, {1, 2, 3, 4}).no_trailer().family(1, 2).bytes(),
       "file size:14BYTE\nOpen File OK!|File Size:0x00000EH|FileCrc:0x0201H|"
       "ZPK file malformed: record 1 at offset 0x5 (data length 64) runs past the end of the file|", 9},
      {"code record too short", Builder().raw(2, std::vector<uint8_t>(4)).check_value(0).bytes(),
       "file size:18BYTE\nOpen File OK!|File Size:0x000012H|FileCrc:0x0000H|QM36XX ZPK file"
       "ZPK file malformed: code record 1 at offset 0x5 too short (data length 4, under 260)|", 9},
  };
  for (const Case& c : cases) {
    // Every case reuses p.ZPK; opening it in "wb" mode truncates whatever the previous case wrote.
    const std::string package = write_file("p.ZPK", c.bytes);
    const emulator::RunResult r = run_writer({kDevice, package, "y"});
    EXPECT_EQ(r.out, echo(package) + c.tail) << c.name;
    EXPECT_EQ(r.exit_code, c.code) << c.name;
  }
}

// Each package is read and summarised, and then opening the missing device fails twice in the
// printed text, with exit 8. A constant region of length 0 is reported as "no const data" even at
// a nonzero offset. Offset 0 with a nonzero length is still reported.
TEST_F(WriterInput, SummaryThenMissingDevice) {
  struct Case { const char* name; std::vector<uint8_t> bytes; std::string summary; };
  testpkg::CodeRecord encrypted;
  encrypted.encrypt_byte = 0x3C;
  encrypted.region_length = 0x10;
  // With the 64 KiB boot part, code(0x20) prints 65536+32 = 65568 bytes, and a region of 0x10
  // prints 65552.
  const std::vector<Case> cases = {
      {"nothing", Builder().check_value(0).bytes(), "no code data\nno const data|"},
      {"constant only", Builder().constant(0x10000, 4096).check_value(0).bytes(),
       "no code data\nConst_offset:0x10000\n,Const_length:4096BYTE|"},
      {"constant only at offset 0", Builder().constant(0, 5).check_value(0).bytes(),
       "no code data\nConst_offset:0x0\n,Const_length:5BYTE|"},
      {"empty constant region at 0x5000", Builder().constant(0x5000, 0).check_value(0).bytes(),
       "no code data\nno const data|"},
      {"code and constant", Builder().code(0x20).constant(0xABC, 7).check_value(0).bytes(),
       "QM36XX ZPK filechip not encryption|code_length:65568BYTE\nConst_offset:0xABC\n,Const_length:7BYTE|"},
      {"code and constant at offset 0", Builder().code(0x20).constant(0, 7).check_value(0).bytes(),
       "QM36XX ZPK filechip not encryption|code_length:65568BYTE\nConst_offset:0x0\n,Const_length:7BYTE|"},
      {"code and an empty constant region at 0x5000",
       Builder().code(0x20).constant(0x5000, 0).check_value(0).bytes(),
       "QM36XX ZPK filechip not encryption|code_length:65568BYTE|"},
      {"encrypted code", Builder().family(0x4F, 0x58).code(encrypted).check_value(0).bytes(),
       "chip encryption|code_length:65552BYTE|"},
  };
  for (const Case& c : cases) {
    const std::string package = write_file("p.ZPK", c.bytes);
    const emulator::RunResult r = run_writer({kDevice, package, "y"});
    const std::string head = "file size:" + std::to_string(c.bytes.size()) + "BYTE\nOpen File OK!|";
    // This uses find rather than a prefix test because the echo of both paths comes before the
    // file size.
    ASSERT_NE(r.out.find(head), std::string::npos) << c.name;
    // Only the summary and the device errors are checked, matched at the end of the output.
    const std::string expected_end = c.summary + "open device error\nopen device error|";
    ASSERT_GE(r.out.size(), expected_end.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - expected_end.size()), expected_end) << c.name;
    EXPECT_EQ(r.exit_code, 8) << c.name;
  }
}

TEST_F(WriterInput, LargestPackageIsReadAndPercentSignsEchoed) {
  const uint32_t size = 8388608;
  // The builder adds 5+5+4+4 = 18 bytes around the constant data. The assertion checks that this
  // sum makes the package exactly 8388608 bytes.
  std::vector<uint8_t> bytes = Builder().constant(0, size - 5 - 5 - 4 - 4).bytes();
  ASSERT_EQ(bytes.size(), size);
  // The '%' sequences in both paths must come back unchanged in the echo, so the paths are printed
  // as text, not used as a format.
  const std::string package = write_file("100%s%d.ZPK", bytes);
  const emulator::RunResult r = run_writer({"\\\\?\\HID#NOTHING%n", package, "y"});
  EXPECT_EQ(r.out.rfind("\nZPK file:" + package + "\nHID path:\\\\?\\HID#NOTHING%n\n"
                        "file size:8388608BYTE\nOpen File OK!|File Size:0x800000H|", 0), 0u)
      << r.out;
  EXPECT_EQ(r.exit_code, 8);
}

// Every write to stdout meets a pipe with no reader. The run must still reach the device step and
// exit normally with code 8, not be ended by a signal.
TEST_F(WriterInput, ReaderThatClosedThePipeDoesNotStopTheRun) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads: every write meets a closed pipe
  const std::string package = write_file("p.ZPK", Builder().bytes());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's stdout becomes the pipe's write end, the only end still open.
    dup2(fds[1], 1);
    execl(WRITER_PATH, WRITER_PATH, "/nonexistent/hidraw", package.c_str(), "y", nullptr);
    // This is reached only if execl fails. Code 127 then differs from the writer's own exit codes.
    _exit(127);
  }
  // The parent drops its copy of the write end, so the child holds the pipe's only writer.
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 8);  // went on to the device, which is missing
}

// The writer opens only a regular file as its package. A FIFO or a device file at the package
// path, itself or through a link, is judged without being opened (opening a device acts on it):
// the watch on it sees no open. A link to a regular package is followed, opened and read.
class WriterPackageAt : public WriterFixture, public ::testing::WithParamInterface<PackageAt> {};

TEST_P(WriterPackageAt, OnlyARegularFileIsOpened) {
  const PackageAt& c = GetParam();
  const std::vector<uint8_t> bytes = Builder().check_value(0).bytes();
  const PlacedPackage placed = place_package(dir_, c, bytes);
  // The test is skipped rather than failed when the machine does not allow making or opening a
  // device node.
  if (c.kind == PackageKind::Device && device_nodes_refused(placed.error))
    GTEST_SKIP() << "this machine lets the test make or open no device node of its own: "
                 << strerror(placed.error);
  ASSERT_EQ(placed.error, 0) << strerror(placed.error);
  // The watch is placed on the target itself, not on the path passed to the writer. An open
  // through a link is therefore seen too.
  OpenWatch watch(placed.target);
  ASSERT_TRUE(watch.ready());

  const emulator::RunResult r = run_writer({kDevice, placed.path, "y"});
  // A regular file is read and summarised, and the run fails later at the missing device with code
  // 8. Any other kind stops at "file open error" with code 5.
  if (c.kind == PackageKind::Regular) {
    EXPECT_TRUE(watch.opened());
    const std::string read = "file size:" + std::to_string(bytes.size()) + "BYTE\nOpen File OK!|";
    EXPECT_EQ(r.out.rfind(echo(placed.path) + read, 0), 0u) << r.out;
    EXPECT_EQ(r.exit_code, 8);   // went on to the device, which is missing
  } else {
    EXPECT_FALSE(watch.opened()) << "the writer opened " << placed.target;
    EXPECT_EQ(r.out, echo(placed.path) + "file open error\n");
    EXPECT_EQ(r.exit_code, 5);
  }
}

// Each instance is named after its case, so a failure names the kind of file and how it was
// reached.
INSTANTIATE_TEST_SUITE_P(Kinds, WriterPackageAt, ::testing::ValuesIn(kPackagesAt),
                         [](const ::testing::TestParamInfo<PackageAt>& info) {
                           return std::string(info.param.name);
                         });
