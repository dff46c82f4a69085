/*
 * Program entry: runs the client and exits with 0 if run returns.
 */
#include "lib/lib.hpp"

int main() {
  tolvin_lib::run();
  return 0;
}
