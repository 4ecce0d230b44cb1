// The _Q0 demangler: a table of names and their readable forms, the
// recursion bound, the text-scanner entry point, buffer growth and
// allocation failure.
#include "backtrace/demangle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/host.h"
#include "tests/support/fake_host.h"

using corvane::testing::CountingAllocator;
namespace host = corvane::host;

namespace {

// Decodes under a counting allocator and checks that the only block left is
// the result, which is then freed.
std::optional<std::string> demangle(const std::string& name) {
  // The allocator is never handed to the demangler; it sees the host allocations made while it is
  // alive. It must therefore exist before the call and outlive the host::free below, or the live()
  // counts would mean nothing.
  CountingAllocator alloc;
  char* readable = corvane::cvn_demangle_symbol(name.c_str());
  // A null result must leave 0 live blocks, so a name rejected halfway has to give back its
  // temporaries and any partial output. A readable result leaves exactly 1, the string the caller
  // now owns.
  EXPECT_EQ(alloc.live(), readable == nullptr ? 0u : 1u) << name;
  if (readable == nullptr) return std::nullopt;
  // The text is copied out before the block is released, because the returned optional must not
  // refer to freed memory.
  std::string text(readable);
  host::free(readable);
  EXPECT_EQ(alloc.live(), 0u);
  return text;
}

// One row, used by three tests: the whole-name decoder, the prefix decoder and the
// allocation-failure sweep. The symbol is a plain C string, so a row cannot hold a NUL byte inside
// the name; those inputs have their own table in PrefixReportsWhereTheNameEnds.
struct Case {
  const char* name;
  const char* symbol;
  const char* readable;  // nullptr: no readable form
};

// To read a row, take _Q0FP13app4mainC1l0070: after tag F, P1 announces one package segment, 3app
// gives @app, 4main gives .main, C1 gives .anon and l0070 gives (l0070). A length counts encoded
// bytes, not decoded ones: in 5a_2Eb the five bytes a_2Eb become the three characters a.b. This is
// why a wrong length can swallow a terminator or the start of the next piece.
const Case kCases[] = {
    // The demo program's own symbols.
    {"demo fib", "_Q0FP48username5hello3cmd4main3fib", "@username/hello/cmd/main.fib"},
    {"demo println", "_Q0FPB7printlnGsE", "@corvanelang/core/builtin.println[String]"},
    {"demo make_uninit", "_Q0MPC15array5Array20unsafe__make__uninitGiE",
     "@corvanelang/core/array.Array::unsafe_make_uninit[Int]"},
    {"demo to_string.inner", "_Q0MPC13int3Int18to__string_2einner",
     "@corvanelang/core/int.Int::to_string.inner"},
    {"demo radix_count32", "_Q0FPB14radix__count32", "@corvanelang/core/builtin.radix_count32"},

    // Leading "$" and what may follow a complete name.
    {"dollar prefix", "$_Q0FPB14radix__count32", "@corvanelang/core/builtin.radix_count32"},
    {"dot suffix", "_Q0FPB14radix__count32.x", "@corvanelang/core/builtin.radix_count32"},
    {"at suffix", "_Q0FPB14radix__count32@x", "@corvanelang/core/builtin.radix_count32"},
    {"dollar suffix", "_Q0FPB14radix__count32$x", "@corvanelang/core/builtin.radix_count32"},
    {"bare dot", "_Q0FPB3foo.", "@corvanelang/core/builtin.foo"},
    {"trailing letter", "_Q0FPB14radix__count32x", nullptr},
    {"trailing digit", "_Q0FPB14radix__count321", nullptr},
    {"second E", "_Q0FPB7printlnGsEE", nullptr},
    {"trailing space", "_Q0FPB3foo ", nullptr},

    // Not in the scheme.
    {"main", "main", nullptr},
    {"empty", "", nullptr},
    {"dollar alone", "$", nullptr},
    {"prefix only", "_Q0", nullptr},
    {"dollar prefix only", "$_Q0", nullptr},
    {"short", "_Q", nullptr},
    {"wrong version", "_Q1FPB3foo", nullptr},
    {"two dollars", "$$_Q0FPB3foo", nullptr},
    {"tag G", "_Q0GPB3foo", nullptr},
    {"tag H", "_Q0HPB3foo", nullptr},
    {"tag J", "_Q0JPB3foo", nullptr},
    {"tag K", "_Q0KPB3foo", nullptr},
    {"tag only", "_Q0F", nullptr},

    // Packages.
    {"P0 writes no prefix", "_Q0FP03fooC1", "foo.anon"},
    {"PC0 has no slash", "_Q0FPC03fooN3barS0", "@corvanelang/core.foo.bar"},
    {"PC with segments", "_Q0FPC25array4impl3foo", "@corvanelang/core/array/impl.foo"},
    {"nine segments", "_Q0FP91a1b1c1d1e1f1g1h1i1f", "@a/b/c/d/e/f/g/h/i.f"},
    {"no P", "_Q0FX3foo", nullptr},
    {"bad package letter", "_Q0FPZ3foo", nullptr},
    {"PC without digit", "_Q0FPCx3foo", nullptr},
    {"too few segments", "_Q0FP23foo", nullptr},
    {"empty output", "_Q0FP00", nullptr},
    {"empty output with suffix", "_Q0FP00.x", nullptr},

    // Identifiers and escapes.
    {"escaped slash", "_Q0FP15a_2fb3foo", "@a/b.foo"},
    {"double underscore", "_Q0FP04a__b", "a_b"},
    {"upper-case hex", "_Q0FP05a_2Eb", "a.b"},
    {"body ends in underscore", "_Q0FP13abc1_", nullptr},
    {"body ends in one hex digit", "_Q0FP13abc2_2", nullptr},
    {"escape of non-hex", "_Q0FP04a_zz", nullptr},
    {"escape of one non-hex", "_Q0FP04a_2g", nullptr},
    {"byte 0 is spelled out", "_Q0FP05a_00b", "a\\x00b"},
    {"bytes above 127", "_Q0FP02\xc3\xa9", "\xc3\xa9"},
    {"leading zeros in length", "_Q0FP0003foo", "foo"},
    {"length past the end", "_Q0FPB9foo", nullptr},
    {"length past the end before a terminator", "_Q0FPB7foo@x", nullptr},
    {"length swallows a terminator", "_Q0FPB5foo@x", "@corvanelang/core/builtin.foo@x"},
    {"length that would wrap in 32 bits", "_Q0FPB4294967299foo", nullptr},
    {"huge length", "_Q0FPB99999999999999999999999999foo", nullptr},
    {"empty function name", "_Q0FP13app0", "@app."},

    // Tag E: core packages of the type hidden, the defining package never.
    {"E core type, user package", "_Q0EPC13int3IntP48username5hello3cmd4main3foo",
     "@username/hello/cmd/main.Int::foo"},
    {"E core type, P0", "_Q0EPC13int3IntP03foo", "Int::foo"},
    {"E user type, user package", "_Q0EP13pkg3TypP13app3foo", "@app.pkg.Typ::foo"},
    {"E type in corvanelang/core", "_Q0EPC03TypP13app3foo", "@app.Typ::foo"},
    {"E type in corvanelang/core/x", "_Q0EPC11x3TypP13app3foo", "@app.Typ::foo"},
    {"E plain segments spelling core", "_Q0EP211corvanelang4core3TypP03foo", "Typ::foo"},
    {"E plain segments below core", "_Q0EP311corvanelang4core1x3TypP03foo", "Typ::foo"},
    {"E corvanelang/corex kept", "_Q0EP211corvanelang5corex3TypP03foo", "@corvanelang/corex.Typ::foo"},
    {"E corvanelang/corex in one segment", "_Q0EP119corvanelang_2fcorex3TypP13app3foo",
     "@app.corvanelang/corex.Typ::foo"},
    {"E corvanelang/cor kept", "_Q0EP211corvanelang3cor3TypP03foo", "@corvanelang/cor.Typ::foo"},
    {"E defining core package shown", "_Q0EP13pkg3TypPC13int3foo", "@corvanelang/core/int.pkg.Typ::foo"},
    {"E type name starting with @ loses it", "_Q0EPC04_40xP13app3foo", "@app.x::foo"},
    {"E type name starting with @, P0 keeps it", "_Q0EPC04_40xP03foo", "@x::foo"},
    {"E with fn-tail pieces", "_Q0EPC13int3IntP13app3mapN2goS1GiEC0", "@app.Int::map.go[Int].anon"},
    {"E missing defining package", "_Q0EP13pkg3Typ3foo", nullptr},

    // Tag M shows every package.
    {"M core type", "_Q0MPC13int3Int3foo", "@corvanelang/core/int.Int::foo"},
    {"M local part swallows the length", "_Q0MP13app3TypL3LocS13foo", nullptr},

    // Tag I.
    {"I demo", "_Q0IPC13int3IntPB4Show6outputN5innerS0C0l12",
     "impl @corvanelang/core/builtin.Show for @corvanelang/core/int.Int with output.inner.anon(l12)"},
    {"I type args after the type", "_Q0IP13app3BoxPB4Show6outputGiEC3",
     "impl @corvanelang/core/builtin.Show for @app.Box[Int] with output.anon"},
    {"I raise clause", "_Q0IP13app3BoxP02Eq2eqHs", "impl Eq for @app.Box raise String with eq"},
    {"I local impl type", "_Q0IP13app3BoxL3LocS0P02Eq2eq", "impl Eq for @app.Box.Loc with eq"},
    {"I local trait swallows the length", "_Q0IP13app3BoxP02EqL1TS02eq", nullptr},
    {"I missing name", "_Q0IP13app3BoxP02Eq", nullptr},

    // Tag L.
    {"L with m", "_Q0Lm3fooS12", "@foo"},
    {"L without m", "_Q0L3fooS1", "@foo"},
    {"L drops one dollar", "_Q0L5$$fooS0", "@$foo"},
    {"L dollar only", "_Q0L1$S0", "@"},
    {"L missing digits", "_Q0L3fooS", nullptr},
    {"L missing S", "_Q0L3foo", nullptr},

    // Type arguments and raise clauses.
    {"GE", "_Q0FPB3fooGE", "@corvanelang/core/builtin.foo[]"},
    {"UE", "_Q0FPB3fooGUEE", "@corvanelang/core/builtin.foo[()]"},
    {"tuple", "_Q0FP03fooGUisEE", "foo[(Int, String)]"},
    {"args then raise", "_Q0FPB3fooGiEHs", "@corvanelang/core/builtin.foo[Int] raise String"},
    {"raise only", "_Q0FPB3fooHs", "@corvanelang/core/builtin.foo raise String"},
    {"raise needs a type", "_Q0FPB3fooH", nullptr},
    {"nested args", "_Q0FPB3fooGRPB4ListGiEE",
     "@corvanelang/core/builtin.foo[@corvanelang/core/builtin.List[Int]]"},
    {"wrappers", "_Q0FPB3fooGAiNsOzE",
     "@corvanelang/core/builtin.foo[FixedArray[Int], ReadOnlyArray[String], Option[Bytes]]"},
    {"every built-in type", "_Q0FP03fooGbcdfhijklmsuvyzE",
     "foo[Bool, Char, Double, Float, Int16, Int, UInt, UInt16, Int64, UInt64, String, Unit, V128, "
     "Byte, Bytes]"},
    {"named type with local part", "_Q0FP03fooGRP03BarL3LocS1E", "foo[Bar.Loc]"},
    {"named type local part without S", "_Q0FP03fooGRP03BarL3LocE", nullptr},
    {"named type args with raise", "_Q0FP03fooHRP03BarGiEHs", "foo raise Bar[Int] raise String"},
    {"H after a named type is not its args", "_Q0FP03fooGRP03BarHsE", nullptr},
    {"unknown type code", "_Q0FP03fooGgE", nullptr},
    {"end before E", "_Q0FP03fooGi", nullptr},
    {"end in a tuple", "_Q0FP03fooGUi", nullptr},
    {"end in a wrapper", "_Q0FP03fooGA", nullptr},

    // Function types.
    {"fn (Int) -> Unit", "_Q0FP03fooGWiEuE", "foo[(Int) -> Unit]"},
    {"fn ref", "_Q0FP03fooGXWisEbE", "foo[FuncRef[(Int, String) -> Bool]]"},
    {"fn raise", "_Q0FP03fooGWEuQsE", "foo[() -> Unit raise String]"},
    {"fn async", "_Q0FP03fooGVWEuE", "foo[async () -> Unit]"},
    {"fn nocancel", "_Q0FP03fooGVNWEuE", "foo[async () -> Unit nocancel]"},
    {"fn raise nocancel", "_Q0FP03fooGVNWEuQsE", "foo[async () -> Unit raise String + nocancel]"},
    {"fn async ref", "_Q0FP03fooGVXWEuE", "foo[FuncRef[async () -> Unit]]"},
    {"fn everything", "_Q0FP03fooGVNXWiEuQsE", "foo[FuncRef[async (Int) -> Unit raise String + nocancel]]"},
    {"fn returning fn", "_Q0FP03fooGWWEiEuE", "foo[(() -> Int) -> Unit]"},
    {"X without W", "_Q0FP03fooGXiEuE", nullptr},
    {"V without W", "_Q0FP03fooGViEuE", nullptr},
    {"VN without W", "_Q0FP03fooGVNEuE", nullptr},
    {"end among parameters", "_Q0FP03fooGWi", nullptr},
    {"missing return type", "_Q0FP03fooGWiE", nullptr},
    {"Q without type", "_Q0FP03fooGWEuQ", nullptr},

    // Function suffixes.
    {"nested functions", "_Q0FP13app4mainN6helperS2N5innerS0", "@app.main.helper.inner"},
    {"closure", "_Q0FP13app4mainC7", "@app.main.anon"},
    {"closure with line", "_Q0FP13app4mainC1l0070", "@app.main.anon(l0070)"},
    {"suffixes around args", "_Q0FP13app3mapN2goS0GiEC2l40", "@app.map.go[Int].anon(l40)"},
    {"nested without S", "_Q0FP13app4mainN6helper", nullptr},
    {"nested S without digits", "_Q0FP13app4mainN6helperS", nullptr},
    {"nested without identifier", "_Q0FP13app4mainNS0", nullptr},
    {"C without digits", "_Q0FP13app4mainC", nullptr},
    {"l without digits", "_Q0FP13app4mainC1l", nullptr},
    {"closure in each suffix group", "_Q0FP13app4mainC1C2", "@app.main.anon.anon"},
    {"third closure", "_Q0FP13app4mainC1C2C3", nullptr},

    // Regressions found by fuzzing are added here.
};

// Each row goes through the helper above, so its block counts are checked along with its text, for
// names that decode and names that do not.
TEST(Demangle, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = demangle(c.symbol);
    if (c.readable == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.symbol << " gave " << got.value_or("");
    } else {
      // This has to be an ASSERT, since the next line dereferences the optional. A failure here
      // ends the whole test, and later rows are not tried.
      ASSERT_TRUE(got.has_value()) << c.symbol;
      EXPECT_EQ(*got, c.readable) << c.symbol;
    }
  }
}

// The scanner entry point decodes the same names and stops right after them:
// a name has a readable form exactly when its prefix decodes and is followed
// by the end, "@", "." or "$".
TEST(Demangle, PrefixAgreesWithTheWholeName) {
  // The same table is run through the other entry point, so a new row tests both decoders and has
  // to hold for both.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The prefix decoder takes a pointer and a size, and the std::string supplies the size that
    // the end-of-name comparison below needs.
    std::string symbol = c.symbol;
    CountingAllocator alloc;
    size_t consumed = 0;
    char* got = corvane::cvn_demangle_prefix(symbol.data(), symbol.size(), &consumed);
    // The null test comes first because consumed has a meaning only after a successful decode. For
    // the "trailing letter" row the prefix decodes with consumed 22 (6 bytes up to B, 2 length
    // digits, 14 name bytes), symbol[22] is 'x', and so ends_well is false, as the null readable
    // form demands. In the "dot suffix" row symbol[22] is '.', and the name counts as complete.
    bool ends_well = got != nullptr && (consumed == symbol.size() || symbol[consumed] == '@' ||
                                        symbol[consumed] == '.' || symbol[consumed] == '$');
    // The comparison works in both directions: a prefix accepted with a good ending where the
    // table says null fails just as a missing decode does.
    EXPECT_EQ(ends_well, c.readable != nullptr) << symbol;
    // Text is compared only when both sides have one. A row with a null readable form may still
    // yield text for its valid prefix, and that text is not examined here.
    if (c.readable != nullptr && got != nullptr) {
      EXPECT_STREQ(got, c.readable);
    }
    host::free(got);
  }
}

TEST(Demangle, PrefixReportsWhereTheNameEnds) {
  // The text is a std::string so that it can carry a NUL inside, and size is separate from it so
  // that a row can offer the decoder fewer bytes than the text has.
  struct PrefixCase {
    const char* name;
    std::string text;
    size_t size;
    const char* readable;
    size_t consumed;
  };
  // The name _Q0FPB3foo is 10 bytes long, hence consumed 10, or 11 with a leading dollar. A
  // following letter does not matter to this entry point, which leaves judging the next byte to
  // its caller. In the first NUL row the length 5 would exactly cover the bytes f, o, NUL, o, x
  // within the size of 12, yet the name is refused: a NUL ends the text even before size does. The
  // explicit 12 keeps the bytes after the NUL in the string.
  const PrefixCase cases[] = {
      {"glued to a parenthesis", "_Q0FPB3foo(int)", 15, "@corvanelang/core/builtin.foo", 10},
      {"dollar and offset", "$_Q0FPB3foo+0x1c", 16, "@corvanelang/core/builtin.foo", 11},
      {"followed by a letter", "_Q0FPB3foox", 11, "@corvanelang/core/builtin.foo", 10},
      {"size cuts the name", "_Q0FPB3foo", 9, nullptr, 0},
      {"size cuts the prefix", "_Q0FPB3foo", 2, nullptr, 0},
      {"NUL ends the text", std::string("_Q0FPB5fo\0ox", 12), 12, nullptr, 0},
      {"NUL after the name", std::string("_Q0FPB3foo\0x", 12), 12, "@corvanelang/core/builtin.foo", 10},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    // 999 is a marker that no row expects as a count. Finding it unchanged after a failed decode
    // shows that the output parameter is written on success only.
    size_t consumed = 999;
    char* got = corvane::cvn_demangle_prefix(c.text.data(), c.size, &consumed);
    if (c.readable == nullptr) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(consumed, 999u);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.readable);
      EXPECT_EQ(consumed, c.consumed);
    }
    // Rows that fail to decode pass a null pointer here, so host::free has to accept null.
    host::free(got);
  }
}

// Type codes nest up to kCvnMaxTypeDepth levels; one more and the name has
// no readable form, however long it is (the stack stays bounded).
TEST(Demangle, NestingIsBounded) {
  const uint32_t max = corvane::kCvnMaxTypeDepth;
  // The final i is a level of its own, so levels - 1 wrappers are written before it: nested(3,
  // 'A') gives _Q0FP03fooGAAiE. The argument must be at least 1, because 0 - 1 would wrap around
  // in uint32_t.
  auto nested = [](uint32_t levels, char wrapper) {
    return "_Q0FP03fooG" + std::string(levels - 1, wrapper) + "iE";
  };
  // With a bound of 3 this builds foo[FixedArray[FixedArray[Int]]]: two wrappers opened, two
  // brackets closing them, and a last bracket for the argument list.
  std::string expected = "foo[";
  for (uint32_t i = 1; i < max; ++i) expected += "FixedArray[";
  expected += "Int" + std::string(max - 1, ']') + "]";
  EXPECT_EQ(demangle(nested(max, 'A')), expected);
  EXPECT_EQ(demangle(nested(max + 1, 'A')), std::nullopt);
  EXPECT_EQ(demangle(nested(1000000, 'A')), std::nullopt);
  EXPECT_EQ(demangle(nested(1000000, 'O')), std::nullopt);
  // Every recursive code counts: tuples, named types' arguments, functions.
  std::string tuples = "_Q0FP03fooG" + std::string(max + 1, 'U') + std::string(max + 2, 'E');
  // The string has max + 1 tuples and max + 2 E's, one per tuple and one for the argument list. It
  // is well formed, so depth alone can be the reason for the refusal.
  EXPECT_EQ(demangle(tuples), std::nullopt);
  // The innermost tuple is empty and adds no level below itself, so max tuples use exactly max
  // levels and must still decode.
  std::string tuples_ok = "_Q0FP03fooG" + std::string(max, 'U') + std::string(max + 1, 'E');
  EXPECT_TRUE(demangle(tuples_ok).has_value());
  std::string lists = "_Q0FP03fooG";
  // Each RP01LG is a named type L that opens an argument list. After max of them the i stands at
  // level max + 1, one too deep. The max + 1 E's added below close these lists and the outer one,
  // keeping the name otherwise valid.
  for (uint32_t i = 0; i < max; ++i) lists += "RP01LG";
  lists += 'i';
  lists.append(max + 1, 'E');
  EXPECT_EQ(demangle(lists), std::nullopt);
  std::string functions = "_Q0FP03fooG";
  // WE is a function without parameters whose return type comes next, so the nesting runs through
  // return types. The final u is at level max + 1, and the single E closes the argument list.
  for (uint32_t i = 0; i < max; ++i) functions += "WE";
  functions += "uE";
  EXPECT_EQ(demangle(functions), std::nullopt);
}

// The output array doubles from 64 bytes; the result is that array.
TEST(Demangle, OutputGrowsByDoublingFrom64) {
  // readable_len leaves out the terminating NUL, which also needs room. A form of 63 characters
  // fills the 64 bytes exactly, while 64 characters need 65 bytes and force a step to 128. The
  // last row needs 1001 bytes and gets there through 128, 256 and 512.
  struct Size {
    size_t readable_len;
    size_t capacity;
  };
  for (Size c :
       {Size{1, 64}, Size{63, 64}, Size{64, 128}, Size{127, 128}, Size{128, 256}, Size{1000, 1024}}) {
    SCOPED_TRACE(c.readable_len);
    std::string id(c.readable_len - 1, 'x');  // tag L shows "@" and the identifier
    // The encoded length has to match the identifier: for readable_len 64 the identifier is 63 x's
    // and the name starts with _Q0L63.
    std::string name = "_Q0L" + std::to_string(id.size()) + id + "S0";
    CountingAllocator alloc;
    char* got = corvane::cvn_demangle_symbol(name.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), "@" + id);
    EXPECT_EQ(alloc.size_of(got), c.capacity);
    ASSERT_EQ(alloc.sizes().size(), 1u);  // grown by realloc, never copied by hand
    // The recorded request stays 64 even in the row whose block ends at 1024, whereas size_of
    // above gives the block's present size. A single entry also shows that this path under tag L
    // takes no temporary block.
    EXPECT_EQ(alloc.sizes()[0], 64u);
    host::free(got);
  }
}

// A failed allocation drops the piece being appended and decoding goes on;
// every temporary is still freed.
TEST(Demangle, FailedAllocationDropsThePiece) {
  struct FailCase {
    const char* name;
    std::string symbol;
    size_t fail;           // which allocation from now fails (1-based)
    const char* readable;  // nullptr: no readable form
  };
  // The fail numbers depend on the order in which the decoder allocates, so a change to that order
  // shifts these rows even if its results stay right. In the growth row the 64-byte block holds
  // "@", the 100 x's need 102 bytes with "@" and the NUL, and the refused growth drops the whole
  // identifier instead of cutting it to fit. In the last row foo is lost, but the next append
  // allocates afresh and leaves .anon.
  const FailCase cases[] = {
      // F: the package temporary comes first, then the output.
      {"package lost", "_Q0FPB7printlnGsE", 1, "println[String]"},
      {"first output byte lost", "_Q0FPB7printlnGsE", 2, "corvanelang/core/builtin.println[String]"},
      // E: type temporary, its package temporary, defining package, output.
      {"E type package lost", "_Q0EP13pkg3TypP13app3foo", 1, "@app.Typ::foo"},
      {"E defining package lost", "_Q0EP13pkg3TypP13app3foo", 3, "@pkg.Typ::foo"},
      {"E first output byte lost", "_Q0EP13pkg3TypP13app3foo", 4, "app.pkg.Typ::foo"},
      // L: "@" allocates the output; a long identifier must grow it.
      {"growth fails", "_Q0L100" + std::string(100, 'x') + "S0", 2, "@"},
      // With nothing but the output's first allocation failing, the output
      // may end up empty: no readable form.
      {"only piece lost", "_Q0FP03foo", 1, nullptr},
      {"first piece lost", "_Q0FP03fooC1", 1, ".anon"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    // The failure is armed just before the call, so that the count starts with the decoder's own
    // first allocation.
    alloc.fail_allocation(c.fail);
    char* got = corvane::cvn_demangle_symbol(c.symbol.c_str());
    if (c.readable == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.readable);
    }
    host::free(got);
  }
}

// Whatever allocation fails, the result is the full readable form with
// pieces missing (a subsequence of it), or none, and nothing leaks.
TEST(Demangle, EveryFailurePointIsSafe) {
  for (const Case& c : kCases) {
    // Rows without a readable form are skipped because there is no full text to compare a damaged
    // result with.
    if (c.readable == nullptr) continue;
    SCOPED_TRACE(c.name);
    // Under tag E a lost piece of a core package can make it look like
    // another package, which is then shown: only safety is checked there.
    bool pieces_only_go = std::string(c.symbol).find("_Q0E") == std::string::npos;
    std::string full = c.readable;
    size_t attempts;
    {
      // A first run without failures measures how many allocations the name takes. Its allocator
      // goes out of scope before the sweep creates its own.
      CountingAllocator alloc;
      char* got = corvane::cvn_demangle_symbol(c.symbol);
      host::free(got);
      attempts = alloc.allocations() + 8;  // reallocs of grown buffers count too
    }
    // k counts from 1, as fail_allocation does, and a new allocator per round restarts the count.
    // Rounds with k beyond the last allocation fail nothing and must pass too.
    for (size_t k = 1; k <= attempts; ++k) {
      CountingAllocator alloc;
      alloc.fail_allocation(k);
      char* got = corvane::cvn_demangle_symbol(c.symbol);
      if (got != nullptr && pieces_only_go) {
        std::string text = got;
        // When everything was lost the decoder must return null; an empty string is not an
        // accepted result.
        EXPECT_FALSE(text.empty());
        size_t at = 0;
        for (char ch : text) {
          // Taking the leftmost match for each character is enough to decide whether text is a
          // subsequence of full. For .anon in foo.anon the matches are at 3, 4, 5, 6 and 7. The
          // increment below moves past a used character, without which "oo" would match a single o
          // twice.
          at = full.find(ch, at);
          ASSERT_NE(at, std::string::npos) << "k=" << k << ": " << text << " is not part of " << full;
          ++at;
        }
      }
      host::free(got);
      // The result has been released by now, so a block still live is a temporary or an outgrown
      // buffer that the failure path forgot. The check also runs for null results and for tag E.
      EXPECT_EQ(alloc.live(), 0u) << "k=" << k;
    }
  }
}

}  // namespace
