// The flash writer's progress protocol: every text it prints on standard output, but for the
// reason of a malformed package, which package_reading.cpp words (describe_malformation).
// The window reads the same stream, so both programs take the texts from here.
// Most texts end in "|", the protocol's only separator; those that do not run into the next.
#pragma once

namespace texts {

// The run, before the transfer.
constexpr const char kArgvError[] = "argv error";
constexpr const char kZpkFile[] = "\nZPK file:%s\n";  // each "|" of the path shown as "?"
constexpr const char kHidPath[] = "HID path:%s\n";    // likewise
constexpr const char kFileOpenError[] = "file open error\n";       // plain
constexpr const char kFileSizeError[] = "file size error\n";       // plain
constexpr const char kFileSizeBytes[] = "file size:%dBYTE\n";      // plain
constexpr const char kOpenFileOk[] = "Open File OK!|";
constexpr const char kFileSize[] = "File Size:0x%06XH|";
constexpr const char kFileCrc[] = "FileCrc:0x%02X%02XH|";
constexpr const char kEmptyPackage[] = "Please open zpk file|";
constexpr const char kZpkFileError[] = "ZPK file error";
constexpr const char kQm36xxFile[] = "QM36XX ZPK file";
constexpr const char kRtxxFile[] = "RTXX ZPK file";
constexpr const char kBootCodeLenError[] = "boot_code_len error\n";
constexpr const char kCodeLenError[] = "code_len %d|";
constexpr const char kNoCodeNoConst[] = "no code data\nno const data|";
constexpr const char kNoCodeConst[] = "no code data\nConst_offset:0x%X\n,Const_length:%luBYTE|";
constexpr const char kNotEncrypted[] = "chip not encryption|";
constexpr const char kEncrypted[] = "chip encryption|";
constexpr const char kCodeAndConst[] =
    "code_length:%luBYTE\nConst_offset:0x%X\n,Const_length:%luBYTE|";
constexpr const char kCodeOnly[] = "code_length:%luBYTE|";
constexpr const char kOpenDeviceErrorPlain[] = "open device error\n";  // plain
constexpr const char kOpenDeviceError[] = "open device error|";
constexpr const char kOpenDeviceOk[] = "open device ok|";

// Refusals of our own: arguments over their limits and malformed packages.
constexpr const char kDevicePathTooLong[] = "argv error: device path over 255 characters|";
constexpr const char kPackagePathTooLong[] = "argv error: package path over 1012 bytes|";
constexpr const char kFileReadError[] = "file read error\n";           // plain
constexpr const char kMalformedPackage[] = "ZPK file malformed: %s|";
constexpr const char kNotBootDevice[] =
    "not a boot-mode device (usage page 0x%04X, usage 0x%04X)|";

// The transfer.
constexpr const char kProgressPrefix[] = "[progressBar]:";
constexpr const char kFlashErase[] = "[progressBar]:FlashErase......";
constexpr const char kCodeStart[] = "[progressBar]:code";
constexpr const char kConstStart[] = "[progressBar]:const";
constexpr const char kStep[] = "[progressBar]:[%03d];|";
constexpr const char kUpdataErrorSeparated[] = "updata error|";
constexpr const char kUpdataError[] = "updata error";
constexpr const char kCodeDone[] = "[progressBar]:[100];|";
constexpr const char kCodeEnd[] = "Code upgrade end|";
constexpr const char kConstDone[] = "[progressBar]:[100]|";
constexpr const char kConstEnd[] = "Const upgrade end|";
constexpr const char kUpgradeOk[] = "upgrade ok";
constexpr const char kUpgradeError[] = "upgrade error";

}  // namespace texts
