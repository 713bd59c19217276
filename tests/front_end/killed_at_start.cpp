// killed_at_start [...]: stands in for a writer that dies of a signal once it runs, whatever its
// arguments: it kills itself with SIGKILL, which nothing can catch or turn into an exit code.
#include <signal.h>

int main() {
  raise(SIGKILL);
  return 0;
}
