// The first transcoder calls of a process, made by several threads at once.
// Built with ThreadSanitizer against the utf/ sources alone
// (tests/CMakeLists.txt), so that nothing has chosen a kernel set before
// the threads start. Each thread opens with a different exported call, so
// every first-call entry and every store of the selected set overlaps with
// the others' loads of it. A data race makes ThreadSanitizer end the run
// with a failure status; a wrong result makes it return 1.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "corvane.h"

namespace {

constexpr int kThreads = 8;

// "aé€😀" in both forms, long enough for the vector steps of every path.
constexpr int kCopies = 24;
const uint8_t kPieceUtf8[] = {0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
const uint16_t kPieceUtf16[] = {0x0061, 0x00E9, 0x20AC, 0xD83D, 0xDE00};

struct Texts {
  std::vector<uint8_t> utf8;
  std::vector<uint16_t> utf16;
};

Texts make_texts() {
  Texts t;
  for (int k = 0; k < kCopies; ++k) {
    t.utf8.insert(t.utf8.end(), std::begin(kPieceUtf8), std::end(kPieceUtf8));
    t.utf16.insert(t.utf16.end(), std::begin(kPieceUtf16), std::end(kPieceUtf16));
  }
  return t;
}

// One call of each exported transcoder, starting with call `first`;
// returns the number of wrong results.
int calls(const Texts& t, int first) {
  const auto n8 = static_cast<int32_t>(t.utf8.size());
  const auto n16 = static_cast<int32_t>(t.utf16.size());
  std::vector<uint16_t> units(t.utf8.size());
  std::vector<uint8_t> bytes(3 * t.utf16.size());
  int wrong = 0;
  for (int k = 0; k < 5; ++k) {
    switch ((first + k) % 5) {
      case 0:
        wrong += corvane_utf8_decode_into_utf16(t.utf8.data(), 0, n8, units.data(), 0) != n16 ||
                 !std::equal(t.utf16.begin(), t.utf16.end(), units.begin());
        break;
      case 1:
        wrong += corvane_utf8_decode_lossy_into_utf16(t.utf8.data(), 0, n8, units.data(), 0) != n16;
        break;
      case 2:
        wrong += corvane_utf16_len_from_utf8(t.utf8.data(), 0, n8) != n16;
        break;
      case 3:
        wrong += corvane_utf8_encode_from_utf16(t.utf16.data(), 0, n16, bytes.data(), 0) != n8 ||
                 !std::equal(t.utf8.begin(), t.utf8.end(), bytes.begin());
        break;
      default:
        wrong += corvane_utf8_len_from_utf16(t.utf16.data(), 0, n16) != n8;
        break;
    }
  }
  return wrong;
}

}  // namespace

int main() {
  const Texts texts = make_texts();
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // All threads wait here, so that their first calls overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      wrong.fetch_add(calls(texts, i));
    });
  }
  for (std::thread& t : threads) t.join();
  if (wrong.load() != 0) {
    std::fprintf(stderr, "%d wrong transcoder results\n", wrong.load());
    return 1;
  }
  std::printf("%d threads: first transcoder calls agree\n", kThreads);
  return 0;
}
