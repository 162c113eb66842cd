// What Korvanix.h says of each attribute and function, read from the header
// itself (the comments of its attribute ids: type, access, channel, "not
// supported"; the "Not supported" notes above functions), and the calls that
// hold each mark to the library. docs/reference.md is written from the same
// comments.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ivic/tests/ivic_fixture.h"

namespace kvx::testing {

inline std::string HeaderText()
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

inline std::vector<HeaderAttribute> HeaderAttributes()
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

// The names of the functions whose declaration the header has after `before`
// (a regular expression).
inline std::set<std::string> HeaderFunctionsAfter(const std::string& before)
{
    std::set<std::string> names;
    const std::string text = HeaderText();
    const std::regex declaration(before + R"(KORVANIX_EXPORT ViStatus _VI_FUNC (Korvanix_\w+)\()");
    for (std::sregex_iterator at(text.begin(), text.end(), declaration), end; at != end; ++at) {
        names.insert((*at)[1]);
    }
    return names;
}

// The names of the functions the header declares.
inline std::set<std::string> HeaderFunctions() { return HeaderFunctionsAfter(""); }

// The names of the functions the header marks "Not supported".
inline std::set<std::string> HeaderUnsupportedFunctions()
{
    return HeaderFunctionsAfter(R"(/\* Not supported[^/]*\*/\n)");
}

inline bool IsNotSupported(ViStatus status)
{
    return status == KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED || status == KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED;
}

inline const std::map<std::string, int> kTypeCodes = {
    {"ViInt32", 1}, {"ViReal64", 3}, {"ViBoolean", 4}, {"ViString", 6}};

// A read of the attribute through the function of type code `type`.
inline ViStatus Read(ViSession vi, const char* channel, ViAttr id, int type)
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
inline ViStatus WriteBack(ViSession vi, const char* channel, ViAttr id, int type)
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

// The type code of the attribute's comment (ViString when it names none).
inline int TypeOf(const HeaderAttribute& row)
{
    int type = 6;
    for (const auto& [word, code] : kTypeCodes) {
        type = row.words.count(word) ? code : type;
    }
    return type;
}

}  // namespace kvx::testing
