// The device path built from an instance identifier.
#include <gtest/gtest.h>

#include <string>

#include "hid/hid_access.h"

namespace {

struct Case {
  const char* instance_id;
  const char* device_path;
};

class DevicePath : public testing::TestWithParam<Case> {};

TEST_P(DevicePath, IsBuiltFromTheInstanceId) {
  EXPECT_EQ(hid::device_path_from_instance_id(GetParam().instance_id), GetParam().device_path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DevicePath,
    testing::Values(
        // Every letter upper case, every backslash a '#', the suffix in lower case.
        Case{R"(HID\VID_8888&PID_1234&MI_00\7&2b4e9b3a&0&0000)",
             R"(\\?\HID#VID_8888&PID_1234&MI_00#7&2B4E9B3A&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        // The identifiers of the Linux backend.
        Case{R"(HID\VID_8888&PID_1234\0003:8888:1234.0001)",
             R"(\\?\HID#VID_8888&PID_1234#0003:8888:1234.0001#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        Case{R"(hid\vid_046d&pid_c52b\0003:046D:C52B.000a)",
             R"(\\?\HID#VID_046D&PID_C52B#0003:046D:C52B.000A#{4d1e55b2-f16f-11cf-88cb-001111000030})"},
        Case{"", R"(\\?\#{4d1e55b2-f16f-11cf-88cb-001111000030})"}));

}  // namespace
