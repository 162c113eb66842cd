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

// Report operations that take no insertion: name, message id.
#define KVX_PLAIN_REPORTS(X) \
    X(ReportPersonalityNotActive, 45) \
    X(ReportPersonalityNotInstalled, 47) \
    X(ReportAlreadyInitialized, 30) \
    X(ReportBadlyFormedSelector, 35) \
    X(ReportSimulationCannotChange, 31) \
    X(ReportCannotOpenFile, 4) \
    X(ReportUnrecoverableFailure, 2) \
    X(ReportChannelNameRequired, 15) \
    X(ReportFileNotFound, 24) \
    X(ReportIdQueryFailed, 27) \
    X(ReportInstrumentError, 3) \
    X(ReportInvalidFileFormat, 25) \
    X(ReportInvalidPathName, 7) \
    X(ReportMissingOptionName, 16) \
    X(ReportMissingOptionValue, 17) \
    X(ReportNotConnected, 12) \
    X(ReportOperationInProgress, 21) \
    X(ReportOutOfMemory, 20) \
    X(ReportFileReadError, 5) \
    X(ReportResetFailed, 28) \
    X(ReportUnknownResource, 29) \
    X(ReportStatusNotAvailable, 26) \
    X(ReportTooManyOpenFiles, 14) \
    X(ReportUnexpectedResponse, 23) \
    X(ReportUnknownChannelName, 13) \
    X(ReportUnknownSelectorName, 34) \
    X(ReportUnknownPhysicalSelector, 36) \
    X(ReportFileWriteError, 6) \
    X(ReportErrorQueryNotSupported, 40) \
    X(ReportIdQueryNotSupported, 37) \
    X(ReportResetNotSupported, 38) \
    X(ReportRevisionQueryNotSupported, 41) \
    X(ReportSelfTestNotSupported, 39) \
    X(ReportTriggerNotSoftware, 48) \
    X(ReportNoWaveformsAvailable, 49) \
    X(ReportWaveformInUse, 50) \
    X(ReportNoSequencesAvailable, 51) \
    X(ReportSequenceInUse, 52)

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

#define KVX_DECLARE_PLAIN_REPORT(name, id) virtual HRESULT name(WStringView detail = {}) = 0;
    KVX_PLAIN_REPORTS(KVX_DECLARE_PLAIN_REPORT)
#undef KVX_DECLARE_PLAIN_REPORT

    // The message text of id with its insertions, trimmed at both ends.
    virtual HRESULT FormatMessageText(int id, Insertions insertions, WString& text) = 0;
    // Sets the thread's error object for message id and returns its HRESULT.
    virtual HRESULT SetErrorObject(int id, WStringView text) = 0;
};

}  // namespace kvx
