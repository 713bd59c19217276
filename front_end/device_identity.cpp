/*
 * Recognises the tool's device among HID interfaces: read_vid_pid takes vendor and product numbers
 * from an instance identifier, and finder_matches, start_class and rule_would_grant judge an
 * interface by its usage page, usage and those numbers. The finder's normal rule takes any
 * non-boot interface that carries the numbers, whatever its page. start_class looks only at the
 * vendor page and accepts the plain usage only with the numbers.
 */
#include "front_end/device_identity.h"

#include <QRegularExpression>
#include <QString>

#include "front_end/main_window.h"
#include "hid/seat_access.h"

VidPid read_vid_pid(const std::string& instance_id) {
  // Upper-casing first lets lower-case identifiers match; \w also admits letters past F and
  // underscores, and a capture holding them reads as 0.
  static const QRegularExpression pattern(QStringLiteral("VID_(\\w+)&PID_(\\w+)"));
  const QRegularExpressionMatch match =
      pattern.match(QString::fromStdString(instance_id).toUpper());
  VidPid ids;
  if (!match.hasMatch()) return ids;
  ids.found = true;
  // toUInt gives 0 for a capture that is not a hexadecimal number.
  ids.vid = match.captured(1).toUInt(nullptr, 16);
  ids.pid = match.captured(2).toUInt(nullptr, 16);
  return ids;
}

bool carries_our_numbers(const VidPid& ids) {
  return ids.vid == kVendorNumber && ids.pid == kProductNumber;
}

namespace {

bool is_boot(uint16_t page, uint16_t usage) { return page == kVendorUsagePage && usage == kBootUsage; }

bool is_normal_for_finder(uint16_t page, uint16_t usage, const std::string& instance_id) {
  // Boot is tested first, so a boot interface never counts as normal, even when it carries the
  // numbers.
  if (is_boot(page, usage)) return false;
  if (page == kVendorUsagePage && usage == kNormalUsage) return true;
  return carries_our_numbers(read_vid_pid(instance_id));
}

}  // namespace

bool finder_matches(int kind, const hid::Interface& itf) {
  switch (kind) {
    case DEVICE_KIND_BOOT: return is_boot(itf.usage_page, itf.usage);
    case DEVICE_KIND_NORMAL: return is_normal_for_finder(itf.usage_page, itf.usage, itf.instance_id);
    default: return false;
  }
}

StartClass start_class(const hid::Interface& itf, const VidPid& ids) {
  if (itf.usage_page != kVendorUsagePage) return StartClass::None;
  if (itf.usage == kBootUsage) return StartClass::Boot;
  if (itf.usage == kNormalUsage) return StartClass::Normal;
  if (itf.usage == kPlainUsage && carries_our_numbers(ids)) return StartClass::Normal;
  return StartClass::None;
}

bool rule_would_grant(const hid::Interface& itf) {
  // Judged without opening the node: only the collections and the numbers read from the
  // identifier.
  return hid::rule_grants(itf.collections, carries_our_numbers(read_vid_pid(itf.instance_id)));
}
