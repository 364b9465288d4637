// Prints the page bridge script for a given token, so a script engine can test it.
#include <iostream>

#include "bridge_script.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::cout << mirelo::host::bridgeScript(argv[1], argv[2]);
  return 0;
}
