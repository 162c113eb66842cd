// The read engine's shared pieces: the item modifiers ('*', '#', width), the
// token scanner, the character reads that never pass the end of a message,
// and the stores through the caller's argument cursor.
//
// Status protocol of every reader: S_IO_MORE_DATA while the instrument's
// message goes on, S_OK when its end was reached, a failure otherwise. A
// reader never asks the buffer for a character after the buffer delivered
// the end of the message (that read would start the next message), and a
// read that delivers nothing is the end of the input.
#pragma once

#include <array>
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "io/instr_buffer.h"
#include "interfaces/io_session.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

// White space of the C locale: space, TAB, LF, VT, FF and CR.
constexpr bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Option bits of the token scanner.
enum ScanOptions : unsigned {
    ScanSkipBlanks = 0x01,     // white space before the token is dropped and not counted
    ScanConsumeToStop = 0x02,  // at the maximum, the rest of the field up to a stop character is dropped
    ScanTerminate = 0x04,      // a NUL follows the stored characters (character arrays)
    ScanQuotes = 0x08,         // quotes are honoured; outside them only quote characters are stored
    ScanDropQuotes = 0x10,     // with ScanQuotes: the quote characters are not stored
    ScanWidthIsCount = 0x20,   // for the string reader: the width counts characters, not the NUL
    ScanNoPushBack = 0x40,     // the stop character is never pushed back
    ScanKeepStop = 0x80,       // the stop character is stored behind the token and not pushed back
};

// Which characters end a token: those of a stop set (a NUL always ends it),
// those outside a one-character bracket pattern such as "%1[0-9A-F]" or
// "%1[^,;]" (a NUL never ends it), or none.
class StopTest {
public:
    StopTest() = default;
    static StopTest Set(std::string_view characters);
    // False when the pattern is not "%1[...]".
    static bool Pattern(std::string_view pattern, StopTest& test);

    bool IsStop(char c) const { return stop_[static_cast<unsigned char>(c)]; }
    bool IsSingleBlank() const { return singleBlank_; }

private:
    std::array<bool, 256> stop_{};
    bool singleBlank_ = false;
};

// The modifiers of one read item.
struct ReadItemModifiers {
    bool suppress = false;         // '*': read and drop
    LONG width = -1;               // the field width; -1 when none or 0
    LONG* countPointer = nullptr;  // the last '#' argument
    std::string enumName;          // for the enumeration items
};

// Takes the modifiers out of an item's text (rewritten in place): the
// enumeration name in braces when wantEnumName, the '*' of suppression,
// and each '#' (outside a bracket set), replaced by the decimal value of
// the next `long*` argument. A null or negative '#' argument gives
// E_INVALIDARG. The width is read from the character after '%' (or from two
// characters after an '@').
HRESULT ParseReadItemModifiers(std::string& item, va_list* args, ReadItemModifiers& modifiers,
                               bool wantEnumName = false);

// The decimal number that an item's text holds from its first digit on; -1
// when it holds no digit. Held to 2^31 - 1.
LONG NumberInItem(std::string_view item);

// One character. `delivered` is false when the read delivered nothing (the
// end of the input); the status is the buffer's.
HRESULT ReadOneChar(IIoBuffer& buffer, char& c, bool& delivered);

// The buffer as the readers see it. Over the session's own buffer a byte
// that is not the last visible one is taken inline, without a call; every
// other read goes through the buffer's operations.
class ReadInput {
public:
    explicit ReadInput(IIoBuffer& buffer) : buffer_(buffer), fast_(dynamic_cast<CInstrBuffer*>(&buffer)) {}

    HRESULT Next(char& c, bool& delivered)
    {
        const std::string_view bytes = InlineBytes();
        if (!bytes.empty()) {
            c = bytes.front();
            fast_->TakeInline(1);
            delivered = true;
            return S_IO_MORE_DATA;
        }
        return ReadOneChar(buffer_, c, delivered);
    }
    // Bytes of the message that a reader may look at and then take with
    // TakeInline (empty when there are none); the message goes on after
    // them.
    std::string_view InlineBytes() const { return fast_ ? fast_->InlineBytes() : std::string_view(); }
    void TakeInline(size_t count) { fast_->TakeInline(static_cast<LONG>(count)); }

    HRESULT PushBack() { return buffer_.PushBack(); }
    HRESULT Read(char* destination, LONG count, LONG* actual, bool discardRest)
    {
        return buffer_.Read(destination, count, actual, discardRest);
    }
    HRESULT ReadRaw(BYTE* destination, LONG count, LONG* actual, bool discardRest)
    {
        return buffer_.ReadRaw(destination, count, actual, discardRest);
    }
    HRESULT DiscardInput() { return buffer_.DiscardInput(); }
    bool GetBigEndian() { return buffer_.GetBigEndian(); }
    operator IIoBuffer&() { return buffer_; }

private:
    IIoBuffer& buffer_;
    CInstrBuffer* fast_;
};

// Gives the character read last back to the buffer. Something is then left
// of the message, so a status of S_OK (the end was read) becomes
// S_IO_MORE_DATA.
HRESULT GiveBack(ReadInput& buffer, HRESULT& status);

// Reads characters while they are white space and the message goes on. c is
// set to 0xFF first and holds the last character delivered; `delivered`
// tells whether the last read delivered it (a read that delivers nothing
// after blanks ends the input, and c is then a blank already taken).
HRESULT ReadNonBlank(ReadInput& buffer, char& c, bool* delivered = nullptr);

// The token scanner. maxCount -1 has no limit. A null destination reads and
// drops the token. stopChar receives the character that ended the token (0
// when the message ended first). The wide form appends each byte as one
// wide character (bytes 0x80 to 0xFF as U+0080 to U+00FF).
HRESULT ReadToken(ReadInput& buffer, LONG maxCount, LONG* storedCount, const StopTest& stop, unsigned options,
                  char* destination, char* stopChar);
HRESULT ReadToken(ReadInput& buffer, LONG maxCount, LONG* storedCount, const StopTest& stop, unsigned options,
                  WString* destination, char* stopChar);

// The byte of a character widened by ReadToken's wide form, and back.
inline OLECHAR WidenByte(char c) { return static_cast<OLECHAR>(static_cast<unsigned char>(c)); }
std::string NarrowBytes(WStringView text);

// Takes the next argument as a T*.
template <class T>
T* TakeArgument(va_list* args)
{
    return va_arg(*args, T*);
}

// Stores a value through the next argument (a T*): E_INVALIDARG for a null
// pointer, which is still taken.
template <class T>
HRESULT StoreReadValue(T value, va_list* args)
{
    T* destination = TakeArgument<T>(args);
    if (!destination) {
        return E_INVALIDARG;
    }
    *destination = value;
    return S_OK;
}

// What an item handler receives.
struct ReadItemCall {
    ReadInput& buffer;
    IEnumFormatter* formatter;
    std::string item;  // the item's text, rewritten by the handler
    va_list* args;
};

// Matches a literal item against the input: a blank run matches any run of
// white space (none included); "%%" matches one '%'.
HRESULT MatchLiteral(ReadInput& buffer, std::string_view literal);

// A new zero-based vector of count elements of vt, its data copied from
// `data` (count times the element size; none when data is null). Null when
// it cannot be had.
SAFEARRAY* NewVector(VARTYPE vt, const void* data, LONG count);

// A new zero-based VT_BSTR vector that takes the strings over (they are
// empty afterwards); null when it cannot be had (the strings stay).
SAFEARRAY* NewBstrVector(std::vector<Bstr>& strings);

// Hands a new array to the caller's variable: the array it held (if any) is
// destroyed first; when that fails the new array is destroyed instead and
// the failure returned.
HRESULT ReplaceArray(SAFEARRAY** variable, SAFEARRAY* fresh);

// The SAFEARRAY element type of a C++ element type.
template <class T>
constexpr VARTYPE VarTypeOf();
template <>
constexpr VARTYPE VarTypeOf<BYTE>()
{
    return VT_UI1;
}
template <>
constexpr VARTYPE VarTypeOf<SHORT>()
{
    return VT_I2;
}
template <>
constexpr VARTYPE VarTypeOf<LONG>()
{
    return VT_I4;
}
template <>
constexpr VARTYPE VarTypeOf<LONGLONG>()
{
    return VT_I8;
}
template <>
constexpr VARTYPE VarTypeOf<float>()
{
    return VT_R4;
}
template <>
constexpr VARTYPE VarTypeOf<double>()
{
    return VT_R8;
}

}  // namespace kvx
