#include <cstdio>

#include "platform/embedded.h"

int main() {
  qm_register_embedded();
  return 0;
}
