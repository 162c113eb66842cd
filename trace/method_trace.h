// The trace record of one interface method call: a Method element in the
// trace file with the call's parameters, its result, the error text of a
// failure and its execution time.
//
//     <Method Name="put_Enabled" Interface="IIviFgenOutput" StartTime="14:3:7:250"
//             Thread="4242" Timestamp="123456789">
//         <Parameter Name="ChannelName" Direction="In" Value="Channel1" DataType="String"/>
//         <Parameter Name="val" Direction="In" Value="true" DataType="Boolean"/>
//         <HRESULT Value="0x00000000"/>
//         <Execution ExecutionTime="1.250000e-05"/>
//     </Method>
//
// The entry point of the call makes a CMethodTrace on its stack: its
// construction writes the start (the input parameters), its destruction, on
// every way out of the entry point, the end (the output parameters read from
// the caller's variables, the result, the time). Calls nested in a traced
// call write their records inside the outer Method element.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "platform/types.h"
#include "trace/trace_context.h"

namespace kvx {

enum class TraceDirection : std::int32_t { In = 0, Out = 1, InOut = 2 };

// A parameter's value as the trace reads it: its type (VT_BYREF with the
// type for an output location) and the value or the location, under the
// names a VARIANT gives them. It owns nothing and is no VARIANT: an input
// string is the record's copy, which a short string keeps inside the record
// (no BSTR of SysAllocString's), so no VariantClear or VariantCopy may ever
// take it.
struct TraceValue {
    VARTYPE vt = VT_EMPTY;
    union {
        LONGLONG llVal = 0;  // where the value of every type held starts
        LONG lVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;  // borrowed
        void* byref;
    };
};

// One parameter of a traced call, named by a plain identifier. An input
// record holds the value (a copy of a string) or the array; an output record
// refers to the caller's variable and is read when the record ends.
class CTraceParameter {
public:
    // Input values. The string's copy that cannot be allocated throws
    // std::bad_alloc.
    CTraceParameter(std::string_view name, BSTR value);
    CTraceParameter(std::string_view name, double value);
    CTraceParameter(std::string_view name, LONG value);
    CTraceParameter(std::string_view name, VARIANT_BOOL value);
    // Not owned; null records an empty value.
    CTraceParameter(std::string_view name, SAFEARRAY* array);
    // Output locations, read when the record ends.
    CTraceParameter(std::string_view name, IUnknown** location);
    CTraceParameter(std::string_view name, BSTR* location);
    CTraceParameter(std::string_view name, double* location);
    CTraceParameter(std::string_view name, LONG* location);
    CTraceParameter(std::string_view name, VARIANT_BOOL* location);
    CTraceParameter(const CTraceParameter&) = delete;
    CTraceParameter& operator=(const CTraceParameter&) = delete;

    const std::string& Name() const { return name_; }
    const TraceValue& Value() const { return value_; }
    SAFEARRAY* Array() const { return array_; }
    TraceDirection Direction() const { return direction_; }

private:
    CTraceParameter(std::string_view name, TraceDirection direction, VARTYPE vt);
    // An output record: a reference of type vt to the caller's location.
    CTraceParameter(std::string_view name, VARTYPE vt, void* location);

    // An input string this short is copied into the record itself.
    static constexpr size_t kShortCopy = 31;

    std::string name_;
    TraceValue value_;
    InlineBstr<kShortCopy> shortCopy_;
    Bstr longCopy_;  // an input string longer than kShortCopy
    SAFEARRAY* array_ = nullptr;
    TraceDirection direction_;
};

class CMethodTrace {
public:
    // Parameters beyond this many are not recorded.
    static constexpr size_t kMaxParameters = 25;

    // When `start` is true and `writer` is writing a file, writes the start
    // of the record. The records (the first kMaxParameters of them are
    // written), the names and `result` must outlive the trace; `result` is
    // read when the record ends. The names, like the parameters' names, are
    // plain identifiers (printable ASCII without markup characters), as the
    // method table gives them; they are written unchecked.
    CMethodTrace(CTraceContext* writer, std::string_view interfaceName, std::string_view methodName,
                 const HRESULT* result, std::span<const CTraceParameter* const> records, bool start = true)
        : writer_(writer),
          interfaceName_(interfaceName),
          methodName_(methodName),
          result_(result),
          parameters_(records.first(std::min(records.size(), kMaxParameters)))
    {
        if (writer_) {
            writer_->EnterRecord();
            if (start && writer_->IsWriting()) {
                Start();
            }
        }
    }
    // Writes the end of a started record and runs the save check; then, when
    // this was the outermost call and a Close asked for it, closes the file.
    // Throws nothing.
    ~CMethodTrace()
    {
        if (writer_) {
            const bool outermost = writer_->LeaveRecord();
            if (started_ || (outermost && writer_->GetClosePending())) {
                Finish(outermost);
            }
        }
    }
    CMethodTrace(const CMethodTrace&) = delete;
    CMethodTrace& operator=(const CMethodTrace&) = delete;

    bool Started() const { return started_; }

    HRESULT WriteStartRecord();
    HRESULT WriteEndRecord();

    // A Parameter element's attributes and its array elements.
    static HRESULT WriteTraceParameter(const CTraceParameter& parameter, CTraceContext& writer);
    // The "Value" and "DataType" attributes of a value; a reference (VT_BYREF)
    // gives the value it refers to.
    static HRESULT WriteTraceValue(const VARIANT& value, CTraceContext& writer);
    static HRESULT WriteTraceValue(const TraceValue& value, CTraceContext& writer);
    // "NumDims", "DimSizes", "DataType" and, for a one-dimensional array
    // while TraceArray is on, up to TraceArraySizeMax Element children.
    static HRESULT WriteTraceArray(SAFEARRAY* array, CTraceContext& writer);
    // "Int32", "Double[]", ...; "(unknown)" for types without a name.
    static std::string_view GetTraceDataTypeName(VARTYPE vt, bool isArray);

private:
    void Start() noexcept;
    void Finish(bool outermost) noexcept;
    void WriteParameters(bool output);
    // The HRESULT element of a failed call: its value and the error text.
    void WriteFailure(std::span<const CTraceContext::Attribute, 1> value);

    bool started_ = false;
    CTraceContext* writer_;
    std::string_view interfaceName_;
    std::string_view methodName_;
    const HRESULT* result_;
    std::span<const CTraceParameter* const> parameters_;
    std::uint64_t startCounter_ = 0;
};

}  // namespace kvx
