// Opening a file that must be a regular one, shared by the flash writer and the window.
#pragma once

// Opens path for reading when it names a regular file (a link to one included), and returns the
// descriptor (closed on exec, its reads blocking as usual); -1 for anything else and for a name
// that cannot be opened. The file behind the name is judged before it is opened for reading: a
// device is never opened (opening a serial line alone raises its modem lines, /dev/ptmx makes a
// pseudo-terminal), and a FIFO is not waited on. The name is looked up once, into a handle that
// only locates the file; the reading descriptor is opened through that handle's entry in
// /proc/self/fd (so /proc must be mounted), which reaches the very file judged, whatever has been
// put at the name meanwhile.
int open_regular_file(const char* path);
