// What Korvanix.h says of each attribute and function (the comments of its
// attribute ids: type, access, channel, "not supported"; the "Not supported"
// notes above functions) against what the library does, on a simulated
// session. docs/reference.md is written from the same comments.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ivic/tests/ivic_fixture.h"

namespace kvx::testing {
namespace {

std::string HeaderText()
{
    const char* source = std::getenv("KVX_TEST_SOURCE_DIR");
    EXPECT_NE(source, nullptr) << "KVX_TEST_SOURCE_DIR names the source folder";
    std::ifstream file(std::string(source ? source : ".") + "/ivic/Korvanix.h");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct HeaderAttribute {
    std::string name;
    ViAttr id = 0;
    std::set<std::string> words;  // the comment's comma-separated parts
};

std::vector<HeaderAttribute> HeaderAttributes()
{
    std::vector<HeaderAttribute> rows;
    const std::string text = HeaderText();
    const std::regex line(R"(#define (KORVANIX_ATTR_\w+)\s+(\d+)L /\* (.*) \*/)");
    for (std::sregex_iterator at(text.begin(), text.end(), line), end; at != end; ++at) {
        HeaderAttribute row{(*at)[1], static_cast<ViAttr>(std::stol((*at)[2])), {}};
        std::istringstream parts((*at)[3]);
        for (std::string part; std::getline(parts, part, ',');) {
            row.words.insert(part.substr(part.find_first_not_of(' ')));
        }
        rows.push_back(row);
    }
    return rows;
}

// The names of the functions the header marks "Not supported".
std::set<std::string> HeaderUnsupportedFunctions()
{
    std::set<std::string> names;
    const std::string text = HeaderText();
    const std::regex note(R"(/\* Not supported[^/]*\*/\nKORVANIX_EXPORT ViStatus _VI_FUNC (Korvanix_\w+)\()");
    for (std::sregex_iterator at(text.begin(), text.end(), note), end; at != end; ++at) {
        names.insert((*at)[1]);
    }
    return names;
}

bool IsNotSupported(ViStatus status)
{
    return status == KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED || status == KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED;
}

const std::map<std::string, int> kTypeCodes = {{"ViInt32", 1}, {"ViReal64", 3}, {"ViBoolean", 4}, {"ViString", 6}};

// A read of the attribute through the function of type code `type`.
ViStatus Read(ViSession vi, const char* channel, ViAttr id, int type)
{
    ViInt32 i = 0;
    ViReal64 r = 0;
    ViBoolean b = VI_FALSE;
    ViChar s[256] = {};
    switch (type) {
    case 1:
        return Korvanix_GetAttributeViInt32(vi, channel, id, &i);
    case 3:
        return Korvanix_GetAttributeViReal64(vi, channel, id, &r);
    case 4:
        return Korvanix_GetAttributeViBoolean(vi, channel, id, &b);
    default:
        return Korvanix_GetAttributeViString(vi, channel, id, sizeof s, s);
    }
}

// Writes back what a read gave (a zero where the read failed).
ViStatus WriteBack(ViSession vi, const char* channel, ViAttr id, int type)
{
    ViInt32 i = 0;
    ViReal64 r = 0;
    ViBoolean b = VI_FALSE;
    switch (type) {
    case 1:
        (void)Korvanix_GetAttributeViInt32(vi, channel, id, &i);
        return Korvanix_SetAttributeViInt32(vi, channel, id, i);
    case 3:
        (void)Korvanix_GetAttributeViReal64(vi, channel, id, &r);
        return Korvanix_SetAttributeViReal64(vi, channel, id, r);
    case 4:
        (void)Korvanix_GetAttributeViBoolean(vi, channel, id, &b);
        return Korvanix_SetAttributeViBoolean(vi, channel, id, b);
    default:
        return Korvanix_SetAttributeViString(vi, channel, id, "");
    }
}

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

TEST_F(HeaderTest, AttributesMarkedNotSupportedAreRefusedAndNoOthers)
{
    const ViSession vi = Open();
    for (const HeaderAttribute& row : HeaderAttributes()) {
        SCOPED_TRACE(row.name);
        int type = 6;
        for (const auto& [word, code] : kTypeCodes) {
            type = row.words.count(word) ? code : type;
        }
        const char* channel = row.words.count("channel") ? "Channel1" : VI_NULL;
        const bool unsupported = row.words.count("not supported") == 1;
        EXPECT_EQ(IsNotSupported(Read(vi, channel, row.id, type)), unsupported);
        if (row.words.count("read/write")) {
            EXPECT_EQ(IsNotSupported(WriteBack(vi, channel, row.id, type)),
                      unsupported || row.words.count("writing not supported") == 1);
        }
    }
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(HeaderTest, FunctionsMarkedNotSupportedAreRefusedAndNoOthers)
{
    ViInt32 a = 0, b = 0, c = 0, d = 0;
    ViInt32 handles[1] = {1};
    ViInt32 loops[1] = {1};
    ViReal64 samples[16] = {0.0, 0.5, 1.0, 0.5};
    using Call = std::function<ViStatus(ViSession)>;
    // The functions that could be refused, each with arguments a supporting
    // driver would take.
    const std::map<std::string, Call> calls = {
        {"Korvanix_ConfigureStandardWaveform",
         [](ViSession vi) {
             return Korvanix_ConfigureStandardWaveform(vi, "Channel1", KORVANIX_VAL_WFM_SINE, 1.0, 0.0, 1000.0, 0.0);
         }},
        {"Korvanix_ConfigureOutputEnabled",
         [](ViSession vi) { return Korvanix_ConfigureOutputEnabled(vi, "Channel1", VI_TRUE); }},
        {"Korvanix_ConfigureOperationMode",
         [](ViSession vi) { return Korvanix_ConfigureOperationMode(vi, "Channel1", KORVANIX_VAL_OPERATE_CONTINUOUS); }},
        {"Korvanix_CreateArbWaveform", [&](ViSession vi) { return Korvanix_CreateArbWaveform(vi, 16, samples, &a); }},
        {"Korvanix_QueryArbWfmCapabilities",
         [&](ViSession vi) { return Korvanix_QueryArbWfmCapabilities(vi, &a, &b, &c, &d); }},
        {"Korvanix_ConfigureArbFrequency",
         [](ViSession vi) { return Korvanix_ConfigureArbFrequency(vi, "Channel1", 1000.0); }},
        {"Korvanix_CreateArbSequence",
         [&](ViSession vi) { return Korvanix_CreateArbSequence(vi, 1, handles, loops, &a); }},
        {"Korvanix_ConfigureArbSequence",
         [](ViSession vi) { return Korvanix_ConfigureArbSequence(vi, "Channel1", 1, 1.0, 0.0); }},
        {"Korvanix_ClearArbSequence", [](ViSession vi) { return Korvanix_ClearArbSequence(vi, 1); }},
        {"Korvanix_QueryArbSeqCapabilities",
         [&](ViSession vi) { return Korvanix_QueryArbSeqCapabilities(vi, &a, &b, &c, &d); }},
        {"Korvanix_ConfigureTriggerSource",
         [](ViSession vi) { return Korvanix_ConfigureTriggerSource(vi, "Channel1", KORVANIX_VAL_EXTERNAL); }},
        {"Korvanix_ConfigureInternalTriggerRate",
         [](ViSession vi) { return Korvanix_ConfigureInternalTriggerRate(vi, 1000.0); }},
        {"Korvanix_ConfigureBurstCount", [](ViSession vi) { return Korvanix_ConfigureBurstCount(vi, "Channel1", 2); }},
        {"Korvanix_SendSoftwareTrigger", [](ViSession vi) { return Korvanix_SendSoftwareTrigger(vi); }},
        {"Korvanix_ConfigureAMEnabled",
         [](ViSession vi) { return Korvanix_ConfigureAMEnabled(vi, "Channel1", VI_TRUE); }},
        {"Korvanix_ConfigureAMSource",
         [](ViSession vi) { return Korvanix_ConfigureAMSource(vi, "Channel1", KORVANIX_VAL_AM_INTERNAL); }},
        {"Korvanix_ConfigureAMInternal",
         [](ViSession vi) { return Korvanix_ConfigureAMInternal(vi, 50.0, KORVANIX_VAL_AM_INTERNAL_SINE, 100.0); }},
        {"Korvanix_ConfigureFMEnabled",
         [](ViSession vi) { return Korvanix_ConfigureFMEnabled(vi, "Channel1", VI_TRUE); }},
        {"Korvanix_ConfigureFMSource",
         [](ViSession vi) { return Korvanix_ConfigureFMSource(vi, "Channel1", KORVANIX_VAL_FM_INTERNAL); }},
        {"Korvanix_ConfigureFMInternal",
         [](ViSession vi) { return Korvanix_ConfigureFMInternal(vi, 100.0, KORVANIX_VAL_FM_INTERNAL_SINE, 100.0); }},
    };
    const std::set<std::string> marked = HeaderUnsupportedFunctions();
    ASSERT_FALSE(marked.empty());
    const ViSession vi = Open();
    for (const std::string& name : marked) {
        EXPECT_EQ(calls.count(name), 1u) << name << " is marked but not called here";
    }
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(IsNotSupported(call(vi)), marked.count(name) == 1) << name;
    }
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace kvx::testing
