//===- StringRefTest.cpp - Tests of StringRef, Twine and raw_ostream -----===//
#include <wexo/SmallVector.h>
#include <wexo/StringRef.h>
#include <wexo/Twine.h>
#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

using namespace wexo;

namespace {
TEST(StringRefTest, SearchSliceAndTrim) {
  // The numbers below count from this text: the dots sit at 6 and 14, "generic" starts at 7, "op"
  // at 15, and the length is 17.
  StringRef s("linalg.generic.op");
  EXPECT_EQ(s.find('.'), 6u);
  EXPECT_EQ(s.find('.', 7), 14u);
  EXPECT_EQ(s.find("generic"), 7u);
  EXPECT_EQ(s.find("nothere"), StringRef::npos);
  EXPECT_EQ(s.rfind('.'), 14u);
  EXPECT_EQ(s.rfind("g"), 7u);
  EXPECT_EQ(s.rfind("op"), 15u);
  // The needle has 18 characters against 17, so a start computed as length minus needle length
  // would wrap around; the answer has to be npos.
  EXPECT_EQ(s.rfind("linalg.generic.op!"), StringRef::npos);
  // The argument is a set of characters, not a substring: the 'n' at 2 comes before any 'e'.
  EXPECT_EQ(s.find_first_of("ne"), 2u);
  EXPECT_EQ(s.find_last_not_of("op"), 14u);
  EXPECT_EQ(s.count('.'), 2u);
  EXPECT_EQ(s.substr(7, 7), "generic");
  // A start past the end gives an empty string, not an error; the same goes for a slice whose end
  // lies before its start.
  EXPECT_EQ(s.substr(100), "");
  EXPECT_EQ(s.slice(7, 3), "");
  EXPECT_EQ(s.drop_front(7).drop_back(3), "generic");
  EXPECT_EQ(s.take_back(2), "op");
  EXPECT_TRUE(s.starts_with("linalg."));
  EXPECT_TRUE(s.ends_with(".op"));
  EXPECT_FALSE(s.ends_with("linalg.generic.op!"));
  EXPECT_TRUE(s.contains("eric"));
  EXPECT_EQ(StringRef("  \t x y \n").trim(), "x y");
  EXPECT_EQ(StringRef("   ").trim(), "");
  EXPECT_EQ(StringRef("xxaxx").trim("x"), "a");

  StringRef rest = s;
  EXPECT_TRUE(rest.consume_front("linalg."));
  // The prefix is already gone, so this call reports false and must leave rest as it was.
  EXPECT_FALSE(rest.consume_front("linalg."));
  EXPECT_EQ(rest, "generic.op");

  // split cuts at the first separator and rsplit at the last. Without a separator the second half
  // is empty.
  auto [dialect, op] = s.split('.');
  EXPECT_EQ(dialect, "linalg");
  EXPECT_EQ(op, "generic.op");
  EXPECT_EQ(s.rsplit('.').second, "op");
  EXPECT_EQ(StringRef("abc").split(',').second, "");

  SmallVector<StringRef> pieces;
  // The two adjacent commas produce an empty piece: "a", "", "b", "c". With keepEmpty off that
  // piece is dropped and three remain.
  StringRef("a,,b,c").split(pieces, ',');
  EXPECT_EQ(pieces.size(), 4u);
  pieces.clear();
  StringRef("a,,b,c").split(pieces, ",", -1, /*keepEmpty=*/false);
  EXPECT_EQ(pieces.size(), 3u);
  pieces.clear();
  // A limit of 1 allows one cut, so the remainder keeps its comma.
  StringRef("a,b,c").split(pieces, ",", 1);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], "b,c");
}

TEST(StringRefTest, CompareAndConvert) {
  // A proper prefix sorts before the longer string, but otherwise the first differing character
  // decides, whatever the lengths: "b" is greater than "abc".
  EXPECT_LT(StringRef("ab"), StringRef("abc"));
  EXPECT_LT(StringRef("abc"), StringRef("abd"));
  EXPECT_GT(StringRef("b"), StringRef("abc"));
  EXPECT_EQ(StringRef("abc").compare("abc"), 0);
  EXPECT_TRUE(StringRef("AbC").equals_insensitive("aBc"));
  EXPECT_EQ(StringRef("AbC").lower(), "abc");
  EXPECT_EQ(StringRef().str(), "");
  std::string owned = "owned";
  StringRef ref = owned;
  std::string_view view = ref;
  EXPECT_EQ(view, "owned");
  EXPECT_EQ(owned + StringRef("!"), "owned!");
}

// getAsInteger returns true on error, so the error column is compared with the return value
// directly. Radix 0 takes the base from the prefix: "017" is octal, 1 * 8 + 7 = 15.
TEST(StringRefTest, GetAsInteger) {
  struct Case {
    const char *text;
    unsigned radix;
    bool error;
    long long value;
  };
  const Case cases[] = {
      {"42", 10, false, 42},
      {"-17", 10, false, -17},
      {"0x1f", 0, false, 31},
      {"0b101", 0, false, 5},
      {"017", 0, false, 15},
      {"ff", 16, false, 255},
      {"9223372036854775807", 10, false, INT64_MAX},
      {"-9223372036854775808", 10, false, INT64_MIN},
      {"9223372036854775808", 10, true, 0},
      {"", 10, true, 0},
      {"-", 10, true, 0},
      {"12a", 10, true, 0},
      {" 1", 10, true, 0},
      {"--1", 10, true, 0},
  };
  for (const Case &c : cases) {
    long long value = 0;
    EXPECT_EQ(StringRef(c.text).getAsInteger(c.radix, value), c.error)
        << c.text;
    // Rows that expect an error skip this check, so their 0 says nothing about the result after a
    // failure; the int8_t case below covers that.
    if (!c.error) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // The range of the target type counts; failure leaves the result alone.
  int8_t small = 5;
  EXPECT_TRUE(StringRef("128").getAsInteger(10, small));
  EXPECT_EQ(small, 5);
  // -128 is the lowest int8_t while 128 is one above the highest, so the limits are not symmetric.
  EXPECT_FALSE(StringRef("-128").getAsInteger(10, small));
  EXPECT_EQ(small, -128);
  unsigned u = 0;
  // A minus sign is refused for an unsigned target instead of wrapping to a large value.
  EXPECT_TRUE(StringRef("-1").getAsInteger(10, u));
  EXPECT_TRUE(StringRef("18446744073709551616").getAsInteger(10, u));
  uint64_t big = 0;
  EXPECT_FALSE(StringRef("18446744073709551615").getAsInteger(10, big));
  EXPECT_EQ(big, UINT64_MAX);
  // This is 2^64, one more than the largest uint64_t accepted just above.
  EXPECT_TRUE(StringRef("18446744073709551616").getAsInteger(10, big));
}

// Taking the Twine by reference lets str() run while the temporaries of the caller's expression
// are still alive.
std::string joined(const Twine &t) { return t.str(); }

TEST(TwineTest, Concatenation) {
  std::string s = "str";
  StringRef r("ref");
  EXPECT_EQ(joined(Twine("a") + "b"), "ab");
  EXPECT_EQ(joined("x" + r + "y"), "xrefy");
  // The last two numbers run together: 7 followed by 2^40, which is 1099511627776.
  EXPECT_EQ(joined(Twine(s) + r + Twine('c') + Twine(-12) + Twine(7u) +
                   Twine(uint64_t(1) << 40)),
            "strrefc-12"
            "71099511627776");
  EXPECT_EQ(joined("n = " + Twine(INT64_MIN)), "n = -9223372036854775808");
  EXPECT_TRUE(Twine().isTriviallyEmpty());
  EXPECT_TRUE(Twine("").isTriviallyEmpty());
  EXPECT_FALSE(Twine("a").isTriviallyEmpty());
  EXPECT_EQ(joined(Twine() + "" + r), "ref");
  // Nested concatenations of both sides.
  Twine left = Twine("a") + "b";
  EXPECT_EQ(joined(left + (Twine("c") + Twine("d"))), "abcd");

  SmallVector<char, 8> storage;
  // A twine of a single StringRef must come back as the same memory, hence the pointer comparison.
  // The concatenation below has no such memory to point to and needs the storage.
  EXPECT_EQ(Twine(r).toStringRef(storage).data(), r.data());
  EXPECT_EQ((Twine("p") + Twine(1)).toStringRef(storage), "p1");
}

TEST(RawOstreamTest, FormatsAndSinks) {
  std::string out;
  // The test reads and clears out between writes without flushing, so the stream must pass text
  // straight to the string and keep nothing back.
  raw_string_ostream os(out);
  os << "x=" << 42 << ' ' << -7L << ' ' << 18446744073709551615ULL << ' '
     << StringRef("sr") << ' ' << std::string("ss") << ' ' << 0.5 << ' '
     << 1e100 << ' ' << 3.0;
  EXPECT_EQ(out, "x=42 -7 18446744073709551615 sr ss 0.5 1e+100 3");
  out.clear();
  // The two indents add up to 3 + 2 = 5 spaces.
  os.indent(3) << indent(2) << '|';
  EXPECT_EQ(out, "     |");
  out.clear();
  // Quote and backslash gain a backslash, the newline becomes a backslash and 'n', and the
  // unprintable byte 1 becomes a backslash and two digits.
  os.write_escaped("a\"b\\c\n\x01");
  EXPECT_EQ(out, "a\\\"b\\\\c\\n\\01");
  out.clear();
  os.write_hex(255);
  EXPECT_EQ(out, "ff");

  // "hello 12" takes 8 characters, so the vector has to grow past its 4 inline ones while the
  // stream writes.
  SmallVector<char, 4> chars;
  raw_svector_ostream vos(chars);
  vos << "hello " << 12;
  EXPECT_EQ(vos.str(), "hello 12");
}

TEST(RawOstreamTest, FileStreamWritesEverythingOnDestruction) {
  std::string path = ::testing::TempDir() + "wexo_raw_fd_ostream_test.txt";
  {
    std::error_code ec;
    // The inner scope ends the stream's life before the file is read back; its destructor has to
    // write out what is still buffered. The loop writes 8890 bytes and the block 10000.
    raw_fd_ostream os(path, ec);
    ASSERT_FALSE(ec);
    // More than one buffer's worth, written in pieces and in one block.
    for (int i = 0; i < 2000; ++i)
      os << i << '\n';
    os << std::string(10000, 'z');
  }
  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  std::string expected;
  for (int i = 0; i < 2000; ++i)
    expected += std::to_string(i) + "\n";
  expected += std::string(10000, 'z');
  EXPECT_EQ(contents.str(), expected);
  std::remove(path.c_str());

  std::error_code ec;
  raw_fd_ostream bad("/nonexistent-dir/x/y", ec);
  EXPECT_TRUE(static_cast<bool>(ec));
  // Opening failed, so this write and the later destruction must both pass quietly.
  bad << "dropped";
}
} // namespace
