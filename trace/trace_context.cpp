// The trace context: settings, the trace file's name and frame, and the XML
// writer primitives that the method trace records use.
#include "trace/trace_context.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/boundary.h"
#include "platform/catmgr.h"
#include "platform/clock.h"
#include "platform/cocreate.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "resources/identifiers.h"
#include "resources/version.h"
#include "trace/error_object_restore.h"

namespace kvx {
namespace {

enum class Setting {
    Trace,
    TraceName,
    TraceTransform,
    TraceSizeMax,
    TraceArray,
    TraceArraySizeMax,
    TraceSaveInterval,
};

struct SettingKey {
    const OLECHAR* key;
    Setting setting;
};

// The driver-setup keys of the trace settings.
constexpr SettingKey kSettingKeys[] = {
    {OLESTR("Trace"), Setting::Trace},
    {OLESTR("TraceName"), Setting::TraceName},
    {OLESTR("TraceTransform"), Setting::TraceTransform},
    {OLESTR("TraceSizeMax"), Setting::TraceSizeMax},
    {OLESTR("TraceArray"), Setting::TraceArray},
    {OLESTR("TraceArraySizeMax"), Setting::TraceArraySizeMax},
    {OLESTR("TraceSaveInterval"), Setting::TraceSaveInterval},
};

struct BooleanWord {
    const OLECHAR* word;
    bool value;
};

// The boolean words of the driver setup, compared without regard to case.
constexpr BooleanWord kBooleanWords[] = {
    {OLESTR("true"), true},   {OLESTR("VI_TRUE"), true},   {OLESTR("1"), true},
    {OLESTR("false"), false}, {OLESTR("VI_FALSE"), false}, {OLESTR("0"), false},
};

constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>\r\n";
constexpr char kRootElement[] = "TraceRecords";
constexpr OLECHAR kDefaultStyleSheet[] = OLESTR("trace.xslt");
constexpr OLECHAR kIviKey[] = OLESTR("SOFTWARE\\IVI");
constexpr OLECHAR kIviRootValue[] = OLESTR("IviStandardRootDir");
constexpr OLECHAR kComponentsFolder[] = OLESTR("Components");
constexpr OLECHAR kFallbackCompanyFolder[] = OLESTR("Quillmoor");
constexpr char kDefaultNameTimeFormat[] = "%Y-%m-%d_%H-%M-%S";

// The servers that may provide a trace sink, and how many class identifiers
// are fetched from the category's list at a time.
constexpr DWORD kSinkClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                    CLSCTX_REMOTE_SERVER;
constexpr ULONG kSinkClassBatch = 64;

char* PutUtf8(char* at, char32_t cp)
{
    if (cp < 0x80) {
        *at++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *at++ = static_cast<char>(0xC0 | (cp >> 6));
        *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *at++ = static_cast<char>(0xE0 | (cp >> 12));
        *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *at++ = static_cast<char>(0xF0 | (cp >> 18));
        *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return at;
}

char* Put(char* at, std::string_view text) { return TextBuffer::Put(at, text); }

// One tab per level of nesting.
char* PutTabs(char* at, size_t depth)
{
    constexpr std::string_view kTabs = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    return depth <= kTabs.size() ? Put(at, kTabs.substr(0, depth)) : std::fill_n(at, depth, '\t');
}

// ` name="`.
char* PutAttributeStart(char* at, std::string_view name)
{
    *at++ = ' ';
    at = Put(at, name);
    *at++ = '=';
    *at++ = '"';
    return at;
}

// ` name="value"` of a value written as it is, and the room it takes.
size_t PlainAttributeSize(const CTraceContext::Attribute& attribute)
{
    return attribute.name.size() + attribute.value.size() + 4;
}
char* PutPlainAttribute(char* at, const CTraceContext::Attribute& attribute)
{
    at = Put(PutAttributeStart(at, attribute.name), attribute.value);
    *at++ = '"';
    return at;
}
// The same for a run of them.
size_t PlainAttributesSize(std::span<const CTraceContext::Attribute> attributes)
{
    size_t size = 0;
    for (const CTraceContext::Attribute& attribute : attributes) {
        size += PlainAttributeSize(attribute);
    }
    return size;
}
char* PutPlainAttributes(char* at, std::span<const CTraceContext::Attribute> attributes)
{
    for (const CTraceContext::Attribute& attribute : attributes) {
        at = PutPlainAttribute(at, attribute);
    }
    return at;
}

// The characters an attribute value holds as references: the markup
// characters, and TAB, LF and CR, which a parser would otherwise turn into
// blanks.
struct Reference {
    char character;
    std::string_view text;
};
constexpr Reference kReferences[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"},
};
// The reference of each ASCII character, empty for one written as it is.
constexpr auto kReferenceOf = [] {
    std::array<std::string_view, 0x80> table{};
    for (const Reference& reference : kReferences) {
        table[static_cast<unsigned char>(reference.character)] = reference.text;
    }
    return table;
}();

// The most bytes that one UTF-16 unit takes escaped: its longest reference,
// or the three bytes of UTF-8 (a surrogate pair takes four for two units).
constexpr size_t kEscapedUnitMax = [] {
    size_t most = 3;
    for (const Reference& reference : kReferences) {
        most = std::max(most, reference.text.size());
    }
    return most;
}();
// Long values are escaped this many units at a time, so that the room made
// for one piece stays small.
constexpr size_t kEscapeChunk = 4096;

// Writes the escaped form of `value` (at most kEscapedUnitMax bytes a unit).
char* PutEscaped(char* at, WStringView value)
{
    constexpr char32_t kReplacement = 0xFFFD;
    for (size_t i = 0; i < value.size(); ++i) {
        const OLECHAR c = value[i];
        if (IsPlainAscii(c)) {
            *at++ = static_cast<char>(c);
            continue;
        }
        if (c < kReferenceOf.size() && !kReferenceOf[c].empty()) {
            at = Put(at, kReferenceOf[c]);
            continue;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
            at = PutUtf8(at, kReplacement);
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
                at = PutUtf8(at, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{value[i + 1]} - 0xDC00));
                ++i;
            } else {
                at = PutUtf8(at, kReplacement);
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            at = PutUtf8(at, kReplacement);
        } else {
            at = PutUtf8(at, c);
        }
    }
    return at;
}

// Escapes `value` onto the end of `out` in pieces of at most kEscapeChunk
// units; a piece never ends between the two units of a surrogate pair.
template <class Out>
void AppendEscaped(Out& out, WStringView value)
{
    while (!value.empty()) {
        size_t count = std::min(value.size(), kEscapeChunk);
        if (count < value.size() && value[count - 1] >= 0xD800 && value[count - 1] <= 0xDBFF) {
            ++count;
        }
        out.Commit(PutEscaped(out.Room(count * kEscapedUnitMax), value.substr(0, count)));
        value.remove_prefix(count);
    }
}

// A std::string seen as a TextBuffer for AppendEscaped.
class StringRoom {
public:
    explicit StringRoom(std::string& text) : text_(text) {}
    char* Room(size_t count)
    {
        used_ = text_.size();
        text_.resize(used_ + count);
        return text_.data() + used_;
    }
    void Commit(const char* end) { text_.resize(static_cast<size_t>(end - text_.data())); }

private:
    std::string& text_;
    size_t used_ = 0;
};

}  // namespace

bool ParseBooleanWord(WStringView text, bool& value)
{
    const WStringView word = TrimBlanks(text);
    for (const BooleanWord& w : kBooleanWords) {
        if (EqualsNoCase(word, w.word)) {
            value = w.value;
            return true;
        }
    }
    return false;
}

std::string EscapeXmlAttribute(WStringView value)
{
    std::string out;
    out.reserve(value.size());
    AppendEscapedXmlAttribute(out, value);
    return out;
}

void AppendEscapedXmlAttribute(std::string& out, WStringView value)
{
    StringRoom room(out);
    AppendEscaped(room, value);
}

bool IsPlainText(std::string_view text)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    // Nonzero when a byte of v is zero (the first such byte is always seen).
    constexpr auto anyZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    constexpr auto anyOther = [anyZero](std::uint64_t w) {
        const std::uint64_t below = (w - 0x20 * kOnes) & ~w & kHigh;  // a byte under 0x20
        const std::uint64_t above = ((w + kOnes) | w) & kHigh;        // a byte of 0x7F or more
        return below | above | anyZero(w ^ ('&' * kOnes)) | anyZero(w ^ ('<' * kOnes)) | anyZero(w ^ ('>' * kOnes)) |
               anyZero(w ^ ('"' * kOnes));
    };
    // Words that overlap or repeat bytes test them twice, which does no harm.
    const char* at = text.data();
    const size_t size = text.size();
    const auto load = [](const char* from, auto word) {
        std::memcpy(&word, from, sizeof word);
        return static_cast<std::uint64_t>(word);
    };
    if (size >= 8) {
        for (size_t i = 0; i + 8 <= size; i += 8) {
            if (anyOther(load(at + i, std::uint64_t{})) != 0) {
                return false;
            }
        }
        return anyOther(load(at + size - 8, std::uint64_t{})) == 0;
    }
    if (size >= 4) {
        return anyOther(load(at, std::uint32_t{}) | load(at + size - 4, std::uint32_t{}) << 32) == 0;
    }
    if (size == 0) {
        return true;
    }
    // Up to three bytes, the rest of the word a plain letter.
    const auto byte = [at](size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])); };
    return anyOther(byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16 | 0x6161616161000000u) == 0;
}

CTraceContext::CTraceContext() : processId_(clock::CurrentProcessId()) {}

CTraceContext::~CTraceContext() { EndOpenElementsAndClose(); }

std::vector<WString> CTraceContext::SettingKeys()
{
    std::vector<WString> keys;
    for (const SettingKey& k : kSettingKeys) {
        keys.emplace_back(k.key);
    }
    return keys;
}

HRESULT CTraceContext::ApplySetting(WStringView key, WStringView value, bool& known)
{
    known = false;
    const SettingKey* found = nullptr;
    const WStringView trimmedKey = TrimBlanks(key);
    for (const SettingKey& k : kSettingKeys) {
        if (EqualsNoCase(trimmedKey, k.key)) {
            found = &k;
            break;
        }
    }
    if (!found) {
        return S_OK;
    }
    known = true;
    bool flag = false;
    switch (found->setting) {
    case Setting::Trace:
        if (!ParseBooleanWord(value, flag)) {
            return S_FALSE;
        }
        if (!flag) {
            return StopTracing();
        }
        trace_ = true;
        return S_OK;
    case Setting::TraceArray:
        if (!ParseBooleanWord(value, flag)) {
            return S_FALSE;
        }
        traceArray_ = flag;
        return S_OK;
    case Setting::TraceName:
        traceName_ = WString(value);
        return S_OK;
    case Setting::TraceTransform:
        traceTransform_ = WString(value);
        return S_OK;
    case Setting::TraceSizeMax:
        traceSizeMax_ = LeadingInteger(value);
        return S_OK;
    case Setting::TraceArraySizeMax:
        traceArraySizeMax_ = LeadingInteger(value);
        return S_OK;
    case Setting::TraceSaveInterval:
        traceSaveInterval_ = LeadingInteger(value);
        return S_OK;
    }
    return S_OK;
}

HRESULT CTraceContext::StartIfRequested() { return trace_ ? StartTraceFile() : S_OK; }

HRESULT CTraceContext::StartTraceFile()
{
    failedFileName_.clear();
    // A file stopped by its size is still open: starting another would lose
    // its end.
    if (file_.IsOpen() || state_ == TraceState::Writing) {
        return E_UNEXPECTED;
    }
    const std::int64_t now = clock::Now();
    WString fileName = traceName_.empty() ? MakeDefaultTraceFileName(baseName_, now) : MakeTraceFileName(traceName_);
    if (const HRESULT hr = WriteTraceFileHeader(fileName); FAILED(hr)) {
        failedFileName_ = std::move(fileName);
        return hr;
    }
    fileStartTime_ = now;
    state_ = TraceState::Writing;
    return S_OK;
}

HRESULT CTraceContext::WriteTraceFileHeader(WStringView fileName)
{
    if (file_.IsOpen()) {
        return E_UNEXPECTED;
    }
    fileio::File created;
    KVX_RETURN_IF_FAILED(created.CreateAlways(fileName));
    file_ = std::move(created);
    fileName_ = WString(fileName);
    collected_.Reserve(kWriteBlockSize + kWriteBlockSize / 8);
    openElements_.clear();
    startTagOpen_ = false;
    eventText_.clear();

    Emit(kDeclaration, false);
    if (traceTransform_.empty()) {
        traceTransform_ = MakeStyleSheetPath(kDefaultStyleSheet);
    } else if (fileio::IsBareFileName(traceTransform_)) {
        traceTransform_ = MakeStyleSheetPath(traceTransform_);
    }
    if (fileio::FileExists(traceTransform_)) {
        std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\";
        line += EscapeXmlAttribute(traceTransform_);
        line += "\"?>\r\n";
        Emit(line, false);
    }
    StartElement(kRootElement, false);
    // The frame is in the file at once; records follow in blocks.
    WriteCollected();
    return S_OK;
}

HRESULT CTraceContext::StopTracing()
{
    if (file_.IsOpen()) {
        CloseTraceFile();
    }
    trace_ = false;
    return S_OK;
}

WString CTraceContext::MakeTraceFileName(WStringView traceName)
{
    WString name(traceName);
    if (!fileio::HasExtension(name)) {
        name += OLESTR(".xml");
    }
    if (!fileio::IsAbsolutePath(name)) {
        name = fileio::CombinePath(fileio::CurrentDirectory(), name);
    }
    return name;
}

WString CTraceContext::MakeDefaultTraceFileName(WStringView baseName, std::int64_t time)
{
    WString name(baseName);
    name += OLESTR('_');
    name += ToWide(clock::FormatLocalTime(time, kDefaultNameTimeFormat));
    name += OLESTR(".xml");
    return fileio::CombinePath(fileio::CurrentDirectory(), name);
}

WString CTraceContext::MakeStyleSheetPath(WStringView name)
{
    WString path(name);
    if (!fileio::HasExtension(path)) {
        path += OLESTR(".xslt");
    }
    return fileio::CombinePath(GetStyleSheetFolder(), path);
}

WString CTraceContext::GetStyleSheetFolder()
{
    WString root;
    if (registry::QueryString(HKEY_LOCAL_MACHINE, kIviKey, kIviRootValue, &root) != ERROR_SUCCESS) {
        root.clear();
    }
    const WString components = fileio::CombinePath(root, kComponentsFolder);
    WString folder = components;
    const WStringView company = OleView(resources::kVersion.companyName);
    if (!company.empty()) {
        folder = fileio::CombinePath(components, company);
    }
    if (!fileio::FolderExists(folder)) {
        folder = fileio::CombinePath(components, kFallbackCompanyFolder);
    }
    return folder;
}

void CTraceContext::Emit(std::string_view text, bool mirror)
{
    const size_t from = collected_.Size();
    collected_.Append(text);
    EndPiece(from, mirror);
}

void CTraceContext::MirrorPiece(size_t from) { eventText_.append(collected_.View().substr(from)); }

void CTraceContext::WriteCollected()
{
    if (!collected_.Empty()) {
        (void)file_.Write(collected_.View());  // a failed write is not reported
        collected_.Clear();
    }
}

HRESULT CTraceContext::CreateTraceListeners()
{
    sinks_.clear();
    eventText_.clear();
    if (!trace_) {
        return S_OK;
    }
    // Partial state: a listing that fails, even by throwing, leaves no sinks.
    const HRESULT hr = ExceptionBoundary([&] {
        ComPtr<ICatInformation> categories;
        KVX_RETURN_IF_FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, kSinkClassContext,
                                              IID_ICatInformation, categories.OutVoid()));
        const CATID sinkCategory[] = {CATID_KorvanixTraceSinks};
        ComPtr<IEnumGUID> classes;
        KVX_RETURN_IF_FAILED(categories->EnumClassesOfCategories(1, sinkCategory, 0, nullptr, classes.Out()));
        if (!classes) {
            return E_POINTER;
        }
        CLSID batch[kSinkClassBatch];
        for (;;) {
            ULONG fetched = 0;
            const HRESULT next = classes->Next(kSinkClassBatch, batch, &fetched);
            KVX_RETURN_IF_FAILED(next);
            for (ULONG i = 0; i < std::min<ULONG>(fetched, kSinkClassBatch); ++i) {
                AddSinkOfClass(batch[i]);
            }
            if (next != S_OK || fetched == 0) {
                return S_OK;
            }
        }
    });
    if (FAILED(hr)) {
        sinks_.clear();  // the category could not be listed: no sinks
    }
    return hr;
}

void CTraceContext::AddSinkOfClass(REFCLSID clsid) noexcept
{
    // A class whose object cannot be made, even by throwing, is passed over.
    (void)ExceptionBoundary([&] {
        ComPtr<IUnknown> object;
        KVX_RETURN_IF_FAILED(CoCreateInstance(clsid, nullptr, kSinkClassContext, IID_IUnknown, object.OutVoid()));
        ComPtr<IDispatch> sink;
        if (!object || FAILED(object->QueryInterface(IID_IDispatch, sink.OutVoid())) || !sink) {
            return E_NOINTERFACE;
        }
        sinks_.push_back(std::move(sink));
        return S_OK;
    });
}

void CTraceContext::FlushTraceEvent()
{
    // Taken out first: a sink that calls back into the driver writes records
    // of its own, which make events of their own.
    std::string text;
    text.swap(eventText_);
    if (sinks_.empty()) {
        return;
    }
    // Before the first '<' stand the end of the parent's start tag and the
    // record's indentation.
    const size_t start = text.find('<');
    if (start == std::string::npos) {
        return;
    }
    // The record is in the file before any sink hears of it.
    WriteCollected();
    (void)FireTraceEvent(kRecordEvent, std::string_view(text).substr(start));
}

HRESULT CTraceContext::FireTraceEvent(LONG kind, std::string_view text)
{
    // The traced call's caller finds the error object that the call left,
    // whatever the sinks do with the thread's error object.
    ComPtr<IErrorInfo> pending;
    if (GetErrorInfo(0, pending.Out()) != S_OK) {
        pending.Reset();
    }
    const ErrorObjectRestore restore(pending.get());
    // Runs as a trace record ends, where nothing may throw: an event that
    // cannot be made is not sent.
    (void)ExceptionBoundary([&] {
        const Bstr baseName(baseName_);
        const Bstr record(ToWide(text));
        if (!baseName.get() || !record.get()) {
            return E_OUTOFMEMORY;
        }
        // Last argument first, as DISPPARAMS holds them; the strings stay
        // with their owners above.
        VARIANT arguments[4];
        for (VARIANT& argument : arguments) {
            VariantInit(&argument);
        }
        arguments[3].vt = VT_UI4;
        arguments[3].ulVal = processId_;
        arguments[2].vt = VT_BSTR;
        arguments[2].bstrVal = baseName.get();
        arguments[1].vt = VT_I4;
        arguments[1].lVal = kind;
        arguments[0].vt = VT_BSTR;
        arguments[0].bstrVal = record.get();
        // A sink may change the list (an Initialize from inside the call).
        const std::vector<ComPtr<IDispatch>> sinks = sinks_;
        for (const ComPtr<IDispatch>& sink : sinks) {
            (void)CallSink(sink.get(), arguments);
        }
        return S_OK;
    });
    return S_OK;
}

HRESULT CTraceContext::CallSink(IDispatch* sink, VARIANT (&arguments)[4]) noexcept
{
    // A sink that throws does not keep the sinks after it from the event.
    return ExceptionBoundary([&] {
        OLECHAR name[] = OLESTR("OnTraceEvent");
        LPOLESTR names[] = {name};
        DISPID member = DISPID_UNKNOWN;
        KVX_RETURN_IF_FAILED(sink->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member));
        DISPPARAMS parameters{arguments, nullptr, 4, 0};
        return sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                            nullptr);
    });
}

HRESULT CTraceContext::StartElement(std::string_view name, bool toEvent)
{
    if (!file_.IsOpen()) {
        return S_OK;
    }
    const size_t from = collected_.Size();
    collected_.Commit(PutStartTag(name, 0));
    startTagOpen_ = true;
    openElements_.push_back({name, false});
    EndPiece(from, toEvent);
    return S_OK;
}

HRESULT CTraceContext::WriteAttribute(std::string_view name, WStringView value)
{
    if (!file_.IsOpen() || !startTagOpen_) {
        return S_OK;
    }
    const size_t from = collected_.Size();
    collected_.Commit(PutAttributeStart(collected_.Room(name.size() + 3), name));
    AppendEscaped(collected_, value);
    collected_.Append("\"");
    EndPiece(from, true);
    return S_OK;
}

HRESULT CTraceContext::WriteAttribute(std::string_view name, std::string_view value)
{
    return WriteAttributes({{name, value}});
}

HRESULT CTraceContext::WriteAttributes(std::initializer_list<Attribute> attributes)
{
    // Printable ASCII without markup characters (numbers, type and method
    // names) goes in as it is. When a value holds anything else, each
    // attribute is written on its own, such a value converted and escaped.
    if (PutAttributes(std::span<const Attribute>(attributes.begin(), attributes.size()), true)) {
        return S_OK;
    }
    for (const Attribute& attribute : attributes) {
        if (!PutAttributes(std::span<const Attribute>(&attribute, 1), true)) {
            (void)WriteAttribute(attribute.name, ToWide(attribute.value));
        }
    }
    return S_OK;
}

HRESULT CTraceContext::WritePlainAttributes(std::span<const Attribute> attributes)
{
    (void)PutAttributes(attributes, false);
    return S_OK;
}

HRESULT CTraceContext::WritePlainElement(std::string_view name, std::span<const Attribute> attributes, bool toEvent)
{
    if (!file_.IsOpen()) {
        return S_OK;
    }
    const size_t from = collected_.Size();
    constexpr std::string_view kEnd = "/>\r\n";
    char* at = PutPlainAttributes(PutStartTag(name, PlainAttributesSize(attributes) + kEnd.size()), attributes);
    collected_.Commit(Put(at, kEnd));
    EndPiece(from, toEvent);
    return S_OK;
}

char* CTraceContext::PutStartTag(std::string_view name, size_t room)
{
    constexpr std::string_view kCloseParent = ">\r\n";
    const size_t depth = openElements_.size();
    char* at = collected_.Room(kCloseParent.size() + depth + 1 + name.size() + room);
    if (startTagOpen_) {
        startTagOpen_ = false;
        if (!openElements_.empty()) {
            openElements_.back().hasChildren = true;
        }
        at = Put(at, kCloseParent);
    }
    at = PutTabs(at, depth);
    *at++ = '<';
    return Put(at, name);
}

bool CTraceContext::PutAttributes(std::span<const Attribute> attributes, bool checked)
{
    if (!file_.IsOpen() || !startTagOpen_) {
        return true;
    }
    if (checked && !std::ranges::all_of(attributes, [](const Attribute& a) { return IsPlainText(a.value); })) {
        return false;
    }
    const size_t from = collected_.Size();
    collected_.Commit(PutPlainAttributes(collected_.Room(PlainAttributesSize(attributes)), attributes));
    EndPiece(from, true);
    return true;
}

HRESULT CTraceContext::EndElement(bool toEvent)
{
    // The root element ends only with the file: a surplus end leaves it open.
    if (openElements_.size() <= 1) {
        return S_OK;
    }
    return EndInnermostElement(toEvent);
}

HRESULT CTraceContext::EndInnermostElement(bool toEvent)
{
    if (!file_.IsOpen() || openElements_.empty()) {
        return S_OK;
    }
    const OpenElement& element = openElements_.back();
    const size_t from = collected_.Size();
    if (element.hasChildren) {
        const size_t depth = openElements_.size() - 1;
        char* at = PutTabs(collected_.Room(depth + element.name.size() + 5), depth);
        at = Put(at, "</");
        at = Put(at, element.name);
        collected_.Commit(Put(at, ">\r\n"));
    } else {
        collected_.Append("/>\r\n");
    }
    openElements_.pop_back();
    startTagOpen_ = false;
    EndPiece(from, toEvent);
    return S_OK;
}

HRESULT CTraceContext::CheckSaveInterval()
{
    const std::int64_t now = clock::Now();
    if ((now - lastSaveTime_) / 60 < traceSaveInterval_) {
        return S_OK;
    }
    if (!file_.IsOpen()) {
        return S_OK;  // nothing to save
    }
    WriteCollected();
    HRESULT result = file_.Flush();
    if (SUCCEEDED(result)) {
        std::int64_t size = 0;
        result = file_.Size(&size);
        // A negative limit, widened and compared unsigned, never triggers.
        const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(traceSizeMax_));
        if (SUCCEEDED(result) && static_cast<std::uint64_t>(size) > limit) {
            if (trace_ && state_ != TraceState::Closed) {
                state_ = TraceState::StoppedBySize;
                result = S_OK;
            } else {
                result = E_UNEXPECTED;
            }
        }
    }
    lastSaveTime_ = now;
    return result;
}

HRESULT CTraceContext::CloseTraceFile()
{
    EndOpenElementsAndClose();
    closePending_ = false;
    state_ = TraceState::Closed;
    return S_OK;
}

void CTraceContext::EndOpenElementsAndClose()
{
    while (file_.IsOpen() && !openElements_.empty()) {
        EndInnermostElement(false);
    }
    WriteCollected();
    file_.Close();
    collected_.Clear();
    openElements_.clear();
    startTagOpen_ = false;
    eventText_.clear();
}

}  // namespace kvx
