// The number readers of the read engine: integers (%d %i %o %u %x with the
// size letters b h l I) and reals (%f %e %E %g %G with l or L), the IEEE
// 488.2 forms that '@' selects (@1 @2 @3 decimal, @H @Q @B with a "#H",
// "#Q" or "#B" prefix), the conversions of number texts in the C locale, and
// the range checks of the typed number reads.
#pragma once

#include <string>
#include <string_view>

#include "io/read_engine.h"

namespace kvx {

class IErrorReporter;

// Item handlers (read item types 1 and 3).
HRESULT ReadIntegerItem(ReadItemCall& call);
HRESULT ReadRealItem(ReadItemCall& call);

// 2, 8, 10 or 16 for the letter after '@' ('1' '2' '3' 'B' 'H' 'Q'); 0 for
// any other letter.
int RadixFromFormatLetter(char letter);
bool IsRadixDigit(char c, int radix);

// The characters of one number: held inline up to a length that every
// ordinary number fits, in a string beyond it.
class NumberText {
public:
    void Clear()
    {
        size_ = 0;
        long_.clear();
    }
    void Append(char c)
    {
        if (size_ < kInline) {
            inline_[size_++] = c;
            return;
        }
        if (long_.empty()) {
            long_.assign(inline_, kInline);
        }
        long_ += c;
        ++size_;
    }
    std::string_view View() const { return size_ <= kInline ? std::string_view(inline_, size_) : long_; }

private:
    static constexpr size_t kInline = 64;
    char inline_[kInline];
    size_t size_ = 0;
    std::string long_;
};

// The readers. `item` is the element's conversion (width, size letter, '@'
// form, conversion letter); width -1 has no limit. The result is written
// only on success. `text` is scratch room for the number's characters.
template <class T>
HRESULT ReadInteger(ReadInput& buffer, std::string_view item, LONG width, T* result, NumberText& text);
template <class T>
HRESULT ReadDecimalNumber(ReadInput& buffer, std::string_view item, LONG width, T* result, NumberText& text);

// Converts the leading number of a text in a radix: S_OK and the value, or
// E_UNEXPECTED with nothing stored; E_POINTER for a null result. Texts in
// radix 2, 8 or 16 up to the destination's bit width are read as their
// two's-complement value ("FFFFFFFF" into a 32-bit integer is -1).
template <class T>
HRESULT ConvertNumberText(std::string_view text, T* result, int radix);

// The number of the session's typed number and list reads: a real number
// of at most 100 characters ("%e"), into a double.
HRESULT ReadTypedNumber(ReadInput& buffer, double* result, NumberText& text);

// The range checks of the typed reads: S_OK when x fits T (float, LONG,
// SHORT or BYTE), else message 42 with the overflow text through the
// reporter. A NaN fits a float and no integer.
template <class T>
HRESULT CheckReadRange(IErrorReporter& reporter, double x);

}  // namespace kvx
