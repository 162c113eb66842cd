/*
 * Drives CMethodTrace and CTraceParameter against a real trace file in a temporary directory and
 * compares the XML they produce. The fixture opens the file with a save interval of 0 and a sink
 * attached, so a test can read a record from the file once it has ended, or element text from what
 * is collected for the sinks. A CMethodTrace reads its outputs and the HRESULT when it is
 * destroyed, so tests set these inside a block and check after it. Later tests cover nesting,
 * records that do not start, and when text is saved and the file closed.
 */
#include "trace/method_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "platform/clock.h"
#include "testing/test_support.h"
#include "testing/trace_sink.h"
#include "trace/trace_context.h"

namespace kvx {
namespace {

using testing::TakeThreadError;

// Binary mode keeps the "\r\n" line ends that the expected texts contain; text mode may turn them
// into "\n". A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sink: while it is there the writer collects the text of each record,
// which the tests read.
using testing::RecordingSink;

using Records = std::vector<std::unique_ptr<CTraceParameter>>;

class MethodTraceTest : public ::testing::Test {
protected:
    // The trace is switched on and named before StartTraceFile, which needs both settings to open
    // the right file. Taking the thread's error first keeps an error object left by an earlier
    // test out of the messages recorded here.
    void SetUp() override
    {
        TakeThreadError();
        trace_.SetTrace(true);
        trace_.SetTraceName(ToWide(File()));
        trace_.SetTraceSaveInterval(0);
        ASSERT_EQ(trace_.StartTraceFile(), S_OK);
        trace_.AddSink(&sink_);
    }
    void TearDown() override { TakeThreadError(); }

    std::string File() const { return dir_.file("trace.xml"); }
    // Closes the file; its text.
    std::string Closed()
    {
        trace_.CloseTraceFile();
        return ReadAll(File());
    }

    // The text collected for the sinks since it was last cleared, without the
    // end of the root's start tag that the first element adds.
    std::string EventText() const
    {
        const std::string& text = trace_.GetEventText();
        return text.starts_with(">\r\n") ? text.substr(3) : text;
    }
    // The attributes that WriteTraceValue writes for value.
    std::string ValueText(const VARIANT& value)
    {
        // Clearing first leaves just this element in the collected text. The start tag stays open
        // until EndElement, so the attributes land inside it. For a VT_INT of 7 the text is a tab,
        // <P Value="7" DataType="Int32"/> and a line end, of which the part between "<P " and "/>"
        // is returned.
        trace_.ClearEventText();
        trace_.StartElement("P", true);
        EXPECT_EQ(CMethodTrace::WriteTraceValue(value, trace_), S_OK);
        trace_.EndElement(true);
        const std::string text = EventText();
        const std::string start = "\t<P ";
        const std::string end = "/>\r\n";
        EXPECT_TRUE(text.starts_with(start) && text.ends_with(end)) << text;
        return text.substr(start.size(), text.size() - start.size() - end.size());
    }
    // The text of a Parameter element holding the record.
    std::string ParameterText(const CTraceParameter& parameter)
    {
        trace_.ClearEventText();
        trace_.StartElement("Parameter", true);
        EXPECT_EQ(CMethodTrace::WriteTraceParameter(parameter, trace_), S_OK);
        trace_.EndElement(true);
        return EventText();
    }
    // One traced call of a method with the records, ending with result; the
    // text it added to the file (every record end saves while the save
    // interval is 0).
    std::string Call(Records records, HRESULT result, const std::function<void()>& body = {})
    {
        // The file's size before the call marks where the new text begins, which works only
        // because the record is saved as it ends.
        const size_t before = ReadAll(File()).size();
        HRESULT hr = S_OK;
        {
            // These pointers only borrow the records. The records parameter keeps them alive past
            // the inner block, where the method's destructor still reads them.
            std::vector<const CTraceParameter*> given;
            for (const std::unique_ptr<CTraceParameter>& record : records) {
                given.push_back(record.get());
            }
            CMethodTrace method(&trace_, "IIviFgenOutput", "put_Enabled", &hr, given);
            if (body) {
                body();
            }
            // Set before the block ends, because the destructor reads the result through the
            // pointer given to the constructor. A value assigned after the block would come too
            // late for the record.
            hr = result;
        }
        std::string text = ReadAll(File()).substr(before);
        // The root's start tag is left open until it gets a child, so the first record written to
        // a file is preceded by the tag's closing ">" and a line end. Later records have no such
        // prefix.
        return text.starts_with(">\r\n") ? text.substr(3) : text;
    }

    // Members are destroyed in reverse order: the context goes first, while the sink, the
    // directory and the registry are still there.
    testing::ScopedRegistry registry_;
    testing::TempDir dir_;
    RecordingSink sink_;  // outlives the context that holds it
    CTraceContext trace_;
};

// ---- values and types ----------------------------------------------------------------------

struct ValueCase {
    const char* name;
    VARTYPE vt;
    LONGLONG bits;
    const char* expected;
};

// Fills the whole eight-byte value, of which narrower types read the low bytes on a little-endian
// machine. A SHORT of -5 is sign-extended to 64 bits and its low two bytes still read as -5.
// Pointers passed as bits stay the caller's, so nothing here is to be cleared.
VARIANT Make(VARTYPE vt, LONGLONG bits)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.llVal = bits;
    return v;
}

TEST_F(MethodTraceTest, WritesEachValueTypeWithItsName)
{
    const double tenth = 0.1;
    LONGLONG r8 = 0;
    // Copies the bit pattern; a plain conversion of 0.1 to an integer would give 0. The float
    // below fills just the low four bytes, with the rest left at zero.
    std::memcpy(&r8, &tenth, sizeof tenth);
    const float tenthF = 0.1f;
    LONGLONG r4 = 0;
    std::memcpy(&r4, &tenthF, sizeof tenthF);
    // Some rows pin down less obvious rules. A float is written with the digits it has as a
    // double, 0.100000001490116. A Boolean is true for 1 as well as for VARIANT_TRUE, which is -1.
    // An interface is named without its pointer being looked at, so null gives the same text. All
    // bits set in a VT_UI8 is 2^64 - 1.
    const ValueCase cases[] = {
        {"empty", VT_EMPTY, 0, R"x(Value="(empty)" DataType="(unknown)")x"},
        {"null", VT_NULL, 0, R"x(Value="(null)" DataType="(unknown)")x"},
        {"i2", VT_I2, static_cast<SHORT>(-5), R"x(Value="-5" DataType="Int16")x"},
        {"i4", VT_I4, static_cast<LONG>(-123456), R"x(Value="-123456" DataType="Int32")x"},
        {"int", VT_INT, 7, R"x(Value="7" DataType="Int32")x"},
        {"ui4", VT_UI4, 4294967295LL, R"x(Value="4294967295" DataType="UInt32")x"},
        {"r4", VT_R4, r4, R"x(Value="0.100000001490116" DataType="Single")x"},
        {"r8", VT_R8, r8, R"x(Value="0.1" DataType="Double")x"},
        {"bool_true", VT_BOOL, static_cast<SHORT>(VARIANT_TRUE), R"x(Value="true" DataType="Boolean")x"},
        {"bool_other", VT_BOOL, 1, R"x(Value="true" DataType="Boolean")x"},
        {"bool_false", VT_BOOL, 0, R"x(Value="false" DataType="Boolean")x"},
        {"unknown", VT_UNKNOWN, 0, R"x(Value="(interface)" DataType="IUnknown")x"},
        {"dispatch", VT_DISPATCH, 0, R"x(Value="(interface)" DataType="IDispatch")x"},
        // Signed types are written signed.
        {"i1", VT_I1, static_cast<signed char>(-1), R"x(Value="-1" DataType="Char")x"},
        {"ui1", VT_UI1, 255, R"x(Value="255" DataType="Byte")x"},
        {"ui2", VT_UI2, 65535, R"x(Value="65535" DataType="UInt16")x"},
        {"i8", VT_I8, -5000000000LL, R"x(Value="-5000000000" DataType="Int64")x"},
        {"ui8", VT_UI8, -1, R"x(Value="18446744073709551615" DataType="UInt64")x"},
        {"currency", VT_CY, 1, R"x(Value="(unknown)" DataType="(unknown)")x"},
        {"error", VT_ERROR, 1, R"x(Value="(unknown)" DataType="(unknown)")x"},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(ValueText(Make(c.vt, c.bits)), c.expected) << c.name;
    }
}

TEST_F(MethodTraceTest, ReferencesGiveTheValueTheyReferTo)
{
    LONG number = -42;
    EXPECT_EQ(ValueText(Make(VT_BYREF | VT_I4, reinterpret_cast<LONGLONG>(&number))),
              R"x(Value="-42" DataType="Int32")x");
    Bstr text(OLESTR("a<b & \"c\""));
    // A by-reference string points to the BSTR variable, not to the characters, hence the extra
    // slot. The markup characters and quotes must come out escaped, since the value stands inside
    // a quoted attribute.
    BSTR slot = text.get();
    EXPECT_EQ(ValueText(Make(VT_BYREF | VT_BSTR, reinterpret_cast<LONGLONG>(&slot))),
              R"x(Value="a&lt;b &amp; &quot;c&quot;" DataType="String")x");
    // A null BSTR counts as an empty string, so it gives an empty value and not "(null)".
    BSTR none = nullptr;
    EXPECT_EQ(ValueText(Make(VT_BYREF | VT_BSTR, reinterpret_cast<LONGLONG>(&none))),
              R"x(Value="" DataType="String")x");
    // A reference to a VARIANT is not followed: the 1 inside it does not appear in the text.
    VARIANT inner = Make(VT_I4, 1);
    EXPECT_EQ(ValueText(Make(VT_BYREF | VT_VARIANT, reinterpret_cast<LONGLONG>(&inner))),
              R"x(Value="(variant)" DataType="VARIANT")x");
    signed char byte = -128;
    EXPECT_EQ(ValueText(Make(VT_BYREF | VT_I1, reinterpret_cast<LONGLONG>(&byte))),
              R"x(Value="-128" DataType="Char")x");
}

TEST_F(MethodTraceTest, TypeNamesOfValuesAndArrays)
{
    struct Case {
        VARTYPE vt;
        const char* value;
        const char* array;
    };
    // The array form adds "[]" to a known name, but "(unknown)" stays as it is. VT_BYREF does not
    // change the name, and VT_INT shares the name of VT_I4.
    const Case cases[] = {
        {VT_I2, "Int16", "Int16[]"},
        {VT_I4, "Int32", "Int32[]"},
        {VT_R4, "Single", "Single[]"},
        {VT_R8, "Double", "Double[]"},
        {VT_BSTR, "String", "String[]"},
        {VT_DISPATCH, "IDispatch", "IDispatch[]"},
        {VT_BOOL, "Boolean", "Boolean[]"},
        {VT_VARIANT, "VARIANT", "VARIANT[]"},
        {VT_UNKNOWN, "IUnknown", "IUnknown[]"},
        {VT_I1, "Char", "Char[]"},
        {VT_UI1, "Byte", "Byte[]"},
        {VT_UI2, "UInt16", "UInt16[]"},
        {VT_UI4, "UInt32", "UInt32[]"},
        {VT_I8, "Int64", "Int64[]"},
        {VT_UI8, "UInt64", "UInt64[]"},
        {VT_INT, "Int32", "Int32[]"},
        {VT_EMPTY, "(unknown)", "(unknown)"},
        {VT_NULL, "(unknown)", "(unknown)"},
        {VT_CY, "(unknown)", "(unknown)"},
        {VT_BYREF | VT_R8, "Double", "Double[]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMethodTrace::GetTraceDataTypeName(c.vt, false), c.value) << c.vt;
        EXPECT_EQ(CMethodTrace::GetTraceDataTypeName(c.vt, true), c.array) << c.vt;
    }
}

// ---- arrays ------------------------------------------------------------------------------------

struct ArrayOwner {
    explicit ArrayOwner(SAFEARRAY* a) : array(a) {}
    ~ArrayOwner() { SafeArrayDestroy(array); }
    SAFEARRAY* array;
};

// Element i holds 0.5 * i, so twenty elements run from 0 to 9.5. The index given to
// SafeArrayPutElement counts from the lower bound: three elements from bound 1 stand at 1, 2 and
// 3.
ArrayOwner Doubles(ULONG count, LONG lowerBound = 0)
{
    ArrayOwner owner(SafeArrayCreateVector(VT_R8, lowerBound, count));
    for (ULONG i = 0; i < count; ++i) {
        LONG index = lowerBound + static_cast<LONG>(i);
        double value = 0.5 * i;
        SafeArrayPutElement(owner.array, &index, &value);
    }
    return owner;
}

// The search resumes one character after each match. Callers look for a start tag such as
// "<Element ", which an end tag cannot match because of its slash.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(MethodTraceTest, ArraysListTheirFirstElementsWhileTraceArrayIsOn)
{
    ArrayOwner twenty = Doubles(20);
    // One record serves every case below, as the array settings are read when it is written and
    // not when it is built.
    const CTraceParameter record("*Data", twenty.array);

    trace_.SetTraceArray(false);
    EXPECT_EQ(ParameterText(record),
              "\t<Parameter Name=\"*Data\" Direction=\"In\" NumDims=\"1\" DimSizes=\"20\" DataType=\"Double[]\"/>\r\n");

    trace_.SetTraceArray(true);
    trace_.SetTraceArraySizeMax(10);
    const std::string listed = ParameterText(record);
    EXPECT_EQ(Count(listed, "<Element "), 10);
    EXPECT_NE(listed.find("\t\t<Element Value=\"0\" DataType=\"Double\"/>\r\n"), std::string::npos) << listed;
    // With a limit of 10 the last element is number 9, which holds 0.5 * 9 = 4.5. Including the
    // parent's end tag in the search shows that nothing follows it.
    EXPECT_NE(listed.find("<Element Value=\"4.5\" DataType=\"Double\"/>\r\n\t</Parameter>"), std::string::npos)
        << listed;

    // A limit above the element count lists the whole array, and zero or a negative limit lists
    // nothing.
    trace_.SetTraceArraySizeMax(50);
    EXPECT_EQ(Count(ParameterText(record), "<Element "), 20);
    trace_.SetTraceArraySizeMax(0);
    EXPECT_EQ(Count(ParameterText(record), "<Element "), 0);
    trace_.SetTraceArraySizeMax(-3);
    EXPECT_EQ(Count(ParameterText(record), "<Element "), 0);
}

TEST_F(MethodTraceTest, ArraysStartAtTheirLowerBound)
{
    trace_.SetTraceArray(true);
    ArrayOwner fromOne = Doubles(3, 1);
    // The element at index 1 holds 0, at 2 holds 0.5.
    const std::string text = ParameterText(CTraceParameter("*Data", fromOne.array));
    EXPECT_EQ(Count(text, "<Element "), 3);
    EXPECT_LT(text.find("Value=\"0\""), text.find("Value=\"0.5\""));
}

TEST_F(MethodTraceTest, OnlyOneDimensionalArraysGetElements)
{
    trace_.SetTraceArray(true);
    // Each bound is an element count followed by a lower bound, so this is a 2 by 3 array whose
    // second dimension starts at 1. Although TraceArray is on, the expected element has no
    // children.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 1}};
    ArrayOwner matrix(SafeArrayCreate(VT_I4, 2, bounds));
    // The bounds stand in the descriptor's order (the last dimension first).
    EXPECT_EQ(ParameterText(CTraceParameter("m", matrix.array)),
              "\t<Parameter Name=\"m\" Direction=\"In\" NumDims=\"2\" DimSizes=\"3,2\" DataType=\"Int32[]\"/>\r\n");
}

TEST_F(MethodTraceTest, StringAndVariantElementsAreReadAsCopies)
{
    trace_.SetTraceArray(true);
    ArrayOwner strings(SafeArrayCreateVector(VT_BSTR, 0, 2));
    // Only index 0 is filled in each array. The untouched string at index 1 is a null BSTR and
    // gives an empty value; the untouched VARIANT is VT_EMPTY and gives "(empty)".
    LONG index = 0;
    Bstr first(OLESTR("one"));
    SafeArrayPutElement(strings.array, &index, first.get());
    const std::string text = ParameterText(CTraceParameter("names", strings.array));
    EXPECT_NE(text.find("<Element Value=\"one\" DataType=\"String\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Element Value=\"\" DataType=\"String\"/>"), std::string::npos) << text;

    ArrayOwner variants(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    Variant element;
    // The wrapper owns this string and SafeArrayPutElement stores a copy, so both can be freed
    // separately. When listed, the element shows the type it holds, String, while the parameter
    // shows VARIANT[].
    element.get().vt = VT_BSTR;
    element.get().bstrVal = SysAllocString(OLESTR("inside"));
    SafeArrayPutElement(variants.array, &index, element.ptr());
    const std::string listed = ParameterText(CTraceParameter("v", variants.array));
    EXPECT_NE(listed.find("<Element Value=\"inside\" DataType=\"String\"/>"), std::string::npos) << listed;
    EXPECT_NE(listed.find("<Element Value=\"(empty)\" DataType=\"(unknown)\"/>"), std::string::npos) << listed;
    EXPECT_NE(listed.find("DataType=\"VARIANT[]\""), std::string::npos);
}

TEST_F(MethodTraceTest, NullArrayRecordsAnEmptyValue)
{
    // The cast selects the array constructor, since a bare nullptr would fit several pointer
    // types. With no descriptor to read, the record has a plain value and no dimensions.
    EXPECT_EQ(ParameterText(CTraceParameter("*Data", static_cast<SAFEARRAY*>(nullptr))),
              "\t<Parameter Name=\"*Data\" Direction=\"In\" Value=\"(empty)\" DataType=\"(unknown)\"/>\r\n");
}

// ---- records ----------------------------------------------------------------------------------

// The record of a call, its variable attributes replaced by their kind.
std::string Normalised(const std::string& text)
{
    // The patterns also check the format: an attribute that does not match keeps its real text,
    // and the exact comparison in the test then fails. The execution time needs one digit, a
    // point, six digits and a signed exponent of two or three digits, such as 1.250000e-05.
    static const std::regex startTime(R"x(StartTime="\d{1,2}:\d{1,2}:\d{1,2}:\d{1,3}")x");
    static const std::regex thread(R"x(Thread="-?\d+")x");
    static const std::regex timestamp(R"x(Timestamp="\d+")x");
    static const std::regex executionTime(R"x(ExecutionTime="\d\.\d{6}e[-+]\d{2,3}")x");
    std::string out = std::regex_replace(text, startTime, "StartTime=\"T\"");
    out = std::regex_replace(out, thread, "Thread=\"N\"");
    out = std::regex_replace(out, timestamp, "Timestamp=\"C\"");
    return std::regex_replace(out, executionTime, "ExecutionTime=\"E\"");
}

TEST_F(MethodTraceTest, RecordsInputsAtTheStartAndOutputsAtTheEnd)
{
    Bstr channel(OLESTR("Channel1"));
    // Null when its record is built and filled only in the body, so "after" in the result proves
    // the late read. It can be freed only once Call has returned, when the record has ended.
    BSTR out = nullptr;
    Records records;
    records.push_back(std::make_unique<CTraceParameter>("ChannelName", channel.get()));
    records.push_back(std::make_unique<CTraceParameter>("val", VARIANT_BOOL{VARIANT_TRUE}));
    records.push_back(std::make_unique<CTraceParameter>("text", &out));
    const std::string text = Call(std::move(records), S_OK, [&] {
        // The output is read when the record ends.
        out = SysAllocString(OLESTR("after"));
    });
    SysFreeString(out);
    EXPECT_EQ(Normalised(text),
              "\t<Method Name=\"put_Enabled\" Interface=\"IIviFgenOutput\" StartTime=\"T\" Thread=\"N\" "
              "Timestamp=\"C\">\r\n"
              "\t\t<Parameter Name=\"ChannelName\" Direction=\"In\" Value=\"Channel1\" DataType=\"String\"/>\r\n"
              "\t\t<Parameter Name=\"val\" Direction=\"In\" Value=\"true\" DataType=\"Boolean\"/>\r\n"
              "\t\t<Parameter Name=\"text\" Direction=\"Out\" Value=\"after\" DataType=\"String\"/>\r\n"
              "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
              "\t\t<Execution ExecutionTime=\"E\"/>\r\n"
              "\t</Method>\r\n");
}

TEST_F(MethodTraceTest, InputStringIsACopy)
{
    Bstr channel(OLESTR("Channel2"));
    CTraceParameter record("ChannelName", channel.get());
    channel.Reset();
    EXPECT_NE(ParameterText(record).find("Value=\"Channel2\""), std::string::npos);
}

// Short copies are kept in the record, longer ones on the heap: each keeps
// the whole string, its length included, after the original is gone.
TEST_F(MethodTraceTest, InputStringsOfEveryLengthAreCopiedWhole)
{
    // Lengths on both sides of 32, and one far above it, exercise both ways of keeping a copy. The
    // repeating alphabet makes a lost or shifted character visible.
    for (const size_t length : {0u, 1u, 30u, 31u, 32u, 33u, 200u}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        Bstr original(ToWide(text));
        CTraceParameter record("Name", original.get());
        original.Reset();
        // SysStringLen reads the length stored in front of the characters, so the copy needs a
        // proper BSTR prefix and not just the text.
        EXPECT_EQ(SysStringLen(record.Value().bstrVal), length);
        EXPECT_NE(ParameterText(record).find("Value=\"" + text + "\" DataType=\"String\""), std::string::npos)
            << length;
    }
    const CTraceParameter none("Name", static_cast<BSTR>(nullptr));
    EXPECT_NE(ParameterText(none).find(R"x(Value="" DataType="String")x"), std::string::npos);
}

// A record's value is a type of its own, no VARIANT: a short string's copy
// lives in the record itself, so nothing that clears or copies VARIANTs may
// take it.
TEST_F(MethodTraceTest, ARecordsValueIsNoVariant)
{
    static_assert(std::is_same_v<decltype(std::declval<const CTraceParameter&>().Value()), const kvx::TraceValue&>);
    // As the pointer does not convert, passing a record's value to VariantClear or VariantCopy
    // does not compile.
    static_assert(!std::is_convertible_v<const kvx::TraceValue*, const VARIANT*>);
    static_assert(!std::is_base_of_v<VARIANT, kvx::TraceValue>);
    Bstr channel(OLESTR("Channel1"));
    const CTraceParameter record("ChannelName", channel.get());
    const auto* begin = reinterpret_cast<const unsigned char*>(&record);
    const auto* text = reinterpret_cast<const unsigned char*>(record.Value().bstrVal);
    // The eight characters must lie between the first and last byte of the record object, which
    // shows that no heap copy was made.
    EXPECT_TRUE(text >= begin && text < begin + sizeof record);
    EXPECT_EQ(record.Value().vt, VT_BSTR);
}

TEST_F(MethodTraceTest, OutputKindsReferToTheCallersVariables)
{
    LONG number = 0;
    double real = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    IUnknown* itf = nullptr;
    const CTraceParameter records[] = {
        {"n", &number},
        {"d", &real},
        {"b", &flag},
        {"i", &itf},
    };
    // Changed after the records were built: the new values can appear only if each record kept the
    // variable's address. Arguments given by value, as in the checks after the loop, are recorded
    // as "In".
    number = 12;
    real = -2.5;
    flag = VARIANT_TRUE;
    const char* expected[] = {
        R"x(Name="n" Direction="Out" Value="12" DataType="Int32")x",
        R"x(Name="d" Direction="Out" Value="-2.5" DataType="Double")x",
        R"x(Name="b" Direction="Out" Value="true" DataType="Boolean")x",
        R"x(Name="i" Direction="Out" Value="(interface)" DataType="IUnknown")x",
    };
    for (size_t i = 0; i < std::size(records); ++i) {
        EXPECT_NE(ParameterText(records[i]).find(expected[i]), std::string::npos) << expected[i];
    }
    EXPECT_NE(ParameterText(CTraceParameter("x", 2.25)).find(R"x(Direction="In" Value="2.25" DataType="Double")x"),
              std::string::npos);
    EXPECT_NE(ParameterText(CTraceParameter("x", LONG{-7})).find(R"x(Value="-7" DataType="Int32")x"),
              std::string::npos);
}

TEST_F(MethodTraceTest, FailureCarriesTheErrorTextAndKeepsTheErrorObject)
{
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(OLESTR("Korvanix: <bad> \"thing\"")));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);
    // The error object is set in the body, so it is in place when the record ends. The code has
    // its top bit set, which makes the HRESULT negative and thus a failure.
    const std::string text = Call(Records{}, static_cast<HRESULT>(0x80047011), [&] { SetErrorInfo(0, info.get()); });
    EXPECT_NE(text.find("<HRESULT Value=\"0x80047011\" Message=\"Korvanix: &lt;bad&gt; &quot;thing&quot;\"/>"),
              std::string::npos)
        << text;
    // GetErrorInfo takes the object away from the thread, so the object must have been put back
    // after its message was read for the caller to find it here. Taking it now also leaves the
    // next two calls without one.
    EXPECT_EQ(TakeThreadError().description, "Korvanix: <bad> \"thing\"");

    // A success, or a failure without an error object, has no message.
    EXPECT_NE(Call(Records{}, S_FALSE).find("<HRESULT Value=\"0x00000001\"/>"), std::string::npos);
    EXPECT_NE(Call(Records{}, E_FAIL).find("<HRESULT Value=\"0x80004005\"/>"), std::string::npos);
    EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(MethodTraceTest, TakesAtMostTwentyFiveParameters)
{
    Records records;
    // Gives p0 to p25, one more than is accepted: p24 is the last one written and p25 is dropped
    // without failing the call.
    for (LONG i = 0; i < 26; ++i) {
        records.push_back(std::make_unique<CTraceParameter>("p" + std::to_string(i), i));
    }
    const std::string text = Call(std::move(records), S_OK);
    EXPECT_EQ(Count(text, "<Parameter "), 25);
    EXPECT_NE(text.find("Name=\"p24\""), std::string::npos);
    EXPECT_EQ(text.find("Name=\"p25\""), std::string::npos);
}

TEST_F(MethodTraceTest, NestedRecordsStandInsideTheOuterOne)
{
    HRESULT outer = S_OK;
    HRESULT inner = S_OK;
    trace_.ClearEventText();
    {
        CMethodTrace first(&trace_, "IIviDriverUtility", "ResetWithDefaults", &outer, {});
        {
            CMethodTrace second(&trace_, "IIviDriverOperation", "put_Cache", &inner, {});
        }
        // The nested record is complete but not handed on by itself.
        EXPECT_NE(trace_.GetEventText().find("put_Cache"), std::string::npos);
        // The inner record has ended and the outer one has not. Text is handed to the sinks only
        // when this count returns to 0, after which the collected text is empty.
        EXPECT_EQ(trace_.GetRecordsInProgress(), 1);
    }
    // The outer record, once complete, is.
    EXPECT_EQ(trace_.GetEventText(), "");
    EXPECT_EQ(trace_.GetRecordsInProgress(), 0);
    const std::string file = Normalised(Closed());
    // The inner element stands one tab deeper and comes before the outer HRESULT, which is written
    // when the outer record ends.
    const std::string nested =
        "\t<Method Name=\"ResetWithDefaults\" Interface=\"IIviDriverUtility\" StartTime=\"T\" Thread=\"N\" "
        "Timestamp=\"C\">\r\n"
        "\t\t<Method Name=\"put_Cache\" Interface=\"IIviDriverOperation\" StartTime=\"T\" Thread=\"N\" "
        "Timestamp=\"C\">\r\n"
        "\t\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
        "\t\t\t<Execution ExecutionTime=\"E\"/>\r\n"
        "\t\t</Method>\r\n"
        "\t\t<HRESULT Value=\"0x00000000\"/>\r\n";
    EXPECT_NE(file.find(nested), std::string::npos) << file;
}

TEST_F(MethodTraceTest, NoRecordWhileNoFileIsWritten)
{
    HRESULT hr = S_OK;
    // With a limit of 0 the size check stops the trace, while the file itself stays open until
    // Closed is called. The blocks below then cover a stopped trace, a closed file and a null
    // context; in each case the record can be built and destroyed but does not start.
    trace_.SetTraceSizeMax(0);
    ASSERT_EQ(trace_.CheckSaveInterval(), S_OK);
    ASSERT_EQ(trace_.GetState(), TraceState::StoppedBySize);
    {
        CMethodTrace stopped(&trace_, "I", "m", &hr, {});
        EXPECT_FALSE(stopped.Started());
    }
    EXPECT_EQ(Closed().find("<Method"), std::string::npos);
    {
        CMethodTrace closed(&trace_, "I", "m", &hr, {});
        EXPECT_FALSE(closed.Started());
    }
    CMethodTrace withoutWriter(nullptr, "I", "m", &hr, {});
    EXPECT_FALSE(withoutWriter.Started());
}

TEST_F(MethodTraceTest, UnstartedRecordWritesNothing)
{
    HRESULT hr = S_OK;
    {
        // The last argument turns this one record off although the trace is running. Its
        // destructor must then write nothing either, or an end tag would appear without a start.
        CMethodTrace untraced(&trace_, "I", "m", &hr, {}, false);
        EXPECT_FALSE(untraced.Started());
    }
    EXPECT_EQ(Closed().find("<Method"), std::string::npos);
}

// ---- closing the file ---------------------------------------------------------------------------

TEST_F(MethodTraceTest, PendingCloseEndsTheFileAfterTheOutermostRecord)
{
    HRESULT hr = S_OK;
    {
        CMethodTrace outer(&trace_, "I", "Outer", &hr, {});
        {
            CMethodTrace close(&trace_, "IIviDriver", "Close", &hr, {});
            // The request only sets a flag, which is acted on as the outermost record ends.
            // Closing at once would cut off the end of both records still in progress.
            trace_.SetClosePending(true);
        }
        // A nested record leaves the file open for the rest of the outer one.
        EXPECT_TRUE(trace_.IsFileOpen());
    }
    EXPECT_FALSE(trace_.IsFileOpen());
    EXPECT_FALSE(trace_.GetClosePending());
    EXPECT_EQ(trace_.GetState(), TraceState::Closed);
    const std::string file = ReadAll(File());
    EXPECT_NE(file.find("\t</Method>\r\n</TraceRecords>\r\n"), std::string::npos) << file;
}

TEST_F(MethodTraceTest, PendingCloseIsHonouredByAnUnstartedRecord)
{
    HRESULT hr = S_OK;
    trace_.SetTraceSizeMax(0);
    ASSERT_EQ(trace_.CheckSaveInterval(), S_OK);
    {
        CMethodTrace close(&trace_, "IIviDriver", "Close", &hr, {});
        EXPECT_FALSE(close.Started());
        // The record did not start, yet its destructor still has to honour the flag, or the file
        // would stay open. As the root never got a child, it is closed as a single empty tag.
        trace_.SetClosePending(true);
    }
    EXPECT_FALSE(trace_.IsFileOpen());
    EXPECT_EQ(ReadAll(File()), "<?xml version=\"1.0\"?>\r\n<TraceRecords/>\r\n");
}

TEST_F(MethodTraceTest, FailedSaveCheckKeepsThePendingClose)
{
    // With the clock standing still, the check made at the end of the first record is not due
    // again for the second. The second record can therefore close the file even though the failing
    // settings are still in force.
    clock::ScopedNowForTesting clock(1706709787);
    trace_.SetTraceSaveInterval(1);
    HRESULT hr = S_OK;
    // Over the limit without Trace: the save check fails.
    trace_.SetTraceSizeMax(0);
    trace_.SetTrace(false);
    {
        CMethodTrace close(&trace_, "IIviDriver", "Close", &hr, {});
        trace_.SetClosePending(true);
    }
    EXPECT_TRUE(trace_.IsFileOpen());
    EXPECT_TRUE(trace_.GetClosePending());
    // The next record whose save check does not run (within the interval) closes.
    {
        CMethodTrace later(&trace_, "I", "m", &hr, {});
    }
    EXPECT_FALSE(trace_.IsFileOpen());
}

TEST_F(MethodTraceTest, SurplusEndElementLeavesTheRootOpen)
{
    // At this point only the root is open, at depth 1. Both calls must be ignored, or the next
    // record would land after the root's end tag and the file would no longer be well-formed XML.
    trace_.EndElement(true);
    trace_.EndElement(true);
    EXPECT_EQ(trace_.GetDepth(), 1);
    Call(Records{}, S_OK);
    const std::string file = Closed();
    EXPECT_EQ(Count(file, "<TraceRecords"), 1);
    EXPECT_EQ(Count(file, "</TraceRecords>"), 1);
    EXPECT_NE(file.find("\t</Method>\r\n</TraceRecords>\r\n"), std::string::npos) << file;
}

TEST_F(MethodTraceTest, RecordsReachTheFileAtTheSaveCheckAndAtClose)
{
    clock::ScopedNowForTesting clock(1706709787);
    // Without sinks: a sink has each record handed to the file before it
    // hears of it.
    trace_.ClearSinks();
    trace_.SetTraceSaveInterval(1);
    // Running the check now starts a new interval at the fixed time, so the check at the end of
    // the next record is not yet due.
    ASSERT_EQ(trace_.CheckSaveInterval(), S_OK);
    Call(Records{}, S_OK);
    // Within the save interval the record waits in memory.
    EXPECT_EQ(ReadAll(File()).find("<Method"), std::string::npos);
    // Moves past the interval, so the end of the next record saves the waiting record together
    // with its own: two in the file.
    clock.Advance(60);
    Call(Records{}, S_OK);
    EXPECT_EQ(Count(ReadAll(File()), "<Method "), 2);

    // A block's worth of text goes to the file at once (a record is more
    // than 100 bytes).
    const int calls = static_cast<int>(CTraceContext::kWriteBlockSize / 100);
    for (int i = 0; i < calls; ++i) {
        HRESULT hr = S_OK;
        CMethodTrace record(&trace_, "IIviFgenOutput", "get_Count", &hr, {});
    }
    // How many records have arrived depends on where the blocks end, so only "more than 2" can be
    // expected. Closing writes the remainder, and then the count is exact.
    EXPECT_GT(Count(ReadAll(File()), "<Method "), 2);
    EXPECT_EQ(Count(Closed(), "<Method "), 2 + calls);
}

}  // namespace
}  // namespace kvx
