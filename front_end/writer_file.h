// The writer file: the flash writer's executable, written into the working directory at start.
//
// Start-up deletes any old writer file and writes the embedded writer in its place. A file that
// survives the deletion is kept only when it is fit to run: a regular file of the user running
// the window, writable by nobody else, with one link, holding exactly the embedded writer. Any
// other leftover must never be started. The outcome is a value that the window reports in its
// log once it exists.
//
// The launch opens the file once more, makes the same checks through that handle and runs the
// bytes behind the handle, never the name: whoever may write the working directory can exchange
// the name at any moment, but not what an open handle refers to.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Relative path, resolved against the working directory (not the program's own directory).
constexpr const char* kWriterFileName = "upgrade_flash.exe";

enum class WriterFileStatus {
  NotPrepared,      // start-up has not prepared the writer file in this process
  Written,          // the embedded writer was written out whole
  KeptIdentical,    // a file that could not be deleted is fit to run: kept
  LeftoverDiffers,  // a file that could not be deleted is not fit to run
  CreateFailed,     // the writer file could not be created
  ShortWrite,       // the writer file was created but not written or closed completely
};

// Why a writer file is not fit to run.
enum class WriterFault {
  None,              // fit to run
  CannotOpen,        // missing or unreadable (the errno says which)
  NotRegular,        // a link, a FIFO, a directory, a device
  OtherOwner,        // owned by another user than the one running the window
  WritableByOthers,  // the group or everyone may write it
  SeveralLinks,      // another name for the same file exists elsewhere
  OtherBytes,        // not byte for byte the embedded writer
};

// What start-up did with the writer file; fault tells why a leftover is not fit to run.
struct WriterFileOutcome {
  WriterFileStatus status = WriterFileStatus::NotPrepared;
  WriterFault fault = WriterFault::None;
};

// Deletes the file at path and, unless a file survives, writes image (image_size bytes) there,
// executable, writable by its owner only (0755 less the umask). Never writes through a file that
// failed to open; a surviving file is only checked, never changed, and opening it never blocks.
// The file is created only where nothing has the name at that moment: whatever took it since
// the check is never written to. before_creation, when given, runs between the check and the
// creation (for tests: it plants what another process could put there meanwhile).
WriterFileOutcome prepare_writer_file(const char* path, const unsigned char* image,
                                      size_t image_size,
                                      const std::function<void()>& before_creation = {});

// The writer file opened for running: a read-only handle (close-on-exec) on a file that was fit
// to run when checked through that same handle, or the fault and no handle.
struct OpenedWriter {
  int fd = -1;
  WriterFault fault = WriterFault::None;
  int error = 0;  // errno of a failed open (CannotOpen)
};

// Opens path without following a link and without blocking, and checks the file behind the
// handle. The caller closes fd.
OpenedWriter open_checked_writer(const char* path, const unsigned char* image, size_t image_size);

// Why a file is not fit to run, as the log says it ("is owned by another user").
std::string writer_fault_text(WriterFault fault);

// Whether the writer may be started from the writer file after start-up ended with this status.
bool writer_may_start(WriterFileStatus status);

// The log line that reports start-up's outcome, or an empty string when there is nothing to
// report.
std::string writer_file_message(const WriterFileOutcome& outcome);
