// killed_at_start [...]: stands in for a writer that dies of a signal once it runs, whatever its
// arguments. The signal is SIGHUP, number 1: Qt gives a process killed by a signal the signal's
// number as its exit code, so this one ends with exit code 1 as a failed upgrade does, but
// without the writer's verdict.
#include <signal.h>

int main() {
  signal(SIGHUP, SIG_DFL);   // an ignored SIGHUP would be inherited across the exec
  raise(SIGHUP);
  raise(SIGKILL);
  return 0;
}
