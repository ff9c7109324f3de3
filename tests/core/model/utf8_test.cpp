/*
 * Pins how malformed UTF-8 is repaired, with one U+FFFD for each rejected byte, and which
 * sequences the validity check accepts.
 */
#include "core/model/utf8.hpp"

#include <gtest/gtest.h>

namespace dovivi {
namespace {

TEST(Utf8, BadBytesAreReplacedOneByOne) {
    EXPECT_EQ(to_valid_utf8("Tỷ lệ"), "Tỷ lệ");
    // The literal is split because a hex escape swallows every hex digit after it: \xffb would be
    // one escape.
    EXPECT_EQ(to_valid_utf8("a\xff"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xc3"), "\xEF\xBF\xBD");                                  // cut short
    EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    EXPECT_EQ(to_valid_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong "/"
}

TEST(Utf8, ValidityCoversTheLongAsciiPathAndEveryLength) {
    EXPECT_TRUE(is_valid_utf8("plain ascii text longer than eight bytes"));
    EXPECT_TRUE(is_valid_utf8("đ€\xF0\x9F\x8C\x8F"));                       // 2, 3 and 4 bytes
    // F4 90 80 80 would decode to 0x110000, and it starts at offset 22, beyond two whole
    // eight-byte blocks of ASCII.
    EXPECT_FALSE(is_valid_utf8("plain ascii text then \xF4\x90\x80\x80"));  // past U+10FFFF
    std::string s;
    append_utf8(s, 0xD800);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace dovivi
