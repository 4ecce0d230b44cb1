// Test double for the process-environment half of the platform layer:
// variables, environment block, current directory, module file name,
// message texts and the random source, all with kernel32's conventions.
// Swaps its entries of host::table for its lifetime; at most one is alive.
// The last error stays the platform's own (host::SetLastError).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace corvane::testing {

class FakeEnv {
 public:
  FakeEnv();
  ~FakeEnv();
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  // GetEnvironmentVariableW / SetEnvironmentVariableW over this map.
  std::map<std::u16string, std::u16string>& variables();
  struct VariableQuery {
    std::u16string name;
    uint32_t size;
    const uint16_t* buffer;
  };
  const std::vector<VariableQuery>& variable_queries() const;
  // The next variable query fails with this last error (0 returned).
  void fail_next_variable_query(uint32_t error);

  // GetEnvironmentStringsW hands out a copy of this block (units, including
  // every entry's terminator and the final empty entry); null when unset.
  void set_block(const std::u16string& block);
  size_t blocks_out() const;  // handed out and not given back
  size_t blocks_freed() const;

  // GetCurrentDirectoryW.
  void set_current_dir(const std::u16string& dir);
  void fail_current_dir(uint32_t error);

  // GetModuleFileNameW: the path, or a path longer than any buffer, or a
  // failure with the given last error (which may be 0).
  void set_module_path(const std::u16string& path);
  void set_endless_module_path();
  void fail_module_query(uint32_t error);
  const std::vector<uint32_t>& module_query_sizes() const;

  // FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER: codes with a text
  // succeed; others fail, leaving the last error from `failure_errors`
  // (317 when the code is not listed there).
  void set_message(uint32_t code, const std::u16string& text);
  void set_failure_error(uint32_t code, uint32_t reported);
  const std::vector<uint32_t>& formatted_codes() const;
  const std::vector<const void*>& local_frees() const;
  size_t texts_out() const;  // allocated and not given back to LocalFree

  // rand_s: returns the values in order (then repeats the last); the call
  // numbered `fail_at` (1-based, 0: never) fails.
  void set_random(const std::vector<uint32_t>& values, size_t fail_at);
  size_t random_calls() const;
};

}  // namespace corvane::testing
