// Helpers of the read-side tests: an enumeration formatter with a few known
// enumerations, destinations that describe what a read stored, and a fixture
// that runs a read format over the scripted transport.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/format_engines.h"
#include "io/read_engine.h"
#include "io/tests/scripted_transport.h"
#include "platform/safearray.h"

namespace kvx::testing {

// Feeds scripted replies to FormattedRead and turns what it stored into short strings that a test
// table can hold. Script queues the reply, ScanInto collects one pointer from each Destination and
// hands them to Scan, and Describe then prints the destinations, with marker values showing which
// slots were left untouched. Rest runs one more read, so it uses up input and belongs after the
// checks on the first read. The enumeration formatter lives as long as the fixture, so its
// recorded texts add up over several scans of one test.
inline constexpr HRESULT M = S_IO_MORE_DATA;

// "Mode" (OFF 0, ON 1, SIN 2), "Pair" (AC 1, DC 2) and VARIANT_BOOL (OFF 0,
// ON 1, in any case of the name); every other text or name is refused.
class TestEnumFormatter : public IEnumFormatter {
public:
    HRESULT FormatEnumValue(WStringView, LONG, WString&) override { return E_NOTIMPL; }
    HRESULT ParseEnumValue(WStringView name, WStringView text, SHORT& value) override
    {
        // Recorded before the lookup and before trimming, so refused texts and the blanks around a
        // text can be checked too.
        texts.push_back(ToNarrow(text));
        const auto* table = Table(name);
        // An unknown enumeration gives E_FAIL and an unknown text E_UNEXPECTED, so a test can tell
        // the two apart. Neither path touches value.
        if (!table) {
            return E_FAIL;
        }
        // Blanks around the text are ignored but its case counts: " ON " is found, "on" is not.
        const auto found = table->find(ToNarrow(TrimBlanks(text)));
        if (found == table->end()) {
            return E_UNEXPECTED;
        }
        value = found->second;
        return S_OK;
    }
    LONG GetMaxEnumTextLength(WStringView name) override
    {
        const auto* table = Table(name);
        if (!table) {
            return 0;
        }
        // "Mode" gives 3 (OFF, SIN) and "Pair" gives 2. An unknown name has already returned 0.
        LONG longest = 0;
        for (const auto& entry : *table) {
            longest = std::max<LONG>(longest, static_cast<LONG>(entry.first.size()));
        }
        return longest;
    }

    std::vector<std::string> texts;  // the texts handed to ParseEnumValue

private:
    const std::map<std::string, SHORT>* Table(WStringView name) const
    {
        // Static, because callers keep a pointer to the map after this function has returned.
        static const std::map<std::string, SHORT> mode{{"OFF", 0}, {"ON", 1}, {"SIN", 2}};
        static const std::map<std::string, SHORT> pair{{"AC", 1}, {"DC", 2}};
        if (name == OLESTR("Mode") || EqualsNoCase(name, OLESTR("VARIANT_BOOL"))) {
            return &mode;
        }
        return name == OLESTR("Pair") ? &pair : nullptr;
    }
};

// Makes control characters and bytes from 0x7F up visible as plain ASCII, so that a failed
// comparison prints readably.
inline std::string Escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char hex[8];
            // Without the cast, a byte such as 0xE9 would be sign-extended where char is signed
            // and print as FFFFFFE9.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

inline std::string Number(double value)
{
    char text[32];
    // Ten significant digits with trailing zeros dropped: 2.0 prints as "2" and -1e-5 as "-1e-05".
    // Expected strings must be written in that form.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The elements of a SAFEARRAY as text: "I2[1,2]".
inline std::string DescribeArray(SAFEARRAY* array)
{
    if (!array) {
        return "null";
    }
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(array, &vt);
    // Stays -1 if the bound can't be read, so the loop is skipped and the array prints as empty.
    // Elements are counted from 0, which assumes a one-dimensional array with lower bound 0.
    LONG upper = -1;
    SafeArrayGetUBound(array, 1, &upper);
    void* data = nullptr;
    // Locks the array. The matching SafeArrayUnaccessData below must run, because SafeArrayDestroy
    // refuses a locked array.
    SafeArrayAccessData(array, &data);
    std::string out;
    const char* name = "?";
    for (LONG i = 0; i <= upper; ++i) {
        std::string element;
        switch (vt) {
        case VT_UI1:
            name = "UI1", element = std::to_string(static_cast<BYTE*>(data)[i]);
            break;
        case VT_I2:
            name = "I2", element = std::to_string(static_cast<SHORT*>(data)[i]);
            break;
        case VT_I4:
            name = "I4", element = std::to_string(static_cast<LONG*>(data)[i]);
            break;
        case VT_I8:
            name = "I8", element = std::to_string(static_cast<LONGLONG*>(data)[i]);
            break;
        case VT_R4:
            name = "R4", element = Number(static_cast<float*>(data)[i]);
            break;
        case VT_R8:
            name = "R8", element = Number(static_cast<double*>(data)[i]);
            break;
        case VT_BSTR: {
            name = "BSTR";
            BSTR s = static_cast<BSTR*>(data)[i];
            // A null element prints as "null" and an empty string as nothing. The length comes
            // from the BSTR itself, so embedded NULs don't cut the text.
            element = s ? ToNarrow(WStringView(s, SysStringLen(s))) : "null";
            break;
        }
        default:
            break;
        }
        out += (i ? "," : "") + element;
    }
    SafeArrayUnaccessData(array);
    // The loop sets the name from inside, so an array without elements needs it chosen here. Types
    // not in this list print as "?[]" when empty.
    if (upper < 0) {
        name = vt == VT_BSTR ? "BSTR" : (vt == VT_R8 ? "R8" : (vt == VT_I2 ? "I2" : (vt == VT_I4 ? "I4" : "?")));
    }
    return std::string(name) + "[" + out + "]";
}

// One destination of a read, chosen by a short code:
//   n  LONG count pointer (initial value from the row)   l  LONG   h SHORT
//   b  BYTE   I  LONGLONG   f  float   d  double   c  char[64]
//   B  BSTR   W  wide string object   S  SAFEARRAY*
//   la ha ba Ia fa da: arrays of 8 (unwritten slots print nothing)
//   Ba  BSTR[4]   Wa  wide string[4]   pa  char*[3] of 11 bytes each
struct Destination {
    // Fills every kind of storage with markers, whatever the code, so that Describe can tell a
    // slot that was written from one that was not. Only code "n" uses initialCount.
    explicit Destination(std::string c, LONG initialCount = 0) : code(std::move(c)), count(initialCount)
    {
        std::fill(std::begin(chars), std::end(chars), '\x7F');
        for (int i = 0; i < 8; ++i) {
            longs[i] = kSentinel;
            shorts[i] = kSentinel;
            bytes[i] = kSentinel;
            int64s[i] = kSentinel;
            floats[i] = kSentinel;
            doubles[i] = kSentinel;
        }
        for (auto& p : plain) {
            std::fill(std::begin(p), std::end(p), '\x7F');
        }
        // Code "pa" passes an array of char pointers, so each row of plain needs a pointer of its
        // own.
        for (int i = 0; i < 3; ++i) {
            plainSlots[i] = plain[i];
        }
    }
    // Whatever a read leaves in array and bstrs belongs to this object. Both release functions
    // accept null, so untouched slots need no check.
    ~Destination()
    {
        SafeArrayDestroy(array);
        for (BSTR s : bstrs) {
            SysFreeString(s);
        }
    }
    // A copy would free the same array and strings twice, and its plainSlots would point into the
    // other object.
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // A scalar code and its array code share storage: "l" and "la" both start at longs[0]. An
    // unknown code gives a null pointer, and Describe prints "?" for it.
    void* Pointer()
    {
        if (code == "n") return &count;
        if (code == "l") return &longs[0];
        if (code == "h") return &shorts[0];
        if (code == "b") return &bytes[0];
        if (code == "I") return &int64s[0];
        if (code == "f") return &floats[0];
        if (code == "d") return &doubles[0];
        if (code == "c") return chars;
        if (code == "B") return bstr.Out();
        if (code == "W") return &wide;
        if (code == "S") return &array;
        if (code == "la") return longs;
        if (code == "ha") return shorts;
        if (code == "ba") return bytes;
        if (code == "Ia") return int64s;
        if (code == "fa") return floats;
        if (code == "da") return doubles;
        if (code == "Ba") return bstrs;
        if (code == "Wa") return wides;
        if (code == "pa") return plainSlots;
        return nullptr;
    }

    std::string Describe() const
    {
        // Stops at the first slot that still holds the marker, so {1, 2, 77, ...} prints as
        // "[1,2]" and anything stored after a gap is not shown.
        const auto list = [](const auto* values, auto print) {
            std::string out;
            for (int i = 0; i < 8 && values[i] != kSentinel; ++i) {
                out += (i ? "," : "") + print(values[i]);
            }
            return "[" + out + "]";
        };
        const auto integer = [](auto v) { return std::to_string(static_cast<long long>(v)); };
        const auto real = [](auto v) { return Number(v); };
        // The count has no marker. If the read leaves it alone, the initial value from the row is
        // printed.
        if (code == "n") return std::to_string(count);
        if (code == "l") return longs[0] == kSentinel ? "-" : integer(longs[0]);
        if (code == "h") return shorts[0] == kSentinel ? "-" : integer(shorts[0]);
        if (code == "b") return bytes[0] == kSentinel ? "-" : integer(bytes[0]);
        if (code == "I") return int64s[0] == kSentinel ? "-" : integer(int64s[0]);
        if (code == "f") return floats[0] == kSentinel ? "-" : Number(floats[0]);
        if (code == "d") return doubles[0] == kSentinel ? "-" : Number(doubles[0]);
        if (code == "c") {
            // Up to the NUL, or up to the first byte never written.
            const char* end =
                std::find_if(std::begin(chars), std::end(chars), [](char c) { return c == '\0' || c == '\x7F'; });
            return Escaped(std::string(chars, end));
        }
        if (code == "B") return bstr.get() ? Escaped(ToNarrow(bstr.View())) : "null";
        // Wide strings have no marker either: one never written prints the same as one read as
        // empty.
        if (code == "W") return Escaped(ToNarrow(wide));
        if (code == "S") return DescribeArray(array);
        if (code == "la") return list(longs, integer);
        if (code == "ha") return list(shorts, integer);
        if (code == "ba") return list(bytes, integer);
        if (code == "Ia") return list(int64s, integer);
        if (code == "fa") return list(floats, real);
        if (code == "da") return list(doubles, real);
        if (code == "Ba") {
            std::string out;
            for (int i = 0; i < 4; ++i) {
                // A null slot prints as "-", while an empty string that was stored prints as
                // nothing between the commas.
                out += (i ? "," : "") + (bstrs[i] ? ToNarrow(WStringView(bstrs[i], SysStringLen(bstrs[i]))) : "-");
            }
            return "[" + out + "]";
        }
        if (code == "Wa") {
            return "[" + ToNarrow(wides[0]) + "," + ToNarrow(wides[1]) + "," + ToNarrow(wides[2]) + "," +
                   ToNarrow(wides[3]) + "]";
        }
        if (code == "pa") {
            std::string out;
            for (int i = 0; i < 3; ++i) {
                // A row holds ten characters and the NUL. If none of its 11 bytes is NUL, the row
                // prints as "-", which is the state the constructor leaves.
                const char* end = std::find(plain[i], plain[i] + 11, '\0');
                out += (i ? "," : "") + (end == plain[i] + 11 ? std::string("-") : std::string(plain[i], end));
            }
            return "[" + out + "]";
        }
        return "?";
    }

    // Fits a BYTE and is exact in float and double, so one constant marks all the numeric arrays.
    // A test can't use 77 as an expected value, because it would print as unwritten.
    static constexpr SHORT kSentinel = 77;
    std::string code;
    LONG count = 0;
    LONG longs[8];
    SHORT shorts[8];
    BYTE bytes[8];
    LONGLONG int64s[8];
    float floats[8];
    double doubles[8];
    char chars[64];
    Bstr bstr;
    WString wide;
    SAFEARRAY* array = nullptr;
    BSTR bstrs[4] = {};
    WString wides[4];
    char plain[3][11];
    char* plainSlots[3];
};

// A scripted session whose engine tests call FormattedRead on its buffer.
class ReadEngineTest : public ScriptedSessionTest {
protected:
    // A new reply; what the last one left unread is dropped.
    void Script(std::vector<ReadChunk> chunks)
    {
        (void)Buffer().DiscardInput();
        // Replaces the queue, so chunks of an earlier script that were never fetched are gone as
        // well.
        session.reads.assign(chunks.begin(), chunks.end());
    }

    // Runs a read format with the destinations given as pointers (all
    // arguments of a read are pointers, passed here as void*).
    HRESULT Scan(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        // The arguments go through a va_list without type checks, so each pointer must match its
        // conversion in the format. The widened format is a temporary that lives until the call
        // returns.
        const HRESULT hr = FormattedRead(session.Buffer(), &enums, ToWide(format), &args);
        va_end(args);
        return hr;
    }

    HRESULT ScanInto(const char* format, std::vector<Destination*>& destinations)
    {
        // The number of arguments in a variadic call is fixed when it is compiled, so six are
        // passed each time, the unused ones null. Destinations after the sixth are ignored.
        void* p[6] = {};
        for (size_t i = 0; i < destinations.size() && i < 6; ++i) {
            p[i] = destinations[i]->Pointer();
        }
        return Scan(format, p[0], p[1], p[2], p[3], p[4], p[5]);
    }

    // What a following "%t" sees.
    std::string Rest()
    {
        // Zero-filled, so a read that stores nothing gives an empty string. The status is dropped,
        // so a failed read is not reported here.
        std::vector<char> rest(8192, '\0');
        (void)Scan("%t", rest.data());
        return Escaped(rest.data());
    }

    TestEnumFormatter enums;
};

}  // namespace kvx::testing
