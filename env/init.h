// The command line as the process entry received it; read, never copied.
#pragma once

#include <cstdint>

extern int32_t __corvane_internal_argc;
extern char** __corvane_internal_argv;
