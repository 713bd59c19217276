// Opening a file that must be a regular one, shared by the flash writer and the window.
#pragma once

// Opens path for reading when it names a regular file, and returns the descriptor (closed on
// exec, its reads blocking as usual); -1 for anything else and for a name that cannot be opened.
// The name is looked up once and the file judged by its handle: a FIFO put at the name does not
// wait for a writer, and nothing can take the name's place between the judging and the reading.
int open_regular_file(const char* path);
