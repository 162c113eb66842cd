#include "trace/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace kvx {
namespace {

// Every length a piece can have up to a few words, at every alignment, and
// across the buffer's growth: the text is the pieces in order.
TEST(TextBuffer, KeepsEveryPieceInOrder)
{
    TextBuffer buffer;
    std::string expected;
    const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int round = 0; round < 40; ++round) {
        for (size_t length = 0; length <= 40; ++length) {
            const std::string piece = source.substr(round % 7, length);
            buffer.Append(piece);
            expected += piece;
        }
    }
    EXPECT_EQ(buffer.View(), expected);
    EXPECT_EQ(buffer.Size(), expected.size());
}

TEST(TextBuffer, CommitsWhatWasWrittenInTheRoom)
{
    TextBuffer buffer;
    buffer.Append("ab");
    char* at = buffer.Room(10);
    at = TextBuffer::Put(at, "cde");
    buffer.Commit(at);  // the rest of the room is not text
    EXPECT_EQ(buffer.View(), "abcde");

    buffer.Truncate(3);
    EXPECT_EQ(buffer.View(), "abc");
    buffer.Truncate(10);  // beyond the text: nothing changes
    EXPECT_EQ(buffer.View(), "abc");

    buffer.Clear();
    EXPECT_TRUE(buffer.Empty());
    buffer.Append("z");
    EXPECT_EQ(buffer.View(), "z");
}

TEST(TextBuffer, GrowsToAnyRoomAndKeepsTheText)
{
    TextBuffer buffer;
    buffer.Reserve(4);
    buffer.Append("head");
    const std::string large(100000, 'x');
    buffer.Append(large);
    EXPECT_EQ(buffer.View(), "head" + large);
}

}  // namespace
}  // namespace kvx
