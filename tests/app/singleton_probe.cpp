// One start of the single-instance check, as a process of its own. Exit code 10: this
// process may run; it then holds the mutex until its standard input closes. 20: another
// installer of the logon session runs.
#include <unistd.h>

#include "app/entry.h"

int main() {
  std::optional<platform::NamedMutex> handle;
  if (!CheckSingleton(handle)) return 20;
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  return 10;
}
