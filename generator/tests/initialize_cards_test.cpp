// Initialize, Reset and Close of the driver object on simulated cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "generator/korvanix.h"
#include "generator/tests/card_fixture.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace kvx::testing {
namespace {

using vcrd_sim::Op;

std::string N(WStringView s) { return ToNarrow(s); }

// The driver class completed as its COM object wrapper completes it.
class KorvanixObject final : public Korvanix {
public:
    static std::unique_ptr<KorvanixObject> Create()
    {
        auto object = std::make_unique<KorvanixObject>();
        if (FAILED(object->CreateLock()) || FAILED(object->FinalConstruct())) {
            return nullptr;
        }
        return object;
    }
    ~KorvanixObject() override { FinalRelease(); }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return InternalQueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return InternalRelease(); }
};

class InitializeCardsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        TakeThreadError();
        driver = KorvanixObject::Create();
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override
    {
        driver.reset();
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << "open handles: " << OpenHandleList();
        vcrd_sim::Reset();
    }

    static void UseCards(const vcrd_sim::CardSet& set) { ASSERT_EQ("", vcrd_sim::Configure(set)); }

    HRESULT Init(const OLECHAR* resource, const OLECHAR* options, bool idQuery, bool reset = false)
    {
        return driver->Initialize(Bstr(resource), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                                  reset ? VARIANT_TRUE : VARIANT_FALSE, Bstr(options));
    }
    std::string Text(HRESULT (CDriver::*getter)(BSTR*))
    {
        Bstr value;
        EXPECT_EQ(((*driver).*getter)(value.Out()), S_OK);
        return N(value.View());
    }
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
    EXPECT_EQ(N(driver->GetInstrumentSerialNumber()), "01234");
    EXPECT_EQ(Text(&CDriver::get_IoResourceDescriptor), "PXI0::CARDS");
    EXPECT_EQ(driver->GetMyIoSession()->GetCardCount(), 1u);

    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << OpenHandleList();
    EXPECT_EQ(driver->GetMyIoSession()->GetCardCount(), 0u);
}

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
    EXPECT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false), kHrUnknownResource);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Unknown resource.\r\nResource descriptor = PXI0::CARDS.");
    EXPECT_FALSE(driver->IsInitialized());
}

TEST_F(InitializeCardsTest, UnsupportedCardModelFailsTheIdQueryAndClosesTheCards)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QH)}));
    EXPECT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), true), kIdQueryFailed);
    EXPECT_NE(TakeThreadError().description.find("Unrecognized model: Qh."), std::string::npos);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << OpenHandleList();
}

TEST_F(InitializeCardsTest, ResetArgumentResetsEveryCard)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 4)}));
    vcrd_sim::ClearCalls();
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false, true), S_OK);
    const std::vector<std::string> sets = CallLines({Op::SetParam32});
    EXPECT_TRUE(Logged(sets, "set32 /dev/vcrd0 100=1"));
    EXPECT_TRUE(Logged(sets, "set32 /dev/vcrd1 100=1"));
    EXPECT_TRUE(driver->CallContexts().Empty());
}

TEST_F(InitializeCardsTest, FailingCardResetIsReturnedByReset)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4)}));
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false), S_OK);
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
    bool duringInitialize;             // the failure comes in Initialize
    HRESULT (CDriver::*operation)();  // else: this operation after Initialize
};

void PrintTo(const CardFailureCase& c, std::ostream* os) { *os << c.name; }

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
    if (!c.duringInitialize) {
        ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR(""), false), S_OK);
    }
    FailOnce(c.op, "/dev/vcrd0", c.reg, 0x1C3, "Card refused.");
    RaiseErrorObject(GUID_NULL, CLSID_Korvanix, OLESTR("stale text of an earlier call"), 0);

    const HRESULT hr = c.duringInitialize ? Init(OLESTR("PXI0::CARDS"), OLESTR(""), false) : ((*driver).*c.operation)();

    EXPECT_EQ(hr, kInstrumentError);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    LONG code = 0;
    Bstr text;
    ASSERT_EQ(driver->IIviDriverUtility_ErrorQuery(&code, text.Out()), S_OK);
    EXPECT_EQ(code, 0x1C3);
    EXPECT_EQ(N(text.View()), "Card refused.");
    EXPECT_EQ(driver->IsInitialized(), !c.duringInitialize);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardFailureTest, ::testing::ValuesIn(kCardFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitializeCardsTest, SimulationOpensNoCard)
{
    UseCards(LocalCards({Card(VCRD_FAMILY_QV2, 4)}));
    vcrd_sim::ClearCalls();
    ASSERT_EQ(Init(OLESTR("PXI0::CARDS"), OLESTR("Simulate=true"), true, true), S_OK);
    EXPECT_TRUE(CallLines({Op::Open}).empty());
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Qv2.52xx Series");
    ASSERT_EQ(driver->Close(), S_OK);
}

}  // namespace
}  // namespace kvx::testing
