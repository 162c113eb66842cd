// The text form of a type library and what it reads into.
//
// A type library is UTF-8 text, one statement per line. Words are separated
// by blanks; a text in double quotes may hold blanks, \" and \\. A line whose
// first word starts with '#' is a comment; blank lines are ignored. Numbers
// are decimal or hexadecimal with "0x", optionally negative; identifiers are
// braced GUIDs. Names and keywords compare without regard to case.
//
//   library <name> <libid> <major>.<minor> <lcid>    the first statement, once
//   interface <name> <iid> [: <base>]                 an interface of the library
//   coclass <name> <clsid>                            a class of the library
//   enum <name> <guid>                                an enumeration of the library
//   external <name> <iid>                             an interface that another
//                                                     library defines, to be named
//                                                     as a base or implemented
//   flags <flag>...                                   of the type above (or of the
//                                                     library before any type)
//   member <name> <number>                            of the interface above (the
//                                                     member identifier) or the
//                                                     enumeration above (its value)
//   implements <name> [default] [source] [restricted] [defaultvtable]
//                                                     of the class above, in order
//   helpstring "<text>"                               of the member, type or
//   helpcontext <number>                              library above
//   helpfile "<file>"                                 of the library
//
// Type flags: appobject, cancreate, licensed, predeclid, hidden, control, dual,
// nonextensible, oleautomation, restricted, aggregatable, replaceable,
// dispatchable, reversebind, proxy. Library flags: restricted, control,
// hidden, hasdiskimage.
//
// For example:
//
//   library SampleLib {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0x409
//   helpstring "Sample 1.0 Type Library"
//   external IBase {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E802}
//   interface ISample {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E803} : IBase
//   flags oleautomation
//   member Count 1
//   helpstring "Returns the number of items."
//   coclass Sample {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}
//   flags cancreate
//   implements ISample default
//   implements IBase
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/typelib.h"

namespace kvx::typelib {

struct Documentation {
    WString helpString;
    DWORD helpContext = 0;
};

struct Member : Documentation {
    WString name;
    LONG number = 0;
};

// A type that a type names: its base or an implemented interface.
struct Reference {
    size_t type = 0;  // index in Library::types
    INT flags = 0;    // IMPLTYPEFLAG_ flags
};

struct Type : Documentation {
    WString name;
    GUID guid = GUID_NULL;
    TYPEKIND kind = TKIND_INTERFACE;
    WORD flags = 0;
    bool external = false;  // defined by another library
    std::vector<Member> members;
    std::vector<Reference> references;  // an interface's base; a class's interfaces
};

struct Library : Documentation {
    WString name;
    GUID guid = GUID_NULL;
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    LCID lcid = 0;
    WORD flags = 0;
    WString helpFile;
    std::vector<Type> types;  // in the order declared, external ones too
    std::vector<size_t> own;  // the library's own types, by index in types
};

// Reads a type library's text. False when it is malformed; *error then tells
// the line and the fault ("line 3: unknown type flag \"bogus\"").
bool Parse(std::string_view text, Library* library, std::string* error);

// The system kind of the libraries of this process.
SYSKIND ProcessSysKind();

}  // namespace kvx::typelib
