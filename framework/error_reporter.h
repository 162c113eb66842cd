// The driver's error reporter: the reporting logic shared by every driver
// (CErrorReporter) and this driver's messages (CKorvanixErrorReporter).
#pragma once

#include "interfaces/error_reporter.h"
#include "platform/text.h"
#include "platform/types.h"
#include "trace/call_context.h"

namespace kvx {

// The reporting logic shared by every driver's reporter; the message-specific
// operations and the error object are left to the driver's own reporter.
class CErrorReporter : public IErrorReporter {
public:
    HRESULT ReportErrorText(HRESULT hr, WStringView description) override;
    HRESULT ReportErrorV(int id, Insertions insertions) override;
    HRESULT ReportErrorWithDetailV(int id, WStringView detail, Insertions insertions) override;
    HRESULT FormatMessageText(int id, Insertions insertions, WString& text) override;

protected:
    // The class whose ProgID becomes the source of error objects.
    virtual const CLSID& ClassId() const = 0;
};

class CKorvanixErrorReporter : public CErrorReporter {
public:
    CKorvanixErrorReporter(const CLSID& classId, ICallContextProvider* callContextProvider);

    using IErrorReporter::ReportInvalidValue;

    HRESULT ReportIoError(WStringView detail = {}) override;
    HRESULT ReportIoTimeout(WStringView detail = {}) override;
    HRESULT ReportModelNotSupported(WStringView feature, WStringView detail = {}) override;
    HRESULT ReportMethodNotSupported(WStringView method, WStringView detail = {}) override;
    HRESULT ReportMethodNotSupported(CurrentMethodTag, WStringView detail = {}) override;
    HRESULT ReportPropertyNotSupported(WStringView property, WStringView detail = {}) override;
    HRESULT ReportPropertyNotSupported(CurrentMethodTag, WStringView detail = {}) override;

    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, bool value, WStringView detail = {}) override;
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, LONG value, const char* format,
                               WStringView detail = {}) override;
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, double value, const char* format,
                               WStringView detail = {}) override;
    HRESULT ReportInvalidValue(WStringView method, WStringView parameter, WStringView value,
                               WStringView detail = {}) override;
    HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, bool value, WStringView detail = {}) override;
    HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, LONG value, const char* format,
                               WStringView detail = {}) override;
    HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, double value, const char* format,
                               WStringView detail = {}) override;
    HRESULT ReportInvalidValue(CurrentMethodTag, WStringView parameter, WStringView value,
                               WStringView detail = {}) override;

    HRESULT ReportUnknownOptionName(WStringView name, WStringView detail = {}) override;
    HRESULT ReportUnknownOptionValue(WStringView value, WStringView detail = {}) override;
    HRESULT ReportInvalidSelectorLevels(WStringView name, WStringView detail = {}) override;
    HRESULT ReportInvalidRange(WStringView range, WStringView name, WStringView detail = {}) override;
    HRESULT ReportNullPointer(CurrentMethodTag, WStringView parameter, WStringView detail = {}) override;
    HRESULT ReportNullPointer(WStringView method, WStringView parameter, WStringView detail = {}) override;
    HRESULT ReportEnumValueNotSupported(CurrentMethodTag, WStringView value, WStringView parameter,
                                        WStringView detail = {}) override;
    HRESULT ReportEnumValueNotSupported(WStringView value, WStringView parameter, WStringView method,
                                        WStringView detail = {}) override;

#define KVX_OVERRIDE_PLAIN_REPORT(message) HRESULT Report##message(WStringView detail = {}) override;
    KVX_PLAIN_REPORTS(KVX_OVERRIDE_PLAIN_REPORT)
#undef KVX_OVERRIDE_PLAIN_REPORT

    HRESULT SetErrorObject(int id, WStringView text) override;

protected:
    const CLSID& ClassId() const override { return classId_; }

private:
    // The method name of the call in progress (empty when none).
    WString CurrentMethod() const;

    CLSID classId_;
    ICallContextProvider* callContextProvider_;
};

// Formats a number with a printf format into wide text.
WString FormatNumber(const char* format, LONG value);
WString FormatNumber(const char* format, double value);

// Takes the thread's pending error object; its description, or empty.
WString TakePendingErrorDescription();

// Sets the thread's error object (GUID, source, description, help).
void RaiseErrorObject(const GUID& guid, const CLSID& sourceClass, WStringView description, DWORD helpContext);

}  // namespace kvx
