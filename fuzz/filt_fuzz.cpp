// Fuzzes corvane-filt's stream mode against a plain model of it. The filter's
// own source is compiled here with fake standard streams: input arrives in
// reads of random sizes (so names are split at every possible place) and the
// output must equal the model's, which looks at the whole text at once.
//
// Input: 8 bytes seeding the read sizes, then the text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/corvane-filt/stream_filter.cpp"

namespace corvane::filt {

namespace {
const uint8_t* input = nullptr;
size_t input_left = 0;
uint64_t read_seed = 0;
std::string* output = nullptr;
}  // namespace

void set_binary_mode() {}

long read_input(char* buffer, size_t cap) {
  read_seed ^= read_seed << 13;
  read_seed ^= read_seed >> 7;
  read_seed ^= read_seed << 17;
  size_t n = (read_seed & 3) == 0 ? cap : 1 + (read_seed >> 8) % 32;
  if (n > cap) n = cap;
  if (n > input_left) n = input_left;
  std::memcpy(buffer, input, n);
  input += n;
  input_left -= n;
  return static_cast<long>(n);
}

bool write_output(const char* bytes, size_t n) {
  output->append(bytes, n);
  return true;
}

void write_error(const char*) {}

}  // namespace corvane::filt

namespace {

bool word_byte(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Left to right: a name at a word start whose decoded end is a word end is
// replaced; every other byte is copied.
std::string model(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text[i] == '$' ? i + 1 : i;
    int prev = i == 0 ? -1 : static_cast<unsigned char>(text[i - 1]);
    bool starts = text.compare(at, 3, "_Q0") == 0 && !(prev >= 0 && (word_byte(prev) || prev == '$'));
    if (starts) {
      size_t line_end = text.find_first_of(std::string("\n\0", 2), i);
      if (line_end == std::string::npos) line_end = text.size();
      size_t window = line_end - i < corvane::filt::kMaxTextName ? line_end - i : corvane::filt::kMaxTextName;
      size_t consumed = 0;
      char* readable = corvane::cvn_demangle_prefix(text.data() + i, window, &consumed);
      if (readable != nullptr) {
        size_t end = i + consumed;
        bool ends = end == text.size() || !word_byte(static_cast<unsigned char>(text[end]));
        if (ends) out += readable;
        corvane::host::free(readable);
        if (ends) {
          i = end;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t seed = 0;
  std::memcpy(&seed, data, 8);
  corvane::filt::read_seed = seed | 1;
  corvane::filt::input = data + 8;
  corvane::filt::input_left = size - 8;
  std::string out;
  corvane::filt::output = &out;
  if (corvane::filt::filter_stream() != 0) __builtin_trap();
  std::string expected = model(std::string(reinterpret_cast<const char*>(data + 8), size - 8));
  if (out != expected) {
    std::fprintf(stderr, "filter: [%s]\nmodel:  [%s]\n", out.c_str(), expected.c_str());
    __builtin_trap();
  }
  return 0;
}
