// Writes the parts of the public headers and the reference that come from the
// driver's tables, so that what a client reads cannot drift from what the
// code does:
// - ivic/Korvanix.h, its attribute values and status codes: from the
//   enumeration table (resources/enumerations.h) and the status table
//   (ivic/status_table.h, read from the message table
//   resources/message_table.h); the rest of the header is kept as it is;
// - com/KorvanixLib.h, the header of IVI-COM clients: the declarations of
//   COM's calls, the class, the type library and the sixteen interfaces with
//   their identifiers (resources/identifiers.h), methods and whether the
//   driver supports each (resources/interface_methods.h) and error codes
//   (resources/server_resources.h), and the enumerations;
// - docs/reference.md: the Korvanix_ functions and attributes (from
//   Korvanix.h, whose comments give type, access, unit and support; the ivic
//   tests hold them to the library), the values and whether the driver takes
//   each (the enumeration and method tables), the statuses with the texts a
//   caller receives, the names of the option and driver-setup strings
//   (framework/option_names.h), channel names and the IVI-COM interfaces with
//   their methods. The ivic tests ReferenceMarksTest call every method,
//   attribute and value and hold the marks to what the driver does.
// It runs on the build machine:  make_reference <source folder> <output folder>
// and writes each file under the output folder at its place in the sources
// (the output folder may be the source folder itself).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/option_names.h"
#include "ivic/status_table.h"
#include "resources/enumerations.h"
#include "resources/identifiers.h"
#include "resources/interface_methods.h"
#include "resources/interface_rows.h"
#include "resources/server_resources.h"

namespace {

using kvx::ivic::kStatusEntries;
using kvx::ivic::StatusEntry;
using kvx::ivic::StatusKind;
using kvx::resources::Enumeration;
using kvx::resources::Enumerator;
using kvx::resources::kEnumerations;
using kvx::resources::kEnumerators;

// ---- the interface tables ------------------------------------------------------------------

using Parameter = kvx::resources::ParameterRow;
using Method = kvx::resources::MethodRow;
using Interface = kvx::resources::InterfaceRow;
constexpr auto& kMethods = kvx::resources::kMethodRows;
constexpr auto& kInterfaces = kvx::resources::kInterfaceRows;

// The interfaces, each after its base.
std::vector<const Interface*> BasesFirst()
{
    std::vector<const Interface*> all;
    for (const Interface& itf : kInterfaces) {
        all.push_back(&itf);
    }
    return kvx::resources::BasesFirst(all);
}

// The error codes of the type library's enumeration: (name, value) from the
// "member" lines after its "enum" line.
std::vector<std::pair<std::string, std::string>> ErrorCodes(std::string& enumName)
{
    std::vector<std::pair<std::string, std::string>> codes;
    std::istringstream text(kvx::resources::kTypeLibrary);
    bool inEnum = false;
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::string keyword, name, value;
        words >> keyword >> name >> value;
        if (keyword == "enum") {
            inEnum = true;
            enumName = name;
        } else if (inEnum && keyword == "member") {
            codes.emplace_back(name, value);
        } else {
            inEnum = false;
        }
    }
    return codes;
}

// ---- text helpers --------------------------------------------------------------------------

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Padded(std::string_view text, size_t width)
{
    std::string padded(text);
    padded.resize(std::max(width, text.size()), ' ');
    return padded;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << path.string() << '\n';
        std::exit(1);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Writes the file unless it already holds the contents (so that its time
// stays and nothing that includes it is rebuilt).
void WriteText(const std::filesystem::path& path, std::string_view contents)
{
    if (std::filesystem::exists(path) && ReadText(path) == contents) {
        return;
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!file.flush()) {
        std::cerr << "cannot write " << path.string() << '\n';
        std::exit(1);
    }
}

// The text with the section that begins with the line starting with `begin`
// replaced: the section runs up to the next line starting with `next`.
std::string ReplaceSection(const std::string& text, std::string_view begin, std::string_view next,
                           const std::string& section, std::string_view file)
{
    const size_t start = text.find("\n" + std::string(begin));
    const size_t end = start == std::string::npos ? start : text.find("\n" + std::string(next), start + 1);
    if (end == std::string::npos) {
        std::cerr << file << ": no section beginning with \"" << begin << "\"\n";
        std::exit(1);
    }
    return text.substr(0, start + 1) + section + text.substr(end + 1);
}

// ---- statuses ------------------------------------------------------------------------------

bool IsWarning(const StatusEntry& row) { return row.status != 0 && (row.status & 0x80000000u) == 0; }

// The status rows of one group, in table order.
struct StatusGroup {
    const char* title;
    bool (*member)(const StatusEntry&);
};
const StatusGroup kStatusGroups[] = {
    {"errors the driver reports",
     [](const StatusEntry& r) { return r.kind == StatusKind::Mapped && !IsWarning(r) && r.status != 0; }},
    {"warnings the driver reports", [](const StatusEntry& r) { return r.kind == StatusKind::Mapped && IsWarning(r); }},
    {"errors of the library itself", [](const StatusEntry& r) { return r.kind == StatusKind::Library; }},
    {"errors of the session library, passed on", [](const StatusEntry& r) { return r.kind == StatusKind::Session; }},
};

// What Korvanix_GetError gives after the status: the driver's description,
// then the library's own texts; for the library's lookup statuses their text.
std::string Descriptions(const StatusEntry& row)
{
    std::string text;
    auto add = [&](const std::string& piece) { text += (text.empty() ? "" : "<br>") + piece; };
    if (!row.description.empty() && row.status != 0) {
        add("\"" + std::string(row.description) + "\"");
    }
    for (const kvx::ivic::LibraryDescriptionRow& own : kvx::ivic::kLibraryDescriptions) {
        if (own.statusName == row.name) {
            add("\"" + std::string(own.text) + "\" (" + std::string(own.where) + ")");
        }
    }
    if (text.empty() && row.kind == StatusKind::Library) {
        add("\"" + std::string(row.text) + "\"");
    }
    return text;
}

// The named statuses of Korvanix.h (VI_SUCCESS is the VISA type header's).
bool HasHeaderName(const StatusEntry& row) { return StartsWith(row.name, "KORVANIX_"); }

std::string StatusSection()
{
    size_t width = 0;
    for (const StatusEntry& row : kStatusEntries) {
        width = std::max(width, std::string_view(row.name).size());
    }
    std::string text =
        "/* ---- status codes: every status a Korvanix_ function returns besides VI_SUCCESS and the sizes of the\n"
        " * copy rule; Korvanix_error_message gives the text of each, docs/reference.md lists them. Written from\n"
        " * ivic/status_table.h (the driver's statuses: resources/message_table.h) by docs/make_reference.cpp. */\n";
    for (const StatusGroup& group : kStatusGroups) {
        text += "/* " + std::string(group.title) + " */\n";
        for (const StatusEntry& row : kStatusEntries) {
            if (group.member(row) && HasHeaderName(row)) {
                text += "#define " + Padded(row.name, width) + " ((ViStatus)" + Hex(row.status) + "L)\n";
            }
        }
    }
    return text + "\n";
}

// ---- attribute values ----------------------------------------------------------------------

std::string ValueSection()
{
    size_t width = 0;
    for (const Enumerator& value : kEnumerators) {
        width = std::max(width, std::string_view(value.cName).size());
    }
    std::string text =
        "/* ---- attribute values: written from resources/enumerations.h by docs/make_reference.cpp ---- */\n";
    for (const Enumeration& enumeration : kEnumerations) {
        text += "/* " + std::string(enumeration.attributes) + " */\n";
        for (const Enumerator& value : kEnumerators) {
            if (std::string_view(value.type) == enumeration.type) {
                text += "#define " + Padded(value.cName, width) + " " + std::to_string(value.value) + "L\n";
            }
        }
    }
    return text + "\n";
}

// ---- the IVI-COM client header -------------------------------------------------------------

std::string GuidText(const GUID& guid) { return std::string(kvx::resources::UpperGuidText(guid).View()); }

std::string GuidInitializer(const GUID& guid)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "{0x%08X, 0x%04X, 0x%04X, {0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X}}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// The method's parameters as a C++ parameter list.
std::string ParameterList(const Method& method)
{
    std::string text;
    for (const Parameter& parameter : method.Parameters()) {
        text += (text.empty() ? "" : ", ") + std::string(parameter.type) + " " + std::string(parameter.name);
    }
    return text;
}

const char kNotSupportedMark[] = "not supported: fails with 0x80047011";

std::string ClientHeader()
{
    std::ostringstream h;
    h << "// Korvanix for IVI-COM clients: the class Korvanix (ProgID \"Korvanix.Korvanix\"), its type library\n"
         "// KorvanixLib and the sixteen interfaces it answers, with their identifiers, the IviFgen enumerations\n"
         "// with the names of their values and the driver's error codes: what a client on Windows gets from the\n"
         "// type library. Methods marked \""
      << kNotSupportedMark
      << "\" are not supported by the driver and\n"
         "// always answer that HRESULT (\"Does not support this class-compliant feature\"). docs/reference.md\n"
         "// describes them.\n"
         "//\n"
         "// It brings what a client calls as well: COM's types and calls (CoInitializeEx, CLSIDFromProgID,\n"
         "// CoCreateInstance, SysAllocString, SysFreeString, GetErrorInfo, the SAFEARRAY calls, ...), on\n"
         "// Windows from the system's headers, elsewhere from the driver's stand-ins (platform/, in the\n"
         "// library libkvx_platform.so, which a client links).\n"
         "//\n"
         "// Written by docs/make_reference.cpp from the driver's tables; do not edit.\n"
         "#pragma once\n\n"
         "#include \"platform/types.h\"\n\n"
         "#ifdef _WIN32\n"
         "#include <objbase.h>\n"
         "#include <oleauto.h>\n"
         "#else\n"
         "#include \"platform/apartment.h\"\n"
         "#include \"platform/cocreate.h\"\n"
         "#include \"platform/combase.h\"\n"
         "#include \"platform/errorinfo.h\"\n"
         "#include \"platform/oleauto.h\"\n"
         "#include \"platform/safearray.h\"\n"
         "#endif\n\n";
    h << "// ---- enumerations (each travels as a LONG) ----\n";
    for (const Enumeration& enumeration : kEnumerations) {
        h << "\n// IVI-C: the values of " << enumeration.attributes << ".\nusing " << enumeration.type << " = LONG;\n";
        for (const Enumerator& value : kEnumerators) {
            if (std::string_view(value.type) == enumeration.type) {
                h << "inline constexpr " << enumeration.type << " " << value.comName << " = " << value.value << ";\n";
            }
        }
    }
    std::string errorEnum;
    const auto codes = ErrorCodes(errorEnum);
    h << "\n// The driver's own error codes (HRESULTs).\nenum " << errorEnum << " : LONG {\n";
    for (const auto& [name, value] : codes) {
        h << "    " << name << " = static_cast<LONG>(" << value << "),\n";
    }
    h << "};\n\n// ---- identifiers ----\n\nnamespace kvx {\n\n"
      << "inline constexpr CLSID CLSID_Korvanix = " << GuidInitializer(kvx::CLSID_Korvanix) << ";\n"
      << "inline constexpr GUID APPID_Korvanix = " << GuidInitializer(kvx::APPID_Korvanix) << ";\n"
      << "inline constexpr GUID LIBID_KorvanixLib = " << GuidInitializer(kvx::LIBID_KorvanixLib) << ";\n";
    for (const Interface& itf : kInterfaces) {
        h << "inline constexpr IID IID_" << itf.name << " = " << GuidInitializer(*itf.iid) << ";\n";
    }
    h << "\n}  // namespace kvx\n\n// ---- interfaces (methods in vtable order) ----\n\n";
    for (const Interface& itf : kInterfaces) {
        h << "struct " << itf.name << ";\n";
    }
    for (const Interface* itf : BasesFirst()) {
        h << "\nstruct " << itf->name << " : " << itf->base << " {\n";
        for (const Method& method : kMethods) {
            if (method.itf == itf->name) {
                h << "    STDMETHOD(" << method.name << ")(" << ParameterList(method) << ") = 0;"
                  << (method.supported ? "" : std::string("  // ") + kNotSupportedMark) << "\n";
            }
        }
        h << "\nprotected:\n    ~" << itf->name << "() = default;\n};\n";
    }
    return h.str();
}

// ---- the reference ------------------------------------------------------------------------

// One Korvanix_ function of the header: its section, prototype parameters and
// the note in the comment right above it.
struct Function {
    std::string section;
    std::string name;
    std::string parameters;
    std::string note;
};

std::string Collapsed(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// A comment's text without its markers and leading asterisks.
std::string CommentText(std::string_view comment)
{
    std::string text;
    std::istringstream lines{std::string(comment)};
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find_first_not_of(" /*");
        if (at != std::string::npos) {
            text += (text.empty() ? "" : " ") + line.substr(at);
        }
    }
    while (!text.empty() && (text.back() == '/' || text.back() == '*' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The title of a "/* ---- title ----" line.
std::string SectionTitle(std::string_view line)
{
    std::string title(line.substr(8));
    const size_t end = title.find(" --");
    title = title.substr(0, end == std::string::npos ? title.find(" */") : end);
    return Collapsed(title);
}

std::vector<Function> HeaderFunctions(const std::string& header)
{
    const std::string marker = "KORVANIX_EXPORT ViStatus _VI_FUNC ";
    std::vector<Function> functions;
    for (size_t at = header.find("\n" + marker); at != std::string::npos; at = header.find("\n" + marker, at + 1)) {
        Function function;
        const size_t open = header.find('(', at);
        function.name = header.substr(at + 1 + marker.size(), open - at - 1 - marker.size());
        function.parameters = Collapsed(header.substr(open + 1, header.find(");", open) - open - 1));
        const size_t section = header.rfind("\n/* ---- ", at);
        function.section = SectionTitle(header.substr(section + 1, header.find('\n', section + 1) - section - 1));
        if (at >= 2 && header.compare(at - 2, 2, "*/") == 0) {
            const size_t comment = header.rfind("/*", at);
            if (header[comment - 1] == '\n' && header.compare(comment, 8, "/* ---- ") != 0) {
                function.note = CommentText(header.substr(comment, at - comment));
            }
        }
        functions.push_back(function);
    }
    return functions;
}

// One attribute of the header: name, id and the parts of its comment.
struct Attribute {
    std::string name;
    std::string id;
    std::string type;
    std::string access;
    bool channel = false;
    bool noSession = false;
    std::string unit;
    std::string support = "yes";
};

std::vector<Attribute> HeaderAttributes(const std::string& header)
{
    std::vector<Attribute> attributes;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        if (!StartsWith(line, "#define KORVANIX_ATTR_")) {
            continue;
        }
        std::istringstream words(line.substr(8));
        Attribute attribute;
        words >> attribute.name >> attribute.id;
        attribute.id.pop_back();  // the L
        const size_t open = line.find("/* ");
        std::istringstream parts(line.substr(open + 3, line.rfind(" */") - open - 3));
        for (std::string part; std::getline(parts, part, ',');) {
            part = Collapsed(part);
            if (StartsWith(part, "Vi")) {
                attribute.type = part;
            } else if (part == "read" || part == "read/write") {
                attribute.access = part;
            } else if (part == "channel") {
                attribute.channel = true;
            } else if (part == "no session") {
                attribute.noSession = true;
            } else if (part == "not supported") {
                attribute.support = "no";
            } else if (part == "writing not supported") {
                attribute.support = "reading only";
            } else {
                attribute.unit = part;
            }
        }
        if (attribute.type.empty() || attribute.access.empty()) {
            std::cerr << "ivic/Korvanix.h: " << attribute.name << " has no type or access in its comment\n";
            std::exit(1);
        }
        attributes.push_back(attribute);
    }
    return attributes;
}

// What the option string's and driver setup's names do, keyed by the names
// the driver knows (lower case): the generator fails when a name the driver
// knows has no line here or a line names no such name.
struct OptionHelp {
    const char* name;
    const char* values;
    const char* text;
};
const OptionHelp kInitOptionHelp[] = {
    {"cache", "true, false (default true)",
     "keep attribute values the driver set and read them back without the instrument"},
    {"interchangecheck", "true, false (default false)", "record interchangeability warnings"},
    {"queryinstrstatus", "true, false (default false)", "ask the instrument for its error status after each call"},
    {"rangecheck", "true, false (default true)", "check values against the instrument's ranges"},
    {"recordcoercions", "true, false (default false)", "record the values the driver coerced"},
    {"simulate", "true, false (default false)",
     "simulate the instrument: no cards are opened and nothing is generated"},
};
const OptionHelp kDriverSetupHelp[] = {
    {"model", "a supported instrument model", "the model the driver assumes instead of the one the cards report"},
    {"trace", "true, false (default false)", "write the method trace file"},
    {"tracename", "a file name", "the trace file's name"},
    {"tracetransform", "a file name", "the style sheet the trace file names"},
    {"tracesizemax", "an integer (default 1000000)", "the trace file's largest size in bytes"},
    {"tracearray", "true, false (default false)", "trace the elements of arrays"},
    {"tracearraysizemax", "an integer (default 10)", "the most array elements traced"},
    {"tracesaveinterval", "an integer (default 1)", "minutes between saves of the trace file"},
};

template <size_t N>
std::string OptionRows(const std::vector<kvx::WString>& names, const OptionHelp (&help)[N], std::string_view what)
{
    std::string text = "| name | values | what it does |\n|---|---|---|\n";
    for (const kvx::WString& wide : names) {
        const std::string name = kvx::ToNarrow(wide);
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto found =
            std::find_if(std::begin(help), std::end(help), [&](const OptionHelp& h) { return lower == h.name; });
        if (found == std::end(help)) {
            std::cerr << "make_reference: the " << what << " name " << name << " has no description\n";
            std::exit(1);
        }
        text += "| `" + name + "` | " + found->values + " | " + found->text + " |\n";
    }
    if (names.size() != N) {
        std::cerr << "make_reference: a " << what << " description names a name the driver does not know\n";
        std::exit(1);
    }
    return text;
}

std::string Cell(std::string text)
{
    for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2)) {
        text.replace(at, 1, "\\|");
    }
    return text;
}

std::string Reference(const std::string& header)
{
    std::ostringstream r;
    r << "# Korvanix reference\n\n"
         "Written by `docs/make_reference.cpp` from the driver's tables and the public headers; do not edit. "
         "After a change to a table, `cmake --build build --target update_reference` writes this file (and the "
         "generated parts of `ivic/Korvanix.h` and `com/KorvanixLib.h`) again; the ctest `docs_current` fails "
         "while it is not current.\n\n"
         "Contents: [IVI-C functions](#ivi-c-functions), [attributes](#attributes), [attribute values](#attribute-values), "
         "[status codes](#status-codes), [option string](#option-string), [channel names](#channel-names), "
         "[IVI-COM](#ivi-com).\n\n";

    r << "## IVI-C functions\n\n"
         "`ivic/Korvanix.h` declares them; every one returns a `ViStatus` (see [status codes](#status-codes)). "
         "Functions marked not supported always fail with `KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED` on an "
         "initialized session: the driver offers the IviFgen groups IviFgenBase, IviFgenStdFunc and IviFgenArbWfm.\n";
    std::string section;
    for (const Function& function : HeaderFunctions(header)) {
        if (function.section != section) {
            section = function.section;
            r << "\n### " << section << "\n\n| function | parameters | notes |\n|---|---|---|\n";
        }
        r << "| `" << function.name << "` | " << Cell(function.parameters) << " | " << Cell(function.note) << " |\n";
    }

    r << "\n## Attributes\n\n"
         "Read and written with `Korvanix_GetAttribute<type>` and `Korvanix_SetAttribute<type>` of the attribute's "
         "type; another type fails with `KORVANIX_ERROR_INVALID_TYPE`, an unknown id with "
         "`KORVANIX_ERROR_INVALID_ATTRIBUTE`, writing a read-only one with `KORVANIX_ERROR_ATTR_NOT_WRITEABLE`. "
         "Channel attributes take a channel name (see [channel names](#channel-names)); the others ignore it. "
         "Attributes readable without a session answer with `VI_NULL` as the session. Units are those IVI defines. "
         "An attribute that is not supported fails with `KORVANIX_ERROR_FUNCTION_NOT_SUPPORTED` (the waveform and "
         "sequence handles with `KORVANIX_ERROR_ATTRIBUTE_NOT_SUPPORTED`).\n\n"
         "| attribute | id | type | access | channel | unit | supported |\n|---|---|---|---|---|---|---|\n";
    for (const Attribute& attribute : HeaderAttributes(header)) {
        r << "| `" << attribute.name << "` | " << attribute.id << " | " << attribute.type << " | " << attribute.access
          << (attribute.noSession ? ", without a session" : "") << " | " << (attribute.channel ? "yes" : "no") << " | "
          << attribute.unit << " | " << attribute.support << " |\n";
    }

    r << "\n## Attribute values\n\n"
         "The values of the enumerated attributes, by their IVI-C and IVI-COM names, and whether the driver "
         "takes each: a value marked no is refused with `KORVANIX_ERROR_VALUE_NOT_SUPPORTED` (IVI-COM "
         "0x80047013) where the attribute can be written; where no setter of the enumeration is supported (the "
         "attribute and the functions and methods that take it are not supported, see [attributes](#attributes) "
         "and [IVI-COM](#ivi-com)), no value is taken.\n";
    for (const Enumeration& enumeration : kEnumerations) {
        const bool settable = kvx::resources::HasSupportedSetter(enumeration.type);
        r << "\n`" << enumeration.attributes << "` (IVI-COM `" << enumeration.type << "`)"
          << (settable ? "" : ": not supported") << "\n\n"
          << "| IVI-C | IVI-COM | value | supported |\n|---|---|---|---|\n";
        for (const Enumerator& value : kEnumerators) {
            if (std::string_view(value.type) == enumeration.type) {
                r << "| `" << value.cName << "` | `" << value.comName << "` | " << value.value << " | "
                  << (settable && value.use == kvx::resources::ValueUse::Taken ? "yes" : "no") << " |\n";
            }
        }
    }

    r << "\n## Status codes\n\n"
         "Every status the Korvanix_ functions return besides `VI_SUCCESS` and the sizes of the copy rule (a "
         "positive size needed when a text did not fit, see the head of `ivic/Korvanix.h`), with the two texts a "
         "caller receives: the fixed text `Korvanix_error_message` gives the status (insertions `%1`..`%3` stay as "
         "they are), and the description of the failure that `Korvanix_GetError` gives (IVI-COM: the error "
         "object's description). For a status of the driver the description is the driver's message, its name "
         "first and its insertions filled as the message names them (the driver may add a line with the cause); "
         "where the IVI-C library words a failure itself, its texts follow, each with where it is recorded. "
         "After an attribute-lookup status the description is the status's text; the session library's statuses "
         "are passed on as it answers them, with no description of the library's. The IVI-COM column "
         "is the HRESULT of the driver that the status stands for; any other failing HRESULT becomes "
         "`KORVANIX_ERROR_COM_FAILURE`.\n";
    for (const StatusGroup& group : kStatusGroups) {
        std::string title = group.title;
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        r << "\n### " << title
          << "\n\n| name | status | IVI-COM | `Korvanix_error_message` | `Korvanix_GetError` |\n|---|---|---|---|---|\n";
        for (const StatusEntry& row : kStatusEntries) {
            if (group.member(row)) {
                r << "| `" << row.name << "` | " << Hex(row.status) << " | "
                  << (row.kind == StatusKind::Mapped ? Hex(row.hr) : "") << " | " << Cell(std::string(row.text))
                  << " | " << Cell(Descriptions(row)) << " |\n";
            }
        }
    }

    r << "\n## Option string\n\n"
         "The option string of `Korvanix_InitWithOptions` (and IVI-COM `Initialize`) is a list of `name=value` "
         "pairs separated by commas, for example `Simulate=true, RangeCheck=false`. Names are compared without "
         "regard to case; true is `true`, `VI_TRUE` or `1`, false `false`, `VI_FALSE` or `0` (any other value of a "
         "flag fails with `KORVANIX_ERROR_BAD_OPTION_VALUE`). Other names are kept and do nothing. "
         "A logical name's session in the configuration store may set the same flags.\n\n"
      << OptionRows(kvx::InitOptionNames(), kInitOptionHelp, "option-string")
      << "\n`DriverSetup=` ends the option string's pairs: everything after it is the driver-setup string, "
         "again `name=value` pairs, for example `Simulate=true, DriverSetup=Model=Rk2.52x, Trace=true`. "
         "Its names:\n\n"
      << OptionRows(kvx::DriverSetupOptionNames(), kDriverSetupHelp, "driver-setup");

    r << "\n## Channel names\n\n"
         "The channels are named `Channel1` to `ChannelN`, where N is `KORVANIX_ATTR_CHANNEL_COUNT` "
         "(IVI-COM `Output.Count`); `Korvanix_GetChannelName` (`Output.Name`) gives the name of the channel with "
         "index 1 to N. They are numbered across the cards in the order the card library lists them: the first "
         "card's channels first. A name is resolved by its number, the decimal digits from its first digit "
         "(`Channel3` is channel 3); a name without a number, or with a number outside 1 to N, fails with "
         "`KORVANIX_ERROR_UNKNOWN_CHANNEL_NAME`. A logical name's session in the configuration store may give "
         "virtual names, which stand for these names. In simulation no cards are opened: a channel name is "
         "accepted by its number and nothing is generated.\n";

    r << "\n## IVI-COM\n\n"
         "The class `Korvanix` (ProgID `Korvanix.Korvanix`, CLSID `{"
      << GuidText(kvx::CLSID_Korvanix) << "}`) in the type library KorvanixLib (`{" << GuidText(kvx::LIBID_KorvanixLib)
      << "}`). C++ clients include `com/KorvanixLib.h`: the interfaces below, their identifiers "
         "(`kvx::IID_<interface>`, `kvx::CLSID_Korvanix`) and the enumerations with the names of their values "
         "(see [attribute values](#attribute-values)). Methods marked not supported always fail with "
         "0x80047011 (\"Does not support this class-compliant feature\"). Properties are the `get_` and `put_` "
         "methods; an enumeration travels as a `LONG`.\n";
    for (const Interface& itf : kInterfaces) {
        r << "\n### " << itf.name << "\n\n`{" << GuidText(*itf.iid) << "}`, derived from " << itf.base
          << ".\n\n| method | parameters | supported |\n|---|---|---|\n";
        for (const Method& method : kMethods) {
            if (method.itf == itf.name) {
                r << "| `" << method.name << "` | " << ParameterList(method) << " | "
                  << (method.supported ? "yes" : "no") << " |\n";
            }
        }
    }
    return r.str();
}

std::string KorvanixHeader(const std::filesystem::path& source)
{
    const std::string text = ReplaceSection(ReadText(source / "ivic/Korvanix.h"), "/* ---- attribute values",
                                            "/* ---- ", ValueSection(), "ivic/Korvanix.h");
    return ReplaceSection(text, "/* ---- status", "/* ---- ", StatusSection(), "ivic/Korvanix.h");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_reference <source folder> <output folder>\n";
        return 2;
    }
    const std::filesystem::path source = argv[1];
    const std::filesystem::path output = argv[2];
    const std::string header = KorvanixHeader(source);
    WriteText(output / "ivic/Korvanix.h", header);
    WriteText(output / "com/KorvanixLib.h", ClientHeader());
    WriteText(output / "docs/reference.md", Reference(header));
    return 0;
}
