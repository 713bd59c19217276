// The texts the window writes into its log and status label, byte for byte.
// The writer's own texts, which the window reads, are in common/progress_texts.h; the reasons
// of a malformed package, which both programs show, are worded in common/package_reading.cpp.
#pragma once

namespace window_texts {

// Package opening.
constexpr const char kDialogCaption[] = "Open File";
constexpr const char kDialogFilter[] = "ZPK(*.ZPK)";
constexpr const char kFileTooLarge[] = "file error:file size > 8MB";
constexpr const char kOpenFileOk[] = "Open File OK!";
constexpr const char kFileSize[] = "File Size:0x%06XH";
constexpr const char kFileCrc[] = "FileCrc:0x%02X%02XH";
constexpr const char kEmptyPackage[] = "Please open zpk file";
constexpr const char kZpkFileError[] = "ZPK file error";
constexpr const char kQm36xxFile[] = "QM36XX ZPK file";
constexpr const char kRtxxFile[] = "RTXX ZPK file";
constexpr const char kNotEncrypted[] = "芯片未加密";
constexpr const char kEncrypted[] = "芯片加密";
constexpr const char kCodeAndConst[] = "code_length:%luBYTE\nConst_offset:0x%X\nConst_length:%luBYTE";
constexpr const char kCodeOnly[] = "code_length:%luBYTE";
constexpr const char kNoCodeNoConst[] = "no code data\nno const data";
constexpr const char kNoCodeConst[] = "no code data\nConst_offset:0x%X\n,Const_length:%luBYTE";
constexpr const char kZpkFileOk[] = "ZPK file OK";

// Package opening, debug output only.
constexpr const char kDebugFileSize[] = "filesize=%d";
constexpr const char kDebugBootField[] = "%02X %02X %02X %02X\n";
constexpr const char kDebugBootError[] = "boot_code_len error %d\n";   // 0, 1 or 2
constexpr const char kDebugCodeLength[] = "code_len %d\n";

// Writer launch and its output.
constexpr const char kOpenZpkFile[] = "open ZPK file";
constexpr const char kUpgradeStart[] = "upgrade start";
constexpr const char kLabelFlashErase[] = "FlashErase......";
constexpr const char kLogFlashErase[] = "FlashErase.....";
constexpr const char kLabelCode[] = "Code upgrade......";
constexpr const char kLogCode[] = "Code upgrade.....";
constexpr const char kLabelConst[] = "Const upgrade......";
constexpr const char kLogConst[] = "Const upgrade.....";
constexpr const char kLabelCodeOk[] = "Code upgrade OK";
constexpr const char kLabelConstOk[] = "Const upgrade OK";

// Writer launch refusals of our own.
constexpr const char kWriterNotAllowed[] =
    "upgrade_flash.exe was not prepared at start: the writer is not started";
// %1 says why the file is not fit to run ("is owned by another user").
constexpr const char kWriterRefused[] = "upgrade_flash.exe %1: the writer is not started";
constexpr const char kWriterNotStarted[] = "upgrade_flash.exe could not be started: %1";

// Start handler.
constexpr const char kPlugInDevice[] = "请插入USB设备";
constexpr const char kOpenFileFirst[] = "请先打开文件";
constexpr const char kChipReset[] = "chip reset...";
constexpr const char kNoUpgradeNeeded[] = "sdk does not need to be upgraded";
constexpr const char kDebugOut[] = "out %04X %04X\n";
constexpr const char kDebugUsagePage[] = "UsagePage:%04X %04X";

// Device watch.
constexpr const char kSdkLink[] = "sdk usb device link";
constexpr const char kSdkUnlink[] = "sdk usb device unlink";
constexpr const char kBootLink[] = "boot usb device link";
constexpr const char kBootUnlink[] = "boot usb device unlink";
// Of our own: an interface of ours that this user may not open (%1 its node, %2 its identifier).
constexpr const char kNoPermission[] =
    "%1 (%2) cannot be opened: permission denied. Install the udev rule "
    "udev/70-upgrade-tool.rules, see README";

}  // namespace window_texts
