// The NDK build's String8 and KeyedVector (platform/ndk/utils/) against libutils:
// this one source is built twice, once with libutils' headers and library and
// once with the stand-ins first on the include path, and both programs must give
// the same answers for what the library does with them (metadata codes to text,
// request headers by name).
#include <gtest/gtest.h>
#include <utils/KeyedVector.h>
#include <utils/String8.h>

#include <string>

using android::KeyedVector;
using android::String8;

TEST(NdkUtils, String8FormatsAndCompares) {
  EXPECT_STREQ(String8::format("%d", -90).c_str(), "-90");
  EXPECT_STREQ(String8::format("%lld", 9223372036854775807LL).c_str(), "9223372036854775807");
  EXPECT_STREQ(String8::format("%f", 29.97).c_str(), "29.970000");
  std::string longText(5000, 'x');
  EXPECT_EQ(std::string(String8::format("%s!", longText.c_str()).c_str()), longText + "!");
  EXPECT_STREQ(String8::format("%s", "").c_str(), "");
  EXPECT_STREQ(String8("yes").c_str(), "yes");
  EXPECT_TRUE(String8("Accept") < String8("User-Agent"));
  EXPECT_TRUE(String8("a") == String8("a"));
  EXPECT_FALSE(String8("a") == String8("b"));
}

TEST(NdkUtils, KeyedVectorKeepsKeysSortedAndReplaces) {
  KeyedVector<int, String8> m;
  EXPECT_EQ(m.size(), 0u);
  m.add(19, String8("120"));
  m.add(9, String8("1000"));
  m.add(104, String8("High"));
  ssize_t at = m.add(9, String8("2000"));  // the same key again: its value replaced
  EXPECT_EQ(at, 0);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.keyAt(0), 9);
  EXPECT_EQ(m.keyAt(1), 19);
  EXPECT_EQ(m.keyAt(2), 104);
  EXPECT_STREQ(m.valueAt(m.indexOfKey(9)).c_str(), "2000");
  EXPECT_EQ(m.indexOfKey(104), 2);
  EXPECT_LT(m.indexOfKey(10), 0);
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  EXPECT_LT(m.indexOfKey(9), 0);

  KeyedVector<String8, String8> headers;
  headers.add(String8("User-Agent"), String8("test"));
  headers.add(String8("Accept"), String8("*/*"));
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_STREQ(headers.keyAt(0).c_str(), "Accept");
  EXPECT_STREQ(headers.valueAt(1).c_str(), "test");
}
