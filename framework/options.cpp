// The option string and the driver-setup string of Initialize.
#include "framework/driver.h"

#include "framework/model_table.h"
#include "framework/option_names.h"
#include "platform/owners.h"
#include "trace/trace_context.h"

namespace kvx {

namespace {

struct FlagOption {
    const OLECHAR* name;
    bool InherentFlags::*flag;
};

// The option names of the six inherent flags.
constexpr FlagOption kFlagOptions[] = {
    {OLESTR("cache"), &InherentFlags::cache},
    {OLESTR("interchangecheck"), &InherentFlags::interchangeCheck},
    {OLESTR("queryinstrstatus"), &InherentFlags::queryInstrumentStatus},
    {OLESTR("rangecheck"), &InherentFlags::rangeCheck},
    {OLESTR("recordcoercions"), &InherentFlags::recordCoercions},
    {OLESTR("simulate"), &InherentFlags::simulate},
};

constexpr WStringView kDriverSetupAssigned = OLESTR("DRIVERSETUP=");
constexpr WStringView kDriverSetupSpaced = OLESTR("DRIVERSETUP ");
constexpr WStringView kModelKey = OLESTR("model");

bool InherentFlags::*FindFlagOption(WStringView name)
{
    for (const FlagOption& option : kFlagOptions) {
        if (EqualsNoCase(name, OleView(option.name))) {
            return option.flag;
        }
    }
    return nullptr;
}

bool IsPairSeparator(OLECHAR c) { return c == OLESTR(',') || c == OLESTR('='); }

// The end of the run of characters other than "," and "=" that starts at pos.
size_t RunEnd(WStringView text, size_t pos)
{
    while (pos < text.size() && !IsPairSeparator(text[pos])) {
        ++pos;
    }
    return pos;
}

// Where the driver-setup part of an option string is: the keyword's position
// and the start of the driver-setup text.
struct DriverSetupPart {
    bool found = false;
    size_t keyword = 0;
    size_t text = 0;
};

DriverSetupPart FindDriverSetupPart(WStringView optionString)
{
    const WString upper = ToUpper(optionString);
    if (const size_t at = upper.find(kDriverSetupAssigned); at != WString::npos) {
        return {true, at, at + kDriverSetupAssigned.size()};
    }
    const size_t at = upper.find(kDriverSetupSpaced);
    if (at == WString::npos) {
        return {};
    }
    size_t pos = at + kDriverSetupSpaced.size();
    while (pos < upper.size() && IsWideSpace(upper[pos])) {
        ++pos;
    }
    if (pos == upper.size()) {
        return {true, at, pos};  // the keyword ends the string: an empty driver setup
    }
    if (upper[pos] == OLESTR('=')) {
        return {true, at, pos + 1};
    }
    return {};
}

void ReplaceAll(WString& text, WStringView from, WStringView to)
{
    for (size_t at = text.find(from); at != WString::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Applies a trace key of the driver setup; S_OK for any other key. A
// boolean trace key with an unknown word is reported with the value.
HRESULT ApplyTraceSetting(CTraceContext& trace, IErrorReporter& reporter, WStringView key, WStringView value)
{
    bool known = false;
    const HRESULT hr = trace.ApplySetting(key, value, known);
    if (known && hr == S_FALSE) {
        return reporter.ReportUnknownOptionValue(value);
    }
    return hr;
}

// Runs process(name, value) on the name=value pairs of text in the map's
// order; the first failure ends the walk and is the result.
template <class Process>
HRESULT ForEachPair(WStringView text, Process process)
{
    CConfigMap<WString> pairs;
    CDriver::ParseNameValuePairs(text, pairs);
    HRESULT hr = S_OK;
    pairs.ForEach([&](const WString& name, const WString& value) {
        hr = process(name, value);
        return SUCCEEDED(hr);
    });
    return hr;
}

}  // namespace

std::vector<WString> InitOptionNames()
{
    std::vector<WString> names;
    for (const FlagOption& option : kFlagOptions) {
        names.emplace_back(option.name);
    }
    return names;
}

std::vector<WString> DriverSetupOptionNames()
{
    std::vector<WString> names{WString(kModelKey)};
    for (WString& key : CTraceContext::SettingKeys()) {
        names.push_back(std::move(key));
    }
    return names;
}

HRESULT CDriver::ParseNameValuePairs(WStringView text, CConfigMap<WString>& pairs)
{
    // A pair is a longest run without "," and "=", then "=", then another such
    // run. Every position inside a run ends at the same place as the run's
    // start, so a run that does not start a pair is skipped as a whole.
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nameEnd = RunEnd(text, pos);
        if (nameEnd == pos) {
            ++pos;
            continue;
        }
        const bool isPair = nameEnd + 1 < text.size() && text[nameEnd] == OLESTR('=') &&
                            !IsPairSeparator(text[nameEnd + 1]);
        if (!isPair) {
            pos = nameEnd;
            continue;
        }
        const size_t valueEnd = RunEnd(text, nameEnd + 1);
        pairs.SetAt(TrimWideSpace(text.substr(pos, nameEnd - pos)),
                    TrimWideSpace(text.substr(nameEnd + 1, valueEnd - nameEnd - 1)));
        pos = valueEnd;
    }
    return S_OK;
}

HRESULT CDriver::ProcessOptionString(WStringView optionString)
{
    initOptions_.RemoveAll();
    if (optionString.empty()) {
        return S_OK;
    }
    WStringView optionText = optionString;
    const DriverSetupPart part = FindDriverSetupPart(optionString);
    if (part.found) {
        KVX_RETURN_IF_FAILED(ProcessDriverSetup(optionString.substr(part.text)));
        optionText = optionString.substr(0, part.keyword);
    }

    return ForEachPair(optionText,
                       [&](const WString& name, const WString& value) { return ProcessInitOption(name, value); });
}

HRESULT CDriver::ProcessInitOption(WStringView name, WStringView value)
{
    const WString trimmedName = TrimWideSpace(name);
    const WString trimmedValue = TrimWideSpace(value);
    if (trimmedName.empty()) {
        return ReportInvalidValue(OLESTR("ProcessInitOption"), OLESTR("strNameIn"), LONG{0});
    }
    if (trimmedValue.empty()) {
        return ReportInvalidValue(OLESTR("ProcessInitOption"), OLESTR("strValueIn"), LONG{0});
    }
    const WString key = ToLower(trimmedName);
    if (bool InherentFlags::*flag = FindFlagOption(key)) {
        bool on = false;
        if (!ParseBooleanWord(trimmedValue, on)) {
            return GetErrorReporter()->ReportUnknownOptionValue(value);
        }
        flags_.*flag = on;
    }
    // Any other name is kept without a report.
    initOptions_.SetAt(key, trimmedValue);
    return S_OK;
}

HRESULT CDriver::ProcessDriverSetup(WStringView driverSetup)
{
    driverSetupOptions_.RemoveAll();
    driverSetup_ = WString(driverSetup);

    WString text(driverSetup);
    ReplaceAll(text, OLESTR("NumPhases:"), OLESTR("NumPhases="));
    return ForEachPair(text, [&](const WString& name, const WString& value) {
        return ProcessDriverSetupOption(name, value);
    });
}

HRESULT CDriver::ProcessDriverSetupOption(WStringView name, WStringView value)
{
    const WString key = ToLower(TrimWideSpace(name));
    HRESULT hr = S_OK;
    if (key == kModelKey) {
        instrumentModel_ = WString(value);
    } else {
        hr = ApplyTraceSetting(*traceContext_, *GetErrorReporter(), key, value);
    }
    // Every pair is kept, a failing one too.
    driverSetupOptions_.SetAt(key, WString(value));
    return hr;
}

}  // namespace kvx
