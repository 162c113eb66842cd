// Writes the resource inputs of the Windows build from the tables the driver
// itself reads, so that the two builds cannot drift apart:
// - Korvanix.idl, the type library KorvanixLib, from its text form
//   (resources/server_resources.h) and the method tables of its own
//   interfaces (resources/interface_methods.h);
// - IviDriverTypeLib.idl and IviFgenTypeLib.idl, the IVI interfaces the
//   driver implements, from the same method tables and identifiers
//   (resources/identifiers.h): stand-ins of the IVI shared components, with
//   the vtable order and interface identifiers the driver answers, which
//   KorvanixLib imports;
// - Korvanix_class.txt, KorvanixLib's class and the interfaces it implements
//   (see KorvanixIdl);
// - Korvanix_AppID.rgs and Korvanix.rgs, the registration scripts, byte for
//   byte;
// - Korvanix.rc, IviDriverTypeLib.rc and IviFgenTypeLib.rc, the resource
//   scripts (type library, registration scripts, version block).
// It runs on the build machine:  make_windows_resources <output folder>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "resources/identifiers.h"
#include "resources/interface_methods.h"
#include "resources/interface_rows.h"
#include "resources/server_resources.h"
#include "resources/version.h"

namespace {

// ---- the tables ----------------------------------------------------------------------------

using Parameter = kvx::resources::ParameterRow;
using Method = kvx::resources::MethodRow;
using Interface = kvx::resources::InterfaceRow;
constexpr auto& kMethods = kvx::resources::kMethodRows;
constexpr auto& kInterfaces = kvx::resources::kInterfaceRows;

// The element types of the SAFEARRAY parameters, which the method tables do
// not carry.
struct ArrayElement {
    std::string_view itf;
    std::string_view parameter;
    std::string_view element;
};
const ArrayElement kArrayElements[] = {
    {"IIviFgenArbitraryWaveform", "Data", "double"},
    {"IIviFgenArbitrarySequence", "WfmHandle", "long"},
    {"IIviFgenArbitrarySequence", "LoopCount", "long"},
};

// The two IVI type libraries: their own identifiers (stand-ins' values) and
// the prefix of the interfaces each one defines. The first match wins.
struct IviLibrary {
    std::string_view file;  // without extension
    std::string_view name;
    std::string_view libid;
    std::string_view prefix;
    std::string_view imports;  // the IVI library it imports, or empty
};
const IviLibrary kIviLibraries[] = {
    {"IviFgenTypeLib", "IviFgenLib", "5C0B8D3E-9A41-4E6F-B2D7-61F0A3C84E19", "IIviFgen", "IviDriverTypeLib"},
    {"IviDriverTypeLib", "IviDriverLib", "2E9F47B1-6D35-4C08-A1E2-9B7D50C3F6A2", "IIvi", ""},
};

// ---- text helpers --------------------------------------------------------------------------

std::string GuidText(const GUID& guid) { return std::string(kvx::resources::UpperGuidText(guid).View()); }

std::string Narrow(const OLECHAR* text)
{
    std::string narrow;
    for (; *text; ++text) {
        narrow += static_cast<char>(*text);
    }
    return narrow;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The words of a line of the type library's text form; a text in double
// quotes is one word (without its quotes).
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
        } else if (line[at] == '"') {
            std::string word;
            for (++at; at < line.size() && line[at] != '"'; ++at) {
                if (line[at] == '\\' && at + 1 < line.size()) {
                    ++at;
                }
                word += line[at];
            }
            ++at;
            words.push_back(word);
        } else {
            const size_t end = line.find_first_of(" \t", at);
            words.push_back(line.substr(at, end - at));
            at = end == std::string::npos ? line.size() : end;
        }
    }
    return words;
}

std::string Unbraced(const std::string& guid) { return guid.substr(1, guid.size() - 2); }

// ---- IDL -----------------------------------------------------------------------------------

std::string IdlType(std::string_view itf, const Parameter& parameter)
{
    std::string type(parameter.type);
    if (type == "SAFEARRAY**") {
        for (const ArrayElement& row : kArrayElements) {
            if (row.itf == itf && row.parameter == parameter.name) {
                return "SAFEARRAY(" + std::string(row.element) + ")*";
            }
        }
        std::cerr << "no element type for " << itf << "::" << parameter.name << '\n';
        std::exit(1);
    }
    // LONG and the IviFgen enumerations (which travel as LONG) are long.
    const size_t star = std::min(type.find('*'), type.size());
    const std::string base = type.substr(0, star);
    if (base == "LONG" || (StartsWith(base, "IviFgen") && base.ends_with("Enum"))) {
        return "long" + type.substr(star);
    }
    return type;
}

// One method: [propget]/[propput] from its name's prefix; pointers are
// results ([out], the last one named val [out, retval]), SAFEARRAYs and
// everything else [in].
std::string IdlMethod(const Method& method, const std::string& attributes)
{
    std::string name(method.name);
    std::vector<std::string> flags;
    if (!attributes.empty()) {
        flags.push_back(attributes);
    }
    if (StartsWith(name, "get_")) {
        flags.push_back("propget");
        name.erase(0, 4);
    } else if (StartsWith(name, "put_")) {
        flags.push_back("propput");
        name.erase(0, 4);
    }
    std::string text = "    ";
    if (!flags.empty()) {
        text += "[";
        for (size_t i = 0; i < flags.size(); ++i) {
            text += (i ? ", " : "") + flags[i];
        }
        text += "] ";
    }
    text += "HRESULT " + name + "(";
    const auto parameters = method.Parameters();
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& parameter = parameters[i];
        const std::string type = IdlType(method.itf, parameter);
        const bool result = type.back() == '*' && !StartsWith(type, "SAFEARRAY");
        const bool last = i + 1 == parameters.size();
        const char* direction = !result ? "[in]" : (last && parameter.name == "val" ? "[out, retval]" : "[out]");
        text += (i ? ", " : "") + std::string(direction) + " " + type + " " + std::string(parameter.name);
    }
    return text + ");\n";
}

const Interface& FindInterface(std::string_view name)
{
    for (const Interface& itf : kInterfaces) {
        if (itf.name == name) {
            return itf;
        }
    }
    std::cerr << "unknown interface " << name << '\n';
    std::exit(1);
}

// An interface with the methods of its table; `help` gives the interface's
// help string and, per member, its identifier and help string.
struct MemberHelp {
    std::string id;
    std::string helpstring;
};
std::string IdlInterface(const Interface& itf, bool automation, const std::string& helpstring,
                         const std::map<std::string, MemberHelp>& members)
{
    std::string text = "  [object, uuid(" + GuidText(*itf.iid) + "), ";
    if (automation) {
        text += "oleautomation, ";
    }
    if (!helpstring.empty()) {
        text += "helpstring(\"" + helpstring + "\"), ";
    }
    text += "pointer_default(unique)]\n  interface " + std::string(itf.name) + " : " + std::string(itf.base) + " {\n";
    for (const Method& method : kMethods) {
        if (method.itf != itf.name) {
            continue;
        }
        std::string member(method.name);
        if (StartsWith(member, "get_") || StartsWith(member, "put_")) {
            member.erase(0, 4);
        }
        std::string attributes;
        if (const auto found = members.find(member); found != members.end()) {
            attributes = "id(" + found->second.id + ")";
            if (!found->second.helpstring.empty()) {
                attributes += ", helpstring(\"" + found->second.helpstring + "\")";
            }
        }
        text += IdlMethod(method, attributes);
    }
    return text + "  };\n";
}

const char kIdlBase[] = R"(// The base types of the interfaces; IUnknown itself comes from stdole2.tlb.
typedef long HRESULT;
typedef unsigned long ULONG;
typedef short VARIANT_BOOL;
typedef [wire_marshal(long)] unsigned short* BSTR;
typedef struct _GUID {
  unsigned long Data1;
  unsigned short Data2;
  unsigned short Data3;
  unsigned char Data4[8];
} GUID;
[object, uuid(00000000-0000-0000-C000-000000000046), pointer_default(unique)]
interface IUnknown {
  HRESULT QueryInterface([in] GUID* riid, [out] void** ppvObject);
  ULONG AddRef();
  ULONG Release();
}
)";

const IviLibrary* IviLibraryOf(std::string_view itf)
{
    for (const IviLibrary& library : kIviLibraries) {
        if (StartsWith(itf, library.prefix)) {
            return &library;
        }
    }
    return nullptr;
}

// The interfaces of an IVI library, declared and then defined.
std::string IviInterfacesIdl(const IviLibrary& library)
{
    std::vector<const Interface*> interfaces;
    for (const Interface& itf : kInterfaces) {
        if (IviLibraryOf(itf.name) == &library) {
            interfaces.push_back(&itf);
        }
    }
    std::string idl;
    for (const Interface* itf : interfaces) {
        idl += "  interface " + std::string(itf->name) + ";\n";
    }
    for (const Interface* itf : kvx::resources::BasesFirst(interfaces)) {
        idl += IdlInterface(*itf, true, "", {});
    }
    return idl;
}

// The stand-in's identifier, which the IDL compiler takes from the macro
// NAME_LIBID (IVIDRIVERLIB_LIBID, ...) when it is given one: the build's check
// that KorvanixLib takes the IVI libraries' identity from the files it
// imports compiles stand-ins of other identifiers so.
std::string IviLibraryIdl(const IviLibrary& library)
{
    std::string macro(library.name);
    std::transform(macro.begin(), macro.end(), macro.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    macro += "_LIBID";
    std::ostringstream idl;
    idl << "// The IVI interfaces of " << library.name << ".\nimport \"base.idl\";\n";
    if (!library.imports.empty()) {
        idl << "import \"" << library.imports << ".idl\";\n";
    }
    idl << "#ifndef " << macro << "\n#define " << macro << " " << library.libid << "\n#endif\n"
        << "[uuid(" << macro << "), version(1.0), lcid(0x409)]\nlibrary " << library.name << " {\n"
        << "  importlib(\"stdole2.tlb\");\n";
    if (!library.imports.empty()) {
        idl << "  importlib(\"" << library.imports << ".dll\");\n";
    }
    idl << IviInterfacesIdl(library) << "};\n";
    return idl.str();
}

// KorvanixLib from its text form: the library's attributes, the
// enumeration and the driver's own interfaces (their methods from the
// tables), importing the IVI interfaces from the IVI libraries; and, in
// `classFile`, its class: "class <CLSID> <name> [cancreate]", then one line
// "implements <IID> <name> [default]" per interface in order.
//
// widl copies every interface a class implements into the library, also one
// that the library imports (and the copy of one that the library reaches
// through an import too loses its identifier). So widl compiles the library
// without its class, and complete_type_library adds the class through
// oleaut32, each interface a reference into the library that defines it.
std::string KorvanixIdl(std::string& classFile)
{
    std::istringstream text(kvx::resources::kTypeLibrary);
    std::ostringstream idl;
    std::string line;
    std::string libraryHeader;
    std::string libraryHelp;
    std::string libraryHelpFile;
    std::string body;
    // The type being read: its kind, name, identifier, help string, flags
    // and members (name, number, help string) in order.
    struct Type {
        std::string kind, name, guid, helpstring;
        std::vector<std::string> flags;
        std::vector<std::pair<std::string, MemberHelp>> members;
        std::vector<std::string> implements;
    };
    std::vector<Type> types;
    for (std::string raw; std::getline(text, raw);) {
        const std::vector<std::string> words = Words(raw);
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        const std::string& keyword = words[0];
        if (keyword == "library") {
            libraryHeader = "[uuid(" + Unbraced(words[2]) + "), version(" + words[3] + "), lcid(" + words[4] + ")";
            line = "library " + words[1];
        } else if (keyword == "helpfile") {
            libraryHelpFile = words[1];
        } else if (keyword == "interface" || keyword == "enum" || keyword == "coclass") {
            types.push_back({keyword, words[1], Unbraced(words[2]), "", {}, {}, {}});
        } else if (keyword == "flags") {
            types.back().flags.assign(words.begin() + 1, words.end());
        } else if (keyword == "member") {
            types.back().members.push_back({words[1], {words[2], ""}});
        } else if (keyword == "implements") {
            types.back().implements.push_back(GuidText(*FindInterface(words[1]).iid) + " " + words[1] +
                                              (words.size() > 2 && words[2] == "default" ? " default" : ""));
        } else if (keyword == "helpstring") {
            if (types.empty()) {
                libraryHelp = words[1];
            } else if (!types.back().members.empty()) {
                types.back().members.back().second.helpstring = words[1];
            } else {
                types.back().helpstring = words[1];
            }
        }
    }
    idl << "// The driver's type library.\nimport \"base.idl\";\n";
    // The IVI interfaces come from the IVI type libraries: the driver's
    // library first, then IviFgen's, which imports it.
    for (auto library = std::rbegin(kIviLibraries); library != std::rend(kIviLibraries); ++library) {
        idl << "import \"" << library->file << ".idl\";\n";
    }
    idl << libraryHeader << ", helpstring(\"" << libraryHelp << "\"), helpfile(\"" << libraryHelpFile << "\")]\n"
        << line << " {\n  importlib(\"stdole2.tlb\");\n";
    for (auto library = std::rbegin(kIviLibraries); library != std::rend(kIviLibraries); ++library) {
        idl << "  importlib(\"" << library->file << ".dll\");\n";
    }
    for (const Type& type : types) {
        if (type.kind == "interface") {
            idl << "  interface " << type.name << ";\n";
        }
    }
    for (const Type& type : types) {
        if (type.kind == "enum") {
            idl << "  [uuid(" << type.guid << ")]\n  typedef enum " << type.name << " {\n";
            for (size_t i = 0; i < type.members.size(); ++i) {
                idl << "    " << type.members[i].first << " = (long)" << type.members[i].second.id
                    << (i + 1 < type.members.size() ? ",\n" : "\n");
            }
            idl << "  } " << type.name << ";\n";
        } else if (type.kind == "interface") {
            const bool automation = std::find(type.flags.begin(), type.flags.end(), "oleautomation") !=
                                    type.flags.end();
            idl << IdlInterface(FindInterface(type.name), automation, type.helpstring,
                                std::map<std::string, MemberHelp>(type.members.begin(), type.members.end()));
        } else {
            const bool creatable = std::find(type.flags.begin(), type.flags.end(), "cancreate") != type.flags.end();
            classFile = "class " + type.guid + " " + type.name + (creatable ? " cancreate\n" : "\n");
            for (const std::string& implemented : type.implements) {
                classFile += "implements " + implemented + "\n";
            }
        }
    }
    idl << "};\n";
    return idl.str();
}

// ---- resource scripts ----------------------------------------------------------------------

std::string VersionBlock()
{
    const kvx::resources::VersionBlock& version = kvx::resources::kVersion;
    std::string numbers = Narrow(version.fileVersion);
    for (char& c : numbers) {
        c = c == '.' ? ',' : c;
    }
    std::string productNumbers = Narrow(version.productVersion);
    for (char& c : productNumbers) {
        c = c == '.' ? ',' : c;
    }
    std::ostringstream rc;
    rc << "1 VERSIONINFO\nFILEVERSION " << numbers << "\nPRODUCTVERSION " << productNumbers
       << "\nFILEFLAGSMASK 0x3F\nFILEFLAGS 0\nFILEOS 0x40004\nFILETYPE 2\nFILESUBTYPE 0\nBEGIN\n"
       << "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904B0\"\n    BEGIN\n"
       << "      VALUE \"CompanyName\", \"" << Narrow(version.companyName) << "\"\n"
       << "      VALUE \"FileDescription\", \"" << Narrow(version.fileDescription) << "\"\n"
       << "      VALUE \"FileVersion\", \"" << Narrow(version.fileVersion) << "\"\n"
       << "      VALUE \"InternalName\", \"Korvanix\"\n"
       << "      VALUE \"OriginalFilename\", \"Korvanix.dll\"\n"
       << "      VALUE \"ProductName\", \"" << Narrow(version.productName) << "\"\n"
       << "      VALUE \"ProductVersion\", \"" << Narrow(version.productVersion) << "\"\n"
       << "    END\n  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n";
    return rc.str();
}

// U.S. English (1033): primary language 9, sublanguage 1.
static_assert(kvx::resources::kResourceLanguage == 1033);
const char kLanguage[] = "LANGUAGE 9, 1\n";

std::string KorvanixRc()
{
    using namespace kvx::resources;
    std::ostringstream rc;
    rc << kLanguage << kTypeLibId << " TYPELIB \"Korvanix.tlb\"\n"
       << kAppIdScriptId << " REGISTRY \"Korvanix_AppID.rgs\"\n"
       << kClassScriptId << " REGISTRY \"Korvanix.rgs\"\n"
       << VersionBlock();
    return rc.str();
}

std::string IviLibraryRc(const IviLibrary& library)
{
    return std::string(kLanguage) + std::to_string(kvx::resources::kTypeLibId) + " TYPELIB \"" +
           std::string(library.file) + ".tlb\"\n";
}

void Write(const std::string& folder, const std::string& name, std::string_view contents)
{
    const std::string path = folder + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!file.flush()) {
        std::cerr << "cannot write " << path << '\n';
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_windows_resources <output folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    Write(folder, "base.idl", kIdlBase);
    for (const IviLibrary& library : kIviLibraries) {
        Write(folder, std::string(library.file) + ".idl", IviLibraryIdl(library));
        Write(folder, std::string(library.file) + ".rc", IviLibraryRc(library));
    }
    std::string classFile;
    Write(folder, "Korvanix.idl", KorvanixIdl(classFile));
    Write(folder, "Korvanix_class.txt", classFile);
    Write(folder, "Korvanix.rc", KorvanixRc());
    Write(folder, "Korvanix_AppID.rgs", kvx::resources::kAppIdScript);
    Write(folder, "Korvanix.rgs", kvx::resources::kClassScript);
    return 0;
}
