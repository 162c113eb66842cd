/*
 * Creates driver objects through the COM wrapper and checks what they answer without a call to
 * Initialize: identity texts, limits, supported interfaces, error reports, call contexts and the
 * parent link of the node tree. Each driver is held by a DriverObject, whose single reference ends
 * with its scope. Error reports go to the thread's error object, where TakeThreadError reads them;
 * calling it before the call under test drops what earlier work left there. The last test repeats
 * creation and destruction on several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com/com_object.h"
#include "com/tests/driver_object.h"
#include "generator/korvanix.h"
#include "resources/identifiers.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace kvx {
namespace {

using testing::TakeThreadError;

using test::DriverObject;

// Taking the getter as a member pointer lets one table drive several getters. A failing getter is
// reported without ending the test, and the comparison with the expected text still follows.
std::string Text(HRESULT (CDriver::*getter)(BSTR*), CDriver& driver)
{
    Bstr value;
    EXPECT_EQ((driver.*getter)(value.Out()), S_OK);
    return ToNarrow(value.View());
}

TEST(DriverObject, IdentityBeforeInitialize)
{
    DriverObject driver;
    struct Case {
        HRESULT (CDriver::*getter)(BSTR*);
        const char* expected;
    };
    const Case cases[] = {
        {&CDriver::get_Identifier, "Korvanix"},
        {&CDriver::get_Vendor, "Keltrava GmbH"},
        {&CDriver::get_Description, "IVI Driver for Korvanix"},
        {&CDriver::get_Revision, "1.0.2.0"},
        {&CDriver::get_GroupCapabilities, "IviFgenBase,IviFgenStdFunc,IviFgenArbWfm"},
        {&CDriver::get_SupportedInstrumentModels,
         "Qv2.52xx Series,Qv2.52xx-ext Series,Qv4.57xx-x8 Series,Rk2.52x,Rk2.57x,Qw4.57xx-x4 Series,Rk6.52x,"
         "Rk6.57x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.getter, *driver), c.expected);
    }
    // Both start at -1, because a minor version preset to 0 would match the expected value even if
    // the getter wrote nothing.
    LONG major = -1;
    LONG minor = -1;
    EXPECT_EQ(driver->get_SpecificationMajorVersion(&major), S_OK);
    EXPECT_EQ(driver->get_SpecificationMinorVersion(&minor), S_OK);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 0);
    TakeThreadError();
    IIviDriverIdentity& identity = *driver;  // through the entry point, as a client calls
    EXPECT_EQ(identity.get_Identifier(nullptr), kvx::testing::kNullPointer);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Null pointer passed for method get_Identifier, parameter val.");
    EXPECT_EQ(ToNarrow(driver->GetDriverName()), "Korvanix");
    EXPECT_EQ(ToNarrow(driver->Identity().defaultSimulationModel), "Qv2.52xx Series");
}

TEST(DriverObject, FinalConstructionSetsLimitsAndOwnedParts)
{
    DriverObject driver;
    const CIdentityRecord& id = driver->Identity();
    EXPECT_EQ(id.selfTestTimeout, 2000);
    EXPECT_EQ(id.disableTimeout, 2000);
    EXPECT_EQ(id.resetTimeout, 2000);
    EXPECT_EQ(id.coercionCapacity, 1000);
    EXPECT_FALSE(id.interchangeCheckSupported);
    ASSERT_NE(driver->GetCoercionStore(), nullptr);
    // The store must have been built with the limit held in the identity record, so both show
    // 1000.
    EXPECT_EQ(driver->GetCoercionStore()->Capacity(), 1000);
    EXPECT_NE(driver->GetTraceContext(), nullptr);
    EXPECT_NE(driver->GetErrorReporter(), nullptr);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(driver->GetCurrentModel(), WString());
    EXPECT_EQ(driver->GetDriver(), &*driver);
}

TEST(DriverObject, SupportsErrorInfoForItsEighteenInterfaces)
{
    DriverObject driver;
    const IID supported[] = {
        IID_IProvideClassInfo,
        IID_IProvideClassInfo2,
        IID_IKorvanix,
        IID_IIviDriver,
        IID_IIviDriverOperation,
        IID_IIviDriverIdentity,
        IID_IIviComponentIdentity,
        IID_IIviDriverUtility,
        IID_IKorvanixChannel,
        IID_IIviFgenOutput,
        IID_IIviFgenTrigger,
        IID_IIviFgenStandardWaveform,
        IID_IIviFgenArbitrary,
        IID_IIviFgenArbitrarySequence,
        IID_IIviFgenArbitraryWaveform,
        IID_IIviFgenAM,
        IID_IIviFgenFM,
        IID_IIviFgen,
    };
    for (const IID& iid : supported) {
        // Compared with S_OK and not tested with SUCCEEDED: the answer for an unsupported
        // interface is S_FALSE, which is a success code too.
        EXPECT_EQ(driver->InterfaceSupportsErrorInfo(iid), S_OK);
    }
    EXPECT_EQ(driver->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    EXPECT_EQ(driver->InterfaceSupportsErrorInfo(IID_IPersonalityHost), S_FALSE);
    // The object does answer QueryInterface for ISupportErrorInfo, yet does not list it as an
    // interface that reports errors.
    EXPECT_EQ(driver->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo), S_FALSE);
}

TEST(DriverObject, QueryInterfaceAndReferenceCount)
{
    DriverObject driver;
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(driver->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
    // COM compares objects by their IUnknown pointer. The address is the same as that of the
    // ISupportErrorInfo part, so that part serves as the identity.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(support.get()));
    ComPtr<IUnknown> none;
    EXPECT_EQ(driver->QueryInterface(IID_IErrorInfo, none.OutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_EQ(driver->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(DriverObject, PersonalityIsNeverInstalled)
{
    DriverObject driver;
    TakeThreadError();
    Bstr name(OLESTR("IviFgen"));
    EXPECT_EQ(driver->ActivatePersonality(name), kvx::testing::kPersonalityNotInstalled);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Personality is not installed.");
}

TEST(DriverObject, CallContextStackOfTheDriver)
{
    DriverObject driver;
    const CCallContext* current = nullptr;
    // With no call in progress there is no context to give, and the answer is E_FAIL.
    EXPECT_EQ(driver->GetCurrentCallContext(&current), E_FAIL);
    // The stack keeps the address of the context and no copy, as the pointer comparison below
    // shows, so a context must outlive its scope.
    static const CCallContext context(IID_IIviFgenOutput, OLESTR("IIviFgenOutput"), OLESTR("put_Enabled"));
    {
        // The scope enters the context here and takes it off at the closing brace, which is why
        // the stack is empty after the block.
        CCallContextScope scope(driver->CallContexts(), context);
        ASSERT_EQ(driver->GetCurrentCallContext(&current), S_OK);
        EXPECT_EQ(current, &context);
        TakeThreadError();
        driver->GetErrorReporter()->ReportUnknownChannelName();
        // The reporter was told no interface; it takes the one of the call in progress.
        EXPECT_EQ(TakeThreadError().guid, IID_IIviFgenOutput);
        driver->ReportInvalidValue(OLESTR("put_Enabled"), OLESTR("val"), SHORT(-3));
        EXPECT_EQ(TakeThreadError().description, "Korvanix: Invalid value (-3) for method put_Enabled, parameter val.");
        // A BYTE must be written as a number: 255 appears as "255" and not as a character.
        driver->ReportInvalidValue(OLESTR("m"), OLESTR("p"), BYTE(255));
        EXPECT_EQ(TakeThreadError().description, "Korvanix: Invalid value (255) for method m, parameter p.");
        driver->ReportInvalidValue(OLESTR("m"), OLESTR("p"), 2.5f);
        EXPECT_EQ(TakeThreadError().description, "Korvanix: Invalid value (2.5) for method m, parameter p.");
    }
    EXPECT_TRUE(driver->CallContexts().Empty());
}

TEST(DriverObject, PendingIoErrorBecomesDetail)
{
    DriverObject driver;
    // Leaves an error object on the thread, which the next call takes up: its description is added
    // to the I/O message after a line break.
    driver->GetErrorReporter()->ReportErrorText(E_FAIL, OLESTR("bus error"));
    EXPECT_EQ(driver->ReportPendingIoError(), kvx::testing::kIoError);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: I/O error: .\r\nbus error");
    // TakeThreadError has removed the error object by now, so there is no detail to add and the
    // message ends at the full stop.
    EXPECT_EQ(driver->ReportPendingIoTimeout(), kvx::testing::kIoTimeout);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: I/O timeout error: .");
}

TEST(DriverObject, NodeTreeAttachMakesRootItsOwnParent)
{
    DriverObject driver;
    EXPECT_EQ(driver->GetParent(), nullptr);
    EXPECT_EQ(driver->AttachTree(), S_OK);
    EXPECT_TRUE(driver->IsRoot());
    EXPECT_EQ(driver->CloseWalk(), S_OK);
    // Detaching brings back the state before AttachTree: a null parent, and the driver is no
    // longer a root.
    EXPECT_EQ(driver->DetachTree(), S_OK);
    EXPECT_EQ(driver->GetParent(), nullptr);
    EXPECT_FALSE(driver->IsRoot());
}

TEST(DriverObject, ObjectsOnManyThreads)
{
    std::vector<std::thread> threads;
    // Four threads with 50 drivers each make 200 creations. No driver is shared, so what the
    // threads meet on is the state common to driver objects, such as the module's lock count.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 50; ++j) {
                DriverObject driver;
                EXPECT_EQ(Text(&CDriver::get_Identifier, *driver), "Korvanix");
            }
        });
    }
    // A std::thread destroyed while still joinable ends the program, so each is joined before the
    // vector goes.
    for (auto& t : threads) {
        t.join();
    }
}

}  // namespace
}  // namespace kvx
