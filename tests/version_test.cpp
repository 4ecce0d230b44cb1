// The version: what the library reports, what the header says, what CMake
// was configured with, and the compatibility rule compiled code checks.
#include <gtest/gtest.h>

#include <string>

#include "corvane.h"

namespace {

// The number is major * 1000000 + minor * 1000 + patch, and the modulo 1000 strips the major from
// the middle part: 3014159 unpacks to 3, 14 and 159.
TEST(Version, LibraryReportsTheHeadersNumber) {
  const uint32_t v = corvane_version();
  EXPECT_EQ(v, CORVANE_VERSION);
  EXPECT_EQ(v / 1000000u, static_cast<uint32_t>(CORVANE_VERSION_MAJOR));
  EXPECT_EQ(v / 1000u % 1000u, static_cast<uint32_t>(CORVANE_VERSION_MINOR));
  EXPECT_EQ(v % 1000u, static_cast<uint32_t>(CORVANE_VERSION_PATCH));
  EXPECT_NE(corvane_library_fits(), 0);
}

// The two are compared as text, so the configured version must spell out all three parts: "0.2"
// would not equal "0.2.0".
TEST(Version, BuildWasConfiguredWithTheHeadersVersion) {
  const std::string from_header = std::to_string(CORVANE_VERSION_MAJOR) + "." +
                                  std::to_string(CORVANE_VERSION_MINOR) + "." +
                                  std::to_string(CORVANE_VERSION_PATCH);
  EXPECT_EQ(std::string(CORVANE_PROJECT_VERSION), from_header);
}

TEST(Version, CombinedNumber) {
  EXPECT_EQ(CORVANE_VERSION_NUMBER(0, 3, 0), 3000u);
  EXPECT_EQ(CORVANE_VERSION_NUMBER(1, 0, 0), 1000000u);
  EXPECT_EQ(CORVANE_VERSION_NUMBER(3, 14, 159), 3014159u);
}

// `built` is the version the program was compiled against, `library` the one it meets. The order
// matters: 2.1.0 fits a program built against 2.0.0, but not the reverse.
struct FitsCase {
  uint32_t library;
  uint32_t built;
  bool fits;
};

// While the major is 0 a minor may change a call, so only the same 0.x
// minor fits; from 1.0 on a later minor only adds, so it serves older ones.
TEST(Version, LibraryFitsProgram) {
  const FitsCase cases[] = {
      {CORVANE_VERSION_NUMBER(0, 3, 0), CORVANE_VERSION_NUMBER(0, 3, 0), true},
      {CORVANE_VERSION_NUMBER(0, 3, 7), CORVANE_VERSION_NUMBER(0, 3, 0), true},   // newer patch
      {CORVANE_VERSION_NUMBER(0, 3, 0), CORVANE_VERSION_NUMBER(0, 3, 7), true},   // older patch
      {CORVANE_VERSION_NUMBER(0, 0, 4), CORVANE_VERSION_NUMBER(0, 0, 1), true},   // 0.0 is a minor too
      {CORVANE_VERSION_NUMBER(0, 3, 0), CORVANE_VERSION_NUMBER(0, 2, 0), false},  // 0.2 program, 0.3 library
      {CORVANE_VERSION_NUMBER(0, 2, 9), CORVANE_VERSION_NUMBER(0, 3, 0), false},  // 0.3 program, 0.2 library
      {CORVANE_VERSION_NUMBER(0, 5, 0), CORVANE_VERSION_NUMBER(0, 2, 3), false},
      {CORVANE_VERSION_NUMBER(0, 1, 0), CORVANE_VERSION_NUMBER(0, 0, 0), false},
      {CORVANE_VERSION_NUMBER(1, 0, 0), CORVANE_VERSION_NUMBER(0, 2, 0), false},  // a break
      {CORVANE_VERSION_NUMBER(0, 999, 999), CORVANE_VERSION_NUMBER(1, 0, 0), false},
      {CORVANE_VERSION_NUMBER(1, 0, 0), CORVANE_VERSION_NUMBER(1, 0, 0), true},
      {CORVANE_VERSION_NUMBER(1, 5, 0), CORVANE_VERSION_NUMBER(1, 2, 3), true},  // later minor adds
      {CORVANE_VERSION_NUMBER(2, 1, 0), CORVANE_VERSION_NUMBER(2, 0, 0), true},
      {CORVANE_VERSION_NUMBER(2, 0, 0), CORVANE_VERSION_NUMBER(2, 1, 0), false},  // lacks the additions
      {CORVANE_VERSION_NUMBER(1, 3, 0), CORVANE_VERSION_NUMBER(2, 3, 0), false},
      {CORVANE_VERSION_NUMBER(2, 3, 0), CORVANE_VERSION_NUMBER(1, 3, 0), false},
  };
  for (const FitsCase& c : cases) {
    EXPECT_EQ(corvane_version_fits(c.library, c.built) != 0, c.fits)
        << "library " << c.library << ", program built against " << c.built;
  }
}

// This library against programs built for its neighbouring minors.
TEST(Version, LibraryRefusesOtherZeroMinors) {
  if (CORVANE_VERSION_MAJOR != 0) GTEST_SKIP() << "the library's major is not 0";
  const uint32_t library = corvane_version();
  EXPECT_EQ(corvane_version_fits(library, CORVANE_VERSION_NUMBER(0, CORVANE_VERSION_MINOR + 1, 0)), 0);
  if (CORVANE_VERSION_MINOR > 0) {
    EXPECT_EQ(corvane_version_fits(library, CORVANE_VERSION_NUMBER(0, CORVANE_VERSION_MINOR - 1, 0)), 0);
  }
  EXPECT_NE(corvane_version_fits(library, CORVANE_VERSION_NUMBER(0, CORVANE_VERSION_MINOR, 0)), 0);
}

}  // namespace
