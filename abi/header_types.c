/* Every type the public header declares, kept in the debug information
 * (-fno-eliminate-unused-debug-types) of a small shared object so the ABI
 * dump records the object layouts that only inline code and compiled
 * programs use. The one symbol gives the dump an exported name to hang on. */
#include "corvane.h"

int corvane_header_types_dump;
