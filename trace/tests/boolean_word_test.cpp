#include <gtest/gtest.h>

#include "trace/trace_context.h"

namespace {

struct WordCase {
    const char16_t* text;
    bool known;
    bool value;
};

TEST(BooleanWordTest, ReadsTheSixWordsInAnyCaseWithBlanksAround)
{
    const WordCase cases[] = {
        {u"true", true, true},     {u"VI_TRUE", true, true},    {u"1", true, true},
        {u"false", true, false},   {u"VI_FALSE", true, false},  {u"0", true, false},
        {u"TRUE", true, true},     {u"vi_false", true, false},  {u" \t1\r\n", true, true},
        {u"", false, false},       {u"yes", false, false},      {u"01", false, false},
        {u"true1", false, false},  {u"VI TRUE", false, false},
    };
    for (const WordCase& c : cases) {
        const kvx::WString text(c.text);
        bool value = !c.value;
        EXPECT_EQ(kvx::ParseBooleanWord(text, value), c.known) << kvx::ToNarrow(text);
        // An unknown word leaves the value as it was.
        EXPECT_EQ(value, c.known ? c.value : !c.value) << kvx::ToNarrow(text);
    }
}

}  // namespace
