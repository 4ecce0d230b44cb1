// The process environment: command line, variables, directory, executable
// path, process id, error texts and random bytes. First against a fake
// platform layer that scripts every answer, then against the real one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvane.h"
#include "env/init.h"
#include "tests/support/fake_env.h"
#include "tests/support/fake_host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>
#endif

using corvane::testing::CountingAllocator;
using corvane::testing::FakeEnv;
namespace host = corvane::host;

namespace {

// The length comes from the Corvane header, not from a search for zero, so zeros inside the text
// would show up in a comparison and the terminator is left out.
std::u16string text(const void* s) {
  const auto* units = static_cast<const char16_t*>(s);
  return std::u16string(units, units + corvane_length_of(s));
}

// Zero-terminated copy of a text for the calls that take a payload.
std::vector<uint16_t> wide(const std::u16string& s) {
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Tests compare against these two by address. A newly built empty string or list has the same
// content but a different pointer, and that difference is part of what the runtime promises.
uint16_t* const kStaticEmptyString = static_cast<uint16_t*>(corvane_empty_int16_array);
void** const kStaticEmptyList = static_cast<void**>(corvane_empty_ref_array);

// Tells an allocated empty string from the shared static one. The length excludes the terminator
// and the count includes it, so an empty string has length 0, count 1 and a zero in its only slot.
bool is_new_empty_string(const uint16_t* s) {
  return s != kStaticEmptyString && corvane_length_of(s) == 0 && corvane_count_of(s) == 1 && s[0] == 0;
}

// ---- command line ------------------------------------------------------------

class CommandLine : public ::testing::Test {
 protected:
  // corvane_runtime_init overwrites these process-wide globals, so the state from before the test
  // has to be kept for TearDown.
  void SetUp() override {
    saved_argc_ = __corvane_internal_argc;
    saved_argv_ = __corvane_internal_argv;
  }
  // The vectors recorded by the tests are local arrays that are gone once the test body returns.
  // Without the restore the globals would keep pointing at them while later tests run.
  void TearDown() override {
    __corvane_internal_argc = saved_argc_;
    __corvane_internal_argv = saved_argv_;
  }

 private:
  int32_t saved_argc_ = 0;
  char** saved_argv_ = nullptr;
};

TEST_F(CommandLine, NothingRecordedGivesTheStaticEmptyList) {
  corvane_runtime_init(0, nullptr);
  EXPECT_EQ(corvane_rt_get_cli_args(), kStaticEmptyList);
  // A count the vector cannot back is treated the same way.
  corvane_runtime_init(-3, nullptr);
  EXPECT_EQ(corvane_rt_get_cli_args(), kStaticEmptyList);
  // Here the count is valid but there is no vector behind it, so the null pointer alone has to
  // lead to the empty list.
  corvane_runtime_init(2, nullptr);
  EXPECT_EQ(corvane_rt_get_cli_args(), kStaticEmptyList);
}

TEST_F(CommandLine, BytesAreWidenedOneToOne) {
  char prog[] = "prog";
  // These two bytes are UTF-8 for a single letter. The runtime must not decode them, so two units,
  // 0x00C3 and 0x00A9, are expected instead of 0x00E9.
  char accent[] = "\xC3\xA9";
  char empty[] = "";
  // The bytes sit on both sides of the sign bit. Widening through a signed char would turn 0x80
  // into 0xFF80, so the conversion has to go through an unsigned byte.
  char high[] = "\x7F\x80\xFF";
  char* argv[] = {prog, accent, empty, high, nullptr};
  corvane_runtime_init(4, argv);

  CountingAllocator alloc;
  void** args = corvane_rt_get_cli_args();
  ASSERT_EQ(corvane_length_of(args), 4);
  // The rc field carries the kind of the object as well as the count, so it is masked before the
  // comparison.
  EXPECT_EQ(corvane_header_of(args)->rc & CORVANE_RC_KIND_MASK, CORVANE_KIND_REF_ARRAY);
  EXPECT_EQ(text(args[0]), u"prog");
  EXPECT_EQ(text(args[1]), (std::u16string{0x00C3, 0x00A9}));
  EXPECT_TRUE(is_new_empty_string(static_cast<uint16_t*>(args[2])));
  EXPECT_EQ(text(args[3]), (std::u16string{0x007F, 0x0080, 0x00FF}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint16_t*>(args[i])[corvane_length_of(args[i])], 0);

  void** again = corvane_rt_get_cli_args();
  EXPECT_NE(again[1], args[1]);  // every call builds new strings
  corvane_decref(args);
  corvane_decref(again);
}

// ---- environment variables (scripted) -----------------------------------------

struct VariableCase {
  const char* name;
  size_t value_units;  // the value is this many units of mixed text
  size_t queries;      // GetEnvironmentVariableW calls expected
};

// The pattern is seven units long because the emoji takes a surrogate pair. A length with
// remainder 5 modulo 7 therefore ends on half a pair: 5 and 600 do. The fake layer only compares
// units and accepts that, but the POSIX layer refuses lone surrogates, so lengths for the real
// platform must avoid it; 1023, 1024 and 3000 leave 1, 2 and 4.
std::u16string value_of_length(size_t n) {
  std::u16string v;
  const char16_t pattern[] = u"ab\u00E9\u4F60\U0001F600=";
  while (v.size() < n) v.push_back(pattern[v.size() % 7]);
  return v;
}

TEST(EnvVar, ValuesComeBackWholeThroughOneOrTwoQueries) {
  // The first query offers 1024 units including the terminator. A value of 1023 units needs
  // exactly 1024 and fits; one of 1024 needs 1025, so a second query with that size follows.
  const VariableCase cases[] = {
      {"short", 5, 1},
      {"longest that fits the stack buffer", 1023, 1},
      {"one more: second query", 1024, 2},
      {"much longer", 40000, 2},
  };
  for (const VariableCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    CountingAllocator alloc;
    const std::u16string value = value_of_length(c.value_units);
    env.variables()[u"NAME"] = value;
    const auto name = wide(u"NAME");
    // A stale error is planted so that the zero expected below can only come from the call itself.
    host::SetLastError(1234);
    // Neither 0 nor 1, so a call that forgets to write the flag is noticed.
    int32_t found = -1;
    uint16_t* s = corvane_rt_get_env_var(name.data(), &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(host::GetLastError(), 0u);  // cleared before the query
    EXPECT_EQ(text(s), value);
    EXPECT_EQ(s[value.size()], 0);
    ASSERT_EQ(env.variable_queries().size(), c.queries);
    EXPECT_EQ(env.variable_queries()[0].size, 1024u);
    if (c.queries == 2) {
      // Straight into the result: its payload, sized value + terminator.
      EXPECT_EQ(env.variable_queries()[1].buffer, s);
      EXPECT_EQ(env.variable_queries()[1].size, value.size() + 1);
    }
    // The count covers both routes: a short value is copied from the first buffer into one string,
    // a long one is read directly into it. No temporary heap buffer may appear in either.
    EXPECT_EQ(alloc.allocations(), 1u);  // the result string only
    corvane_decref(s);
  }
}

// Three outcomes share an empty text and differ in the rest. Missing gives the static string with
// found 0 and error 203; an existing empty value gives a new string with found 1; another failure
// also gives a new string with found 1, and its code stays readable.
TEST(EnvVar, MissingEmptyAndFailedQueriesAreToldApart) {
  FakeEnv env;
  env.variables()[u"EMPTY"] = u"";
  const auto empty = wide(u"EMPTY");
  const auto missing = wide(u"MISSING");
  int32_t found = -1;

  EXPECT_EQ(corvane_rt_get_env_var(missing.data(), &found), kStaticEmptyString);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(corvane_rt_get_errno(), 203);

  uint16_t* s = corvane_rt_get_env_var(empty.data(), &found);
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(is_new_empty_string(s));
  corvane_decref(s);

  env.fail_next_variable_query(5);  // access denied: not "missing"
  s = corvane_rt_get_env_var(empty.data(), &found);
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(is_new_empty_string(s));
  EXPECT_EQ(corvane_rt_get_errno(), 5);
  corvane_decref(s);
}

TEST(EnvVar, SetAndUnsetPassPayloadsAndNullThrough) {
  FakeEnv env;
  const auto name = wide(u"K");
  const auto value = wide(u"v\u00E9");
  // Success is any nonzero value, as with a Win32 BOOL, so the test does not insist on 1.
  EXPECT_NE(corvane_rt_set_env_var(name.data(), value.data()), 0);
  EXPECT_EQ(env.variables()[u"K"], u"v\u00E9");
  EXPECT_NE(corvane_rt_unset_env_var(name.data()), 0);
  EXPECT_EQ(env.variables().count(u"K"), 0u);
}

TEST(EnvVars, BlockEntriesBecomeNameValuePairs) {
  FakeEnv env;
  CountingAllocator alloc;
  // The explicit length is needed because construction from a plain pointer would stop at the
  // first zero. The entry starting with '=' is hidden and skipped, A=1=2 is split at its first '='
  // into A and 1=2, and B= has an empty value.
  env.set_block(std::u16string(u"=C:=C:\\x\0A=1=2\0B=\0C\0\0", 22));
  void** list = corvane_rt_get_env_vars();
  ASSERT_EQ(corvane_length_of(list), 6);
  EXPECT_EQ(text(list[0]), u"A");
  EXPECT_EQ(text(list[1]), u"1=2");
  EXPECT_EQ(text(list[2]), u"B");
  EXPECT_TRUE(is_new_empty_string(static_cast<uint16_t*>(list[3])));
  EXPECT_EQ(text(list[4]), u"C");
  // An entry without any '=' gets the static string as its value, while B= above gets a new empty
  // one. This is why six list slots need only five string allocations.
  EXPECT_EQ(list[5], kStaticEmptyString);
  EXPECT_EQ(env.blocks_freed(), 1u);
  EXPECT_EQ(env.blocks_out(), 0u);
  EXPECT_EQ(alloc.allocations(), 6u);  // the list and five strings
  corvane_decref(list);
}

TEST(EnvVars, NoBlockOrOnlyHiddenEntriesGiveTheStaticEmptyList) {
  {
    FakeEnv env;  // no block at all
    EXPECT_EQ(corvane_rt_get_env_vars(), kStaticEmptyList);
    // With no block obtained there is nothing to release. The next two cases do obtain one, and it
    // must be freed although the result is only the static list.
    EXPECT_EQ(env.blocks_freed(), 0u);
  }
  {
    FakeEnv env;
    env.set_block(std::u16string(u"=C:=C:\\\0=D:=D:\\\0\0", 17));
    EXPECT_EQ(corvane_rt_get_env_vars(), kStaticEmptyList);
    EXPECT_EQ(env.blocks_freed(), 1u);
  }
  {
    FakeEnv env;
    // A lone zero is a block whose first entry is already the end marker.
    env.set_block(std::u16string(1, u'\0'));  // empty environment
    EXPECT_EQ(corvane_rt_get_env_vars(), kStaticEmptyList);
    EXPECT_EQ(env.blocks_freed(), 1u);
  }
}

// ---- current directory (scripted) ----------------------------------------------

TEST(CurrentDir, ShortLongAndFailedQueries) {
  for (size_t units : {size_t{1}, size_t{1023}, size_t{1024}, size_t{5000}}) {
    SCOPED_TRACE(units);
    FakeEnv env;
    CountingAllocator alloc;
    const std::u16string dir = value_of_length(units);
    env.set_current_dir(dir);
    uint16_t* s = corvane_rt_get_current_dir();
    EXPECT_EQ(text(s), dir);
    EXPECT_EQ(s[dir.size()], 0);
    corvane_decref(s);
  }
  FakeEnv env;
  env.fail_current_dir(3);
  // Cleared first, so the 3 read back afterwards must stem from the failed query. That failure
  // yields a new empty string, not the static one, so it is released like a normal result.
  host::SetLastError(0);
  uint16_t* s = corvane_rt_get_current_dir();
  EXPECT_TRUE(is_new_empty_string(s));
  EXPECT_EQ(corvane_rt_get_errno(), 3);  // the system's error stays
  corvane_decref(s);
}

// ---- executable path (scripted) ------------------------------------------------

TEST(CurrentExe, BufferDoublesUntilThePathFits) {
  struct Case {
    const char* name;
    size_t path_units;
    std::vector<uint32_t> sizes;
  };
  const Case cases[] = {
      {"short", 10, {256}},
      {"255 units fit", 255, {256}},
      {"256 units are cut at the first size", 256, {256, 512}},
      {"600 units", 600, {256, 512, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    CountingAllocator alloc;
    const std::u16string path = value_of_length(c.path_units);
    env.set_module_path(path);
    uint16_t* s = corvane_rt_get_current_exe();
    EXPECT_EQ(text(s), path);
    EXPECT_EQ(env.module_query_sizes(), c.sizes);
    // Path buffer: c.sizes.size() sizes, then freed; the result remains.
    EXPECT_EQ(alloc.live(), 1u);
    corvane_decref(s);
  }
}

// Placeholder heap for the endless path: the sizes reach 2^31 bytes, which
// no test should really allocate. The fake query writes nothing into it.
struct PlaceholderHeap {
  // The hooks below capture nothing, so whatever they record has to be static. The constructor
  // resets it because it outlives each object.
  static inline std::vector<size_t> sizes;
  static inline size_t frees = 0;
  // Every request gets these same 16 bytes, whatever its size. This works only as long as nothing
  // writes a path into the buffer.
  alignas(8) static inline uint16_t block[8];
  PlaceholderHeap() {
    sizes.clear();
    frees = 0;
    // The first allocation goes through realloc as well as each growth step, so this one hook sees
    // all the buffer sizes.
    host::table.realloc = [](void*, size_t size) -> void* {
      sizes.push_back(size);
      return block;
    };
    host::table.free = [](void* p) {
      if (p != nullptr) ++frees;
    };
  }
  // Puts back the real functions, not those found at construction, so other hooks on these two
  // entries would be lost if they were installed earlier and still needed.
  ~PlaceholderHeap() {
    host::table.realloc = host::real_table.realloc;
    host::table.free = host::real_table.free;
  }
};

// The sizes run from 256 units to 256 << 22, which is 2^30 units or 2^31 bytes. When the path is
// still cut at that size, the search gives up with the static string and error 206 instead of
// doubling again.
TEST(CurrentExe, StillCutAtThe23rdSizeGivesError206) {
  FakeEnv env;
  env.set_endless_module_path();
  PlaceholderHeap heap;
  EXPECT_EQ(corvane_rt_get_current_exe(), kStaticEmptyString);
  EXPECT_EQ(corvane_rt_get_errno(), 206);
  // Both counts are asserted before the loop, since it indexes the two vectors up to 22.
  ASSERT_EQ(env.module_query_sizes().size(), 23u);
  ASSERT_EQ(heap.sizes.size(), 23u);
  for (size_t i = 0; i < 23; ++i) {
    EXPECT_EQ(env.module_query_sizes()[i], 256u << i);
    EXPECT_EQ(heap.sizes[i], size_t{512} << i);  // bytes: two per unit
  }
  // Growing replaces the old block through realloc, so one free at the end is all that a run of 23
  // sizes needs.
  EXPECT_EQ(heap.frees, 1u);
}

// Each way to fail must end in the static string, a nonzero error and no leaked buffer. Failed
// allocations report 8; a failed query keeps its own code, and only when it left none is 31 put in
// its place.
TEST(CurrentExe, FailuresGiveTheStaticAndAnErrorCode) {
  struct Case {
    const char* name;
    // Counted from 1. The path of 300 units in the second case does not fit 256, so allocation 2
    // is the growth step; the first buffer is then still held and has to be freed.
    size_t fail_allocation;  // 0: none
    bool module_fails;
    uint32_t module_error;
    size_t path_units;
    uint32_t expected_error;
  };
  const Case cases[] = {
      {"first buffer cannot be had", 1, false, 0, 10, 8},
      {"growing fails", 2, false, 0, 300, 8},
      {"query fails without an error", 0, true, 0, 0, 31},
      {"query fails with its own error", 0, true, 5, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    CountingAllocator alloc;
    if (c.module_fails) {
      env.fail_module_query(c.module_error);
    } else {
      env.set_module_path(value_of_length(c.path_units));
    }
    if (c.fail_allocation != 0) alloc.fail_allocation(c.fail_allocation);
    // Makes the case without an error start from 0; an old code would otherwise pass for one
    // reported by the query.
    host::SetLastError(0);
    EXPECT_EQ(corvane_rt_get_current_exe(), kStaticEmptyString);
    EXPECT_EQ(corvane_rt_get_errno(), static_cast<int32_t>(c.expected_error));
    EXPECT_EQ(alloc.live(), 0u);  // the path buffer was given back
  }
}

TEST(CurrentExe, TccVariantOffersNoPath) {
  host::SetLastError(0);
  EXPECT_EQ(corvane_rt_get_current_exe_tcc(), kStaticEmptyString);
  EXPECT_EQ(corvane_rt_get_errno(), 50);
}

// ---- error codes and texts (scripted) -------------------------------------------

TEST(Errno, ReadsTheLastError) {
  host::SetLastError(1234);
  EXPECT_EQ(corvane_rt_get_errno(), 1234);
}

// At most two codes are asked for. If the first has no text, the error reported by that failure is
// tried, unless it is the same code again; if that fails too, the library's own text is used. So
// 77 failing with 88, and 88 with 99, stops there and 99 is never asked for.
TEST(ErrnoText, FallbackChainAlwaysEnds) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, std::u16string>> messages;
    std::vector<std::pair<uint32_t, uint32_t>> failures;  // code -> reported error
    // The first element doubles as the input: it is the code passed to corvane_rt_errno_to_string.
    std::vector<uint32_t> formatted;                      // codes asked for, in order
    std::u16string result;                                // empty: the library's own text
  };
  const Case cases[] = {
      {"the code has a text", {{2, u"not found\r\n"}}, {}, {2}, u"not found\r\n"},
      {"falls back to the reported error's text", {{317, u"no text"}}, {{77, 317}}, {77, 317}, u"no text"},
      {"failure reports the code itself", {}, {{77, 77}}, {77}, u""},
      {"the reported error has no text either", {}, {{77, 317}, {317, 317}}, {77, 317}, u""},
      {"second failure reports yet another code",
       {{99, u"never asked"}},
       {{77, 88}, {88, 99}},
       {77, 88},
       u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    for (const auto& [code, message] : c.messages) env.set_message(code, message);
    for (const auto& [code, reported] : c.failures) env.set_failure_error(code, reported);
    uint16_t* t = corvane_rt_errno_to_string(static_cast<int32_t>(c.formatted[0]));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(env.formatted_codes(), c.formatted);
    std::u16string got;
    // The text may be memory of the platform layer without a Corvane header, so it is read up to
    // its zero and not by corvane_length_of.
    for (const uint16_t* p = t; *p != 0; ++p) got.push_back(static_cast<char16_t>(*p));
    if (c.result.empty()) {
      EXPECT_EQ(got, u"Unknown error");
      EXPECT_EQ(env.texts_out(), 0u);
      corvane_rt_free_errno_str(t);
      EXPECT_TRUE(env.local_frees().empty());  // the library's text is not the system's
    } else {
      EXPECT_EQ(got, c.result);
      EXPECT_EQ(env.texts_out(), 1u);
      corvane_rt_free_errno_str(t);
      ASSERT_EQ(env.local_frees().size(), 1u);
      // The caller holds the very pointer the system allocated, not a copy. It must go back
      // through corvane_rt_free_errno_str, which passes it to LocalFree, and not through
      // corvane_decref.
      EXPECT_EQ(env.local_frees()[0], t);
      EXPECT_EQ(env.texts_out(), 0u);
    }
  }
}

// ---- random bytes (scripted) ------------------------------------------------------

TEST(Random, FourBytesPerDrawLeastSignificantFirst) {
  FakeEnv env;
  // The second argument is the number of the draw that fails, with 0 for none. Five bytes need two
  // draws: 0x44332211 gives 11 22 33 44, and of 0x88776655 only the lowest byte, 55, is used.
  env.set_random({0x44332211u, 0x88776655u}, 0);
  uint8_t* b = corvane_make_bytes(5, 0xEE);
  EXPECT_EQ(corvane_rt_get_random(b), 0);
  EXPECT_EQ(env.random_calls(), 2u);
  const uint8_t expect[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(std::memcmp(b, expect, 5), 0);
  EXPECT_EQ(b[5], 0);  // the terminator slot is not touched
  corvane_decref(b);

  uint8_t* empty = corvane_make_bytes_raw(0);
  EXPECT_EQ(corvane_rt_get_random(empty), 0);
  EXPECT_EQ(env.random_calls(), 2u);  // nothing drawn
  corvane_decref(empty);
}

TEST(Random, FailingSourceKeepsEarlierBytes) {
  FakeEnv env;
  // Nine bytes need three draws, but the second one fails. The first four bytes are already
  // written and stay, the scripted 0x08070605 must not reach the buffer, and the remaining five
  // keep their 0xEE fill.
  env.set_random({0x04030201u, 0x08070605u}, 2);
  uint8_t* b = corvane_make_bytes(9, 0xEE);
  EXPECT_EQ(corvane_rt_get_random(b), -1);
  EXPECT_EQ(env.random_calls(), 2u);  // stopped at the failure
  const uint8_t expect[] = {0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(b, expect, 9), 0);
  corvane_decref(b);
}

// ---- the real platform -------------------------------------------------------------

std::u16string from_native(const uint16_t* s, size_t n) { return std::u16string(s, s + n); }

TEST(RealPlatform, SetGetListAndUnsetANonAsciiVariable) {
  CountingAllocator alloc;
  const std::u16string name_text = u"CORVANE_TEST_\u00C9T\u00C9";
  // Contains an '=' and a surrogate pair, so the listing has to split at the first '=' only, and
  // the text has to survive the platform's own encoding.
  const std::u16string value_text = u"h\u00E9llo \u4F60\u597D \U0001F600 a=b";
  const auto name = wide(name_text);
  const auto value = wide(value_text);

  ASSERT_NE(corvane_rt_set_env_var(name.data(), value.data()), 0);
  int32_t found = -1;
  uint16_t* got = corvane_rt_get_env_var(name.data(), &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(text(got), value_text);
  corvane_decref(got);

  void** list = corvane_rt_get_env_vars();
  int hits = 0;
  // The list alternates names and values, hence the step of two. The bound on i + 1 keeps the
  // value access inside the list.
  for (int32_t i = 0; i + 1 < corvane_length_of(list); i += 2) {
    if (text(list[i]) == name_text) {
      ++hits;
      EXPECT_EQ(text(list[i + 1]), value_text);
    }
  }
  EXPECT_EQ(hits, 1);
  corvane_decref(list);

  ASSERT_NE(corvane_rt_unset_env_var(name.data()), 0);
  EXPECT_EQ(corvane_rt_get_env_var(name.data(), &found), kStaticEmptyString);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(corvane_rt_get_errno(), 203);
}

TEST(RealPlatform, EmptyAndLongValues) {
  const auto name = wide(u"CORVANE_TEST_LONG");
  // Setting an empty value must leave the variable in existence, unlike unsetting it; found tells
  // the two apart.
  const auto empty = wide(u"");
  ASSERT_NE(corvane_rt_set_env_var(name.data(), empty.data()), 0);
  int32_t found = -1;
  uint16_t* got = corvane_rt_get_env_var(name.data(), &found);
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(is_new_empty_string(got));
  corvane_decref(got);

  for (size_t units : {size_t{1023}, size_t{1024}, size_t{3000}}) {
    SCOPED_TRACE(units);
    const std::u16string long_text = value_of_length(units);
    const auto value = wide(long_text);
    ASSERT_NE(corvane_rt_set_env_var(name.data(), value.data()), 0);
    got = corvane_rt_get_env_var(name.data(), &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(text(got), long_text);
    EXPECT_EQ(got[long_text.size()], 0);
    corvane_decref(got);
  }
  corvane_rt_unset_env_var(name.data());
}

TEST(RealPlatform, CurrentDirectoryIsWhatTheSystemSays) {
  uint16_t* dir = corvane_rt_get_current_dir();
#if defined(_WIN32)
  wchar_t buffer[4096];
  const DWORD n = ::GetCurrentDirectoryW(4096, buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(text(dir), from_native(reinterpret_cast<const uint16_t*>(buffer), n));
#else
  char buffer[4096];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  // Three bytes per unit is the worst case in UTF-8: a single unit takes at most three, and a
  // surrogate pair takes four for two units.
  std::vector<uint8_t> utf8(static_cast<size_t>(3 * corvane_length_of(dir)) + 1);
  const int32_t bytes = corvane_utf8_encode_from_utf16(dir, 0, corvane_length_of(dir), utf8.data(), 0);
  ASSERT_GE(bytes, 0);
  EXPECT_EQ(std::string(utf8.begin(), utf8.begin() + bytes), std::string(buffer));
#endif
  corvane_decref(dir);
}

TEST(RealPlatform, ExecutablePathIsWhatTheSystemSays) {
  uint16_t* exe = corvane_rt_get_current_exe();
  ASSERT_NE(exe, kStaticEmptyString) << corvane_rt_get_errno();
#if defined(_WIN32)
  wchar_t buffer[4096];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 4096);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(text(exe), from_native(reinterpret_cast<const uint16_t*>(buffer), n));
#else
  char buffer[4096];
  // readlink writes no terminator, so the comparison below has to use n as the length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  std::vector<uint8_t> utf8(static_cast<size_t>(3 * corvane_length_of(exe)) + 1);
  const int32_t bytes = corvane_utf8_encode_from_utf16(exe, 0, corvane_length_of(exe), utf8.data(), 0);
  ASSERT_GE(bytes, 0);
  EXPECT_EQ(std::string(utf8.begin(), utf8.begin() + bytes), std::string(buffer, static_cast<size_t>(n)));
#endif
  corvane_decref(exe);
}

TEST(RealPlatform, ProcessIdIsTheSystems) {
#if defined(_WIN32)
  EXPECT_EQ(corvane_rt_getpid(), static_cast<int32_t>(::GetCurrentProcessId()));
#else
  EXPECT_EQ(corvane_rt_getpid(), static_cast<int32_t>(::getpid()));
#endif
}

// For texts that carry no Corvane header, such as system messages and the entries of an
// environment block.
std::u16string zero_terminated(const uint16_t* t) {
  std::u16string s;
  while (*t != 0) s.push_back(static_cast<char16_t>(*t++));
  return s;
}

TEST(RealPlatform, ErrorTextsForKnownAndUnknownCodes) {
  uint16_t* t = corvane_rt_errno_to_string(2);
  ASSERT_NE(t, nullptr);
  const std::u16string known = zero_terminated(t);
  EXPECT_FALSE(known.empty());
  EXPECT_NE(known, u"Unknown error");
#if !defined(_WIN32)
  // Widening byte by byte equals decoding only while the message is ASCII.
  const std::string expected = std::strerror(ENOENT);
  EXPECT_EQ(known, std::u16string(expected.begin(), expected.end()));
#endif
  corvane_rt_free_errno_str(t);

  // No text for this code: the text of the formatting failure instead.
  t = corvane_rt_errno_to_string(0x2000ABCD);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(zero_terminated(t).empty());
  corvane_rt_free_errno_str(t);
}

TEST(RealPlatform, RandomBytesFillTheBuffer) {
  // 37 is no multiple of four: nine whole draws give 36 bytes, and a tenth supplies the last one.
  uint8_t* b = corvane_make_bytes(37, 0);
  EXPECT_EQ(corvane_rt_get_random(b), 0);
  int nonzero = 0;
  for (int i = 0; i < 37; ++i) nonzero += b[i] != 0;
  EXPECT_GT(nonzero, 0);  // all 37 zero: probability 2^-296
  corvane_decref(b);
}

// ---- the POSIX platform layer's own conventions -------------------------------------

#if !defined(_WIN32)

namespace os = corvane::host::os;

// The return value has two meanings. When the text fits, it is the length without the terminator;
// when it does not, it is the size needed with it. For the five-unit value, size 5 gives 6 and
// size 6 gives 5.
TEST(PosixLayer, VariableQueriesFollowKernel32Conventions) {
  ::setenv("CORVANE_POSIX_VAR", "h\xC3\xA9llo", 1);
  const auto name = wide(u"CORVANE_POSIX_VAR");
  uint16_t buffer[16];
  os::SetLastError(0);
  EXPECT_EQ(os::GetEnvironmentVariableW(name.data(), buffer, 5), 6u);  // too small: 5 + terminator
  EXPECT_EQ(os::GetEnvironmentVariableW(name.data(), buffer, 6), 5u);  // fits exactly
  EXPECT_EQ(from_native(buffer, 6), std::u16string(u"h\u00E9llo\0", 6));
  // A buffer that is too small is reported through the return value alone and sets no error.
  EXPECT_EQ(os::GetLastError(), 0u);

  ::setenv("CORVANE_POSIX_VAR",
           "a\xFF"
           "b\xE4\xBD",
           1);  // not UTF-8: substituted
  // The stray 0xFF and the cut-off sequence E4 BD each become one U+FFFD, so five bytes make four
  // units. The literal above is split because the hex escape would otherwise swallow the following
  // b.
  EXPECT_EQ(os::GetEnvironmentVariableW(name.data(), buffer, 16), 4u);
  EXPECT_EQ(from_native(buffer, 4), u"a\uFFFDb\uFFFD");
  // The size needed is counted after substitution: four units plus the terminator, not the five
  // bytes plus one.
  EXPECT_EQ(os::GetEnvironmentVariableW(name.data(), buffer, 2), 5u);  // lossy length known

  ::unsetenv("CORVANE_POSIX_VAR");
  EXPECT_EQ(os::GetEnvironmentVariableW(name.data(), buffer, 16), 0u);
  // A return of 0 could also stand for an empty value, so the error code is what marks the
  // variable as missing.
  EXPECT_EQ(os::GetLastError(), 203u);
}

TEST(PosixLayer, SettingRemovingAndRefusingVariables) {
  const auto name = wide(u"CORVANE_POSIX_SET");
  const auto value = wide(u"\u4F60\U0001F600");
  ASSERT_EQ(os::SetEnvironmentVariableW(name.data(), value.data()), 1);
  ASSERT_NE(::getenv("CORVANE_POSIX_SET"), nullptr);
  EXPECT_STREQ(::getenv("CORVANE_POSIX_SET"), "\xE4\xBD\xA0\xF0\x9F\x98\x80");
  ASSERT_EQ(os::SetEnvironmentVariableW(name.data(), nullptr), 1);
  EXPECT_EQ(::getenv("CORVANE_POSIX_SET"), nullptr);

  // A high surrogate without its partner has no UTF-8 form, so it is refused with 87 as a name and
  // also refused as a value.
  const uint16_t lone_surrogate[] = {'X', 0xD800, 0};
  os::SetLastError(0);
  EXPECT_EQ(os::SetEnvironmentVariableW(lone_surrogate, value.data()), 0);
  EXPECT_EQ(os::GetLastError(), 87u);
  EXPECT_EQ(os::SetEnvironmentVariableW(name.data(), lone_surrogate), 0);
  // An '=' ends the name within an environment entry, so a name containing one could not be read
  // back.
  const auto with_equals = wide(u"A=B");
  EXPECT_EQ(os::SetEnvironmentVariableW(with_equals.data(), value.data()), 0);
  EXPECT_EQ(os::GetLastError(), 87u);
}

TEST(PosixLayer, EnvironmentBlockHoldsEveryEntry) {
  ::setenv("CORVANE_POSIX_BLOCK", "x\xC3\xA9=y", 1);
  uint16_t* block = os::GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  size_t entries = 0;
  bool seen = false;
  const uint16_t* p = block;
  for (; *p != 0; ++entries) {
    std::u16string entry = zero_terminated(p);
    if (entry == u"CORVANE_POSIX_BLOCK=x\u00E9=y") seen = true;
    // The extra one steps over the entry's terminator. The loop ends at an empty entry, which is
    // the block's end marker.
    p += entry.size() + 1;
  }
  size_t expected = 0;
  for (char** e = environ; *e != nullptr; ++e) ++expected;
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(seen);
  EXPECT_EQ(os::FreeEnvironmentStringsW(block), 1);
  ::unsetenv("CORVANE_POSIX_BLOCK");
}

// execve accepts an empty string among the entries; the block, where an
// empty entry is the end, leaves it out and keeps the entries after it.
TEST(PosixLayer, EnvironmentBlockSkipsAnEmptyEntry) {
  char first[] = "A=1";
  char empty[] = "";
  char last[] = "B=2";
  char* entries[] = {first, empty, last, nullptr};
  char** const saved = environ;
  environ = entries;
  uint16_t* block = os::GetEnvironmentStringsW();
  // Restored before the first assertion, because a failing ASSERT leaves the function at once and
  // environ would then point to a local array that no longer exists.
  environ = saved;
  ASSERT_NE(block, nullptr);
  std::vector<std::u16string> seen;
  // The step expression runs after the body, so seen.back() is the entry just read and its length
  // leads to the next one.
  for (const uint16_t* p = block; *p != 0; p += seen.back().size() + 1) seen.push_back(zero_terminated(p));
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"A=1", u"B=2"}));
  EXPECT_EQ(os::FreeEnvironmentStringsW(block), 1);
}

TEST(PosixLayer, ModuleFileNameIsCutLikeKernel32) {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  ASSERT_GT(n, 4);
  const uint32_t units = static_cast<uint32_t>(n);  // the build tree's path is ASCII
  // The fill value shows which slots a call has written. The spare slot at the end reveals a write
  // past the size passed in.
  std::vector<uint16_t> buffer(units + 1, 0xAAAA);
  EXPECT_EQ(os::GetModuleFileNameW(buffer.data(), units + 1), units);
  EXPECT_EQ(buffer[units], 0);
  std::fill(buffer.begin(), buffer.end(), 0xAAAA);
  os::SetLastError(0);
  // One slot too few: the call returns the size itself, keeps units - 1 characters, puts the
  // terminator in the last slot and sets 122. A return equal to the size is thus the sign of a cut
  // path.
  EXPECT_EQ(os::GetModuleFileNameW(buffer.data(), units), units);  // k == size: cut
  EXPECT_EQ(buffer[units - 1], 0);
  EXPECT_EQ(buffer[units - 2], static_cast<uint8_t>(path[units - 2]));
  EXPECT_EQ(buffer[units], 0xAAAA);
  EXPECT_EQ(os::GetLastError(), 122u);
}

TEST(PosixLayer, CurrentDirectoryTooSmallGivesTheSizeNeeded) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Bytes equal units only while the directory's path is ASCII.
  const uint32_t units = static_cast<uint32_t>(std::strlen(cwd));
  uint16_t tiny[2];
  EXPECT_EQ(os::GetCurrentDirectoryW(2, tiny), units + 1);
}

TEST(PosixLayer, MessagesComeFromTheCLibraryOrFailWith317) {
  uint16_t* text = nullptr;
  const uint32_t flags = 0x1300;
  // The buffer argument is really the address of a pointer, hence the cast. The function allocates
  // the text itself and stores its address there, and the caller gives it back with LocalFree.
  uint32_t n = os::FormatMessageW(flags, nullptr, 5, 1033, reinterpret_cast<uint16_t*>(&text), 1, nullptr);
  ASSERT_GT(n, 0u);
  // Codes are translated, not handed to strerror as they are: 5 has to give the text for EACCES,
  // whose number on Linux is 13.
  const std::string expected = std::strerror(EACCES);
  EXPECT_EQ(from_native(text, n), std::u16string(expected.begin(), expected.end()));
  EXPECT_EQ(text[n], 0);
  os::LocalFree(text);

  text = nullptr;
  os::SetLastError(0);
  EXPECT_EQ(
      os::FormatMessageW(flags, nullptr, 0x2000ABCD, 1033, reinterpret_cast<uint16_t*>(&text), 1, nullptr),
      0u);
  EXPECT_EQ(os::GetLastError(), 317u);
  // On failure the pointer is left alone, so there is nothing to free.
  EXPECT_EQ(text, nullptr);
  // Code 317 must have a text of its own, because corvane_rt_errno_to_string asks for it next when
  // a code is unknown.
  n = os::FormatMessageW(flags, nullptr, 317, 1033, reinterpret_cast<uint16_t*>(&text), 1, nullptr);
  EXPECT_GT(n, 0u);
  os::LocalFree(text);
}

#endif  // !_WIN32

}  // namespace
