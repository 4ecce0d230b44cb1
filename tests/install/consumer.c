/* Links against the installed library and header only. */
#include <corvane.h>

CORVANE_STATIC_STRING(hi, 2, 0x68, 0x69);

int main(int argc, char** argv) {
  corvane_runtime_init(argc, argv);
  corvane_println(CORVANE_STRING_PAYLOAD(hi));
  return 0;
}
