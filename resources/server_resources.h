// The resources of the driver library: the two registration scripts and the
// type library KorvanixLib (texts as platform/registrar.h and
// platform/typelib_text.h read them). The identifiers come from
// resources/identifiers.h: the scripts name them as replacements (%CLSID%,
// %LIBID%, %APPID%, filled in by the module's registration), the type library's
// text is put together from them, from the interface list and from the
// message table (its error codes) when compiled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "resources/identifiers.h"
#include "resources/interface_rows.h"
#include "resources/message_table.h"

namespace kvx::resources {

inline constexpr int kAppIdScriptId = 101;
inline constexpr int kClassScriptId = 102;
inline constexpr int kTypeLibId = 1;
inline constexpr int kResourceLanguage = 1033;

// The AppID of the library (REGISTRY 101).
inline constexpr char kAppIdScript[] = R"(HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'KorvanixLib'
		'Korvanix.dll'
		{
			val AppID = s '%APPID%'
		}
	}
}
)";

// The class, its ProgIDs and its server (REGISTRY 102).
inline constexpr char kClassScript[] = R"(HKCR
{
	Korvanix.Korvanix.1 = s 'Korvanix Class'
	{
		CLSID = s '%CLSID%'
	}
	Korvanix.Korvanix = s 'Korvanix Class'
	{
		CLSID = s '%CLSID%'
		CurVer = s 'Korvanix.Korvanix.1'
	}
	NoRemove CLSID
	{
		ForceRemove %CLSID% = s 'Korvanix Class'
		{
			val AppID = s '%APPID%'
			ProgID = s 'Korvanix.Korvanix.1'
			VersionIndependentProgID = s 'Korvanix.Korvanix'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			TypeLib = s '%LIBID%'
		}
	}
}
)";

// The type library (TYPELIB 1), written by WriteTypeLibrary: the IVI
// interfaces (named IIvi...) come from the IVI Foundation's libraries; the
// library defines the driver's own; the class implements the interfaces of
// the list in its order (that of the interface map), the first as default.
struct OwnInterfaceText {
    std::string_view name;
    std::string_view body;  // the lines after "interface <name> {<iid>} [: <base>]"
};
inline constexpr OwnInterfaceText kOwnInterfaceTexts[] = {
    {"IKorvanix", R"(flags oleautomation
helpstring "IKorvanix interface."
member Output 1
helpstring "Pointer to the IKorvanixChannel interface."
)"},
    {"IKorvanixChannel", R"(flags oleautomation
member Count 1
helpstring "Returns the number of Channels."
member Name 2
helpstring "Returns the Channel name for a given index."
)"},
};

// The name of a message's member of KorvanixErrorCodesEnum: its IVI-C name
// with E_ for ERROR_ (KORVANIX_ERROR_IO_GENERAL: E_KORVANIX_IO_GENERAL).
struct ErrorCodeNameChars {
    std::array<char, 64> chars{};
    std::size_t size = 0;

    constexpr std::string_view View() const { return {chars.data(), size}; }
};
constexpr ErrorCodeNameChars ErrorCodeName(const MessageRow& message)
{
    constexpr std::string_view kPrefix = "KORVANIX_ERROR_";
    if (!message.cName.starts_with(kPrefix)) {
        throw "not the IVI-C name of an error";  // not a constant expression: fails the compilation
    }
    ErrorCodeNameChars name;
    for (const std::string_view piece : {std::string_view("E_KORVANIX_"), message.cName.substr(kPrefix.size())}) {
        for (const char c : piece) {
            name.chars.at(name.size++) = c;
        }
    }
    return name;
}

// An HRESULT as eight upper-case hex digits.
struct HexChars {
    std::array<char, 8> chars{};

    constexpr std::string_view View() const { return {chars.data(), chars.size()}; }
};
constexpr HexChars UpperHexText(std::uint32_t value)
{
    HexChars text;
    for (std::size_t i = 0; i < text.chars.size(); ++i) {
        text.chars[i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
    }
    return text;
}

constexpr bool IsIviInterface(const InterfaceRow& row) { return row.name.starts_with("IIvi"); }

constexpr const InterfaceRow& FindInterfaceRow(std::string_view name)
{
    for (const InterfaceRow& row : kInterfaceRows) {
        if (row.name == name) {
            return row;
        }
    }
    throw "no such interface";  // not a constant expression: fails the compilation
}

// Appends the text, piece by piece, to out (out.Append(std::string_view)).
template <class Out>
constexpr void WriteTypeLibrary(Out& out)
{
    auto braced = [&](const GUID& guid) {
        out.Append("{");
        out.Append(UpperGuidText(guid).View());
        out.Append("}");
    };
    out.Append("# KorvanixLib\nlibrary KorvanixLib ");
    braced(LIBID_KorvanixLib);
    out.Append(" 1.0 0x409\nhelpstring \"IVI Korvanix 1.0 Type Library\"\nhelpfile \"Korvanix.chm\"\n");
    for (const InterfaceRow& row : kInterfaceRows) {
        if (IsIviInterface(row)) {
            out.Append("external ");
            out.Append(row.name);
            out.Append(" ");
            braced(*row.iid);
            out.Append("\n");
        }
    }
    out.Append("enum KorvanixErrorCodesEnum ");
    braced(GUID_KorvanixErrorCodesEnum);
    out.Append("\n");
    for (const MessageRow& message : kMessageRows) {
        if (IsDriverErrorCode(message.hr)) {
            out.Append("member ");
            out.Append(ErrorCodeName(message).View());
            out.Append(" 0x");
            out.Append(UpperHexText(message.hr).View());
            out.Append("\n");
        }
    }
    for (const OwnInterfaceText& own : kOwnInterfaceTexts) {
        const InterfaceRow& row = FindInterfaceRow(own.name);
        out.Append("interface ");
        out.Append(row.name);
        out.Append(" ");
        braced(*row.iid);
        if (row.base != "IUnknown") {
            out.Append(" : ");
            out.Append(row.base);
        }
        out.Append("\n");
        out.Append(own.body);
    }
    out.Append("coclass Korvanix ");
    braced(CLSID_Korvanix);
    out.Append("\nflags cancreate\n");
    for (const InterfaceRow& row : kInterfaceRows) {
        out.Append("implements ");
        out.Append(row.name);
        out.Append(&row == kInterfaceRows ? " default\n" : "\n");
    }
}

// A text of compile time: its length first, then its characters.
struct TextLength {
    std::size_t size = 0;
    constexpr void Append(std::string_view piece) { size += piece.size(); }
};
template <std::size_t N>
struct TextChars {
    char text[N + 1] = {};  // with a terminating null
    std::size_t size = 0;
    constexpr void Append(std::string_view piece)
    {
        for (char c : piece) {
            text[size++] = c;
        }
    }
};

inline constexpr std::size_t kTypeLibraryLength = [] {
    TextLength length;
    WriteTypeLibrary(length);
    return length.size;
}();
inline constexpr TextChars<kTypeLibraryLength> kTypeLibraryChars = [] {
    TextChars<kTypeLibraryLength> chars;
    WriteTypeLibrary(chars);
    return chars;
}();
inline constexpr const char (&kTypeLibrary)[kTypeLibraryLength + 1] = kTypeLibraryChars.text;

}  // namespace kvx::resources
