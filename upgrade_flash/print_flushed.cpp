#include "upgrade_flash/print_flushed.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
char print_buffer[1024];
char stdout_buffer[8192];  // holds the plain texts and one whole flushed text
}  // namespace

void start_output() {
  // A reader that closed its end of the pipe does not stop the run: writes just fail.
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  fflush(stdout);
}

void print_flushed(const char* format, ...) {
  memset(print_buffer, 0, sizeof print_buffer);
  va_list args;
  va_start(args, format);
  vsnprintf(print_buffer, sizeof print_buffer, format, args);
  va_end(args);
  // Written as "%s": a percent sign that came in with a value is not a placeholder again.
  printf("%s", print_buffer);
  fflush(stdout);
}

void print_plain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}
