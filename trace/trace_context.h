// The trace context of a driver object: tracing settings and the XML trace
// file being written.
//
// The file is UTF-8 XML with CR LF line ends and one TAB per nesting level:
//
//     <?xml version="1.0"?>
//     <?xml-stylesheet type="text/xsl" href="file:\\<style sheet>"?>   (when it exists)
//     <TraceRecords>
//         <Method Name="..." ...>
//             <Parameter Name="..." .../>
//         </Method>
//     </TraceRecords>
//
// A file without records ends with <TraceRecords/>. Whatever way the file is
// closed (CloseTraceFile, StopTracing, destruction of the context), every
// element still open is ended first, so a file left behind is well-formed.
// Only closing ends the root element: EndElement leaves it open.
//
// The frame is written at once; the records' text is collected in memory and
// handed to the file in blocks of kWriteBlockSize bytes, at each save check
// that reaches its interval and when the file is closed.
//
// Trace sinks, made at Initialize from the classes of the sink category, get
// the text of each finished outermost record (from its "<Method" to the line
// end after its end tag) once it is in the file. While at least one sink
// exists the writer primitives also collect the record's text for them.
//
// The context belongs to one driver object and is used under that object's
// lock only; it has no lock of its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"
#include "platform/fileio.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "platform/types.h"
#include "trace/text_buffer.h"

namespace kvx {

enum class TraceState : std::int32_t {
    Writing = 0,        // a file is open and records are written
    Closed = 1,         // no file is open
    StoppedBySize = 2,  // the file passed TraceSizeMax: still open, no new records
};

// The text of an attribute value as it stands between double quotes: '&',
// '<', '>' and '"' as entity references; CR, LF and TAB as character
// references (so that a parser gives them back unchanged); characters that
// XML does not allow (other control characters, U+FFFE, U+FFFF, unpaired
// surrogates) as U+FFFD. UTF-8.
std::string EscapeXmlAttribute(WStringView value);
// The same, appended to out.
void AppendEscapedXmlAttribute(std::string& out, WStringView value);

// Printable ASCII other than the markup characters: a character that an
// attribute value holds as it is.
constexpr bool IsPlainAscii(char32_t c)
{
    return c >= 0x20 && c <= 0x7E && c != '&' && c != '<' && c != '>' && c != '"';
}
// Whether every byte of `text` is IsPlainAscii, tested eight bytes at a
// time.
bool IsPlainText(std::string_view text);

// The meaning of a boolean word of the driver setup and the option string:
// true, VI_TRUE, 1 and false, VI_FALSE, 0 in any letter case, blanks around
// them ignored. False (value unchanged) when text is no boolean word.
bool ParseBooleanWord(WStringView text, bool& value);

class CTraceContext {
public:
    struct OpenElement {
        std::string_view name;  // as StartElement was given it
        bool hasChildren = false;
    };

    // The settings' values before any driver setup.
    static constexpr std::int32_t kDefaultTraceSizeMax = 1000000;
    static constexpr std::int32_t kDefaultTraceArraySizeMax = 10;
    static constexpr std::int32_t kDefaultTraceSaveInterval = 1;  // minutes
    // Collected text is handed to the file once it reaches this size.
    static constexpr size_t kWriteBlockSize = 65536;
    // The driver-setup keys of the trace settings, as ApplySetting knows them.
    static std::vector<WString> SettingKeys();

    CTraceContext();
    // Ends an open file as CloseTraceFile does.
    ~CTraceContext();
    CTraceContext(const CTraceContext&) = delete;
    CTraceContext& operator=(const CTraceContext&) = delete;

    // ---- settings --------------------------------------------------------
    bool GetTrace() const { return trace_; }
    void SetTrace(bool value) { trace_ = value; }
    const WString& GetTraceName() const { return traceName_; }
    void SetTraceName(WStringView value) { traceName_ = WString(value); }
    // After a file started: the resolved style-sheet path.
    const WString& GetTraceTransform() const { return traceTransform_; }
    void SetTraceTransform(WStringView value) { traceTransform_ = WString(value); }
    std::int32_t GetTraceSizeMax() const { return traceSizeMax_; }
    void SetTraceSizeMax(std::int32_t value) { traceSizeMax_ = value; }
    bool GetTraceArray() const { return traceArray_; }
    void SetTraceArray(bool value) { traceArray_ = value; }
    std::int32_t GetTraceArraySizeMax() const { return traceArraySizeMax_; }
    void SetTraceArraySizeMax(std::int32_t value) { traceArraySizeMax_ = value; }
    std::int32_t GetTraceSaveInterval() const { return traceSaveInterval_; }
    void SetTraceSaveInterval(std::int32_t value) { traceSaveInterval_ = value; }

    // Applies one driver-setup pair if `key` (any letter case) is one of
    // "Trace", "TraceName", "TraceTransform", "TraceSizeMax", "TraceArray",
    // "TraceArraySizeMax" and "TraceSaveInterval"; `known` tells whether it
    // is. Values:
    // - "Trace", "TraceArray": the boolean words true, VI_TRUE, 1 and false,
    //   VI_FALSE, 0 in any letter case, blanks around them ignored. "Trace"
    //   false stops tracing (StopTracing).
    // - "TraceName", "TraceTransform": the text as given.
    // - the other three: the value's leading decimal integer after optional
    //   white space and sign, 0 when there is none, limited to 32 bits.
    // Results: S_OK when applied (or when the key is not a trace key, with
    // known false); S_FALSE with known true when a boolean key has a value
    // that is no boolean word: nothing changes and the caller reports the
    // value as an unknown option value.
    HRESULT ApplySetting(WStringView key, WStringView value, bool& known);

    // ---- identity ------------------------------------------------------
    // The driver's identifier: first part of the default file name.
    const WString& GetBaseName() const { return baseName_; }
    void SetBaseName(WStringView value) { baseName_ = WString(value); }
    DWORD GetProcessId() const { return processId_; }

    // ---- state -----------------------------------------------------------
    TraceState GetState() const { return state_; }
    // A file is open and new records are written to it.
    bool IsWriting() const { return state_ == TraceState::Writing && file_.IsOpen(); }
    bool IsFileOpen() const { return file_.IsOpen(); }
    // The path of the file open or last opened.
    const WString& GetFileName() const { return fileName_; }
    // The path that the latest StartTraceFile could not create; empty when
    // it created its file or did not try.
    const WString& GetFailedFileName() const { return failedFileName_; }
    std::int64_t GetFileStartTime() const { return fileStartTime_; }
    std::int64_t GetLastSaveTime() const { return lastSaveTime_; }
    // Set by Close: the file is closed after the Close call's trace record.
    bool GetClosePending() const { return closePending_; }
    void SetClosePending(bool value) { closePending_ = value; }
    // Open elements, innermost last; the depth is their number.
    const std::vector<OpenElement>& GetOpenElements() const { return openElements_; }
    std::int32_t GetDepth() const { return static_cast<std::int32_t>(openElements_.size()); }
    bool IsStartTagOpen() const { return startTagOpen_; }

    // ---- sinks and event text ------------------------------------------
    // The kind of event that each finished outermost record makes.
    static constexpr LONG kRecordEvent = 1;

    // Releases the sinks of an earlier call; then, while Trace is on, creates
    // an object of every class that the component-category manager lists as
    // implementing CATID_KorvanixTraceSinks and keeps its dispatch interface,
    // in the order listed. A class that cannot be created or has no dispatch
    // interface is skipped. When the manager cannot be reached or cannot list
    // the category, there are no sinks and its failure is answered.
    HRESULT CreateTraceListeners();
    // The trace sinks' dispatch interfaces, in their order of creation.
    size_t GetSinkCount() const { return sinks_.size(); }
    const std::vector<ComPtr<IDispatch>>& GetSinks() const { return sinks_; }
    void AddSink(IDispatch* sink) { sinks_.emplace_back(sink); }
    void ClearSinks() { sinks_.clear(); }
    // The text of the record being written, collected while a sink exists.
    const std::string& GetEventText() const { return eventText_; }
    void ClearEventText() { eventText_.clear(); }
    // Called when a record that is not nested in another is complete: the
    // event text is taken out of the context, the record's text in it (from
    // its first '<' on) is handed to the file and then to every sink.
    void FlushTraceEvent();
    // Calls "OnTraceEvent" of each sink with the process id, the base name,
    // `kind` and `text` (UTF-8). A sink that cannot be called, fails or
    // throws is passed over. The sinks are called from a copy of the list,
    // so a sink may call back into the driver. The thread's error object is
    // the same afterwards. S_OK.
    HRESULT FireTraceEvent(LONG kind, std::string_view text);

    // ---- calls in progress -------------------------------------------------------
    // Each method trace enters when it is made and leaves when it ends,
    // whether or not it writes a record; LeaveRecord tells whether the call
    // that left was the outermost one.
    void EnterRecord() { ++recordsInProgress_; }
    bool LeaveRecord() { return recordsInProgress_ > 0 && --recordsInProgress_ == 0; }
    std::int32_t GetRecordsInProgress() const { return recordsInProgress_; }

    // ---- operations --------------------------------------------------------
    // Called by the driver's InitializeTracing: starts a file when Trace is
    // true, else S_OK.
    HRESULT StartIfRequested();
    // Starts a new trace file named by TraceName, or by default after the
    // base name and the time. E_UNEXPECTED while a file is open (writing or
    // stopped by size); the file's creation failure otherwise, with the path
    // kept as the failed file name.
    HRESULT StartTraceFile();
    // Creates the file `fileName` and writes the declaration, the style-sheet
    // reference and the start of the root element. On failure nothing
    // changes.
    HRESULT WriteTraceFileHeader(WStringView fileName);
    // Ends an open file (every open element, then the file) and clears
    // Trace. S_OK.
    HRESULT StopTracing();

    // ".xml" added to a name without extension; a relative name placed in
    // the current directory.
    static WString MakeTraceFileName(WStringView traceName);
    // "<base>_<YYYY-MM-DD_hh-mm-ss>.xml" in the current directory, local time.
    static WString MakeDefaultTraceFileName(WStringView baseName, std::int64_t time);
    // ".xslt" added to a name without extension, placed in the style-sheet
    // folder unless absolute.
    static WString MakeStyleSheetPath(WStringView name);
    // <IviStandardRootDir>/Components/<company>, or <...>/Components/Quillmoor
    // when that folder does not exist.
    static WString GetStyleSheetFolder();

    // Writer primitives. They write only while a file is open and ignore
    // write failures; element and attribute names are plain XML names, and
    // an element's name (a literal) must last until the element ends.
    // `toEvent`: the text is also collected in the event text while a sink
    // exists (attributes are collected whenever a sink exists).
    HRESULT StartElement(std::string_view name, bool toEvent);
    HRESULT WriteAttribute(std::string_view name, WStringView value);
    // `value` is UTF-8; invalid sequences are written as U+FFFD.
    HRESULT WriteAttribute(std::string_view name, std::string_view value);
    // WriteAttribute of each of them in turn (values UTF-8), as one piece.
    struct Attribute {
        std::string_view name;
        std::string_view value;
    };
    HRESULT WriteAttributes(std::initializer_list<Attribute> attributes);
    // The same for values that the caller made of printable ASCII without
    // markup characters (numbers, type names, plain identifiers): they are
    // written as they are, unchecked.
    HRESULT WritePlainAttributes(std::span<const Attribute> attributes);
    HRESULT WritePlainAttributes(std::initializer_list<Attribute> attributes)
    {
        return WritePlainAttributes(std::span<const Attribute>(attributes.begin(), attributes.size()));
    }
    // StartElement, WritePlainAttributes and EndElement of an element
    // without children, as one piece.
    HRESULT WritePlainElement(std::string_view name, std::span<const Attribute> attributes, bool toEvent);
    // Ends the innermost open element; the root element stays open (only
    // closing the file ends it).
    HRESULT EndElement(bool toEvent);

    // After each finished record: once TraceSaveInterval whole minutes have
    // passed since the last save, commits the file to disk and compares its
    // size with TraceSizeMax; over the limit, a file being written changes
    // to StoppedBySize (S_OK) and otherwise the result is E_UNEXPECTED.
    HRESULT CheckSaveInterval();
    // Ends every open element and the file, clears close pending, state
    // Closed. S_OK, also when no file is open.
    HRESULT CloseTraceFile();

private:
    // Adds `text` to the file's text and, when `mirror` and a sink exists, to
    // the event text.
    void Emit(std::string_view text, bool mirror);
    // Ends a piece of text that was added to the file's text from `from` on:
    // mirrors it as Emit does and hands a full block to the file.
    void EndPiece(size_t from, bool mirror)
    {
        if (mirror && !sinks_.empty()) {
            MirrorPiece(from);
        }
        if (collected_.Size() >= kWriteBlockSize) {
            WriteCollected();
        }
    }
    // Adds the file's text from `from` on to the event text.
    void MirrorPiece(size_t from);
    // Writes the attributes as one piece; false, with nothing written, when
    // `checked` and a value is not plain.
    bool PutAttributes(std::span<const Attribute> attributes, bool checked);
    // Ends the parent's open start tag, then writes the tabs and `<name` of a
    // new element, with room for `room` more bytes after it; where they go.
    char* PutStartTag(std::string_view name, size_t room);
    // Hands the collected text to the file; a failed write is not reported.
    void WriteCollected();
    HRESULT EndInnermostElement(bool toEvent);
    // Appends the dispatch interface of a new object of the class, if one
    // can be had.
    void AddSinkOfClass(REFCLSID clsid) noexcept;
    // Looks up and invokes "OnTraceEvent" of one sink; its failure, or the
    // failure that an exception from it stands for.
    static HRESULT CallSink(IDispatch* sink, VARIANT (&arguments)[4]) noexcept;
    void EndOpenElementsAndClose();

    // Field order as the driver's trace context keeps them.
    WString traceName_;
    WString baseName_;
    WString traceTransform_;
    bool closePending_ = false;
    std::int64_t fileStartTime_ = 0;
    std::int64_t lastSaveTime_ = 0;
    DWORD processId_ = 0;
    TraceState state_ = TraceState::Closed;
    bool trace_ = false;
    std::int32_t traceSizeMax_ = kDefaultTraceSizeMax;
    bool traceArray_ = false;
    std::int32_t traceArraySizeMax_ = kDefaultTraceArraySizeMax;
    std::int32_t traceSaveInterval_ = kDefaultTraceSaveInterval;
    bool startTagOpen_ = false;
    fileio::File file_;
    WString fileName_;
    WString failedFileName_;
    std::string eventText_;
    std::vector<OpenElement> openElements_;
    std::vector<ComPtr<IDispatch>> sinks_;
    std::int32_t recordsInProgress_ = 0;
    TextBuffer collected_;  // text not yet handed to the file
};

}  // namespace kvx
