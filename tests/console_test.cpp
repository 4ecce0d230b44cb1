// Console output: the console path, the stream path and the UTF-8 encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane.h"
#include "tests/support/fake_host.h"
#include "tests/support/objects.h"

using corvane::testing::FakeConsole;
using corvane::testing::OwnedString;
using corvane::testing::StreamCapture;
namespace host = corvane::host;

namespace {

std::u16string repeat(char16_t unit, size_t n) { return std::u16string(n, unit); }

// 16385 is the shortest length that needs a second chunk: 16384 units, then the 1 left over. The
// newline is never appended to the text, so it makes a third write.
TEST(ConsolePath, ChunksAt16384UnitsAndWritesNewlineSeparately) {
  FakeConsole console;
  OwnedString s(repeat(u'x', 16385));
  corvane_println(s.get());
  const auto& writes = console.writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].units.size(), 16384u);
  EXPECT_EQ(writes[1].units.size(), 1u);
  EXPECT_EQ(writes[2].units, u"\n");
}

TEST(ConsolePath, EmptyStringIsOneNewlineCall) {
  FakeConsole console;
  OwnedString s(u"");
  corvane_println(s.get());
  ASSERT_EQ(console.writes().size(), 1u);
  EXPECT_EQ(console.writes()[0].units, u"\n");
}

TEST(ConsolePath, FailedWriteStopsWithoutNewline) {
  FakeConsole console;
  // The 20000 units need two chunks, 16384 and 3616. The first write succeeds and the second
  // fails, so a single recorded write shows that neither the rest of the text nor the newline got
  // through.
  console.fail_write_after(1);
  OwnedString s(repeat(u'y', 20000));
  corvane_println(s.get());
  ASSERT_EQ(console.writes().size(), 1u);
  EXPECT_EQ(console.writes()[0].units.size(), 16384u);
}

TEST(ConsolePath, ZeroUnitsWrittenEndsTheLoop) {
  FakeConsole console;
  // A loop that advances by the reported count would make no progress here and repeat the same
  // write forever. Zero has to end the line as a failure does, which also drops the newline.
  console.report_zero_written(true);
  OwnedString s(u"abc");
  corvane_println(s.get());  // must return, not spin
  ASSERT_EQ(console.writes().size(), 1u);
  EXPECT_EQ(console.writes()[0].units, u"abc");
}

TEST(ConsolePath, HandleIsQueriedOncePerStreamAndEachStreamGoesItsOwnWay) {
  FakeConsole console;
  StreamCapture capture;
  // Only standard error stops being a console; standard output keeps the fake's console, so one
  // test covers both paths side by side.
  console.set_console(host::kStdErrorHandle, false);
  OwnedString s(u"hi");
  corvane_println(s.get());
  corvane_println(s.get());
  corvane_eprintln(s.get());
  // Three lines over two streams cause two queries of each sort: the second println reuses what
  // the first one learned about standard output.
  EXPECT_EQ(console.handle_queries(), 2u);
  EXPECT_EQ(console.mode_queries(), 2u);
  EXPECT_EQ(console.writes().size(), 4u);  // two lines, text + newline each
  EXPECT_EQ(capture.err(), "hi\n");
  EXPECT_EQ(capture.out(), "");
}

// Unlike a found handle, a missing one is not remembered: two lines make two handle queries. The
// mode is not asked for without a handle. Once the handle is back, the next line arrives as text
// plus newline.
TEST(ConsolePath, MissingHandleWritesNothingAndAsksAgain) {
  FakeConsole console;
  StreamCapture capture;
  console.set_unavailable(host::kStdOutputHandle, true);
  OwnedString s(u"lost");
  corvane_println(s.get());
  corvane_println(s.get());
  EXPECT_EQ(console.handle_queries(), 2u);
  EXPECT_EQ(console.mode_queries(), 0u);
  EXPECT_TRUE(console.writes().empty());
  EXPECT_EQ(capture.out(), "");
  console.set_unavailable(host::kStdOutputHandle, false);
  corvane_println(s.get());
  EXPECT_EQ(console.writes().size(), 2u);
}

// Neither stream is a console in this fixture, so lines leave as UTF-8 bytes that the capture
// collects.
class StreamPath : public ::testing::Test {
 protected:
  void SetUp() override {
    console_.set_console(host::kStdOutputHandle, false);
    console_.set_console(host::kStdErrorHandle, false);
  }
  FakeConsole console_;
  StreamCapture capture_;
};

// Chunks are cut by units, not by bytes: 683 ASCII units split as 341 + 341 + 1, though they are
// only 683 bytes. The newline shares the last chunk's write, so 341 three-byte units give 1023 + 1
// = 1024 bytes in one write, and an empty line still makes one.
TEST_F(StreamPath, ChunkBoundaryAt341Units) {
  struct Case {
    const char* name;
    std::u16string text;
    size_t writes;
  } cases[] = {
      {"empty", u"", 1},
      {"341 BMP units", repeat(u'\x4E2D', 341), 1},
      {"342 BMP units", repeat(u'\x4E2D', 342), 2},
      {"683 ASCII units", repeat(u'a', 683), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    OwnedString s(c.text);
    corvane_println(s.get());
    EXPECT_EQ(capture_.out_writes(), c.writes);
    std::string expected;
    for (char16_t u : c.text) {
      if (u < 0x80) {
        expected += static_cast<char>(u);
      } else {
        // The one non-ASCII unit in these cases is U+4E2D, so its three bytes can be fixed here.
        expected += "\xE4\xB8\xAD";
      }
    }
    EXPECT_EQ(capture_.out(), expected + "\n");
  }
}

TEST_F(StreamPath, PairStraddlingUnit340MovesWholeToNextChunk) {
  // The high half is at index 340, the last place in a 341-unit chunk, and its low half at 341.
  // The first write therefore carries only the 340 letters; the second carries the pair, the z and
  // the newline.
  std::u16string text = repeat(u'a', 340) + u"\xD83D\xDE00" + u"z";
  OwnedString s(text);
  corvane_println(s.get());
  EXPECT_EQ(capture_.out_writes(), 2u);
  EXPECT_EQ(capture_.out(), std::string(340, 'a') + "\xF0\x9F\x98\x80z\n");
}

TEST_F(StreamPath, LoneHighSurrogateAtEndStopsBeforeItsChunk) {
  std::u16string text = repeat(u'b', 400) + u"\xD800";
  OwnedString s(text);
  corvane_println(s.get());
  // The pair rule leaves the lone half alone in the last chunk: every unit
  // before it is written, then output stops with no newline.
  EXPECT_EQ(capture_.out(), std::string(400, 'b'));
  // The 400 letters go out as 341 and 59; the third chunk, just the high half, produces no write.
  EXPECT_EQ(capture_.out_writes(), 2u);
}

// Lines of one chunk with a lone half: nothing of a line is written when
// its chunk holds the lone half, except that a high half at the very end
// is left alone in a chunk of its own, so the units before it go out.
TEST_F(StreamPath, ShortLineWithLoneSurrogate) {
  struct Case {
    const char* name;
    // The literals with more text after the surrogate are split because c and d are hex digits and
    // would otherwise be read as part of the escape.
    std::u16string text;
    std::string out;
    size_t writes;
  } cases[] = {
      {"lone low inside",
       u"ab\xDC00"
       u"cd",
       "", 0},
      {"high before ASCII",
       u"ab\xD800"
       u"cd",
       "", 0},
      {"high at the end", u"ab\xD800", "ab", 1},
      {"pair then high at the end", u"\xD83D\xDE00\xD83D", "\xF0\x9F\x98\x80", 1},
      {"high alone", u"\xD800", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    OwnedString s(c.text);
    corvane_println(s.get());
    EXPECT_EQ(capture_.out(), c.out);
    EXPECT_EQ(capture_.out_writes(), c.writes);
  }
}

TEST_F(StreamPath, EprintlnWritesToStandardError) {
  OwnedString s(u"\x00E9t\x00E9");
  corvane_eprintln(s.get());
  EXPECT_EQ(capture_.err(), "\xC3\xA9t\xC3\xA9\n");
  EXPECT_EQ(capture_.out(), "");
}

struct EncodeCase {
  const char* name;
  std::u16string units;
  // Byte count on success; on a bad surrogate, minus the one-based position of that unit. In
  // "abcdefg" plus a lone high half, the bad unit has index 7, giving -8, and the seven bytes
  // before it stay written.
  int32_t result;
  std::string bytes;  // what lies in the destination afterwards
};

TEST(Utf8Encode, ResultsAndBytes) {
  const EncodeCase cases[] = {
      {"empty", u"", 0, ""},
      {"ascii", u"Hello, world", 12, "Hello, world"},
      {"two-byte", u"\x00E9\x07FF", 4, "\xC3\xA9\xDF\xBF"},
      {"three-byte", u"\x0800\xD7FF\xE000\xFFFF", 12, "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"pair", u"\xD83D\xDE00", 4, "\xF0\x9F\x98\x80"},
      {"lone low first", u"\xDC00", -1, ""},
      {"high at end", u"\x0041\xD800", -2, "A"},
      {"high then non-low", u"abcdefg\xD800x", -8, "abcdefg"},
      {"ascii run then error", u"abcdefgh\xDFFF", -9, "abcdefgh"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Three bytes per unit is the worst case, since a pair needs four bytes for two units; the
    // extra 8 leave room for the destination offset of 2.
    std::vector<uint8_t> out(3 * c.units.size() + 8, 0xEE);
    const auto* src = reinterpret_cast<const uint16_t*>(c.units.data());
    int32_t r = corvane_utf8_encode_from_utf16(src, 0, static_cast<int32_t>(c.units.size()), out.data(), 2);
    EXPECT_EQ(r, c.result);
    size_t n = c.bytes.size();
    EXPECT_EQ(std::string(out.begin() + 2, out.begin() + 2 + static_cast<ptrdiff_t>(n)), c.bytes);
    EXPECT_EQ(out[0], 0xEE);  // nothing before the destination start
  }
}

// With a count of 1 the high half is an error even though its low half follows in memory. The
// position counts from the range start, so the result is -1 although the unit is at index 1 of the
// array. A negative count encodes nothing and returns 0.
TEST(Utf8Encode, PairOnlyRecognisedInsideTheRange) {
  const char16_t units[] = u"x\xD83D\xDE00";
  const auto* src = reinterpret_cast<const uint16_t*>(units);
  uint8_t out[16];
  EXPECT_EQ(corvane_utf8_encode_from_utf16(src, 1, 1, out, 0), -1);
  EXPECT_EQ(corvane_utf8_encode_from_utf16(src, 1, 2, out, 0), 4);
  EXPECT_EQ(corvane_utf8_encode_from_utf16(src, 0, -5, out, 0), 0);
}

TEST(Utf8Length, CountsEveryUnitClass) {
  const std::u16string greeting =
      u"Hello from Corvane \x2014 \x8FD9\x4EFD exe \x662F\x5728 Linux "
      u"\x4E0A\x4EA4\x53C9\x7F16\x8BD1\x7684\xFF01";
  ASSERT_EQ(greeting.size(), 44u);
  const auto* g = reinterpret_cast<const uint16_t*>(greeting.data());
  // 32 ASCII units and 12 three-byte units: 32 + 36 = 68.
  EXPECT_EQ(corvane_utf8_len_from_utf16(g, 0, 44), 68);
  const char16_t mixed[] = u"a\x00E9\x4E2D\xD83D\xDE00\xDC00";
  const auto* m = reinterpret_cast<const uint16_t*>(mixed);
  // The final lone low half counts as 2 bytes: the length function reports no error for it,
  // whereas the encoder returns a negative result.
  EXPECT_EQ(corvane_utf8_len_from_utf16(m, 0, 6), 1 + 2 + 3 + 4 + 2);
  EXPECT_EQ(corvane_utf8_len_from_utf16(m, 0, 0), 0);
}

}  // namespace
