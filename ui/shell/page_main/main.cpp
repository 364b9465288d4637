// The browser-test page of the shell: the whole interface started as the entry point will,
// served by the test server that is also its backend.
#include "shell/mount.hpp"

int main() {
  mireloMountApp();
  return 0;
}
