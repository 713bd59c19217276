// HID access: the operations both programs use on HID interfaces, under plain names.
// One backend per operating system; this one is Linux over hidraw.
//
// Device paths: the programs name an interface by a path built from its instance identifier,
//   "\\?\" + identifier upper-cased with every '\' turned into '#'
//        + "#{4d1e55b2-f16f-11cf-88cb-001111000030}"
// On Linux the instance identifier of /dev/hidrawN is
//   HID\VID_%04X&PID_%04X\<name of the node's parent HID device directory>
// (e.g. HID\VID_8888&PID_1234\0003:8888:1234.0001). open_device() also takes a node path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hid {

using Handle = int;                 // an open interface
constexpr Handle kNoHandle = -1;

// The device path of an instance identifier.
std::string device_path_from_instance_id(const std::string& instance_id);

// Opens an interface for report traffic: a node path ("/dev/hidraw3") opens that node; a device
// path as above (anything that starts with "\\?\") is looked up among the present interfaces,
// compared without regard to case as Windows does. kNoHandle when it cannot be opened.
Handle open_device(const std::string& path);
void close_device(Handle handle);

// Usage page and usage of the first top-level collection of the interface a handle has open,
// from the report descriptor that the kernel holds for it. Asked through the handle, so it is
// the node that was opened, whatever name led there. False when the handle is not a hidraw
// node (a regular file, say), its device is gone, or its descriptor holds no collection.
bool handle_usage(Handle handle, uint16_t* usage_page, uint16_t* usage);

// Reports, report number in byte 0. Each returns true when the kernel took or gave the report;
// a read only when the whole report of the length asked for came (a shorter answer is none).
// A report sent is never written to; lengths run from 1 to 16383 (what a hidraw request holds).
bool set_output_report(Handle handle, const uint8_t* report, size_t length);
bool get_input_report(Handle handle, uint8_t* buffer, size_t length);
bool set_feature(Handle handle, const uint8_t* report, size_t length);
bool get_feature(Handle handle, uint8_t* buffer, size_t length);

// The kinds of collection the rule for granting a node tells apart (a Collection item's data).
constexpr uint8_t kPhysicalCollection = 0x00;
constexpr uint8_t kApplicationCollection = 0x01;

// A collection of a report descriptor: its usage page and usage, its kind and how deep it lies
// (0: a top-level collection).
struct Collection {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  uint8_t kind = kApplicationCollection;
  int depth = 0;
};

// One present HID interface, as the walk hands it to its rule.
struct Interface {
  int index = 0;               // enumeration index, counting every element, skipped ones too
  std::string instance_id;
  std::string device_path;
  std::string node_path;       // /dev/hidrawN
  Handle handle = kNoHandle;   // open during the rule; the walk closes it afterwards
  uint16_t usage_page = 0;     // of the first top-level collection
  uint16_t usage = 0;
  std::vector<Collection> collections;  // every collection, nested ones too, in order
  int open_error = 0;          // errno of the failed open, for not_opened; 0 otherwise
  bool usage_known = false;    // the collections were read (from sysfs, which needs no open)
};

enum class Visit { Continue, Stop };

// Walks the present HID interfaces in numeric node order (hidraw2 before hidraw10).
// rule is applied to every interface that could be opened and queried, and may end the walk.
// A rule that must close the handle itself (before the descriptor number can be reused) takes
// it over: it closes it and sets it to kNoHandle, and the walk then leaves it alone.
// not_opened gets every element whose instance identifier was read but whose node could not be
// opened (handle kNoHandle, open_error set, the usages when sysfs has them), before its end of
// visit; it takes part in no rule. end_of_visit gets the index of every element whose instance
// identifier was read, after its handle was closed. Every handle the walk opens is closed
// exactly once.
void walk_interfaces(const std::function<Visit(Interface&)>& rule,
                     const std::function<void(int index)>& end_of_visit = {},
                     const std::function<void(const Interface&)>& not_opened = {});

// The collections of a report descriptor in a file (a sysfs report_descriptor).
// False when the file cannot be read or the descriptor cannot be walked to its end.
bool descriptor_file_collections(const std::string& path, std::vector<Collection>* collections);

// Every collection of a report descriptor, nested ones too, in the order their Collection items
// stand, each with its usage page and usage as the Linux kernel reads them
// (report_descriptor.cpp). False when an item is cut short by the descriptor's end, or when the
// kernel would refuse the descriptor's usages (a delimiter opened inside another or closed
// without one, more usages than the kernel holds).
bool report_collections(const uint8_t* descriptor, size_t length,
                        std::vector<Collection>* collections);

// Usage page and usage of the first collection, a top-level one. False as above, or when there
// is none.
bool first_collection_usage(const uint8_t* descriptor, size_t length, uint16_t* usage_page,
                            uint16_t* usage);

}  // namespace hid
