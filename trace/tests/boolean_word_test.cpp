/*
 * Runs ParseBooleanWord over a table of words, checking both the result, which says whether the
 * word is known, and the bool it hands back.
 */
#include <gtest/gtest.h>

#include "trace/trace_context.h"

namespace {

struct WordCase {
    const OLECHAR* text;
    bool known;
    bool value;
};

TEST(BooleanWordTest, ReadsTheSixWordsInAnyCaseWithBlanksAround)
{
    const WordCase cases[] = {
        {OLESTR("true"), true, true},    {OLESTR("VI_TRUE"), true, true},   {OLESTR("1"), true, true},
        {OLESTR("false"), true, false},  {OLESTR("VI_FALSE"), true, false}, {OLESTR("0"), true, false},
        {OLESTR("TRUE"), true, true},    {OLESTR("vi_false"), true, false}, {OLESTR(" \t1\r\n"), true, true},
        {OLESTR(""), false, false},      {OLESTR("yes"), false, false},     {OLESTR("01"), false, false},
        {OLESTR("true1"), false, false}, {OLESTR("VI TRUE"), false, false},
    };
    for (const WordCase& c : cases) {
        const kvx::WString text(c.text);
        // Starting from the opposite of the expected value shows that a known word really writes:
        // for "true" the variable begins false and must end true.
        bool value = !c.value;
        EXPECT_EQ(kvx::ParseBooleanWord(text, value), c.known) << kvx::ToNarrow(text);
        // An unknown word leaves the value as it was.
        EXPECT_EQ(value, c.known ? c.value : !c.value) << kvx::ToNarrow(text);
    }
}

}  // namespace
