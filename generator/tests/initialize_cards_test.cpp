// Initialize, Reset and Close of the driver object on simulated cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "generator/korvanix.h"
#include "generator/tests/card_fixture.h"
#include "platform/environment.h"
#include "testing/messages.h"
#include "testing/test_support.h"
#include "testing/config_store.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;

// Narrows driver text so that it can be compared with plain string literals.
std::string N(WStringView s) { return ToNarrow(s); }

// The driver class completed as its COM object wrapper completes it.
class KorvanixObject final : public Korvanix {
public:
    // Construction has two steps that can fail, so it cannot be left to the constructor. Null is
    // returned if either fails, and SetUp asserts on that.
    static std::unique_ptr<KorvanixObject> Create()
    {
        auto object = std::make_unique<KorvanixObject>();
        // The lock has to exist before FinalConstruct runs; the short circuit skips FinalConstruct
        // when the lock could not be created.
        if (FAILED(object->CreateLock()) || FAILED(object->FinalConstruct())) {
            return nullptr;
        }
        return object;
    }
    // Called from the most derived destructor, while the Korvanix part and its members are still
    // whole.
    ~KorvanixObject() override { FinalRelease(); }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return InternalQueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    // Counts only and never deletes the object. The unique_ptr in the fixture owns it, so a count
    // of zero does not end its life.
    STDMETHOD_(ULONG, Release)() override { return InternalRelease(); }
};

// Gives each test a fresh driver and an empty simulator. Tests describe their cards with UseCards
// before calling Init; without it there is no card to find.
class InitializeCardsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        // Takes away an error object that an earlier test may have left on this thread, so that a
        // later check cannot read it by mistake.
        TakeThreadError();
        driver = KorvanixObject::Create();
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override
    {
        // The driver goes first, since its destruction may still close cards. The handles are
        // checked next, and the simulator is reset last, so the check sees the state the driver
        // really left.
        driver.reset();
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << "open handles: " << OpenHandleList();
        vcrd_sim::Reset();
    }

    // Configure returns the reason as text, empty on success. A failing assertion leaves this
    // helper but not the calling test.
    static void UseCards(const vcrd_sim::CardSet& set) { ASSERT_EQ("", vcrd_sim::Configure(set)); }

    HRESULT Init(const OLECHAR* resource, const OLECHAR* options, bool idQuery, bool reset = false)
    {
        return driver->Initialize(Bstr(resource), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                                  reset ? VARIANT_TRUE : VARIANT_FALSE, Bstr(options));
    }
    // Reads a string property through a pointer to its getter. A failing getter is recorded with
    // EXPECT, so the text is still returned and the caller's comparison also runs.
    std::string Text(HRESULT (CDriver::*getter)(BSTR*))
    {
        Bstr value;
        EXPECT_EQ(((*driver).*getter)(value.Out()), S_OK);
        return N(value.View());
    }
    // Finds a whole line anywhere in the list, for tests where other calls may come before or
    // after it.
    static bool Logged(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::unique_ptr<KorvanixObject> driver;
};

TEST_F(InitializeCardsTest, LocalCardAnswersTheIdentityQuery)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4, 1234)}));
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), true), S_OK);
    EXPECT_TRUE(driver->IsInitialized());
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Keltrava GmbH");
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Qv2.52xx Series");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "0");
    // The serial number is padded to five digits: 1234 becomes "01234".
    EXPECT_EQ(N(driver->GetInstrumentSerialNumber()), "01234");
    EXPECT_EQ(Text(&CDriver::get_IoResourceDescriptor), "PXI0::CARDS");
    EXPECT_EQ(driver->GetMyIoSession()->GetCardCount(), 1u);

    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << OpenHandleList();
    // The session object can still be used after Close; it just holds no cards.
    EXPECT_EQ(driver->GetMyIoSession()->GetCardCount(), 0u);
}

// For a network box, the identity comes from the box rather than from its card: 77 is returned as
// "00077" and 5 as the firmware revision.
TEST_F(InitializeCardsTest, NetworkBoxAnswersItsOwnModel)
{
    UseCards(Boxes({Box("lab7", {Card(VCRD_FAMILY_QV2)}, 2, 77, 5)}));
    ASSERT_EQ(Init(OLESTR("TCPIP::lab7::INSTR"), OLESTR(""), true), S_OK);
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Rk2.52x");
    EXPECT_EQ(N(driver->GetInstrumentSerialNumber()), "00077");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "5");
}

TEST_F(InitializeCardsTest, NoCardIsAnUnknownResource)
{
    // No UseCards call comes before this, so the simulator is still empty from SetUp. The refusal
    // has three parts: the driver's message, the descriptor used, and the reason.
    EXPECT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false), kHrUnknownResource);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Unknown resource.\r\nResource descriptor = PXI0::CARDS.\r\nDevice /dev/vcrd0 does not exist.");
    EXPECT_FALSE(driver->IsInitialized());
}

TEST_F(InitializeCardsTest, UnsupportedCardModelFailsTheIdQueryAndClosesTheCards)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QH)}));
    // The card itself opens, but the identity query is requested and rejects its model. Cards
    // opened by then have to be closed again, which the handle check below proves.
    EXPECT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), true), kIdQueryFailed);
    EXPECT_NE(TakeThreadError().description.find("Unrecognized model: Qh."), std::string::npos);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << OpenHandleList();
}

TEST_F(InitializeCardsTest, ResetArgumentResetsEveryCard)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 4)}));
    vcrd_sim::ClearCalls();
    // The identity query is off and the reset argument is on, so the writes of 1 to register 100
    // show the reset reaching both cards.
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false, true), S_OK);
    const std::vector<std::string> sets = CallLines({Op::SetParam32});
    EXPECT_TRUE(Logged(sets, "set32 /dev/vcrd0 100=1"));
    EXPECT_TRUE(Logged(sets, "set32 /dev/vcrd1 100=1"));
    // The reset runs inside Initialize, and no call context may be left over once the outer call
    // returns.
    EXPECT_TRUE(driver->CallContexts().Empty());
}

TEST_F(InitializeCardsTest, FailingCardResetIsReturnedByReset)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4)}));
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false), S_OK);
    // Armed after Initialize, so the failure hits the explicit Reset. It works once, which is why
    // the second Reset below succeeds.
    FailOnce(Op::SetParam32, "/dev/vcrd0", 100, VCRD_ERR_VALUE, "Reset refused.");
    EXPECT_EQ(driver->Reset(), kHrCardFailure);
    EXPECT_EQ(ReadCardError().text, "Reset refused.");
    EXPECT_EQ(driver->Reset(), S_OK);
}

// A card failure that the card session returns unreported reaches the caller
// as message 3 with a fresh error object; the card's own text stays for
// ErrorQuery.
struct CardFailureCase {
    const char* name;
    Op op;
    std::int32_t reg;
    // Decides when the fault is armed, whether the card's text is expected in the message, and
    // whether the driver ends up initialized.
    bool duringInitialize;            // the failure comes in Initialize
    // Null in the rows that fail during Initialize, where it is not called.
    HRESULT (CDriver::*operation)();  // else: this operation after Initialize
};

// Lets GoogleTest show the case by name in its output instead of dumping the bytes of the struct.
void PrintTo(const CardFailureCase& c, std::ostream* os) { *os << c.name; }

// The first two rows break a register read during Initialize, the others the write to register 100
// of an operation on an open driver. The serial is read even though the test passes no identity
// query.
const CardFailureCase kCardFailureCases[] = {
    {"OpeningReadsTheCardType", Op::GetParam32, 2000, true, nullptr},
    {"IdentityQueryReadsTheSerial", Op::GetParam32, 2030, true, nullptr},
    {"Reset", Op::SetParam32, 100, false, &CDriver::Reset},
    {"ResetWithDefaults", Op::SetParam32, 100, false, &CDriver::ResetWithDefaults},
    {"Disable", Op::SetParam32, 100, false, &CDriver::Disable},
};

class CardFailureTest : public InitializeCardsTest, public ::testing::WithParamInterface<CardFailureCase> {};

TEST_P(CardFailureTest, IsReportedAsMessage3)
{
    const CardFailureCase& c = GetParam();
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4)}));
    // Rows that fail later need an open driver first, and the fault must not be armed until this
    // succeeds.
    if (!c.duringInitialize) {
        ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false), S_OK);
    }
    FailOnce(c.op, "/dev/vcrd0", c.reg, 0x1C3, "Card refused.");
    // Puts an old error object on the thread. The description check below passes only if the
    // driver replaces it rather than leaving it in place.
    RaiseErrorObject(GUID_NULL, CLSID_Korvanix, OLESTR("stale text of an earlier call"), 0);

    // The operation is a pointer to a CDriver member, called on the derived object; the
    // parentheses are needed because the call binds more tightly than the member pointer operator.
    const HRESULT hr = c.duringInitialize ? Init(OLESTR("PXI0::CARDS"), OLESTR(""), false) : ((*driver).*c.operation)();

    EXPECT_EQ(hr, kInstrumentError);
    // A refused Initialize also says why: no ErrorQuery can follow it.
    EXPECT_EQ(TakeThreadError().description,
              std::string("Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).") +
                  (c.duringInitialize ? "\r\nCard refused." : ""));
    LONG code = 0;
    Bstr text;
    ASSERT_EQ(driver->IIviDriverUtility_ErrorQuery(&code, text.Out()), S_OK);
    // The card's code comes back unchanged as 0x1C3, separate from the general HRESULT.
    EXPECT_EQ(code, 0x1C3);
    EXPECT_EQ(N(text.View()), "Card refused.");
    // A failure in Initialize leaves the driver uninitialized, while a failed reset or disable
    // does not close the session.
    EXPECT_EQ(driver->IsInitialized(), !c.duringInitialize);
}

// The row names become part of the test names, so they must be unique and may not contain spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Cards, CardFailureTest, ::testing::ValuesIn(kCardFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- why a refused Initialize failed ---------------------------------------------------

// What the card library or the card set gives as the reason comes after the
// driver's message, since ErrorQuery cannot be called after a failed
// Initialize.
struct RefusalCase {
    const char* name;
    // Run inside the test, not when the table is built: SetUp resets the simulator, so cards
    // configured earlier would be lost. It returns void because ASSERT_EQ needs that.
    std::function<void()> arrange;  // the cards and faults
    const OLECHAR* resource;
    HRESULT hr;
    // The complete description, compared for equality, so each line break and full stop counts.
    std::string text;  // the error object's text
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

constexpr char kUnknownResourceText[] = "Korvanix: Unknown resource.\r\n";
constexpr char kInstrumentErrorText[] =
    "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).\r\n";

// The rows cover two kinds of refusal: no usable card set, reported as an unknown resource with
// the descriptor, and a card that fails a read, reported as an instrument error with the card's
// text alone.
const RefusalCase kRefusalCases[] = {
    {"NoCard", [] {}, OLESTR("PXI0::CARDS"), kHrUnknownResource,
     std::string(kUnknownResourceText) + "Resource descriptor = PXI0::CARDS.\r\nDevice /dev/vcrd0 does not exist."},
    {"NoBoxAtTheHost", [] { ASSERT_EQ(vcrd_sim::Configure(LocalCards({Card(VCRD_FAMILY_QV2, 4)})), ""); },
     OLESTR("TCPIP::lab9::INSTR"), kHrUnknownResource,
     std::string(kUnknownResourceText) +
         "Resource descriptor = TCPIP::lab9::INSTR.\r\nDevice TCPIP::lab9::inst0::INSTR does not exist."},
    {"MoreCardsThanTheDriverHolds",
     [] {
         // Three cards, one above the limit of two. The driver refuses the set instead of opening
         // the first two.
         ASSERT_EQ(vcrd_sim::Configure(LocalCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2),
                                                   Card(VCRD_FAMILY_QV2, 2)})),
                   "");
     },
     OLESTR("PXI0::CARDS"), kHrUnknownResource,
     std::string(kUnknownResourceText) +
         "Resource descriptor = PXI0::CARDS.\r\nMore than 2 cards found; the driver serves at most 2."},
    {"TriLinkMissing",
     [] { ASSERT_EQ(vcrd_sim::Configure(LocalCards({Carrier(Card(VCRD_FAMILY_QV2, 4))}, false)), ""); },
     OLESTR("PXI0::CARDS"), kHrUnknownResource,
     std::string(kUnknownResourceText) +
         "Resource descriptor = PXI0::CARDS.\r\nCould not open Tri-Link: Device sync0 does not exist."},
    {"CardTypeUnreadable",
     [] {
         ASSERT_EQ(vcrd_sim::Configure(LocalCards({Card(VCRD_FAMILY_QV2, 4)})), "");
         // The card is found and opens, so this is no unknown resource: the fault hits a read
         // after opening, and the result is the instrument error.
         FailOnce(Op::GetParam32, "/dev/vcrd0", VCRD_REG_CARD_TYPE, VCRD_ERR_INJECTED, "Card type unreadable.");
     },
     OLESTR("PXI0::CARDS"), kInstrumentError, std::string(kInstrumentErrorText) + "Card type unreadable."},
    {"IdentityUnreadable",
     [] {
         ASSERT_EQ(vcrd_sim::Configure(LocalCards({Card(VCRD_FAMILY_QV2, 4)})), "");
         FailOnce(Op::GetParam32, "/dev/vcrd0", VCRD_REG_BOX_TYPE, VCRD_ERR_INJECTED, "Box type unreadable.");
     },
     OLESTR("PXI0::CARDS"), kInstrumentError, std::string(kInstrumentErrorText) + "Box type unreadable."},
};

class RefusedInitializeTest : public InitializeCardsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedInitializeTest, SaysWhy)
{
    const RefusalCase& c = GetParam();
    c.arrange();
    // The identity query is off in all rows, so none of these refusals depends on it, not even the
    // one where the box type cannot be read.
    EXPECT_EQ(Init(c.resource, OLESTR(""), false), c.hr);
    EXPECT_EQ(TakeThreadError().description, c.text);
    EXPECT_FALSE(driver->IsInitialized());
}

INSTANTIATE_TEST_SUITE_P(Cards, RefusedInitializeTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A card set the card library refuses to load (an unknown family, a clock it
// cannot take) is named in the refusal, with the card library's words.
TEST_F(InitializeCardsTest, RefusedCardSetIsNamedWithTheCardLibrarysReason)
{
    struct Row {
        const char* name;
        const char* cards;
    };
    const Row rows[] = {
        {"unknown family", "card family=Qz9 channels=4\n"},
        {"clock", "card family=Qv2 channels=4 rounding=divider clock=0\n"},
    };
    TempDir dir;
    const char* previous = std::getenv("KORVANIX_CARDS");
    // Copied because the pointer from getenv may no longer be valid once the variable is changed
    // in the loop.
    const std::string kept = previous ? previous : "";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.name) + ".txt");
        // The stream is a temporary that ends with this statement, so the file is written and
        // closed before it is loaded below.
        std::ofstream(path) << row.cards;
        ASSERT_TRUE(SetEnvironmentValue("KORVANIX_CARDS", path.c_str()));
        // The expected reason is taken from the library itself, so the test does not fix its
        // wording, just that it is not empty and reaches the caller.
        const std::string reason = vcrd_sim::LoadFromEnvironment();
        ASSERT_NE(reason, "");
        EXPECT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false), kHrUnknownResource);
        // The reason follows the device message on the same line, after a space, not on a line of
        // its own.
        EXPECT_EQ(TakeThreadError().description, std::string(kUnknownResourceText) +
                                                     "Resource descriptor = PXI0::CARDS.\r\n"
                                                     "Device /dev/vcrd0 does not exist. " +
                                                     reason);
    }
    // Puts the variable back for later tests. A null pointer is passed if it was unset before,
    // which keeps unset apart from set but empty.
    SetEnvironmentValue("KORVANIX_CARDS", previous ? kept.c_str() : nullptr);
}

// ---- resource names ---------------------------------------------------------------------

// A resource name without "::" is no resource descriptor: unless it is a
// logical name of the store it is refused as an unknown resource, which names
// it and the store (or says there is none), and no card is opened.
struct UnresolvedNameCase {
    const char* name;
    const OLECHAR* resource;
    // Whether a configuration store is registered for the row; it changes the expected text but
    // not the result code.
    bool store;
};

void PrintTo(const UnresolvedNameCase& c, std::ostream* os) { *os << c.name; }

// Rows with a store are left out on Windows, as is the code that creates one. An empty name and
// one with single colons are treated like any other name without "::".
const UnresolvedNameCase kUnresolvedNameCases[] = {
    {"MistypedWithoutStore", OLESTR("KorvanixBxo"), false}, {"EmptyWithoutStore", OLESTR(""), false},
    {"SingleColons", OLESTR("PXI0:CARDS"), false},
#ifndef _WIN32
    {"MistypedWithStore", OLESTR("KorvanixBxo"), true},     {"OtherCaseOfNothing", OLESTR("NoSuchName"), true},
#endif
};

class UnresolvedNameTest : public InitializeCardsTest, public ::testing::WithParamInterface<UnresolvedNameCase> {
protected:
    // Fixture members outlive the store created in the test body, so the store is gone before the
    // registry and the folder are.
    ScopedRegistry registry;
    TempDir dir;
};


TEST_P(UnresolvedNameTest, IsAnUnknownResourceThatNamesIt)
{
    const UnresolvedNameCase& c = GetParam();
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4)}));
    const std::string quoted = "\"" + N(c.resource) + "\"";
    const std::string descriptor = "no resource descriptor (a descriptor has \"::\", as PXI0::CARDS has)";
    // The text for the case without a store; it is replaced below when the row asks for one.
    std::string expected = std::string(kUnknownResourceText) + quoted + " is " + descriptor +
                           ", and no IVI Configuration Store is registered to resolve it as a logical name.";
#ifndef _WIN32
    std::unique_ptr<ScopedConfigStore> store;
    if (c.store) {
        // The store knows one logical name, Cards, which none of the rows uses, so the lookup has
        // to fail although a store is present.
        store = std::make_unique<ScopedConfigStore>(dir, OLESTR("Cards"), OLESTR("PXI0::CARDS"));
        expected = std::string(kUnknownResourceText) + quoted + " is no logical name of the IVI Configuration Store " +
                   store->Path() + " and " + descriptor + ".";
    }
#endif
    // Clears the log so that the check for Open calls covers this Initialize alone. A card is
    // configured, so an attempt to open it would be visible.
    vcrd_sim::ClearCalls();
    EXPECT_EQ(Init(c.resource, OLESTR(""), false), kHrUnknownResource);
    EXPECT_EQ(TakeThreadError().description, expected);
    EXPECT_TRUE(CallLines({Op::Open}).empty());
    EXPECT_FALSE(driver->IsInitialized());

    // Simulation opens nothing, whatever the name.
    EXPECT_EQ(Init(c.resource, OLESTR("Simulate=true"), false), S_OK);
    EXPECT_TRUE(driver->IsInitialized());
}

INSTANTIATE_TEST_SUITE_P(Cards, UnresolvedNameTest, ::testing::ValuesIn(kUnresolvedNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names with "::" keep their rules, with a store and without; a logical name
// of the store opens what its hardware asset names.
TEST_F(InitializeCardsTest, DescriptorsAndLogicalNamesOpenTheCards)
{
    ScopedRegistry registry;
    TempDir dir;
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4)}));
    struct Row {
        const OLECHAR* resource;
        bool store;
        // The descriptor the driver reports after opening. It differs from the resource only in
        // the logical name row, where Cards becomes PXI0::CARDS.
        const char* descriptor;
    };
    // With one local card configured, the GPIB descriptor and the localhost one reach that same
    // card, and each is reported back as it was given.
    const Row rows[] = {
        {OLESTR("PXI0::CARDS"), false, "PXI0::CARDS"},
        {OLESTR("GPIB0::5::INSTR"), false, "GPIB0::5::INSTR"},
        {OLESTR("TCPIP::localhost::INSTR"), false, "TCPIP::localhost::INSTR"},
#ifndef _WIN32
        {OLESTR("PXI0::CARDS"), true, "PXI0::CARDS"},
        {OLESTR("Cards"), true, "PXI0::CARDS"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(N(row.resource) + (row.store ? " with a store" : ""));
#ifndef _WIN32
        // Lives for one pass of the loop, so a store made for one row is not present for the next.
        std::unique_ptr<ScopedConfigStore> store;
        if (row.store) {
            store = std::make_unique<ScopedConfigStore>(dir, OLESTR("Cards"), OLESTR("PXI0::CARDS"));
        }
#endif
        ASSERT_EQ(Init(row.resource, OLESTR(""), false), S_OK) << TakeThreadError().description;
        EXPECT_EQ(Text(&CDriver::get_IoResourceDescriptor), row.descriptor);
        EXPECT_EQ(driver->GetMyIoSession()->GetCardCount(), 1u);
        // The same driver serves all rows, so it has to be closed before the next Initialize.
        ASSERT_EQ(driver->Close(), S_OK);
    }
}

TEST_F(InitializeCardsTest, SimulationOpensNoCard)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4)}));
    vcrd_sim::ClearCalls();
    // The identity query and the reset are both requested, yet neither may open a card in
    // simulation.
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR("Simulate=true"), true, true), S_OK);
    EXPECT_TRUE(CallLines({Op::Open}).empty());
    // The model is available without a card, because simulation supplies an identity of its own.
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Qv2.52xx Series");
    ASSERT_EQ(driver->Close(), S_OK);
}

}  // namespace
}  // namespace kvx::testing
