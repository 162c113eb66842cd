// libFuzzer target: splits arbitrary formats with both grammars and runs the
// write engine on them, with arguments made from the input.
//
// Input: the format (bytes up to the first zero byte), then the bytes the
// arguments are made of. Formats with a number of six or more digits are
// skipped: a width or count that large only costs memory and time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/enum_formatter.h"
#include "io/format_engines.h"
#include "io/format_grammar.h"
#include "io/tests/write_only_buffer.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace {

using kvx::WString;

// Reads values from the input's argument bytes; zeros once they run out.
class Bytes {
public:
    // Keeps the pointer without copying, so the input must outlive this object.
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Fills T byte by byte in the machine's own byte order, with zeros for missing bytes. T must
    // be trivially copyable, because the value is set by memcpy.
    template <class T>
    T Value()
    {
        T value{};
        uint8_t raw[sizeof(T)] = {};
        for (uint8_t& b : raw) {
            b = Byte();
        }
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }
    std::string Text()
    {
        std::string text;
        // Lengths run from 0 to 23; an exhausted input gives an empty text.
        const size_t length = Byte() % 24;
        for (size_t i = 0; i < length; ++i) {
            const char c = static_cast<char>(Byte());
            // A zero byte would end the C string early, so it is replaced and c_str() keeps the
            // full length.
            text += c ? c : 'z';
        }
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Arguments of every kind the items ask for, made from the input and kept
// until the engine returns.
class FuzzArguments final : public kvx::IWriteArguments {
public:
    explicit FuzzArguments(Bytes& bytes) : bytes_(bytes) {}
    ~FuzzArguments()
    {
        // Frees just the strings made by TakeBstr. Safe arrays hold their own copies and are freed
        // by their owners in arrays_.
        for (BSTR b : bstrs_) {
            SysFreeString(b);
        }
    }

    LONG TakeInt() override
    {
        // Small values for "*" widths and counts, sometimes a full one.
        const uint8_t kind = bytes_.Byte();
        // One kind in eight takes four bytes and clamps them to 100000 either way, which bounds
        // the cost of a width or count.
        if (kind % 8 == 0) {
            return std::clamp<LONG>(bytes_.Value<LONG>(), -100000, 100000);
        }
        // Otherwise a signed byte, times 37 when kind is divisible by 3: kind 9 and byte 0xFE give
        // -2 * 37 = -74. Negative results are intended input for the engine.
        return static_cast<int8_t>(bytes_.Byte()) * (kind % 3 == 0 ? 37 : 1);
    }
    LONGLONG TakeInt64() override { return bytes_.Value<LONGLONG>(); }
    double TakeDouble() override
    {
        switch (bytes_.Byte() % 4) {
        case 0:
            return bytes_.Value<double>();  // any bit pattern: NaNs, infinities, subnormals
        case 1:
            // Values halfway between two integers, from -127.5 to 127.5, which exercise rounding.
            return static_cast<int8_t>(bytes_.Byte()) + 0.5;
        default:
            // Multiples of 1/64, exact in binary, from -512 to just under 512.
            return bytes_.Value<int16_t>() / 64.0;
        }
    }
    const char* TakeString() override
    {
        // Null for one byte value in sixteen. Zero is among them, so an exhausted input gives
        // null.
        if (bytes_.Byte() % 16 == 0) {
            return nullptr;
        }
        // Growing a deque at its end does not move its elements, so pointers handed out earlier
        // stay valid while more arguments are taken.
        return texts_.emplace_back(bytes_.Text()).c_str();
    }
    BSTR TakeBstr() override
    {
        if (bytes_.Byte() % 16 == 0) {
            return nullptr;
        }
        const WString wide = kvx::ToWide(bytes_.Text());
        bstrs_.push_back(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
        return bstrs_.back();
    }
    const WString* TakeStringObject() override
    {
        if (bytes_.Byte() % 16 == 0) {
            return nullptr;
        }
        return &objects_.emplace_back(kvx::ToWide(bytes_.Text()));
    }
    SAFEARRAY* TakeSafeArray() override
    {
        static constexpr VARTYPE kTypes[] = {VT_UI1, VT_I2, VT_I4, VT_I8, VT_R4, VT_R8, VT_BSTR, VT_VARIANT};
        const uint8_t kind = bytes_.Byte();
        if (kind == 0) {
            return nullptr;
        }
        const VARTYPE type = kTypes[kind % std::size(kTypes)];
        const ULONG count = bytes_.Byte() % 40;
        SAFEARRAY* psa = nullptr;
        // A kind divisible by 11 gives a two-dimensional array of count by 2. Others are vectors,
        // with lower bound 1 when 13 divides kind: kind 26 picks VT_I4 and lower bound 1.
        if (kind % 11 == 0) {
            SAFEARRAYBOUND bounds[2] = {{count, 0}, {2, 0}};
            psa = SafeArrayCreate(type, 2, bounds);
        } else {
            psa = SafeArrayCreateVector(type, kind % 13 == 0 ? 1 : 0, count);
        }
        if (!psa) {
            return nullptr;
        }
        arrays_.emplace_back(psa);
        // Two-dimensional arrays and VARIANT elements keep their initial zeros. Raw bytes in a
        // VARIANT could pass for a type with a pointer.
        if (SafeArrayGetDim(psa) == 1 && type != VT_VARIANT) {
            Fill(psa, type, count);
        }
        return psa;
    }
    const void* TakeElements(size_t elementSize, LONGLONG count) override
    {
        if (bytes_.Byte() % 16 == 0 || count > 200000) {
            return nullptr;
        }
        // The extra byte keeps the block non-empty, so a count of zero still returns a real
        // pointer. Only the first 256 bytes come from the input; the rest are zero. The count must
        // not be negative.
        auto& block = blocks_.emplace_back(static_cast<size_t>(count) * elementSize + 1);
        for (size_t i = 0; i < block.size() && i < 256; ++i) {
            block[i] = bytes_.Byte();
        }
        return block.data();
    }
    const char* const* TakeStringArray(LONGLONG count) override
    {
        if (count > 200000) {
            return nullptr;
        }
        // One entry more than asked for, again so that a zero count is not null. Single entries
        // can be null, as TakeString decides.
        auto& pointers = pointerArrays_.emplace_back(static_cast<size_t>(count) + 1);
        for (const char*& p : pointers) {
            p = TakeString();
        }
        return pointers.data();
    }
    const BSTR* TakeBstrArray(LONGLONG count) override
    {
        if (count > 200000) {
            return nullptr;
        }
        auto& array = bstrArrays_.emplace_back(static_cast<size_t>(count) + 1);
        for (BSTR& b : array) {
            // The strings belong to bstrs_; this array merely points to them.
            b = TakeBstr();
        }
        return array.data();
    }
    const WString* TakeStringObjectArray(LONGLONG count) override
    {
        if (count > 200000) {
            return nullptr;
        }
        auto& array = objectArrays_.emplace_back(static_cast<size_t>(count) + 1);
        for (WString& s : array) {
            s = kvx::ToWide(bytes_.Text());
        }
        return array.data();
    }

private:
    void Fill(SAFEARRAY* psa, VARTYPE type, ULONG count)
    {
        for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
            if (type == VT_BSTR) {
                if (BSTR b = TakeBstr()) {
                    // The array stores a copy, so the original remains for the destructor to free.
                    // A null string leaves the element unset.
                    SafeArrayPutElement(psa, &i, b);
                }
                continue;
            }
            // Eight bytes hold the largest element that gets here, VT_I8 or VT_R8.
            uint8_t element[8] = {};
            for (size_t j = 0; j < SafeArrayGetElemsize(psa) && j < sizeof element; ++j) {
                element[j] = bytes_.Byte();
            }
            SafeArrayPutElement(psa, &i, element);
        }
    }

    Bytes& bytes_;
    std::deque<std::string> texts_;
    std::vector<BSTR> bstrs_;
    std::deque<WString> objects_;
    std::vector<kvx::SafeArrayPtr> arrays_;
    std::deque<std::vector<uint8_t>> blocks_;
    std::deque<std::vector<const char*>> pointerArrays_;
    std::deque<std::vector<BSTR>> bstrArrays_;
    std::deque<std::vector<WString>> objectArrays_;
};

// Takes everything, or fails or takes less from a write the input names.
class FuzzBuffer final : public kvx::testing::WriteOnlyBuffer {
public:
    // One byte selects both byte order and failure: 129 means big-endian and an abort at write 2.
    explicit FuzzBuffer(uint8_t failAt) : failAt_(failAt) { bigEndian = (failAt & 1) != 0; }

protected:
    HRESULT Take(const void* data, LONG count, LONG* sent, bool) override
    {
        if (count < 0 || (count > 0 && !data)) {
            __builtin_trap();  // the engine hands over whole, addressable pieces
        }
        ++writes_;
        // Values 128 to 255 abort write 1 to 128.
        if (failAt_ >= 128 && writes_ == failAt_ - 127u) {
            return E_ABORT;
        }
        // Values 64 to 127 halve write 1 to 64: with 66, a third write of 7 bytes takes 3. Below
        // 64 everything is taken.
        if (failAt_ >= 64 && failAt_ < 128 && writes_ == failAt_ - 63u) {
            count /= 2;
        }
        // Reading the last byte lets a memory checker notice a count that reaches beyond the
        // engine's data.
        last_ = count ? static_cast<const uint8_t*>(data)[count - 1] : last_;  // touches what it takes
        if (sent) {
            *sent = count;
        }
        return S_OK;
    }

private:
    uint8_t failAt_;
    unsigned writes_ = 0;
    uint8_t last_ = 0;
};

class FuzzEnums final : public kvx::IEnumFormatter {
public:
    HRESULT FormatEnumValue(kvx::WStringView, LONG value, WString& text) override
    {
        // Accepts -1 to 3 and refuses the rest, so the engine meets both named and unknown values.
        if (value < -1 || value > 3) {
            return E_INVALIDARG;
        }
        text = kvx::ToWide("VALUE" + std::to_string(value));
        return S_OK;
    }
    HRESULT ParseEnumValue(kvx::WStringView, kvx::WStringView, SHORT&) override { return E_NOTIMPL; }
    LONG GetMaxEnumTextLength(kvx::WStringView) override { return 0; }
};

bool HasLongNumber(std::string_view format)
{
    size_t run = 0;
    for (const char c : format) {
        // Counts digits in a row, leading zeros included: 99999 passes, 000001 does not.
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= 6) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t end = std::find(data, data + size, 0) - data;
    const std::string format(reinterpret_cast<const char*>(data), end);
    if (HasLongNumber(format)) {
        // Tells libFuzzer not to add this input to its corpus.
        return -1;
    }
    kvx::FormatItemList items;
    const HRESULT writeSplit = kvx::ParseWriteFormat(format, items);
    size_t covered = 0;
    for (const kvx::FormatItem& item : items) {
        if (item.length < 1 || static_cast<size_t>(item.offset) != covered) {
            __builtin_trap();  // items follow each other without gaps
        }
        covered += static_cast<size_t>(item.length);
    }
    // Success and full coverage must go together: a rejected format has to leave items that stop
    // short of its end, and an empty format has to succeed.
    if ((writeSplit == S_OK) != (covered == format.size())) {
        __builtin_trap();
    }
    items.clear();
    (void)kvx::ParseReadFormat(format, items);

    // Skips the zero byte. Without one, end equals size and the minimum keeps the pointer at the
    // end of the input, leaving no argument bytes.
    const uint8_t* rest = data + std::min(end + 1, size);
    Bytes bytes(rest, static_cast<size_t>(data + size - rest));
    // Takes the first argument byte; the arguments share the same reader and continue from the
    // second.
    FuzzBuffer buffer(bytes.Byte());
    FuzzEnums enums;
    // The engine runs even when the write grammar rejected the format, so its own error path is
    // covered. Its result is ignored, since failures are expected here.
    FuzzArguments arguments(bytes);
    (void)kvx::FormattedWrite(&buffer, &enums, kvx::ToWide(format), arguments);
    return 0;
}
