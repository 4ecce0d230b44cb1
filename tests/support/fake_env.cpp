/*
 * Answers the platform table's environment, directory, module name, message and random calls from
 * one state object on the heap. The constructor creates that state before it points the table at
 * the fake functions; these read scripted answers from it and note what they were asked. The
 * methods of FakeEnv work on the same state, so a test can change an answer between two calls and
 * read the notes at any point. The destructor puts the entries of host::real_table back, releases
 * what callers kept, and then drops the state.
 */
#include "tests/support/fake_env.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace corvane::testing {

namespace {

struct EnvState {
  std::map<std::u16string, std::u16string> variables;
  std::vector<FakeEnv::VariableQuery> variable_queries;
  // One-shot error: 0 means that no failure is pending.
  uint32_t fail_next_variable = 0;
  // Tells a block that was never set, which is answered with null, from one that was.
  bool has_block = false;
  std::u16string block;
  std::set<const void*> blocks_out;
  size_t blocks_freed = 0;
  std::u16string current_dir;
  uint32_t current_dir_error = 0;
  enum { kPath, kEndless, kFail } module_mode = kPath;
  std::u16string module_path;
  uint32_t module_error = 0;
  std::vector<uint32_t> module_sizes;
  std::map<uint32_t, std::u16string> messages;
  std::map<uint32_t, uint32_t> failure_errors;
  std::vector<uint32_t> formatted;
  std::vector<const void*> local_frees;
  std::set<const void*> texts_out;
  std::vector<uint32_t> random_values;
  size_t random_fail_at = 0;
  size_t random_calls = 0;
};
EnvState* state = nullptr;

std::u16string text_of(const uint16_t* units) {
  std::u16string s;
  while (*units != 0) s.push_back(static_cast<char16_t>(*units++));
  return s;
}

// kernel32's answer for a text into a buffer of `size` units.
uint32_t deliver(const std::u16string& text, uint16_t* buffer, uint32_t size) {
  // The strict comparison keeps a unit free for the terminator. The text "abc" with size 4 is
  // copied and gives 3; with size 3 nothing is written and the result is 4, the size needed.
  if (text.size() < size) {
    std::memcpy(buffer, text.data(), 2 * text.size());
    buffer[text.size()] = 0;
    return static_cast<uint32_t>(text.size());
  }
  // This result is above `size`, a successful one is below it, so the caller can tell the two
  // apart by that comparison.
  return static_cast<uint32_t>(text.size() + 1);
}

uint32_t fake_get_variable(const uint16_t* name, uint16_t* buffer, uint32_t size) {
  // Noted before any outcome is decided, so failed queries and those with too small a buffer are
  // listed too.
  state->variable_queries.push_back({text_of(name), size, buffer});
  if (state->fail_next_variable != 0) {
    host::SetLastError(state->fail_next_variable);
    // Cleared on use: a retry gets the normal answer.
    state->fail_next_variable = 0;
    return 0;
  }
  auto it = state->variables.find(text_of(name));
  if (it == state->variables.end()) {
    host::SetLastError(host::kErrorEnvvarNotFound);
    return 0;
  }
  // An empty value also gives 0 when the buffer has room; the last error is then left untouched.
  return deliver(it->second, buffer, size);
}

int32_t fake_set_variable(const uint16_t* name, const uint16_t* value) {
  // A null value removes the variable. Removing an unknown name succeeds as well.
  if (value == nullptr) {
    state->variables.erase(text_of(name));
  } else {
    state->variables[text_of(name)] = text_of(value);
  }
  return 1;
}

uint16_t* fake_get_block() {
  if (!state->has_block) return nullptr;
  // Sizes are in 16-bit units, hence the factor 2. No terminator is added: the block must already
  // contain its own.
  auto* copy = static_cast<uint16_t*>(std::malloc(2 * state->block.size()));
  std::memcpy(copy, state->block.data(), 2 * state->block.size());
  state->blocks_out.insert(copy);
  return copy;
}

int32_t fake_free_block(uint16_t* block) {
  // The first return erases the address, so giving the same block back twice answers 0 and does
  // not reach std::free again.
  if (state->blocks_out.erase(block) == 0) return 0;  // not one of ours
  ++state->blocks_freed;
  std::free(block);
  return 1;
}

uint32_t fake_current_dir(uint32_t size, uint16_t* buffer) {
  // Unlike the one-shot variable error, this one stays until set_current_dir() clears it.
  if (state->current_dir_error != 0) {
    host::SetLastError(state->current_dir_error);
    return 0;
  }
  return deliver(state->current_dir, buffer, size);
}

uint32_t fake_module_file_name(uint16_t* buffer, uint32_t size) {
  // The list of sizes shows how a caller grows its buffer from one attempt to the next.
  state->module_sizes.push_back(size);
  switch (state->module_mode) {
    case EnvState::kFail:
      host::SetLastError(state->module_error);
      return 0;
    case EnvState::kEndless:
      // Cut like a real path would be; only the terminator is written, the
      // buffers handed in may be placeholders.
      host::SetLastError(host::kErrorInsufficientBuffer);
      // A result equal to `size` marks a cut path, so a larger buffer gets the same answer again.
      return size;
    case EnvState::kPath:
      break;
  }
  const std::u16string& path = state->module_path;
  // A path of 5 units fits size 6 and gives 5. With size 5, four units and a terminator are
  // written and the result is 5, equal to `size`, which tells the caller that the path was cut.
  // deliver() cannot be used for that case, since it writes nothing when the text does not fit.
  if (path.size() < size) return deliver(path, buffer, size);
  std::memcpy(buffer, path.data(), 2 * static_cast<size_t>(size - 1));
  buffer[size - 1] = 0;
  host::SetLastError(host::kErrorInsufficientBuffer);
  return size;
}

// Supports only the mode in which the callee allocates. There `buffer` is really the address of a
// pointer that receives the new text, hence the cast when it is stored.
uint32_t fake_format_message(uint32_t flags, const void*, uint32_t code, uint32_t, uint16_t* buffer,
                             uint32_t size, va_list*) {
  state->formatted.push_back(code);
  if ((flags & host::kFormatMessageAllocateBuffer) == 0) return 0;
  // Texts are looked up first, so a code with both a text and a failure error succeeds.
  auto it = state->messages.find(code);
  if (it == state->messages.end()) {
    auto failure = state->failure_errors.find(code);
    host::SetLastError(failure == state->failure_errors.end() ? host::kErrorMrMidNotFound : failure->second);
    return 0;
  }
  // In this mode `size` is a minimum for the allocation: a text of 4 units takes 5 units with size
  // 0, and 64 units with size 64.
  const size_t units = it->second.size() + 1 > size ? it->second.size() + 1 : size;
  auto* text = static_cast<uint16_t*>(std::malloc(2 * units));
  std::memcpy(text, it->second.data(), 2 * it->second.size());
  text[it->second.size()] = 0;
  *reinterpret_cast<uint16_t**>(buffer) = text;
  // Remembered so that fake_local_free() can recognise the text and the destructor can release it
  // if it never comes back.
  state->texts_out.insert(text);
  return static_cast<uint32_t>(it->second.size());
}

void* fake_local_free(void* memory) {
  // Every pointer is noted, null and unknown ones included, but only texts handed out here are
  // freed.
  state->local_frees.push_back(memory);
  if (state->texts_out.erase(memory) != 0) std::free(memory);
  return nullptr;
}

int32_t fake_rand_s(uint32_t* value) {
  ++state->random_calls;
  // The counter is raised first, so the first call is number 1 and a `random_fail_at` of 0 matches
  // no call.
  if (state->random_calls == state->random_fail_at) {
    *value = 0;
    return 22;  // EINVAL
  }
  // A failed call uses up its position too. With values 7, 8, 9 and a failure at call 2, the calls
  // give 7, an error, 9, and then 9 again because the index stops at the last value.
  const auto& values = state->random_values;
  *value = values.empty() ? 0 : values[std::min(state->random_calls, values.size()) - 1];
  return 0;
}

}  // namespace

FakeEnv::FakeEnv() {
  // Must precede the table entries, since the fakes use `state` without checking it.
  state = new EnvState();
  host::table.GetEnvironmentVariableW = fake_get_variable;
  host::table.SetEnvironmentVariableW = fake_set_variable;
  host::table.GetEnvironmentStringsW = fake_get_block;
  host::table.FreeEnvironmentStringsW = fake_free_block;
  host::table.GetCurrentDirectoryW = fake_current_dir;
  host::table.GetModuleFileNameW = fake_module_file_name;
  host::table.FormatMessageW = fake_format_message;
  host::table.LocalFree = fake_local_free;
  host::table.rand_s = fake_rand_s;
}

FakeEnv::~FakeEnv() {
  host::table.GetEnvironmentVariableW = host::real_table.GetEnvironmentVariableW;
  host::table.SetEnvironmentVariableW = host::real_table.SetEnvironmentVariableW;
  host::table.GetEnvironmentStringsW = host::real_table.GetEnvironmentStringsW;
  host::table.FreeEnvironmentStringsW = host::real_table.FreeEnvironmentStringsW;
  host::table.GetCurrentDirectoryW = host::real_table.GetCurrentDirectoryW;
  host::table.GetModuleFileNameW = host::real_table.GetModuleFileNameW;
  host::table.FormatMessageW = host::real_table.FormatMessageW;
  host::table.LocalFree = host::real_table.LocalFree;
  host::table.rand_s = host::real_table.rand_s;
  // Blocks and texts still out are released here, so blocks_out() and texts_out() must be read
  // before this object ends.
  for (const void* block : state->blocks_out) std::free(const_cast<void*>(block));
  for (const void* text : state->texts_out) std::free(const_cast<void*>(text));
  delete state;
  state = nullptr;
}

// This is the live map: a change made through the reference shows in the next query. The reference
// ends with the FakeEnv.
std::map<std::u16string, std::u16string>& FakeEnv::variables() { return state->variables; }
const std::vector<FakeEnv::VariableQuery>& FakeEnv::variable_queries() const {
  return state->variable_queries;
}
void FakeEnv::fail_next_variable_query(uint32_t error) { state->fail_next_variable = error; }

void FakeEnv::set_block(const std::u16string& block) {
  state->has_block = true;
  state->block = block;
}
size_t FakeEnv::blocks_out() const { return state->blocks_out.size(); }
size_t FakeEnv::blocks_freed() const { return state->blocks_freed; }

void FakeEnv::set_current_dir(const std::u16string& dir) {
  state->current_dir = dir;
  state->current_dir_error = 0;
}
void FakeEnv::fail_current_dir(uint32_t error) { state->current_dir_error = error; }

// The last of the three module setters called decides the mode.
void FakeEnv::set_module_path(const std::u16string& path) {
  state->module_mode = EnvState::kPath;
  state->module_path = path;
}
void FakeEnv::set_endless_module_path() { state->module_mode = EnvState::kEndless; }
void FakeEnv::fail_module_query(uint32_t error) {
  state->module_mode = EnvState::kFail;
  state->module_error = error;
}
const std::vector<uint32_t>& FakeEnv::module_query_sizes() const { return state->module_sizes; }

void FakeEnv::set_message(uint32_t code, const std::u16string& text) { state->messages[code] = text; }
void FakeEnv::set_failure_error(uint32_t code, uint32_t reported) { state->failure_errors[code] = reported; }
const std::vector<uint32_t>& FakeEnv::formatted_codes() const { return state->formatted; }
const std::vector<const void*>& FakeEnv::local_frees() const { return state->local_frees; }
size_t FakeEnv::texts_out() const { return state->texts_out.size(); }

void FakeEnv::set_random(const std::vector<uint32_t>& values, size_t fail_at) {
  state->random_values = values;
  state->random_fail_at = fail_at;
  // Restarts the numbering, so `fail_at` and the values count from this call.
  state->random_calls = 0;
}
size_t FakeEnv::random_calls() const { return state->random_calls; }

}  // namespace corvane::testing
