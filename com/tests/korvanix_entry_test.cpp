// The driver object called through its interfaces as a COM client calls it:
// the methods that answer before Initialize, the methods not supported, and
// the trace records of real calls, parsed back from the trace file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/com_object.h"
#include "com/tests/method_rows.h"
#include "com/tests/trace_xml.h"
#include "generator/korvanix.h"
#include "testing/config_store.h"
#include "testing/messages.h"
#include "testing/test_support.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::testing {
namespace {


// Drives one driver object through its COM interfaces and compares return codes, the thread's
// error object and the trace file with what a client should see. SetUp creates the object and
// takes seven interface pointers to it, so every test starts before Initialize. Tests of the trace
// open a simulated session with Init, make their calls, and call Close before Records parses the
// file, since the file must be complete to parse. Records, Parameters and Result turn the parsed
// XML into plain strings that the tests compare.
class KorvanixEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An error object left on this thread by earlier code would otherwise be taken for the
        // error of this test's first failing call.
        TakeThreadError();
        CComObject<Korvanix>* object = nullptr;
        ASSERT_EQ(CComObject<Korvanix>::CreateInstance(&object), S_OK);
        // The bare pointer is not released anywhere in the fixture: the driver's lifetime rests on
        // the references that the ComPtr members take from here on.
        ASSERT_EQ(object->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviDriver, driver.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviDriverOperation, operation.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviDriverUtility, utility.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenStandardWaveform, standard.OutVoid()), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenArbitraryWaveform, waveform.OutVoid()), S_OK);
    }
    void TearDown() override { TakeThreadError(); }

    std::string File(const std::string& name) const { return dir_.file(name); }
    // The options of a simulated Initialize that traces into the file name.
    Bstr Options(const std::string& name, const std::string& setup = "")
    {
        // The setup text is joined on without a separator, so a caller must begin it with a comma:
        // ",TraceArray=true" gives "...TraceName=<path>,TraceArray=true".
        return Bstr(ToWide("Simulate=true,DriverSetup=Trace=true,TraceName=" + File(name) + setup));
    }
    // Opens a simulated session, so a test that uses it need not configure cards first. With reset
    // set, the trace file begins with a Reset record, which shifts the index of the records after
    // it.
    HRESULT Init(const std::string& traceFile, bool reset = false, const std::string& setup = "")
    {
        return driver->Initialize(Bstr(OLESTR("SimCards")), VARIANT_FALSE, reset ? VARIANT_TRUE : VARIANT_FALSE,
                                  Options(traceFile, setup));
    }
    // The Method records of a trace file, which must be complete.
    std::vector<XmlElement> Records(const std::string& name)
    {
        // Google Test's ASSERT macros cannot be used in a function that returns a value, so a file
        // that does not parse is reported by EXPECT and yields an empty vector; the callers' own
        // size checks then stop them.
        std::optional<XmlElement> root = ParseXmlFile(File(name));
        EXPECT_TRUE(root.has_value()) << name << " does not parse";
        std::vector<XmlElement> methods;
        if (root) {
            EXPECT_EQ(root->name, "TraceRecords");
            // This takes the direct children of the root: a call recorded inside another stays
            // within its outer record and does not count here. The elements are copied because the
            // parsed root dies with this function.
            for (const XmlElement* method : root->Children("Method")) {
                methods.push_back(*method);
            }
        }
        return methods;
    }
    // "Name Direction Value DataType" of each Parameter of a record.
    static std::vector<std::string> Parameters(const XmlElement& method)
    {
        std::vector<std::string> found;
        for (const XmlElement* p : method.Children("Parameter")) {
            // For get_Simulate this gives "val Out true Boolean", so one string comparison covers
            // name, direction, value and type, and comparing the vectors covers the order too.
            found.push_back((*p)["Name"] + " " + (*p)["Direction"] + " " + (*p)["Value"] + " " + (*p)["DataType"]);
        }
        return found;
    }
    static std::string Result(const XmlElement& method)
    {
        const auto results = method.Children("HRESULT");
        // With no HRESULT, or more than one, the text returned matches no code, so the caller's
        // comparison fails with a readable message and results[0] is not read from an empty list.
        return results.size() == 1 ? (*results[0])["Value"] : "<no single HRESULT>";
    }

    // Members are destroyed in reverse order of declaration, so the interface pointers go before
    // the registry scope and the directory that holds the trace files.
    TempDir dir_;
    ScopedRegistry registry_;
    ComPtr<IUnknown> unknown;
    ComPtr<IIviDriver> driver;
    ComPtr<IIviDriverOperation> operation;
    ComPtr<IIviDriverUtility> utility;
    ComPtr<IIviFgenOutput> output;
    ComPtr<IIviFgenStandardWaveform> standard;
    ComPtr<IIviFgenArbitraryWaveform> waveform;
};

// ---- before Initialize -----------------------------------------------------------------------

TEST_F(KorvanixEntryTest, BeforeInitializeOnlyTheIdentityAndTheInterfaceGettersAnswer)
{
    CallArguments arguments;
    for (const MethodRow& row : AllMethodRows()) {
        // Initialize is the call that ends the state under test, so it is left out; the rows after
        // it in the table must still meet an object that was not initialised.
        if (row.Name() == "IIviDriver.Initialize") {
            continue;
        }
        SCOPED_TRACE(row.Name());
        // Releases what the previous getter handed out and puts the marks back; without it
        // AllUntouched would report the output of an earlier row.
        arguments.Reset();
        const HRESULT hr = row.invoke(unknown.get(), arguments);
        if (row.checkInitialized) {
            EXPECT_EQ(hr, kNotConnected);
            const CapturedError error = TakeThreadError();
            // The error must carry the id of the interface that declares the method, even though
            // all rows start from the same IUnknown.
            EXPECT_EQ(error.guid, *row.iid);
            // A refused call must not write its out variables: a LONG must still be 777 and a
            // double 7.75. This differs from a null array passed to Create in an open session,
            // where the handle is set to 0.
            EXPECT_TRUE(arguments.AllUntouched());
        } else {
            EXPECT_EQ(hr, S_OK);
        }
    }
}

// Through IIviDriver: a resource name without "::" that is no logical name
// of the configuration store is an unknown resource that the error object
// names; with the store, the same name as a logical name opens the cards.
TEST_F(KorvanixEntryTest, InitializeTakesANameWithoutSeparatorOnlyAsALogicalName)
{
    ScopedRegistry registry;
    vcrd_sim::CardSet cards;
    cards.cards.resize(1);
    // The four channels of this single card are the count that get_Count must report once the
    // logical name has led to the cards.
    cards.cards[0].channels = 4;
    ASSERT_EQ(vcrd_sim::Configure(cards), "");
    const std::string descriptor = "no resource descriptor (a descriptor has \"::\", as PXI0::CARDS has)";
    // The options are empty, so unlike Init this call does not ask for simulation and the name has
    // to be resolved.
    EXPECT_EQ(driver->Initialize(Bstr(OLESTR("Rack")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR(""))),
              kUnknownResource);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Unknown resource.\r\n\"Rack\" is " + descriptor +
                                                 ", and no IVI Configuration Store is registered to resolve it as "
                                                 "a logical name.");
#ifndef _WIN32
    TempDir dir;
    {
        // The inner block ends this store's scope before the next store is set up, so the later
        // lookup of "Rack" cannot be answered by this entry. Close also runs inside the block,
        // which leaves the driver ready for another Initialize.
        const ScopedConfigStore store(dir, OLESTR("Rack"), OLESTR("PXI0::CARDS"));
        ASSERT_EQ(driver->Initialize(Bstr(OLESTR("Rack")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR(""))), S_OK);
        LONG count = 0;
        EXPECT_EQ(output->get_Count(&count), S_OK);
        EXPECT_EQ(count, 4);
        EXPECT_EQ(driver->Close(), S_OK);
    }
    // This store knows "Bench" alone, so the same "Rack" fails again, now with a message that
    // names the store that was searched instead of saying that none is registered.
    const ScopedConfigStore other(dir, OLESTR("Bench"), OLESTR("PXI0::CARDS"));
    EXPECT_EQ(driver->Initialize(Bstr(OLESTR("Rack")), VARIANT_FALSE, VARIANT_FALSE, Bstr(OLESTR(""))),
              kUnknownResource);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Unknown resource.\r\n\"Rack\" is no logical name of the "
              "IVI Configuration Store " +
                  other.Path() + " and " + descriptor + ".");
#endif
    // The card set given to Configure belongs to the simulation and not to the fixture, so it has
    // to be put back here for the tests that follow.
    vcrd_sim::Reset();
}

// A getter must return the very pointer that QueryInterface gives for the same interface, and all
// of them are called here without Initialize.
TEST_F(KorvanixEntryTest, InterfaceGettersHandOutTheObjectsOwnInterfaces)
{
    ComPtr<IIviFgen> fgen;
    ASSERT_EQ(unknown->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
    // Takes over the reference that the getter handed out and releases it after the comparison.
    // Although expected is typed IUnknown, it holds the pointer QueryInterface wrote for iid, so
    // the raw addresses of that one interface are compared.
    auto same = [&](IUnknown* got, const IID& iid) {
        ComPtr<IUnknown> expected;
        EXPECT_EQ(unknown->QueryInterface(iid, expected.OutVoid()), S_OK);
        EXPECT_EQ(static_cast<void*>(got), static_cast<void*>(expected.get()));
        got->Release();
    };
    IIviFgenOutput* out = nullptr;
    ASSERT_EQ(fgen->get_Output(&out), S_OK);
    same(out, IID_IIviFgenOutput);
    IIviDriverUtility* util = nullptr;
    ASSERT_EQ(fgen->get_Utility(&util), S_OK);
    same(util, IID_IIviDriverUtility);
    IIviDriverIdentity* identity = nullptr;
    ASSERT_EQ(driver->get_Identity(&identity), S_OK);
    same(identity, IID_IIviDriverIdentity);
    ComPtr<IKorvanix> korvanix;
    ASSERT_EQ(unknown->QueryInterface(IID_IKorvanix, korvanix.OutVoid()), S_OK);
    IKorvanixChannel* channels = nullptr;
    ASSERT_EQ(korvanix->get_Output(&channels), S_OK);
    same(channels, IID_IKorvanixChannel);
    ComPtr<IIviFgenArbitrary> arbitrary;
    ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenArbitrary, arbitrary.OutVoid()), S_OK);
    IIviFgenArbitrarySequence* sequence = nullptr;
    ASSERT_EQ(arbitrary->get_Sequence(&sequence), S_OK);
    same(sequence, IID_IIviFgenArbitrarySequence);

    Bstr text;
    ComPtr<IIviDriverIdentity> identities;
    ASSERT_EQ(unknown->QueryInterface(IID_IIviDriverIdentity, identities.OutVoid()), S_OK);
    ASSERT_EQ(identities->get_Identifier(text.Out()), S_OK);
    EXPECT_EQ(ToNarrow(text.View()), "Korvanix");
    ASSERT_EQ(identities->get_Vendor(text.Out()), S_OK);
    EXPECT_EQ(ToNarrow(text.View()), "Keltrava GmbH");
    LONG major = 0;
    ASSERT_EQ(identities->get_SpecificationMajorVersion(&major), S_OK);
    EXPECT_EQ(major, 3);
    // The identifier, vendor and specification version describe the driver itself and answer
    // without a session, while the model belongs to an instrument and needs one.
    EXPECT_EQ(identities->get_InstrumentModel(text.Out()), kNotConnected);
}

// IKorvanix and IIviFgen inherit Close from IIviDriver, so it can be reached through three
// interface pointers. The error must name the declaring interface whichever pointer the client
// used.
TEST_F(KorvanixEntryTest, CloseThroughEachDriverInterfaceNamesIIviDriver)
{
    ComPtr<IKorvanix> korvanix;
    ComPtr<IIviFgen> fgen;
    ASSERT_EQ(unknown->QueryInterface(IID_IKorvanix, korvanix.OutVoid()), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
    for (IIviDriver* itf :
         {static_cast<IIviDriver*>(korvanix.get()), driver.get(), static_cast<IIviDriver*>(fgen.get())}) {
        EXPECT_EQ(itf->Close(), kNotConnected);
        EXPECT_EQ(TakeThreadError().guid, IID_IIviDriver);
    }
}

// ---- initialised ----------------------------------------------------------------------------------

TEST_F(KorvanixEntryTest, MethodsNotSupportedNameTheirInterfaceAndMethod)
{
    // Before Initialize these same rows answer kNotConnected, so a session must be open for the
    // not-supported answer to be reached.
    ASSERT_EQ(Init("ns.xml"), S_OK);
    CallArguments arguments;
    size_t count = 0;
    for (const MethodRow& row : AllMethodRows()) {
        if (!row.notSupported) {
            continue;
        }
        SCOPED_TRACE(row.Name());
        arguments.Reset();
        EXPECT_EQ(row.invoke(unknown.get(), arguments), kMethodNotSupported);
        const CapturedError error = TakeThreadError();
        // DisplayName drops the accessor prefix, so put_Enabled is reported as
        // "IIviFgenAM.Enabled", while the trace record below keeps the full name.
        EXPECT_EQ(error.description,
                  "Korvanix: Does not support this class-compliant feature: method " + row.DisplayName() + ".");
        EXPECT_EQ(error.guid, *row.iid);
        ++count;
    }
    // The loop skips rows by their flag, so a table with the flags lost would pass without
    // checking anything; the exact count rules that out.
    EXPECT_EQ(count, 35u);
    ComPtr<IIviFgenAM> am;
    ASSERT_EQ(unknown->QueryInterface(IID_IIviFgenAM, am.OutVoid()), S_OK);
    // Called directly with known arguments, so that its record in the file can be compared value
    // by value.
    EXPECT_EQ(am->put_Enabled(Bstr(OLESTR("Channel1")), VARIANT_TRUE), kMethodNotSupported);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Does not support this class-compliant feature: method IIviFgenAM.Enabled.");
    EXPECT_EQ(am->ConfigureInternal(0.5, 1, 100.0), kMethodNotSupported);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Does not support this class-compliant feature: method IIviFgenAM.ConfigureInternal.");
    ASSERT_EQ(driver->Close(), S_OK);

    // The not-supported calls are recorded with their parameters and failure.
    const std::vector<XmlElement> methods = Records("ns.xml");
    ASSERT_GE(methods.size(), 2u);
    // The session ends with put_Enabled, ConfigureInternal and Close, so the third record from the
    // end is put_Enabled, however many rows the loop called before it.
    const XmlElement& enabled = methods[methods.size() - 3];
    EXPECT_EQ(enabled["Name"], "put_Enabled");
    EXPECT_EQ(enabled["Interface"], "IIviFgenAM");
    EXPECT_EQ(Parameters(enabled), (std::vector<std::string>{"ChannelName In Channel1 String", "val In true Boolean"}));
    // The same failure code that the call returned to the client, written as eight hexadecimal
    // digits.
    EXPECT_EQ(Result(enabled), "0x80047011");
    EXPECT_EQ((*enabled.Children("HRESULT")[0])["Message"],
              "Korvanix: Does not support this class-compliant feature: method IIviFgenAM.Enabled.");
}

TEST_F(KorvanixEntryTest, TraceRecordsOfAGetterAndOfASetterWithAString)
{
    ASSERT_EQ(Init("calls.xml"), S_OK);
    VARIANT_BOOL simulate = VARIANT_FALSE;
    ASSERT_EQ(operation->get_Simulate(&simulate), S_OK);
    EXPECT_EQ(simulate, VARIANT_TRUE);
    ASSERT_EQ(output->put_Enabled(Bstr(OLESTR("Channel1")), VARIANT_TRUE), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);

    const std::vector<XmlElement> methods = Records("calls.xml");
    // One record for each of the getter, the setter and Close; Initialize has none because its
    // call began before the file existed.
    ASSERT_EQ(methods.size(), 3u);
    const XmlElement& getter = methods[0];
    EXPECT_EQ(getter["Name"], "get_Simulate");
    EXPECT_EQ(getter["Interface"], "IIviDriverOperation");
    EXPECT_TRUE(getter.Has("StartTime") && getter.Has("Thread") && getter.Has("Timestamp"));
    // The variable held VARIANT_FALSE when the call was made, so "true" shows that an out value is
    // recorded after the method has run.
    EXPECT_EQ(Parameters(getter), (std::vector<std::string>{"val Out true Boolean"}));
    EXPECT_EQ(Result(getter), "0x00000000");
    ASSERT_EQ(getter.Children("Execution").size(), 1u);
    EXPECT_TRUE(getter.Children("Execution")[0]->Has("ExecutionTime"));
    // The duration is known when the call has ended, so the Execution element closes the record,
    // after the parameters and the result.
    EXPECT_EQ(getter.children.back().name, "Execution");

    const XmlElement& setter = methods[1];
    EXPECT_EQ(setter["Name"], "put_Enabled");
    EXPECT_EQ(setter["Interface"], "IIviFgenOutput");
    // Both inputs appear in the order of the signature, and VARIANT_TRUE, which is -1 as a number,
    // is written as "true".
    EXPECT_EQ(Parameters(setter), (std::vector<std::string>{"ChannelName In Channel1 String", "val In true Boolean"}));
    EXPECT_EQ(Result(setter), "0x00000000");

    // Close's own record is the last of the file.
    EXPECT_EQ(methods[2]["Name"], "Close");
    EXPECT_EQ(methods[2]["Interface"], "IIviDriver");
}

TEST_F(KorvanixEntryTest, ConfigureRecordsItsParametersAndNoNestedCalls)
{
    ASSERT_EQ(Init("configure.xml"), S_OK);
    // The five numbers all differ, so two parameters recorded in the wrong order would show up
    // below. Whole doubles are written without a fraction: 2000.0 becomes "2000".
    ASSERT_EQ(standard->Configure(Bstr(OLESTR("Channel2")), 2, 1.5, -0.25, 2000.0, 90.0), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
    const std::vector<XmlElement> methods = Records("configure.xml");
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0]["Name"], "Configure");
    EXPECT_EQ(methods[0]["Interface"], "IIviFgenStandardWaveform");
    EXPECT_EQ(Parameters(methods[0]),
              (std::vector<std::string>{"ChannelName In Channel2 String", "Waveform In 2 Int32",
                                        "Amplitude In 1.5 Double", "DCOffset In -0.25 Double",
                                        "Frequency In 2000 Double", "StartPhase In 90 Double"}));
    // The setters it runs are called directly, not through the interface.
    EXPECT_TRUE(methods[0].Children("Method").empty());
}

TEST_F(KorvanixEntryTest, CreateRecordsTheArrayAndTheHandle)
{
    // The limit of 2 applies to the recorded elements and not to the recorded size: of the 16
    // values passed, DimSizes still says 16 while two Element children follow.
    ASSERT_EQ(Init("create.xml", false, ",TraceArray=true,TraceArraySizeMax=2"), S_OK);
    CallArguments arguments;  // its array holds 0.25, 0.5, 0.75, ... (16 values)
    // Starts at -1 so that a handle left unwritten cannot pass the check for a positive value.
    LONG handle = -1;
    ASSERT_EQ(waveform->Create(arguments.ArrayAddress(), &handle), S_OK);
    EXPECT_GT(handle, 0);
    ASSERT_EQ(driver->Close(), S_OK);

    const std::vector<XmlElement> methods = Records("create.xml");
    ASSERT_EQ(methods.size(), 2u);
    const XmlElement& create = methods[0];
    EXPECT_EQ(create["Name"], "Create");
    EXPECT_EQ(create["Interface"], "IIviFgenArbitraryWaveform");
    const auto parameters = create.Children("Parameter");
    ASSERT_EQ(parameters.size(), 2u);
    const XmlElement& data = *parameters[0];
    // The star marks the array parameter, which is passed as the address of a SAFEARRAY pointer.
    EXPECT_EQ(data["Name"], "*Data");
    EXPECT_EQ(data["Direction"], "In");
    EXPECT_EQ(data["NumDims"], "1");
    EXPECT_EQ(data["DimSizes"], std::to_string(CallArguments::kArraySize));
    EXPECT_EQ(data["DataType"], "Double[]");
    ASSERT_EQ(data.Children("Element").size(), 2u);
    // The array holds 0.25 * (i + 1), so the two recorded elements are the values at index 0 and
    // 1, in that order.
    EXPECT_EQ((*data.Children("Element")[0])["Value"], "0.25");
    EXPECT_EQ((*data.Children("Element")[1])["Value"], "0.5");
    EXPECT_EQ((*data.Children("Element")[1])["DataType"], "Double");
    // The handle as the implementation left it.
    EXPECT_EQ((*parameters[1])["Name"], "val");
    EXPECT_EQ((*parameters[1])["Direction"], "Out");
    EXPECT_EQ((*parameters[1])["Value"], std::to_string(handle));
}

TEST_F(KorvanixEntryTest, CreateWithANullArrayAddressIsRecordedEmptyAndRefused)
{
    ASSERT_EQ(Init("null.xml", false, ",TraceArray=true"), S_OK);
    // A start value other than 0 lets the later check tell a handle that was emptied from one that
    // was never written.
    LONG handle = -1;
    EXPECT_EQ(waveform->Create(nullptr, &handle), kNullPointer);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Null pointer passed for method Create, parameter Data.");
    // The handle was emptied before the implementation refused.
    EXPECT_EQ(handle, 0);
    // The second form of a missing array: the address is valid but the pointer stored there is
    // null. It must be refused and recorded exactly like the null address. The message of this
    // second call is checked in its trace record below.
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(waveform->Create(&none, &handle), kNullPointer);
    ASSERT_EQ(driver->Close(), S_OK);

    const std::vector<XmlElement> methods = Records("null.xml");
    ASSERT_EQ(methods.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Parameters(methods[i]), (std::vector<std::string>{"*Data In (empty) (unknown)", "val Out 0 Int32"}));
        // The value of kNullPointer as it stands in the file. The record is complete even though
        // the call was refused.
        EXPECT_EQ(Result(methods[i]), "0x80047058");
        EXPECT_EQ((*methods[i].Children("HRESULT")[0])["Message"],
                  "Korvanix: Null pointer passed for method Create, parameter Data.");
    }
}

TEST_F(KorvanixEntryTest, ResetWithDefaultsRecordsItsSixSettersInsideItsRecord)
{
    ASSERT_EQ(Init("defaults.xml"), S_OK);
    // Moves the setting away from its default, so that reading VARIANT_TRUE after the reset proves
    // that ResetWithDefaults changed it.
    ASSERT_EQ(operation->put_RangeCheck(VARIANT_FALSE), S_OK);
    ASSERT_EQ(utility->ResetWithDefaults(), S_OK);
    VARIANT_BOOL rangeCheck = VARIANT_FALSE;
    ASSERT_EQ(operation->get_RangeCheck(&rangeCheck), S_OK);
    EXPECT_EQ(rangeCheck, VARIANT_TRUE);
    ASSERT_EQ(driver->Close(), S_OK);

    const std::vector<XmlElement> methods = Records("defaults.xml");
    // The four are put_RangeCheck, ResetWithDefaults, get_RangeCheck and Close; the six setters
    // are nested and so not counted at this level.
    ASSERT_EQ(methods.size(), 4u);
    const XmlElement& reset = methods[1];
    EXPECT_EQ(reset["Name"], "ResetWithDefaults");
    EXPECT_EQ(reset["Interface"], "IIviDriverUtility");
    std::vector<std::string> nested;
    for (const XmlElement* inner : reset.Children("Method")) {
        EXPECT_EQ((*inner)["Interface"], "IIviDriverOperation");
        EXPECT_EQ(Result(*inner), "0x00000000");
        // Joins the setter's name and its single parameter, for example "put_Cache val In true
        // Boolean", so that one comparison checks the names, values and order of all six.
        nested.push_back((*inner)["Name"] + " " + Parameters(*inner).at(0));
    }
    EXPECT_EQ(nested, (std::vector<std::string>{
                          "put_Cache val In true Boolean", "put_InterchangeCheck val In false Boolean",
                          "put_QueryInstrumentStatus val In false Boolean", "put_RangeCheck val In true Boolean",
                          "put_RecordCoercions val In false Boolean", "put_Simulate val In true Boolean"}));
    // The nested records stand before the outer call's result.
    ASSERT_EQ(reset.children.size(), 8u);
    EXPECT_EQ(reset.children[5].name, "Method");
    EXPECT_EQ(reset.children[6].name, "HRESULT");
}

TEST_F(KorvanixEntryTest, InitializeWithResetRecordsTheResetAsARecordOfItsOwn)
{
    ASSERT_EQ(Init("init.xml", true), S_OK);
    ComPtr<IUnknown> self = unknown;
    // The nested call left nothing behind: the lock is free for another thread.
    HRESULT fromThread = E_FAIL;
    // This thread might enter again a lock that it still holds, so the call has to come from
    // another one. The join makes the result ready to read, and the E_FAIL it started with would
    // show a call that never stored one.
    std::thread([&] {
        VARIANT_BOOL initialized = VARIANT_FALSE;
        fromThread = driver->get_Initialized(&initialized);
    }).join();
    EXPECT_EQ(fromThread, S_OK);
    ASSERT_EQ(driver->Close(), S_OK);

    const std::vector<XmlElement> methods = Records("init.xml");
    // Reset, the getter called on the other thread, and Close: calls from different threads go
    // into the same file in the order they were made.
    ASSERT_EQ(methods.size(), 3u);
    // Initialize's own call started before the file: it has no record.
    EXPECT_EQ(methods[0]["Name"], "Reset");
    EXPECT_EQ(methods[0]["Interface"], "IIviDriverUtility");
    EXPECT_EQ(Result(methods[0]), "0x00000000");
    EXPECT_EQ(methods[1]["Name"], "get_Initialized");
    EXPECT_EQ(methods[2]["Name"], "Close");
}

TEST_F(KorvanixEntryTest, CloseEndsItsFileSoThatTheNextInitializeTracesAgain)
{
    ASSERT_EQ(Init("first.xml"), S_OK);
    ASSERT_EQ(output->put_Enabled(Bstr(OLESTR("Channel1")), VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
    // The first file is complete with the Close record last.
    const std::vector<XmlElement> first = Records("first.xml");
    // The setter and Close. The count is taken before the second session starts, to compare with
    // the count taken after it.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1]["Name"], "Close");

    ASSERT_EQ(Init("second.xml"), S_OK);
    ASSERT_EQ(output->put_Enabled(Bstr(OLESTR("Channel2")), VARIANT_TRUE), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
    const std::vector<XmlElement> second = Records("second.xml");
    ASSERT_EQ(second.size(), 2u);
    // The sessions use different channels, so "Channel2" shows that the second file holds its own
    // call and not a copy of the first session's.
    EXPECT_EQ(Parameters(second[0]).at(0), "ChannelName In Channel2 String");
    // Read again after the second session: its two calls must not have been added to the file that
    // the first Close ended.
    EXPECT_EQ(Records("first.xml").size(), 2u);
}

TEST_F(KorvanixEntryTest, ChannelNameRecordsIndexBeforeItsResult)
{
    ASSERT_EQ(Init("name.xml"), S_OK);
    ComPtr<IKorvanixChannel> channels;
    ASSERT_EQ(unknown->QueryInterface(IID_IKorvanixChannel, channels.OutVoid()), S_OK);
    Bstr name;
    // The index counts from 1 as the channel names do, so 3 gives "Channel3".
    ASSERT_EQ(channels->get_Name(3, name.Out()), S_OK);
    EXPECT_EQ(ToNarrow(name.View()), "Channel3");
    ASSERT_EQ(driver->Close(), S_OK);
    const std::vector<XmlElement> methods = Records("name.xml");
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0]["Interface"], "IKorvanixChannel");
    // Parameters follow the signature: the index that went in stands first, then the name as the
    // method returned it.
    EXPECT_EQ(Parameters(methods[0]), (std::vector<std::string>{"Index In 3 Int32", "val Out Channel3 String"}));
}

}  // namespace
}  // namespace kvx::testing
