// The entry point of an interface method: the one pattern that every call of
// a COM client (and every nested call of the driver to itself) runs through
// on its way to the driver class's implementation operation.
//
// EntryPoint<Method>::Call(driver, arguments...), for the method described by
// Method (resources/interfaces.h):
//  1. takes the driver object's lock (recursive: nested calls enter again);
//  2. pushes the method's call context, built once per process;
//  3. unless the method is one that answers before Initialize: refuses the
//     call with message 12 while the driver is not initialised;
//  4. clears the thread's error object;
//  5. refuses the first null out pointer with message 22 (method and
//     parameter named), then empties every out value;
//  6. while the trace file is being written: makes one trace record per
//     parameter and starts the method's trace record;
//  7. calls the implementation operation with the arguments as received;
//  8. ends the trace record, pops the call context, releases the lock and
//     returns the implementation's result.
// A refused call leaves the caller's out values as they were and is not
// traced. No exception leaves an entry point: std::bad_alloc becomes
// E_OUTOFMEMORY, any other E_UNEXPECTED (recorded in the trace when it came
// from the implementation); trace records that cannot be made leave the call
// untraced.
//
// What happens to a parameter (checked, emptied, recorded) is chosen by its
// C++ type (EntryParameter). The implementation operation of a driver class
// T is T::<interface>_<method>; its signature must be the interface method's
// exactly, which is checked when the entry point is compiled.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "framework/driver.h"
#include "platform/boundary.h"
#include "platform/errorinfo.h"
#include "platform/lock.h"
#include "resources/interfaces.h"
#include "trace/method_trace.h"
#include "trace/trace_context.h"

namespace kvx {

// Room for one parameter's trace record on the entry point's stack, made only
// when the call is traced. (An empty std::optional of the record is cleared
// whole when it is made, on every call, traced or not.)
class TraceRecordRoom {
public:
    TraceRecordRoom() {}  // the room stays as it is until a record is made
    ~TraceRecordRoom() { reset(); }
    TraceRecordRoom(const TraceRecordRoom&) = delete;
    TraceRecordRoom& operator=(const TraceRecordRoom&) = delete;

    // Makes the record (a record made before goes first); a constructor
    // that throws leaves the room empty.
    template <class... A>
    CTraceParameter& emplace(A&&... arguments)
    {
        reset();
        record_ = ::new (static_cast<void*>(bytes_)) CTraceParameter(std::forward<A>(arguments)...);
        return *record_;
    }
    void reset()
    {
        if (record_) {
            std::destroy_at(record_);
            record_ = nullptr;
        }
    }
    CTraceParameter& operator*() const { return *record_; }

private:
    alignas(CTraceParameter) std::byte bytes_[sizeof(CTraceParameter)];
    CTraceParameter* record_ = nullptr;
};

// ---- parameters by type -----------------------------------------------------------------------
//
// IsNull: a null out pointer (in-parameters are never checked); Empty: sets an
// out value to its empty value; Record: the parameter's trace record.

template <class P>
struct EntryParameter;  // a parameter type without a rule does not compile

template <class P>
struct InParameter {
    static bool IsNull(P) { return false; }
    static void Empty(P) {}
    static void Record(TraceRecordRoom& record, std::string_view name, P value) { record.emplace(name, value); }
};

template <>
struct EntryParameter<BSTR> : InParameter<BSTR> {};
template <>
struct EntryParameter<VARIANT_BOOL> : InParameter<VARIANT_BOOL> {};
template <>
struct EntryParameter<LONG> : InParameter<LONG> {};
template <>
struct EntryParameter<double> : InParameter<double> {};

// The address of the caller's array: the record is named "*" and the name,
// and holds the array. A null address is not read: the record is empty and
// the implementation refuses the call.
template <>
struct EntryParameter<SAFEARRAY**> : InParameter<SAFEARRAY**> {
    static void Record(TraceRecordRoom& record, std::string_view name, SAFEARRAY** address)
    {
        std::string recordName = "*";
        recordName += name;
        record.emplace(recordName, address ? *address : nullptr);
    }
};

// An out value: the record refers to the caller's variable and reads it when
// the record ends.
template <class V>
struct OutParameter {
    static bool IsNull(V* location) { return location == nullptr; }
    static void Empty(V* location) { *location = V{}; }
    static void Record(TraceRecordRoom& record, std::string_view name, V* location) { record.emplace(name, location); }
};

template <>
struct EntryParameter<BSTR*> : OutParameter<BSTR> {};
template <>
struct EntryParameter<VARIANT_BOOL*> : OutParameter<VARIANT_BOOL> {};
template <>
struct EntryParameter<LONG*> : OutParameter<LONG> {};
template <>
struct EntryParameter<double*> : OutParameter<double> {};

// An interface pointer out.
template <class I>
    requires std::is_base_of_v<IUnknown, I>
struct EntryParameter<I**> : OutParameter<I*> {
    static void Record(TraceRecordRoom& record, std::string_view name, I** location)
    {
        record.emplace(name, reinterpret_cast<IUnknown**>(location));
    }
};

// Whether a pointer to an implementation operation has the parameters P and
// returns HRESULT (whatever class declares it).
template <class Implementation, class... P>
struct MatchesInterfaceMethod : std::false_type {};
template <class C, class... P>
struct MatchesInterfaceMethod<HRESULT (C::*)(P...), P...> : std::true_type {};

// ---- the entry point ----------------------------------------------------------------------------

template <class Method, class Signature = std::remove_cv_t<decltype(Method::kMember)>>
class EntryPoint;

template <class Method, class Interface, class... P>
class EntryPoint<Method, HRESULT (STDMETHODCALLTYPE Interface::*)(P...)> {
public:
    // The method's call context, built on its first call in the process and
    // shared by every driver object.
    static const CCallContext& Context()
    {
        static const CCallContext context(kIidOf<typename Method::Interface>, Method::kInterfaceName,
                                          Method::kMethodName);
        return context;
    }

    template <class T>
    static HRESULT Call(T* driver, P... arguments) noexcept
    {
        constexpr auto implementation = Method::template ImplementationOf<T>();
        static_assert(MatchesInterfaceMethod<std::remove_cv_t<decltype(implementation)>, P...>::value,
                      "the implementation operation's signature differs from its interface method's");
        try {
            CriticalSectionLock lock(driver->ObjectLock());
            CCallContextScope scope(driver->GetDriver()->CallContexts(), Context());
            if constexpr (Method::kCheckInitialized) {
                if (!driver->IsInitialized()) {
                    return driver->GetErrorReporter()->ReportNotConnected();
                }
            }
            (void)SetErrorInfo(0, nullptr);
            KVX_RETURN_IF_FAILED(RefuseNullOut(driver, std::index_sequence_for<P...>{}, arguments...));
            (EntryParameter<P>::Empty(arguments), ...);

            HRESULT result = S_OK;
            CTraceContext* writer = driver->GetTraceContext();
            Records records;
            const bool traced = writer && writer->IsWriting() &&
                                records.Make(std::index_sequence_for<P...>{}, arguments...);
            CMethodTrace trace(writer, Method::kInterfaceNarrowName, Method::kMethodNarrowName, &result,
                               records.pointers, traced);
            try {
                result = (driver->*implementation)(arguments...);
            } catch (...) {
                result = HResultFromCaughtException();
            }
            return result;
        } catch (...) {
            return HResultFromCaughtException();
        }
    }

private:
    template <class T, size_t... N>
    static HRESULT RefuseNullOut([[maybe_unused]] T* driver, std::index_sequence<N...>, P... arguments)
    {
        HRESULT hr = S_OK;
        (void)((!EntryParameter<P>::IsNull(arguments) ||
                (hr = driver->GetErrorReporter()->ReportNullPointer(Method::kMethodName, Method::kParameterOleNames[N]),
                 false)) &&
               ...);
        return hr;
    }

    // The trace records of one call, on the entry point's stack.
    struct Records {
        std::array<TraceRecordRoom, sizeof...(P)> records;
        std::array<const CTraceParameter*, sizeof...(P)> pointers{};

        // False, with no record, when one cannot be made.
        template <size_t... N>
        bool Make(std::index_sequence<N...>, [[maybe_unused]] P... arguments) noexcept
        {
            try {
                ((EntryParameter<P>::Record(records[N], Method::kParameterNames[N], arguments),
                  pointers[N] = &*records[N]),
                 ...);
                return true;
            } catch (...) {
                for (TraceRecordRoom& record : records) {
                    record.reset();
                }
                pointers = {};
                return false;
            }
        }
    };
};

}  // namespace kvx
