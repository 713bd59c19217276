// The writer file: the flash writer's executable, written into the working directory at start.
//
// Start-up deletes any old writer file and writes the embedded writer in its place. A file that
// survives the deletion is kept only when its bytes equal the embedded writer; any other leftover
// must never be started. The outcome is a value that the window reports in its log once it exists.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Relative path, resolved against the working directory (not the program's own directory).
constexpr const char* kWriterFileName = "upgrade_flash.exe";

enum class WriterFileStatus {
  NotPrepared,      // start-up has not prepared the writer file in this process
  Written,          // the embedded writer was written out whole
  KeptIdentical,    // a file that could not be deleted holds exactly the embedded writer: kept
  LeftoverDiffers,  // a file that could not be deleted differs from the embedded writer
  CreateFailed,     // the writer file could not be created
  ShortWrite,       // the writer file was created but not written or closed completely
};

// Deletes the file at path and, unless a readable file survives, writes image (image_size bytes)
// there, readable and executable as far as the umask allows. Never writes through a file that
// failed to open; a surviving file is only read, never changed. The file is created only where
// nothing has the name at that moment: whatever took it since the check is never written to.
// before_creation, when given, runs between the check and the creation (for tests: it plants
// what another process could put there meanwhile).
WriterFileStatus prepare_writer_file(const char* path, const unsigned char* image,
                                     size_t image_size,
                                     const std::function<void()>& before_creation = {});

// Whether path names a regular file (not a link) that holds exactly image, now.
bool writer_file_matches(const char* path, const unsigned char* image, size_t image_size);

// Whether the writer may be started from the writer file after start-up ended with this status.
bool writer_may_start(WriterFileStatus status);

// The log line that reports this status, or an empty string when there is nothing to report.
std::string writer_file_message(WriterFileStatus status);
