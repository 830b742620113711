// bench/standin_reader.cc - the stand-in sendmail of the delivery benchmark:
// reads its standard input to the end and exits 0, whatever its arguments.
#include <unistd.h>

int main() {
  char buf[65536];
  while (read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
