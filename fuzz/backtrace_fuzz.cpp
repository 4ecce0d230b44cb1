// Fuzzes the backtrace callback's line builder. An input is a series of
// frames; each is replayed against corvane_tcc_backtrace and against a plain
// model of the line format, and every write to standard error must match the
// model byte for byte. Frame lines never exceed 511 bytes.
//
// Frame record: flags (1 byte: bit 0 file, bit 1 func, bit 2 msg), line
// (4 bytes), pc (8 bytes), then the present texts in the order file, func,
// msg, each up to a NUL byte or the end of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backtrace/demangle.h"
#include "corvane.h"
#include "host/host.h"

namespace {

namespace host = corvane::host;

std::vector<std::string>* writes = nullptr;
size_t flushes = 0;

size_t capture_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  if (stream != host::stdio_stream(2)) std::abort();
  writes->emplace_back(static_cast<const char*>(data), size * count);
  return count;
}

int capture_fflush(FILE* stream) {
  if (stream != host::stdio_stream(2)) std::abort();
  ++flushes;
  return 0;
}

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool empty() const { return p >= end; }
  uint64_t number(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes && p < end; ++i) v |= static_cast<uint64_t>(*p++) << (8 * i);
    return v;
  }
  std::string text() {
    const uint8_t* start = p;
    while (p < end && *p != 0) ++p;
    std::string s(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
    if (p < end) ++p;
    return s;
  }
};

// The line as the format describes it, cut to 511 bytes.
std::string model_line(const std::string* file, int32_t line, uint64_t pc, const std::string& name,
                       uint32_t level) {
  std::string s;
  if (file != nullptr) {
    s = *file + ":" + (line < 0 ? std::string("?") : std::to_string(line));
  } else {
    static const char digits[] = "0123456789abcdef";
    s = "0x";
    for (int shift = 60; shift >= 0; shift -= 4) s += digits[(pc >> shift) & 0xf];
  }
  s += level == 0 ? " at " : " by ";
  s += name;
  s += "\n";
  if (s.size() > 511) s.resize(511);
  return s;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> captured;
  writes = &captured;
  host::table.fwrite = capture_fwrite;
  host::table.fflush = capture_fflush;

  // Every input starts a trace of its own: a message resets the level.
  check(corvane_tcc_backtrace(nullptr, nullptr, nullptr, 0, nullptr, "") == 1);
  uint32_t level = 0;

  Reader in{data, data + size};
  for (int frames = 0; frames < 100 && !in.empty(); ++frames) {
    uint8_t flags = static_cast<uint8_t>(in.number(1));
    int32_t line = static_cast<int32_t>(static_cast<uint32_t>(in.number(4)));
    uint64_t pc = in.number(8);
    std::string file = (flags & 1) ? in.text() : std::string();
    std::string func = (flags & 2) ? in.text() : std::string();
    std::string msg = (flags & 4) ? in.text() : std::string();

    captured.clear();
    flushes = 0;
    int result = corvane_tcc_backtrace(
        nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(pc)), (flags & 1) ? file.c_str() : nullptr,
        line, (flags & 2) ? func.c_str() : nullptr, (flags & 4) ? msg.c_str() : nullptr);

    std::vector<std::string> expected;
    if (flags & 4) {
      level = 0;
      if (!msg.empty()) expected.push_back(msg);
      expected.push_back("\n");
    }
    int expected_result = 1;
    if (flags & 2) {
      char* readable = corvane::cvn_demangle_symbol(func.c_str());
      std::string name = readable != nullptr ? readable : func;
      host::free(readable);
      std::string text = model_line((flags & 1) ? &file : nullptr, line, pc, name, level);
      check(text.size() <= 511);
      expected.push_back(text);
      ++level;
      expected_result = func == "main" || level > 63 ? 0 : 1;
    }
    check(result == expected_result);
    check(captured == expected);
    check(flushes == expected.size());
  }

  host::table.fwrite = host::real_table.fwrite;
  host::table.fflush = host::real_table.fflush;
  writes = nullptr;
  return 0;
}
