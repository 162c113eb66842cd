// The 134 interface methods as rows that a test calls without knowing their
// signatures: through the declaring interface (queried from an object) or
// through a raw vtable slot, with arguments made by type.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/entry_point.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "resources/interfaces.h"

namespace kvx::testing {

template <class P>
inline constexpr bool kIsOut = std::is_pointer_v<P> && !std::is_same_v<P, BSTR> && !std::is_same_v<P, SAFEARRAY**>;

// A stand-in for an interface pointer that is never called.
struct NeverCalled : IUnknown {
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_UNEXPECTED; }
    STDMETHOD_(ULONG, AddRef)() override { return 0; }
    STDMETHOD_(ULONG, Release)() override { return 0; }
};

// The arguments of one call: in-parameters of fixed values ("Channel1",
// longArgument (1 unless a test sets it), 1.0, VARIANT_TRUE, the address of
// an array of kArraySize doubles) and out variables holding marks, one per
// parameter position; the out variable at nullIndex is passed as a null
// pointer.
class CallArguments {
public:
    static constexpr LONG kLongMark = 777;
    static constexpr double kDoubleMark = 7.75;
    static constexpr VARIANT_BOOL kFlagMark = 5;
    // Values of the array argument (0.25, 0.5, 0.75, ...): a waveform size
    // the driver takes.
    static constexpr ULONG kArraySize = 16;

    CallArguments() : channel_(OLESTR("Channel1")), textMark_(SysAllocString(OLESTR("mark")))
    {
        array_ = SafeArrayCreateVector(VT_R8, 0, kArraySize);
        for (LONG i = 0; i < static_cast<LONG>(kArraySize); ++i) {
            double value = 0.25 * (i + 1);
            SafeArrayPutElement(array_, &i, &value);
        }
        Reset();
    }
    ~CallArguments()
    {
        ReleaseOuts();
        SysFreeString(textMark_);
        SafeArrayDestroy(array_);
    }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    // Every out variable back to its mark; no null pointer.
    void Reset()
    {
        ReleaseOuts();
        texts_.fill(textMark_);
        longs_.fill(kLongMark);
        doubles_.fill(kDoubleMark);
        flags_.fill(kFlagMark);
        interfaces_.fill(&never_);
        nullIndex = -1;
    }

    template <class P>
    P Get(size_t i)
    {
        if constexpr (std::is_same_v<P, BSTR>) {
            return channel_.get();
        } else if constexpr (std::is_same_v<P, LONG>) {
            return longArgument;
        } else if constexpr (std::is_same_v<P, double>) {
            return 1.0;
        } else if constexpr (std::is_same_v<P, VARIANT_BOOL>) {
            return VARIANT_TRUE;
        } else if constexpr (std::is_same_v<P, SAFEARRAY**>) {
            return &array_;
        } else if (static_cast<int>(i) == nullIndex) {
            return nullptr;
        } else if constexpr (std::is_same_v<P, BSTR*>) {
            return &texts_[i];
        } else if constexpr (std::is_same_v<P, LONG*>) {
            return &longs_[i];
        } else if constexpr (std::is_same_v<P, double*>) {
            return &doubles_[i];
        } else if constexpr (std::is_same_v<P, VARIANT_BOOL*>) {
            return &flags_[i];
        } else {
            return reinterpret_cast<P>(&interfaces_[i]);
        }
    }

    // The out variable at position i still holds its mark.
    bool Untouched(size_t i) const
    {
        return texts_[i] == textMark_ && longs_[i] == kLongMark && doubles_[i] == kDoubleMark &&
               flags_[i] == kFlagMark && interfaces_[i] == &never_;
    }
    bool AllUntouched() const
    {
        for (size_t i = 0; i < kPositions; ++i) {
            if (!Untouched(i)) {
                return false;
            }
        }
        return true;
    }
    SAFEARRAY** ArrayAddress() { return &array_; }

    int nullIndex = -1;
    LONG longArgument = 1;

private:
    static constexpr size_t kPositions = 8;

    // What calls handed out: strings and interface references.
    void ReleaseOuts()
    {
        for (size_t i = 0; i < kPositions; ++i) {
            if (texts_[i] != textMark_) {
                SysFreeString(texts_[i]);
                texts_[i] = textMark_;
            }
            if (interfaces_[i] != &never_ && interfaces_[i]) {
                interfaces_[i]->Release();
            }
            interfaces_[i] = &never_;
        }
    }

    Bstr channel_;
    BSTR textMark_;
    SAFEARRAY* array_ = nullptr;
    NeverCalled never_;
    std::array<BSTR, kPositions> texts_{};
    std::array<LONG, kPositions> longs_{};
    std::array<double, kPositions> doubles_{};
    std::array<VARIANT_BOOL, kPositions> flags_{};
    std::array<IUnknown*, kPositions> interfaces_{};
};

struct MethodRow {
    std::string interfaceName;
    std::string methodName;
    const IID* iid;
    bool checkInitialized;
    bool notSupported;  // the driver class only reports that it is not supported
    bool supported;     // the driver carries it out (docs/reference.md: "yes")
    // Record names ("*" before an array's) and whether each is an out value.
    std::vector<std::string> recordNames;
    std::vector<bool> out;
    const CCallContext* context;
    // Calls the method through the declaring interface queried from object.
    HRESULT (*invoke)(IUnknown* object, CallArguments& arguments);
    // Calls vtable slot `slot` of the interface pointer `itf` as this method.
    HRESULT (*callSlot)(void* itf, size_t slot, CallArguments& arguments);

    std::string Name() const { return interfaceName + "." + methodName; }
    // "Interface.Method" without a get_ or put_ prefix.
    std::string DisplayName() const
    {
        const bool accessor = methodName.starts_with("get_") || methodName.starts_with("put_");
        return interfaceName + "." + (accessor ? methodName.substr(4) : methodName);
    }
    size_t OutCount() const
    {
        size_t n = 0;
        for (bool o : out) {
            n += o ? 1 : 0;
        }
        return n;
    }
};

template <class I, class... P, size_t... N>
HRESULT InvokeMember(IUnknown* object, CallArguments& arguments, HRESULT (STDMETHODCALLTYPE I::*member)(P...),
                     std::index_sequence<N...>)
{
    ComPtr<I> itf;
    const HRESULT hr = object->QueryInterface(kIidOf<I>, itf.OutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return (itf.get()->*member)(arguments.Get<P>(N)...);
}

template <class I, class... P>
HRESULT InvokeMember(IUnknown* object, CallArguments& arguments, HRESULT (STDMETHODCALLTYPE I::*member)(P...))
{
    return InvokeMember(object, arguments, member, std::index_sequence_for<P...>{});
}

template <class I, class... P, size_t... N>
HRESULT CallSlotAs(void* itf, size_t slot, CallArguments& arguments, HRESULT (STDMETHODCALLTYPE I::*)(P...),
                   std::index_sequence<N...>)
{
    using Function = HRESULT(STDMETHODCALLTYPE*)(void*, P...);
    void* const* vtable = *static_cast<void* const* const*>(itf);
    Function function = nullptr;
    std::memcpy(&function, &vtable[slot], sizeof function);
    return function(itf, arguments.Get<P>(N)...);
}

template <class I, class... P>
HRESULT CallSlotAs(void* itf, size_t slot, CallArguments& arguments, HRESULT (STDMETHODCALLTYPE I::*member)(P...))
{
    return CallSlotAs(itf, slot, arguments, member, std::index_sequence_for<P...>{});
}

template <class Method, class I, class... P>
MethodRow MakeMethodRow(HRESULT (STDMETHODCALLTYPE I::*)(P...))
{
    MethodRow row;
    row.interfaceName = ToNarrow(Method::kInterfaceName);
    row.methodName = ToNarrow(Method::kMethodName);
    row.iid = &kIidOf<typename Method::Interface>;
    row.checkInitialized = Method::kCheckInitialized;
    row.notSupported = Method::kNotSupported;
    row.supported = Method::kSupported;
    [[maybe_unused]] size_t i = 0;
    ((row.recordNames.push_back((std::is_same_v<P, SAFEARRAY**> ? "*" : "") + std::string(Method::kParameterNames[i])),
      row.out.push_back(kIsOut<P>), ++i),
     ...);
    row.context = &EntryPoint<Method>::Context();
    row.invoke = [](IUnknown* object, CallArguments& arguments) {
        return InvokeMember(object, arguments, Method::kMember);
    };
    row.callSlot = [](void* itf, size_t slot, CallArguments& arguments) {
        return CallSlotAs(itf, slot, arguments, Method::kMember);
    };
    return row;
}

// Every method once, under its declaring interface, in table order.
inline const std::vector<MethodRow>& AllMethodRows()
{
#define KVX_TEST_METHOD_ROW(itf, method, initialisation, implementation, ...) \
    MakeMethodRow<methods::itf##_##method>(methods::itf##_##method::kMember),
    static const std::vector<MethodRow> rows = {KVX_ALL_METHODS(KVX_TEST_METHOD_ROW)};
#undef KVX_TEST_METHOD_ROW
    return rows;
}

inline const MethodRow* FindMethodRow(const std::string& interfaceName, const std::string& methodName)
{
    for (const MethodRow& row : AllMethodRows()) {
        if (row.interfaceName == interfaceName && row.methodName == methodName) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace kvx::testing
