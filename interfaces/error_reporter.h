// IErrorReporter: error reporting by message id, as the driver's parts see
// it. The message text comes from the message table, the HRESULT is the
// message's, and the thread's COM error object carries the text.
#pragma once

#include <array>
#include <span>

#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

// The insertion strings of one report; places beyond the list stay empty.
using Insertions = std::span<const WStringView>;

// Selects the form of a report operation that takes the method name from the
// call in progress.
struct CurrentMethodTag {};
inline constexpr CurrentMethodTag kCurrentMethod{};

// The messages without insertions, each reported by its own operation
// Report<message> (the message's name in the message table).
#define KVX_PLAIN_REPORTS(X) \
    X(PersonalityNotActive) \
    X(PersonalityNotInstalled) \
    X(AlreadyInitialized) \
    X(BadlyFormedSelector) \
    X(SimulationCannotChange) \
    X(CannotOpenFile) \
    X(UnrecoverableFailure) \
    X(ChannelNameRequired) \
    X(FileNotFound) \
    X(IdQueryFailed) \
    X(InstrumentError) \
    X(InvalidFileFormat) \
    X(InvalidPathName) \
    X(MissingOptionName) \
    X(MissingOptionValue) \
    X(NotConnected) \
    X(OperationInProgress) \
    X(OutOfMemory) \
    X(FileReadError) \
    X(ResetFailed) \
    X(UnknownResource) \
    X(StatusNotAvailable) \
    X(TooManyOpenFiles) \
    X(UnexpectedResponse) \
    X(UnknownChannelName) \
    X(UnknownSelectorName) \
    X(UnknownPhysicalSelector) \
    X(FileWriteError) \
    X(ErrorQueryNotSupported) \
    X(IdQueryNotSupported) \
    X(ResetNotSupported) \
    X(RevisionQueryNotSupported) \
    X(SelfTestNotSupported) \
    X(TriggerNotSoftware) \
    X(NoWaveformsAvailable) \
    X(WaveformInUse) \
    X(NoSequencesAvailable) \
    X(SequenceInUse)

// Not a COM interface: no reference counting; owned by the driver object.
class IErrorReporter {
public:
    virtual ~IErrorReporter() = default;

    virtual HRESULT ReportErrorText(HRESULT hr, WStringView description) = 0;
    virtual HRESULT ReportErrorV(int id, Insertions insertions) = 0;
    virtual HRESULT ReportErrorWithDetailV(int id, WStringView detail, Insertions insertions) = 0;

    template <class... A>
    HRESULT ReportError(int id, const A&... insertions)
    {
        const std::array<WStringView, sizeof...(A)> list{WStringView(insertions)...};
        return ReportErrorV(id, list);
    }
    template <class... A>
    HRESULT ReportErrorWithDetail(int id, WStringView detail, const A&... insertions)
    {
        const std::array<WStringView, sizeof...(A)> list{WStringView(insertions)...};
        return ReportErrorWithDetailV(id, detail, list);
    }

    virtual HRESULT ReportIoError(WStringView detail = {}) = 0;
    virtual HRESULT ReportIoTimeout(WStringView detail = {}) = 0;
    virtual HRESULT ReportModelNotSupported(WStringView feature, WStringView detail = {}) = 0;
    virtual HRESULT ReportMethodNotSupported(WStringView method, WStringView detail = {}) = 0;
    virtual HRESULT ReportMethodNotSupported(CurrentMethodTag, WStringView detail = {}) = 0;
    virtual HRESULT ReportPropertyNotSupported(WStringView property, WStringView detail = {}) = 0;
    virtual HRESULT ReportPropertyNotSupported(CurrentMethodTag, WStringView detail = {}) = 0;

    // Message 8 with the value as text; the method named or the current one.
    virtual HRESULT ReportInvalidValue(WStringView method, WStringView parameter, bool value,
                                       WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidValue(WStringView method, WStringView parameter, LONG value, const char* format,
                                       WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidValue(WStringView method, WStringView parameter, double value, const char* format,
                                       WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidValue(WStringView method, WStringView parameter, WStringView value,
                                       WStringView detail = {}) = 0;
    // A C string value must not fall into the boolean form.
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, const OLECHAR* value, WStringView detail = {})
    {
        return ReportInvalidValue(method, parameter, OleView(value), detail);
    }
    HRESULT ReportInvalidValue(CurrentMethodTag tag, WStringView parameter, const OLECHAR* value,
                               WStringView detail = {})
    {
        return ReportInvalidValue(tag, parameter, OleView(value), detail);
    }
    virtual HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, bool value,
                                       WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, LONG value, const char* format,
                                       WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, double value, const char* format,
                                       WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, WStringView value,
                                       WStringView detail = {}) = 0;

    virtual HRESULT ReportUnknownOptionName(WStringView name, WStringView detail = {}) = 0;
    virtual HRESULT ReportUnknownOptionValue(WStringView value, WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidSelectorLevels(WStringView name, WStringView detail = {}) = 0;
    virtual HRESULT ReportInvalidRange(WStringView range, WStringView name, WStringView detail = {}) = 0;
    virtual HRESULT ReportNullPointer(CurrentMethodTag, WStringView parameter, WStringView detail = {}) = 0;
    virtual HRESULT ReportNullPointer(WStringView method, WStringView parameter, WStringView detail = {}) = 0;
    virtual HRESULT ReportEnumValueNotSupported(CurrentMethodTag, WStringView value, WStringView parameter,
                                                WStringView detail = {}) = 0;
    virtual HRESULT ReportEnumValueNotSupported(WStringView value, WStringView parameter, WStringView method,
                                                WStringView detail = {}) = 0;

#define KVX_DECLARE_PLAIN_REPORT(message) virtual HRESULT Report##message(WStringView detail = {}) = 0;
    KVX_PLAIN_REPORTS(KVX_DECLARE_PLAIN_REPORT)
#undef KVX_DECLARE_PLAIN_REPORT

    // The message text of id with its insertions, trimmed at both ends.
    virtual HRESULT FormatMessageText(int id, Insertions insertions, WString& text) = 0;
    // Sets the thread's error object for message id and returns its HRESULT.
    virtual HRESULT SetErrorObject(int id, WStringView text) = 0;
};

}  // namespace kvx
