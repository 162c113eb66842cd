// What Korvanix.h says of each attribute's type and access against what the
// library does. The marks of support are held to the driver by
// reference_test.cpp.
#include <regex>  // through header_rows.h (kvx_regex_warning looks for it here)

#include "ivic/tests/header_rows.h"

namespace kvx::testing {
namespace {

class HeaderTest : public IvicTest {};

TEST_F(HeaderTest, AttributeTypesAndAccessAreTheLibrarys)
{
    const std::vector<HeaderAttribute> rows = HeaderAttributes();
    ASSERT_EQ(rows.size(), 59u);
    for (const HeaderAttribute& row : rows) {
        SCOPED_TRACE(row.name);
        int type = 0;
        for (const auto& [word, code] : kTypeCodes) {
            if (row.words.count(word)) {
                type = code;
            }
        }
        ASSERT_NE(type, 0) << "no type in the comment";
        for (const auto& [word, code] : kTypeCodes) {
            EXPECT_EQ(Read(VI_NULL, "Channel1", row.id, code) == KORVANIX_ERROR_INVALID_TYPE, code != type) << word;
        }
        ASSERT_TRUE(row.words.count("read") + row.words.count("read/write") == 1) << "no access in the comment";
        EXPECT_EQ(WriteBack(VI_NULL, "Channel1", row.id, type) == KORVANIX_ERROR_ATTR_NOT_WRITEABLE,
                  row.words.count("read") == 1);
    }
    (void)Korvanix_ClearError(VI_NULL);
}

}  // namespace
}  // namespace kvx::testing
