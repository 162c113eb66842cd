// The arguments of a write format, taken one by one in the order its items
// ask for them: for each item, first one int for each "*" in it, then its
// value or data.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

class IWriteArguments {
public:
    // A 32-bit int: a "*" width, precision or count, an integer value of 32
    // bits or less, a character, an enumeration value.
    virtual LONG TakeInt() = 0;
    virtual LONGLONG TakeInt64() = 0;
    virtual double TakeDouble() = 0;
    // A NUL-terminated 8-bit string.
    virtual const char* TakeString() = 0;
    virtual BSTR TakeBstr() = 0;
    // A pointer to a wide string object ("$C").
    virtual const WString* TakeStringObject() = 0;
    virtual SAFEARRAY* TakeSafeArray() = 0;
    // A pointer to the first of `count` elements of `elementSize` bytes.
    virtual const void* TakeElements(size_t elementSize, LONGLONG count) = 0;
    // Pointers to the first of `count` elements of string lists.
    virtual const char* const* TakeStringArray(LONGLONG count) = 0;
    virtual const BSTR* TakeBstrArray(LONGLONG count) = 0;
    virtual const WString* TakeStringObjectArray(LONGLONG count) = 0;

protected:
    ~IWriteArguments() = default;
};

// The arguments of a variadic call. Integers of 32 bits or less travel as
// int, reals as double, everything else as a pointer; the caller's cursor
// moves on with every argument taken.
class CVaListWriteArguments final : public IWriteArguments {
public:
    explicit CVaListWriteArguments(va_list* args) : args_(args) {}

    LONG TakeInt() override { return va_arg(*args_, int); }
    LONGLONG TakeInt64() override { return va_arg(*args_, LONGLONG); }
    double TakeDouble() override { return va_arg(*args_, double); }
    const char* TakeString() override { return va_arg(*args_, const char*); }
    BSTR TakeBstr() override { return va_arg(*args_, BSTR); }
    const WString* TakeStringObject() override { return va_arg(*args_, const WString*); }
    SAFEARRAY* TakeSafeArray() override { return va_arg(*args_, SAFEARRAY*); }
    const void* TakeElements(size_t, LONGLONG) override { return va_arg(*args_, const void*); }
    const char* const* TakeStringArray(LONGLONG) override { return va_arg(*args_, const char* const*); }
    const BSTR* TakeBstrArray(LONGLONG) override { return va_arg(*args_, const BSTR*); }
    const WString* TakeStringObjectArray(LONGLONG) override { return va_arg(*args_, const WString*); }

private:
    va_list* args_;
};

}  // namespace kvx
