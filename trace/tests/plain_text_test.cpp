// The word-at-a-time test of plain attribute text: the bytes at the edges of
// what is plain, in every place of texts of every length up to three words,
// against the test of one character at a time.
#include <gtest/gtest.h>

#include <string>

#include "trace/trace_context.h"

namespace {

using kvx::IsPlainAscii;
using kvx::IsPlainText;

// The bytes on either side of each edge of the plain range, the markup
// characters and the bytes that only differ from them in one bit.
constexpr unsigned char kEdgeBytes[] = {
    0x00, 0x01, 0x1F, 0x20, 0x21, 0x7E, 0x7F, 0x80, 0x81, 0xA0, 0xC3, 0xFE,
    0xFF, '&',  '<',  '>',  '"',  0x27, '=',  '.',  0xA6, 0xBC, 0xBE, 0xA2,
};

TEST(PlainTextTest, EachEdgeByteInEachPlaceOfEachLength)
{
    constexpr std::size_t kLongest = 3 * 8 + 1;
    for (std::size_t length = 1; length <= kLongest; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const unsigned char byte : kEdgeBytes) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(byte);
                EXPECT_EQ(IsPlainText(text), IsPlainAscii(byte))
                    << "byte 0x" << std::hex << int{byte} << std::dec << " at " << at << " of " << length;
            }
        }
    }
}

// Two edge bytes at once: the first one found must not hide or invent the
// other (a borrow or carry from one byte of a word reaches the next).
TEST(PlainTextTest, PairsOfEdgeBytesInOneWord)
{
    for (std::size_t length : {3u, 5u, 8u, 11u, 16u}) {
        for (std::size_t first = 0; first < length; ++first) {
            for (std::size_t second = 0; second < length; ++second) {
                if (first == second) {
                    continue;
                }
                for (const unsigned char a : kEdgeBytes) {
                    for (const unsigned char b : kEdgeBytes) {
                        std::string text(length, 'a');
                        text[first] = static_cast<char>(a);
                        text[second] = static_cast<char>(b);
                        ASSERT_EQ(IsPlainText(text), IsPlainAscii(a) && IsPlainAscii(b))
                            << "0x" << std::hex << int{a} << " at " << std::dec << first << ", 0x" << std::hex << int{b}
                            << " at " << std::dec << second << " of " << length;
                    }
                }
            }
        }
    }
}

TEST(PlainTextTest, EveryByteAlone)
{
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t length : {1u, 2u, 3u, 4u, 7u, 8u, 9u}) {
            const std::string text(length, static_cast<char>(byte));
            EXPECT_EQ(IsPlainText(text), IsPlainAscii(static_cast<unsigned char>(byte))) << byte << " x" << length;
        }
    }
    EXPECT_TRUE(IsPlainText(""));
}

}  // namespace
