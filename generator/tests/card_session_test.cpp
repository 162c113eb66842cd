// The card session over the simulated card library: opening local and
// network cards and the Tri-Link, the emulated commands, the transport that
// moves nothing, Close, the host buffers and the process-wide card error.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generator/korvanix.h"
#include "generator/my_io_session.h"
#include "generator/tests/card_fixture.h"
#include "platform/tests/ansi_text.h"
#include "testing/messages.h"

namespace kvx::testing::card_session_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vcrd_sim::Op;

// The family occupies the upper part of a card type: the tests build a type as family | model << 8
// | channels, so these constants can be ORed with the other two parts directly.
constexpr std::uint32_t kQh = VCRD_FAMILY_QH;
constexpr std::uint32_t kQv2 = VCRD_FAMILY_QV2;
constexpr std::uint32_t kQv4x8 = VCRD_FAMILY_QV4_X8;

// Two local 2-channel cards.
vcrd_sim::CardSet TwoCards(bool triLink = false)
{
    // The serial numbers differ so that an identity reply shows which of the two cards answered;
    // the driver test at the end expects 00101, the first card's.
    return LocalCards({Card(kQv2, 2, 101), Card(kQv2, 2, 102)}, triLink);
}

// Gives the card error a known state.
void MarkCardError(std::int32_t value, const std::string& text)
{
    // Uses a card set of its own and resets the library at the end, so a test has to call this
    // before its UseCards. The process-wide card error outlives that reset, which is what lets the
    // test compare against it later.
    vcrd_sim::Configure(LocalCards({Card(kQv2)}));
    const drv_handle h = vcrd_hOpen("/dev/vcrd0");
    // The fault has to name the same device and register as the read below, or that read would not
    // meet it.
    FailOnce(Op::GetParam32, "/dev/vcrd0", 1, static_cast<std::uint32_t>(value), text);
    int32 ignored = 0;
    vcrd_dwGetParam_i32(h, 1, &ignored);
    // Copies the handle's error to the process-wide card error, which has to happen while the
    // handle is still open.
    FetchCardError(static_cast<std::int32_t>(h));
    vcrd_vClose(h);
    vcrd_sim::Reset();
}

// Devices of the handles open right now, in the order the library lists them. Refused opens and
// handles already closed do not appear, unlike in the call log.
std::vector<std::string> OpenedDevices()
{
    std::vector<std::string> devices;
    for (const vcrd_sim::OpenHandle& h : vcrd_sim::OpenHandles()) {
        devices.push_back(h.device);
    }
    return devices;
}

// ---- resources ------------------------------------------------------------------------

struct ResourceCase {
    // Becomes the suffix of the test name, so it may hold just letters, digits and underscores and
    // must be unique within the suite.
    const char* name;
    const OLECHAR* resource;
    // The complete expected sequence of opens. Its last line also decides the expected card count:
    // a refused open there is an attempt that gave no card.
    std::vector<std::string> opens;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }

// The fixture is already a plain test class, so the parameter comes in through WithParamInterface
// rather than TestWithParam.
class ResourceTest : public CardSessionTest, public ::testing::WithParamInterface<ResourceCase> {};

// Local cards and two boxes exist side by side in each case, so the resource name alone decides
// which devices are opened. The log gives the attempts, the session its records, and the library's
// handle list confirms that both agree.
TEST_P(ResourceTest, OpensTheCardsOfTheResourceUntilOneIsRefused)
{
    vcrd_sim::CardSet set = TwoCards();
    // The second box holds two cards, so a session that stops after one there does so because of
    // the host name and not because the next open was refused.
    set.boxes = {Box("10.0.0.5", {Card(kQv2, 2), Card(kQv2, 2)}), Box("box-inst7", {Card(kQv2, 2), Card(kQv2, 2)})};
    UseCards(set);

    ASSERT_EQ(S_OK, Open(GetParam().resource));

    EXPECT_THAT(CallLines({Op::Open}), ElementsAreArray(GetParam().opens));
    // Three lines ending in a refusal give 3 - 1 = 2 cards; the single successful open of
    // box-inst7 gives 1.
    const size_t cards = GetParam().opens.back().ends_with("refused") ? GetParam().opens.size() - 1
                                                                      : GetParam().opens.size();
    ASSERT_EQ(cards, Session().GetCardCount());
    const std::vector<vcrd_sim::OpenHandle> open = vcrd_sim::OpenHandles();
    // Fatal on purpose: the loop below indexes this list by card number and would run past its end
    // if handles were missing.
    ASSERT_EQ(cards, open.size());
    for (std::uint32_t i = 0; i < cards; ++i) {
        EXPECT_EQ(static_cast<std::int32_t>(open[i].handle), Session().GetCardHandle(i)) << "card " << i;
        EXPECT_EQ(2, Session().GetCardChannelCount(i));
    }
    // None of these cards carries the Tri-Link, so its handle stays 0 and the first card is the
    // master.
    EXPECT_EQ(0, Session().GetTriLinkHandle());
    EXPECT_EQ(0u, Session().GetMasterCardIndex());
}

// Two cards exist, yet a third open is expected: the session counts upwards until the library
// refuses a device, and that refusal ends the search without failing the open.
const std::vector<std::string> kLocalOpens = {"open /dev/vcrd0", "open /dev/vcrd1", "open /dev/vcrd2 refused"};
const std::vector<std::string> kBoxOpens = {"open TCPIP::10.0.0.5::inst0::INSTR", "open TCPIP::10.0.0.5::inst1::INSTR",
                                            "open TCPIP::10.0.0.5::inst2::INSTR refused"};

// A name reaches a box when it begins with upper-case TCPIP and its host does not begin with
// localhost; the other names, the empty one included, lead to the local cards. The instrument
// number in the name is not used as a starting point: inst1 still gives opens from inst0 on. The
// lambda turns the case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    CardSession, ResourceTest,
    ::testing::Values(
        ResourceCase{"AnyOtherName", OLESTR("PXI0::CARDS"), kLocalOpens},
        ResourceCase{"EmptyName", OLESTR(""), kLocalOpens},
        ResourceCase{"Localhost", OLESTR("TCPIP::localhost::INSTR"), kLocalOpens},
        ResourceCase{"HostBeginningWithLocalhost", OLESTR("TCPIP0::localhost.lan::inst1::INSTR"), kLocalOpens},
        ResourceCase{"LowerCaseTcpipIsNoNetworkName", OLESTR("tcpip::10.0.0.5::INSTR"), kLocalOpens},
        ResourceCase{"NetworkBox", OLESTR("TCPIP::10.0.0.5::INSTR"), kBoxOpens},
        ResourceCase{"NamedInstrumentStillEnumeratesFromInst0", OLESTR("TCPIP0::10.0.0.5::inst1::INSTR"), kBoxOpens},
        ResourceCase{"HostWithoutSecondSeparator", OLESTR("TCPIP::10.0.0.5"), kBoxOpens},
        ResourceCase{"SingleCardHostStopsAfterOneCard",
                     OLESTR("TCPIP::box-inst7::INSTR"),
                     {"open TCPIP::box-inst7::inst0::INSTR"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second card separates the two possible sources of a channel count: its type value says 2
// channels, while registers 1100 and 1110 say 1 and 3. The record has to follow the registers.
TEST_F(CardSessionTest, CardRecordsHoldTheCardTypeAndModulesTimesChannelsPerModule)
{
    // 3 modules of 1 channel: the product 3, not the sum 4.
    UseCards(LocalCards({Card(kQv2, 4, 1, 0x52), WithRegisters(Card(kQh, 2, 2, 0x31), {{1100, 1}, {1110, 3}})}));

    ASSERT_EQ(S_OK, Open());

    ASSERT_EQ(2u, Session().GetCardCount());
    // For the first card the lower 16 bits are 0x52 << 8 | 4 = 0x5204. For the second they are
    // 0x3102, whose last byte still says 2 although its channel count below is 3.
    EXPECT_EQ(static_cast<std::int32_t>(kQv2 | 0x52 << 8 | 4), Session().GetCardType(0));
    EXPECT_EQ(static_cast<std::int32_t>(kQh | 0x31 << 8 | 2), Session().GetCardType(1));
    EXPECT_EQ(4, Session().GetCardChannelCount(0));
    EXPECT_EQ(3, Session().GetCardChannelCount(1));
    // The reads of one card stay together: type, features, then the two registers whose product is
    // the channel count. The failure tests further down rely on these same four registers.
    EXPECT_THAT(CallLines({Op::GetParam32}),
                ElementsAre("get32 /dev/vcrd0 2000", "get32 /dev/vcrd0 2120", "get32 /dev/vcrd0 1100",
                            "get32 /dev/vcrd0 1110", "get32 /dev/vcrd1 2000", "get32 /dev/vcrd1 2120",
                            "get32 /dev/vcrd1 1100", "get32 /dev/vcrd1 1110"));
    // Indices without a card answer 0.
    EXPECT_EQ(0, Session().GetCardHandle(2));
    EXPECT_EQ(0, Session().GetCardType(2));
    EXPECT_EQ(0, Session().GetCardChannelCount(2));
}

// Finding no card at all is reported by the return value alone. That differs from a refused card
// set or a missing Tri-Link, which also leave a text in the process-wide card error.
TEST_F(CardSessionTest, NoCardIsAnUnknownResourceAndLeavesTheCardError)
{
    MarkCardError(0x155, "Earlier failure.");
    UseCards(Boxes({Box("10.0.0.5", {Card(kQv2)})}));

    // The only card sits in a box at another address, so the first name finds no local card and
    // the second no box.
    for (const OLECHAR* resource : {OLESTR("PXI0::CARDS"), OLESTR("TCPIP::10.0.0.6::INSTR")}) {
        EXPECT_EQ(kUnknownResource, Open(resource));
        EXPECT_EQ(0u, Session().GetCardCount());
        EXPECT_EQ(0, Session().GetMasterCardHandle());
    }
    EXPECT_EQ(0x155, ReadCardError().value);
    EXPECT_EQ("Earlier failure.", ReadCardError().text);
    // The session is closed again.
    EXPECT_EQ(kNotConnected, Session().CheckInstrumentStatus());
}

// The null status poller makes the open fail before the card search begins, which the empty call
// log shows: there are cards to be found, but not even one open is tried.
TEST_F(CardSessionTest, NullInterfacesFailTheBaseOpenAndOpenNoCard)
{
    UseCards(TwoCards());

    EXPECT_EQ(kUnknownResource, Session().Open(OLESTR("PXI0::CARDS"), nullptr, &reporter, &formatter));

    EXPECT_TRUE(CallLines().empty());
    EXPECT_EQ(0u, Session().GetCardCount());
}

// ---- the Tri-Link ------------------------------------------------------------------------

struct CarrierCase {
    std::int64_t features;  // register 2120 of card 1
    bool carrier;
};

void PrintTo(const CarrierCase& c, std::ostream* os)
{
    *os << "features 0x" << std::hex << c.features << (c.carrier ? " carrier" : " no carrier");
}

// Register 2120 of the second card is the only thing that varies between the cases; the first card
// is no carrier.
class CarrierTest : public CardSessionTest, public ::testing::WithParamInterface<CarrierCase> {};

// The test amounts to features & 0x60. 0x120 & 0x60 is 0x20, so other bits set beside it do no
// harm, while 0x2000 & 0x60 is 0 and leaves the first card as master.
TEST_P(CarrierTest, BitFiveOrSixOfTheFeaturesMakesTheCardTheMaster)
{
    // The Tri-Link device exists in each case, so a case without an open of sync0 shows that the
    // session did not ask for it, not that it was refused.
    UseCards(LocalCards({Card(kQv2, 2, 1), WithRegisters(Card(kQv2, 2, 2), {{2120, GetParam().features}})}, true));

    ASSERT_EQ(S_OK, Open());

    const bool carrier = GetParam().carrier;
    EXPECT_EQ(carrier, Session().GetTriLinkHandle() != 0);
    EXPECT_EQ(carrier ? 1u : 0u, Session().GetMasterCardIndex());
    // The master handle is the handle of the card at the master index, here the second card for a
    // carrier and the first otherwise.
    EXPECT_EQ(Session().GetCardHandle(carrier ? 1 : 0), Session().GetMasterCardHandle());
    std::vector<std::string> opens = {"open /dev/vcrd0", "open /dev/vcrd1", "open /dev/vcrd2 refused"};
    // The Tri-Link is opened after the card search has ended, hence behind the refused third card.
    if (carrier) {
        opens.push_back("open sync0");
    }
    EXPECT_THAT(CallLines({Op::Open}), ElementsAreArray(opens));
}

// 0x10 and 0x80 are the neighbours just below and just above the two carrier bits; 0x60 has both
// set at once.
INSTANTIATE_TEST_SUITE_P(CardSession, CarrierTest,
                         ::testing::Values(CarrierCase{0x20, true}, CarrierCase{0x40, true}, CarrierCase{0x60, true},
                                           CarrierCase{0x120, true}, CarrierCase{0x00, false}, CarrierCase{0x10, false},
                                           CarrierCase{0x80, false}, CarrierCase{0x100, false},
                                           CarrierCase{0x2000, false}));

// With two carriers the search does not stop at the first: the master index is overwritten by each
// later one, so the second card ends up as master.
TEST_F(CardSessionTest, ALaterCarrierOverridesAnEarlierOne)
{
    UseCards(LocalCards({Carrier(Card(kQv2, 2)), Carrier(Card(kQv2, 2))}, true));

    ASSERT_EQ(S_OK, Open());

    EXPECT_EQ(1u, Session().GetMasterCardIndex());
    EXPECT_EQ(Session().GetCardHandle(1), Session().GetMasterCardHandle());
}

// A carrier without a Tri-Link device is an error, not a reason to go on without it. By then both
// cards are open, so the failing session has to give back their handles as well.
TEST_F(CardSessionTest, ATriLinkThatCannotBeOpenedFailsTheOpenAndClosesEveryHandle)
{
    MarkCardError(0x155, "Earlier failure.");
    UseCards(LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, false));

    EXPECT_EQ(kUnknownResource, Open());

    EXPECT_EQ("Could not open Tri-Link", ReadCardError().text);
    // The value is still the one from the earlier failure: this refusal replaces the text and
    // leaves the number, so the two do not describe the same event here.
    EXPECT_EQ(0x155, ReadCardError().value);
    EXPECT_EQ(0u, Session().GetCardCount());
    EXPECT_EQ(0, Session().GetTriLinkHandle());
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << OpenHandleList();
    EXPECT_EQ(kNotConnected, Session().CheckInstrumentStatus());
}

// ---- failed identification and refused card sets --------------------------------------------------

class IdentificationReadTest : public CardSessionTest, public ::testing::WithParamInterface<std::int32_t> {};

// The parameter is the register whose read fails. It fails on the second card, so the session
// holds one finished card and one half identified card when it has to clean up.
TEST_P(IdentificationReadTest, AFailedReadFetchesTheCardErrorAndClosesEveryHandle)
{
    // The first card is a carrier and the Tri-Link exists, so a session that carried on after the
    // failed read would show up with an open of sync0.
    UseCards(LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, true));
    FailOnce(Op::GetParam32, "/dev/vcrd1", GetParam(), 0x1A5, "Card 1 refused the read.");

    EXPECT_EQ(kInstrumentError, Open());

    EXPECT_EQ(0x1A5, ReadCardError().value);
    EXPECT_EQ("Card 1 refused the read.", ReadCardError().text);
    EXPECT_EQ(0u, Session().GetCardCount());
    EXPECT_EQ(0, Session().GetTriLinkHandle());
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << OpenHandleList();
    // The error was fetched before the handle was closed; the Tri-Link is
    // never opened.
    const std::vector<std::string> lines = CallLines({Op::Open, Op::Close, Op::GetErrorInfo});
    // The card that failed is closed first, then the one recorded before it. There is no attempt
    // at a third card, since the failed read ends the search at once.
    EXPECT_THAT(lines, ElementsAre("open /dev/vcrd0", "open /dev/vcrd1", "error /dev/vcrd1", "close /dev/vcrd1",
                                   "close /dev/vcrd0"));
}

INSTANTIATE_TEST_SUITE_P(CardSession, IdentificationReadTest, ::testing::Values(2000, 2120, 1100, 1110));

struct CardSetCase {
    const char* name;
    // One entry per card, in device order.
    std::vector<std::uint32_t> channels;
    const char* refusal;  // a part of the card error text; null: accepted
};

void PrintTo(const CardSetCase& c, std::ostream* os) { *os << c.name; }

class CardSetTest : public CardSessionTest, public ::testing::WithParamInterface<CardSetCase> {};

// The session accepts one or two cards. A single card may have up to 8 channels; beside a second
// card, 4 are accepted and 5 are refused. What is refused leaves no open handle and a text that
// names the reason.
TEST_P(CardSetTest, OnlyCardSetsTheGeneratorStateCanHoldAreOpened)
{
    std::vector<vcrd_sim::CardSpec> cards;
    for (std::uint32_t channels : GetParam().channels) {
        // The 8-channel cards take the x8 family; other counts, including the ones too large to be
        // accepted, use the common one.
        cards.push_back(Card(channels == 8 ? kQv4x8 : kQv2, channels));
    }
    UseCards(LocalCards(cards));
    // The process-wide card error is not cleared between tests, so a known text is needed to tell
    // whether this open wrote one.
    SetCardErrorText("before");

    const HRESULT hr = Open();

    if (!GetParam().refusal) {
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(GetParam().channels.size(), Session().GetCardCount());
        // A successful open leaves an older card error in place.
        EXPECT_EQ("before", ReadCardError().text);
        return;
    }
    EXPECT_EQ(kUnknownResource, hr);
    EXPECT_THAT(ReadCardError().text, HasSubstr(GetParam().refusal));
    EXPECT_EQ(0u, Session().GetCardCount());
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << OpenHandleList();
}

// The refusals number the cards from 0: in {2, 5} it is the second card that is too large,
// reported as card 1. {8, 1} has a card that would be accepted alone.
INSTANTIATE_TEST_SUITE_P(CardSession, CardSetTest,
                         ::testing::Values(CardSetCase{"OneEightChannelCard", {8}, nullptr},
                                           CardSetCase{"TwoFourChannelCards", {4, 4}, nullptr},
                                           CardSetCase{"FourAndThree", {4, 3}, nullptr},
                                           CardSetCase{"OneCardOfNine", {9}, "at most 8"},
                                           CardSetCase{"OneCardOfSixteen", {16}, "at most 8"},
                                           CardSetCase{"EightBesideAnotherCard", {8, 1}, "Card 0 has 8 channels"},
                                           CardSetCase{"FiveBesideAnotherCard", {2, 5}, "Card 1 has 5 channels"},
                                           CardSetCase{"ThreeCards", {2, 2, 2}, "at most 2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- each card-library handle closed once -------------------------------------------------------

// What went wrong with the handles in the call log: a handle closed that was
// not open (closed twice, or never opened) and, at the end, one still open.
// Empty when each handle opened was closed exactly once.
std::vector<std::string> HandleCloseProblems()
{
    // Replays the log from the start with the handles open at each moment. The log must therefore
    // reach back to the first open; a ClearCalls in between would make good closes look like
    // closes of unopened handles.
    std::map<std::uint32_t, std::string> open;
    std::vector<std::string> problems;
    for (const vcrd_sim::Call& c : vcrd_sim::Calls()) {
        // A refused open is logged with handle 0 and has nothing to close, so it is left out.
        if (c.op == Op::Open && c.handle != 0) {
            open[c.handle] = c.device;
        } else if (c.op == Op::Close && open.erase(c.handle) == 0) {
            problems.push_back("closed while not open: " + std::to_string(c.handle) + " " + c.device);
        }
    }
    for (const auto& [handle, device] : open) {
        problems.push_back("left open: " + std::to_string(handle) + " " + device);
    }
    return problems;
}

struct HandleCloseCase {
    const char* name;
    vcrd_sim::CardSet cards;
    // Empty when the open should meet no injected failure.
    std::optional<vcrd_sim::Fault> fault;
    HRESULT expected;
};

void PrintTo(const HandleCloseCase& c, std::ostream* os) { *os << c.name; }

class HandleCloseTest : public CardSessionTest, public ::testing::WithParamInterface<HandleCloseCase> {};

// Open may succeed or stop at any of several stages; then the session is closed and destroyed.
// Each of those steps could close a handle, so the check runs over the whole log after the last of
// them.
TEST_P(HandleCloseTest, EveryHandleOpenedIsClosedExactlyOnce)
{
    const HandleCloseCase& c = GetParam();
    UseCards(c.cards);
    if (c.fault) {
        vcrd_sim::InjectFault(*c.fault);
    }

    EXPECT_EQ(c.expected, Open());
    // Closed twice over: Close, then the session's end.
    EXPECT_EQ(S_OK, Session().Close());
    // The session must be gone before the log is examined, or closes made by its destructor would
    // be missed. The fixture's own TearDown then finds an empty pointer.
    DestroySession();

    EXPECT_THAT(HandleCloseProblems(), ::testing::IsEmpty());
}

// Builds the fault without injecting it, unlike FailOnce. The cases are made before the tests run,
// and the fault has to be injected after the card set is in place.
vcrd_sim::Fault ReadFault(const char* device, std::int32_t reg)
{
    vcrd_sim::Fault fault;
    fault.op = Op::GetParam32;
    fault.device = device;
    fault.reg = reg;
    fault.nth = 1;
    return fault;
}

// The cases stop the open at successive stages: before the first card is identified, with one
// finished card and a partly read second one, at the Tri-Link, at the check of the card set, and
// with no handle at all.
INSTANTIATE_TEST_SUITE_P(
    CardSession, HandleCloseTest,
    ::testing::Values(
        HandleCloseCase{"Opened", LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, true), {}, S_OK},
        HandleCloseCase{"FirstCardTypeUnread", TwoCards(), ReadFault("/dev/vcrd0", 2000), kInstrumentError},
        HandleCloseCase{"SecondCardFeaturesUnread", TwoCards(true), ReadFault("/dev/vcrd1", 2120), kInstrumentError},
        HandleCloseCase{"SecondCardModulesUnread", LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, true),
                        ReadFault("/dev/vcrd1", 1110), kInstrumentError},
        HandleCloseCase{
            "TriLinkRefused", LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, false), {}, kUnknownResource},
        HandleCloseCase{"ThreeCards", LocalCards({Card(kQv2, 2), Card(kQv2, 2), Card(kQv2, 2)}), {}, kUnknownResource},
        HandleCloseCase{"CardOfNineChannels", LocalCards({Card(kQv4x8, 9)}), {}, kUnknownResource},
        HandleCloseCase{"NoCard", LocalCards({}), {}, kUnknownResource}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a session that is opened again without Close, first with success and then with a failure.
// The failing third open still has to give back the cards of the second.
TEST_F(CardSessionTest, ASecondOpenClosesTheCardsOfTheFirstOnce)
{
    UseCards(LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, true));
    ASSERT_EQ(S_OK, Open());
    ASSERT_EQ(S_OK, Open());
    // The fault hits the next matching read, so it is injected after the two good opens and
    // affects the third alone.
    FailOnce(Op::GetParam32, "/dev/vcrd1", 2000, 0x1A5, "Card 1 refused the read.");
    EXPECT_EQ(kInstrumentError, Open());
    DestroySession();

    EXPECT_THAT(HandleCloseProblems(), ::testing::IsEmpty());
}

// The longest accepted resource name has 255 characters; one more is refused as a whole, because a
// shortened name could lead to a different device.
TEST_F(CardSessionTest, ResourceNamesOf256CharactersOrMoreAreRefusedUntruncated)
{
    UseCards(TwoCards());
    // The prefix has 6 characters, and 6 + 249 = 255.
    const WString fits = OLESTR("PXI0::") + WString(249, OLESTR('X'));
    ASSERT_EQ(255u, fits.size());

    ASSERT_EQ(S_OK, Open(fits));
    EXPECT_EQ(2u, Session().GetCardCount());
    // Without this Close the next open would have the cards of the first to close, and the log
    // could not be expected to stay empty.
    Session().Close();
    vcrd_sim::ClearCalls();

    EXPECT_EQ(kUnknownResource, Open(fits + OLESTR("X")));
    EXPECT_THAT(ReadCardError().text, HasSubstr("too long"));
    // The length is checked before the library is called.
    EXPECT_TRUE(CallLines().empty());
    EXPECT_EQ(0u, Session().GetCardCount());
}

// This limit applies to the device name built for each card, not to the resource name: the refused
// resource is 7 + 79 + 7 = 93 characters long, well below the limit of the test above.
TEST_F(CardSessionTest, DeviceNamesOf100CharactersOrMoreAreRefusedUntruncated)
{
    // "TCPIP::" + host + "::inst0::INSTR" is 21 characters longer than the host.
    const std::string fitting(78, 'h');
    // 78 + 21 = 99 characters still fit, 79 + 21 = 100 do not.
    const std::string tooLong(79, 'h');
    // Both boxes exist, so the refusal of the longer name cannot come from a missing device.
    UseCards(Boxes({Box(fitting, {Card(kQv2, 2)}), Box(tooLong, {Card(kQv2, 2)})}));

    ASSERT_EQ(S_OK, Open(ToWide("TCPIP::" + fitting + "::INSTR")));
    EXPECT_EQ(1u, Session().GetCardCount());
    EXPECT_EQ(99u, vcrd_sim::OpenHandles().at(0).device.size());
    Session().Close();
    vcrd_sim::ClearCalls();

    EXPECT_EQ(kUnknownResource, Open(ToWide("TCPIP::" + tooLong + "::INSTR")));
    EXPECT_THAT(ReadCardError().text, HasSubstr("too long"));
    EXPECT_TRUE(CallLines().empty());
}

// The resource arrives as wide text while the library takes narrow device names. A character
// outside ASCII shows whether the conversion keeps it: a wrong byte would give a host that is not
// in the card set.
TEST_F(CardSessionTest, ResourceNameReachesTheCardLibraryInTheAnsiCodePage)
{
    // The two arguments spell the same host, once with the accented letter as the single byte E9
    // and once as the UTF-8 pair C3 A9.
    const std::string host = AnsiText("m\xE9ssbox", "m\xC3\xA9ssbox");
    UseCards(Boxes({Box(host, {Card(kQv2, 2)})}));

    ASSERT_EQ(S_OK, Open(OLESTR("TCPIP::m\u00E9ssbox::INSTR")));
    EXPECT_EQ(1u, Session().GetCardCount());
    EXPECT_EQ("TCPIP::" + host + "::inst0::INSTR", vcrd_sim::OpenHandles().at(0).device);
}

// A second open starts afresh and adds nothing to the first: the count stays at 2, not 4, and the
// list at the end has one handle per device.
TEST_F(CardSessionTest, OpeningAgainReplacesTheCardsOfTheEarlierOpen)
{
    UseCards(LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, true));
    ASSERT_EQ(S_OK, Open());
    const std::int32_t firstHandle = Session().GetCardHandle(0);

    ASSERT_EQ(S_OK, Open());

    EXPECT_EQ(2u, Session().GetCardCount());
    // A changed handle shows that the card was really closed and opened again, not kept from the
    // first open.
    EXPECT_NE(firstHandle, Session().GetCardHandle(0));
    EXPECT_EQ(0u, Session().GetMasterCardIndex());
    EXPECT_THAT(OpenedDevices(), ElementsAre("/dev/vcrd0", "/dev/vcrd1", "sync0"));
}

// ---- "*IDN?" -----------------------------------------------------------------------------------

struct IdentityCase {
    const char* name;
    vcrd_sim::CardSet cards;
    const OLECHAR* resource;
    const char* reply;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class IdentityTest : public CardSessionTest, public ::testing::WithParamInterface<IdentityCase> {};

// The reply starts with a text of its own, so a query that succeeds without writing an answer
// would be noticed.
TEST_P(IdentityTest, AnswersFromTheRegistersOfTheMasterCard)
{
    UseCards(GetParam().cards);
    ASSERT_EQ(S_OK, Open(GetParam().resource));
    WString reply = OLESTR("untouched");

    ASSERT_EQ(S_OK, Session().QueryString(OLESTR("*IDN?"), &reply, 5000));

    EXPECT_EQ(GetParam().reply, ToNarrow(reply));
}

// The argument order differs from Card: the model comes before the serial number here.
vcrd_sim::CardSet OneCard(std::uint32_t family, int model, std::uint32_t serial, std::uint32_t channels = 2)
{
    return LocalCards({Card(family, channels, serial, model)});
}

// A card of no known family: register 2000 says 0x09 in bits 16 to 23.
vcrd_sim::CardSet UnknownFamilyCard()
{
    // The start value replaces the whole of register 2000, which becomes 0x091202. Its model byte
    // 0x12 still reaches the reply, as 12xx, while the family name and its dot are dropped.
    return LocalCards({WithRegisters(Card(kQv2, 2, 42), {{2000, 0x090000 | 0x12 << 8 | 2}})});
}

// Serial numbers are padded with zeros to five digits and never cut: 7 gives 00007, 123456 stays
// as it is. Models are printed in lower-case hex without a leading zero, so 0x0A gives axx. A
// local card ends in firmware 0. For a box the reply joins the box model and the card model, 0x7F
// and 0x0A giving 7f.ax, and takes serial number and firmware from the box rather than from the
// card.
INSTANTIATE_TEST_SUITE_P(
    CardSession, IdentityTest,
    ::testing::Values(
        IdentityCase{"Qh", OneCard(VCRD_FAMILY_QH, 0x31, 7), OLESTR("PXI0"), "Keltrava GmbH,Qh.31xx Series,00007,0"},
        IdentityCase{"Qj", OneCard(VCRD_FAMILY_QJ, 0x44, 12345), OLESTR("PXI0"),
                     "Keltrava GmbH,Qj.44xx Series,12345,0"},
        IdentityCase{"Qk", OneCard(VCRD_FAMILY_QK, 0x46, 123456), OLESTR("PXI0"),
                     "Keltrava GmbH,Qk.46xx Series,123456,0"},
        IdentityCase{"Qv2", OneCard(VCRD_FAMILY_QV2, 0x52, 7), OLESTR("PXI0"), "Keltrava GmbH,Qv2.52xx Series,00007,0"},
        IdentityCase{"Qv2Ext", OneCard(VCRD_FAMILY_QV2_EXT, 0x52, 8), OLESTR("PXI0"),
                     "Keltrava GmbH,Qv2.52xx-Ext Series,00008,0"},
        IdentityCase{"Qv3", OneCard(VCRD_FAMILY_QV3, 0x55, 9), OLESTR("PXI0"), "Keltrava GmbH,Qv3.55xx Series,00009,0"},
        IdentityCase{"Qv3Ext", OneCard(VCRD_FAMILY_QV3_EXT, 0x55, 10), OLESTR("PXI0"),
                     "Keltrava GmbH,Qv3.55xx-Ext Series,00010,0"},
        IdentityCase{"Qv4x8", OneCard(VCRD_FAMILY_QV4_X8, 0x57, 1234, 8), OLESTR("PXI0"),
                     "Keltrava GmbH,Qv4.57xx-x8 Series,01234,0"},
        IdentityCase{"Qw4x4", OneCard(VCRD_FAMILY_QW4_X4, 0x57, 11), OLESTR("PXI0"),
                     "Keltrava GmbH,Qw4.57xx-x4 Series,00011,0"},
        IdentityCase{"UnknownFamily", UnknownFamilyCard(), OLESTR("PXI0"), "Keltrava GmbH,12xx Series,00042,0"},
        IdentityCase{"ModelInLowerCaseHexWithoutLeadingZero", OneCard(VCRD_FAMILY_QH, 0x0A, 0), OLESTR("PXI0"),
                     "Keltrava GmbH,Qh.axx Series,00000,0"},
        IdentityCase{"ModelZero", OneCard(VCRD_FAMILY_QH, 0, 1), OLESTR("PXI0"), "Keltrava GmbH,Qh.0xx Series,00001,0"},
        IdentityCase{"NetworkBox", Boxes({Box("10.0.0.5", {Card(kQv4x8, 8, 77)}, 6, 5120, 17)}),
                     OLESTR("TCPIP::10.0.0.5::INSTR"), "Keltrava GmbH,Rk6.57x,05120,17"},
        IdentityCase{"NetworkBoxModelsInLowerCaseHex", Boxes({Box("10.0.0.5", {Card(kQh, 2, 77, 0x0A)}, 0x7F, 3, 0)}),
                     OLESTR("TCPIP::10.0.0.5::INSTR"), "Keltrava GmbH,Rk7f.ax,00003,0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The carrier is the second card, with a different family, model and serial number, so a reply
// from the wrong card would differ in each part.
TEST_F(CardSessionTest, IdentityComesFromTheTriLinkCarrierOnly)
{
    UseCards(LocalCards({Card(kQv2, 2, 111, 0x52), Carrier(Card(kQh, 2, 222, 0x31))}, true));
    ASSERT_EQ(S_OK, Open());
    // Drops the reads made while opening, which also include register 2000.
    vcrd_sim::ClearCalls();
    WString reply;

    ASSERT_EQ(S_OK, Session().QueryString(OLESTR("*IDN?"), &reply, IO_TIMEOUT_UNCHANGED));

    EXPECT_EQ(OLESTR("Keltrava GmbH,Qh.31xx Series,00222,0"), reply);
    // Register 400000 is read first because it decides between a box and a local card. A local
    // card then needs its type and serial number; the box registers 400001 and 400004 are not
    // read.
    EXPECT_THAT(CallLines(), ElementsAre("get32 /dev/vcrd1 400000", "get32 /dev/vcrd1 2000", "get32 /dev/vcrd1 2030"));
}

struct IdentityFailureCase {
    const char* name;
    // Selects a box instead of local cards; the registers 400001 and 400004 are read for a box
    // only, so their cases need this to be true.
    bool network;
    std::int32_t reg;
};

void PrintTo(const IdentityFailureCase& c, std::ostream* os) { *os << c.name; }

class IdentityFailureTest : public CardSessionTest, public ::testing::WithParamInterface<IdentityFailureCase> {};

// Whichever read of the sequence fails, the reply stays as it was: it is written once all values
// are there, not piece by piece.
TEST_P(IdentityFailureTest, AFailedReadFetchesTheMasterCardErrorAndLeavesTheResponse)
{
    const bool network = GetParam().network;
    UseCards(network ? Boxes({Box("10.0.0.5", {Card(kQv2, 2)}, 6, 1, 2)}) : TwoCards());
    ASSERT_EQ(S_OK, Open(network ? OLESTR("TCPIP::10.0.0.5::INSTR") : OLESTR("PXI0::CARDS")));
    const std::string device = network ? "TCPIP::10.0.0.5::inst0::INSTR" : "/dev/vcrd0";
    // Injected after the open, since opening reads register 2000 too and would otherwise use up
    // the fault of that case and fail itself.
    FailOnce(Op::GetParam32, device, GetParam().reg, 0x1B7, "Identity read refused.");
    WString reply = OLESTR("untouched");

    EXPECT_EQ(kInstrumentError, Session().QueryString(OLESTR("*IDN?"), &reply, IO_TIMEOUT_UNCHANGED));

    EXPECT_EQ(OLESTR("untouched"), reply);
    EXPECT_EQ(0x1B7, ReadCardError().value);
    EXPECT_EQ("Identity read refused.", ReadCardError().text);
}

INSTANTIATE_TEST_SUITE_P(
    CardSession, IdentityFailureTest,
    ::testing::Values(IdentityFailureCase{"BoxType", false, 400000}, IdentityFailureCase{"CardType", false, 2000},
                      IdentityFailureCase{"Serial", false, 2030}, IdentityFailureCase{"NetworkBoxType", true, 400000},
                      IdentityFailureCase{"BoxSerial", true, 400001}, IdentityFailureCase{"BoxFirmware", true, 400004}),
    [](const auto& info) { return std::string(info.param.name); });

// The match covers case, length and trailing characters. Anything else is passed on as an ordinary
// query, which here succeeds without an answer and leaves the reply alone.
TEST_F(CardSessionTest, OnlyTheExactIdentityCommandIsAnswered)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    vcrd_sim::ClearCalls();
    // Seven characters: the five of the command, a NUL and an x. The length is given explicitly
    // below, because a string made from the pointer alone would end at the NUL and equal the real
    // command.
    const OLECHAR withNul[] = OLESTR("*IDN?\0x");

    for (const WString& command : {WString(OLESTR("*idn?")), WString(OLESTR("*IDN? ")), WString(OLESTR("*IDN")),
                                   WString(OLESTR("")), WString(withNul, 7)}) {
        WString reply = OLESTR("untouched");
        EXPECT_EQ(S_OK, Session().QueryString(command, &reply, IO_TIMEOUT_UNCHANGED)) << ToNarrow(command);
        EXPECT_EQ(OLESTR("untouched"), reply);
    }
    EXPECT_TRUE(CallLines().empty());
}

TEST_F(CardSessionTest, IdentityWithoutResponseIsANullPointer)
{
    // Cards must be open for this check: without them the same command answers that the session is
    // not connected.
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());

    EXPECT_EQ(E_POINTER, Session().QueryString(OLESTR("*IDN?"), static_cast<WString*>(nullptr), IO_TIMEOUT_UNCHANGED));
}

// ---- "*RST;*OPC?" and "*CLS" -----------------------------------------------------------------------

TEST_F(CardSessionTest, ResetResetsEveryCardInOrder)
{
    // The second card is the master, yet the reset starts with the first: the order is that of the
    // cards, not of their role.
    UseCards(LocalCards({Card(kQv2, 2), Carrier(Card(kQv2, 2))}, true));
    ASSERT_EQ(S_OK, Open());
    vcrd_sim::ClearCalls();
    // A value the reset does not produce, so that the 0 expected below must have been written by
    // the query.
    LONG value = 99;

    EXPECT_EQ(S_OK, Session().QueryNumber(OLESTR("*RST;*OPC?"), &value, true, 3000));

    EXPECT_EQ(0, value);
    EXPECT_THAT(CallLines(), ElementsAre("set32 /dev/vcrd0 100=1", "set32 /dev/vcrd1 100=1"));
}

struct ResetFailureCase {
    unsigned refusing;
    // The caller's number after the failure. When card 0 refuses, it is still the 99 it started
    // with; when card 1 refuses, the reset of card 0 has already stored 0.
    LONG value;
    // Stops at the refusing card and its error fetch: after a refusal by card 0, card 1 is not
    // reset.
    std::vector<std::string> calls;
};

void PrintTo(const ResetFailureCase& c, std::ostream* os) { *os << "card " << c.refusing << " refuses"; }

class ResetFailureTest : public CardSessionTest, public ::testing::WithParamInterface<ResetFailureCase> {};

TEST_P(ResetFailureTest, TheFirstRefusalEndsTheResetWithItsCardError)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    FailOnce(Op::SetParam32, "/dev/vcrd" + std::to_string(GetParam().refusing), 100, 0x10D, "Reset refused.");
    // This empties the log but keeps the injected fault, which the reset below still has to meet.
    vcrd_sim::ClearCalls();
    LONG value = 99;

    EXPECT_EQ(kInstrumentError, Session().QueryNumber(OLESTR("*RST;*OPC?"), &value, true, IO_TIMEOUT_UNCHANGED));

    EXPECT_EQ(GetParam().value, value);
    EXPECT_EQ(0x10D, ReadCardError().value);
    EXPECT_EQ("Reset refused.", ReadCardError().text);
    EXPECT_THAT(CallLines(), ElementsAreArray(GetParam().calls));
}

INSTANTIATE_TEST_SUITE_P(
    CardSession, ResetFailureTest,
    ::testing::Values(ResetFailureCase{0, 99, {"set32 /dev/vcrd0 100=1 failed", "error /dev/vcrd0"}},
                      ResetFailureCase{
                          1, 0, {"set32 /dev/vcrd0 100=1", "set32 /dev/vcrd1 100=1 failed", "error /dev/vcrd1"}}));

// There are two places for an error: the one the library keeps per handle and the process-wide
// copy. The command empties the first on each card and leaves the second, so a user can still read
// what went wrong.
TEST_F(CardSessionTest, ClearStatusClearsTheCardErrorsButNotTheProcessCardError)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    const std::int32_t card1 = Session().GetCardHandle(1);
    int32 ignored = 0;
    // Reading a register the card does not have leaves an error on this handle.
    ASSERT_NE(0u, vcrd_dwGetParam_i32(static_cast<drv_handle>(card1), 99999, &ignored));
    FetchCardError(card1);
    const CardErrorInfo before = ReadCardError();
    ASSERT_EQ(VCRD_ERR_REGISTER, before.value);
    vcrd_sim::ClearCalls();

    EXPECT_EQ(S_OK, Session().WriteString(OLESTR("*CLS"), true, IO_TIMEOUT_UNCHANGED));

    // One error call per card does the clearing; the first card is included although it had no
    // error.
    EXPECT_THAT(CallLines(), ElementsAre("error /dev/vcrd0", "error /dev/vcrd1"));
    EXPECT_EQ(0, ErrorOfHandle(card1).value);
    EXPECT_EQ(before.value, ReadCardError().value);
    EXPECT_EQ(before.text, ReadCardError().text);
    // The text is sent with end, which for other texts leads to a status poll. This command is
    // answered before that point.
    EXPECT_EQ(0, poller.calls);
}

// ---- commands the session does not answer itself ----------------------------------------------------

TEST_F(CardSessionTest, OtherNumberQueriesGoThroughTheSessionClass)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    // A second session on the same cards receives the same commands through the base class, and
    // its results are the expected ones. As a local object it closes its handles when the test
    // body ends, before TearDown looks for open ones.
    CMyIoSession twin;
    ASSERT_EQ(S_OK, Open(twin, OLESTR("PXI0::CARDS")));
    vcrd_sim::ClearCalls();

    // The second and third commands miss the reset command by case and by a trailing blank, so
    // they also show that a near match does not reset the cards.
    for (const OLECHAR* command : {OLESTR("*TST?"), OLESTR("*rst;*opc?"), OLESTR("*RST;*OPC? ")}) {
        LONG value = 7;
        LONG twinValue = 7;
        // The qualified name calls the base class version directly and bypasses the override under
        // test.
        const HRESULT expected = twin.CIoSession::QueryNumber(command, &twinValue, true, IO_TIMEOUT_UNCHANGED);
        EXPECT_EQ(expected, Session().QueryNumber(command, &value, true, IO_TIMEOUT_UNCHANGED)) << ToNarrow(command);
        EXPECT_EQ(twinValue, value);
    }
    EXPECT_TRUE(CallLines().empty());
}

// WriteString is expected to be the plain write plus one status poll, and the poll happens only if
// the write succeeded and the end was sent. The twin supplies the result of the plain write.
TEST_F(CardSessionTest, OtherTextsAreWrittenAndCheckedWithEnd)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    CMyIoSession twin;
    ASSERT_EQ(S_OK, Open(twin, OLESTR("PXI0::CARDS")));
    vcrd_sim::ClearCalls();

    for (bool sendEnd : {false, true}) {
        for (const OLECHAR* text : {OLESTR("*cls"), OLESTR("OUTP ON")}) {
            poller.calls = 0;
            const HRESULT written = twin.WriteStringUnchecked(text, sendEnd, IO_TIMEOUT_UNCHANGED);
            // After a successful write with end, the result of the poll replaces that of the
            // write; in the other cases the write's own result is returned.
            const HRESULT expected = SUCCEEDED(written) && sendEnd ? poller.status : written;
            // Set back to 0 so that the count below belongs to the session under test alone.
            poller.calls = 0;
            EXPECT_EQ(expected, Session().WriteString(text, sendEnd, IO_TIMEOUT_UNCHANGED)) << ToNarrow(OleView(text));
            EXPECT_EQ(SUCCEEDED(written) && sendEnd ? 1 : 0, poller.calls);
        }
    }
    EXPECT_TRUE(CallLines().empty());
}

// The fixture's session has not been opened here. The three special commands must not report
// success just because a loop over no cards has nothing to fail on, and the caller's variables
// stay as they were.
TEST_F(CardSessionTest, CommandsOnASessionWithoutCardsActAsOnAClosedSession)
{
    WString reply = OLESTR("untouched");
    LONG value = 99;

    EXPECT_EQ(kNotConnected, Session().QueryString(OLESTR("*IDN?"), &reply, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, Session().QueryNumber(OLESTR("*RST;*OPC?"), &value, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, Session().WriteString(OLESTR("*CLS"), true, IO_TIMEOUT_UNCHANGED));

    EXPECT_EQ(OLESTR("untouched"), reply);
    EXPECT_EQ(99, value);
    EXPECT_TRUE(CallLines().empty());
}

// ---- the transport that moves nothing -----------------------------------------------------------------

TEST_F(CardSessionTest, TransportAndControlsSucceedTouchingNothing)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    vcrd_sim::ClearCalls();
    CMyIoSession& s = Session();
    BYTE bytes[4] = {1, 2, 3, 4};
    // The start values here are arbitrary but recognisable, so that any write to an output would
    // show.
    LONG count = 1234;
    bool flag = true;
    // Not a real BSTR: there is no length in front of it and it may not be freed. This works
    // because ReadToBstr leaves the pointer alone.
    BSTR text = reinterpret_cast<BSTR>(bytes);
    char narrow[4] = "abc";
    SHORT status = 77;
    LONG timeout = 4321;
    WString key = OLESTR("key");

    EXPECT_EQ(S_OK, s.Read(bytes, 4, &count, 100));
    EXPECT_EQ(1234, count);
    EXPECT_EQ(S_OK, s.Write(bytes, 4, &count, 100));
    EXPECT_EQ(1234, count);
    EXPECT_EQ(S_OK, s.ReadToBstr(&text, 10, 100));
    EXPECT_EQ(reinterpret_cast<BSTR>(bytes), text);
    EXPECT_EQ(S_OK, s.ReadToText(narrow, 3, 100));
    EXPECT_EQ(S_OK, s.ReadToFile(OLESTR("file"), 3, 100));
    EXPECT_EQ(S_OK, s.WriteFromFile(OLESTR("file"), 3, &count, 100));
    EXPECT_EQ(S_OK, s.WriteBstr(nullptr, &count, 100));
    EXPECT_EQ(S_OK, s.WriteText(narrow, &count, 100));
    EXPECT_EQ(1234, count);
    EXPECT_EQ(S_OK, s.GetTermCharEnabled(&flag));
    EXPECT_EQ(S_OK, s.SetTermCharEnabled(false));
    EXPECT_EQ(S_OK, s.GetSendEndEnabled(&flag));
    EXPECT_EQ(S_OK, s.SetSendEndEnabled(false));
    // Neither getter wrote to the flag, and switching both settings off did not show up in it: the
    // settings are accepted but not reported back.
    EXPECT_TRUE(flag);
    EXPECT_EQ(S_OK, s.ReadStatusByte(&status));
    EXPECT_EQ(77, status);
    EXPECT_EQ(S_OK, s.GetTimeout(&timeout));
    EXPECT_EQ(S_OK, s.SetTimeout(5));
    // The getter reports success without giving a value, so a caller has to set its variable
    // beforehand.
    EXPECT_EQ(4321, timeout);
    EXPECT_EQ(S_OK, s.DeviceClear());
    EXPECT_EQ(S_OK, s.AssertTrigger(1));
    EXPECT_EQ(S_OK, s.EnableEvent(1));
    EXPECT_EQ(S_OK, s.DisableEvent(1));
    EXPECT_EQ(S_OK, s.DiscardEvents(1));
    EXPECT_EQ(S_OK, s.Lock(1, 100, OLESTR("req"), &key));
    EXPECT_EQ(OLESTR("key"), key);
    EXPECT_EQ(S_OK, s.Unlock());
    EXPECT_THAT(bytes, ElementsAre(1, 2, 3, 4));
    EXPECT_STREQ("abc", narrow);
    EXPECT_TRUE(CallLines().empty());
}

// ---- Close and destruction ---------------------------------------------------------------------------

TEST_F(CardSessionTest, CloseClosesTheTriLinkFirstThenStopsAndClosesEachCard)
{
    UseCards(LocalCards({Card(kQv2, 2), Carrier(Card(kQv2, 2))}, true));
    ASSERT_EQ(S_OK, Open());
    vcrd_sim::ClearCalls();

    EXPECT_EQ(S_OK, Session().Close());

    EXPECT_THAT(CallLines(), ElementsAre("close sync0", "set32 /dev/vcrd0 100=64", "close /dev/vcrd0",
                                         "set32 /dev/vcrd1 100=64", "close /dev/vcrd1"));
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty());
    EXPECT_EQ(0u, Session().GetCardCount());
    EXPECT_EQ(0, Session().GetTriLinkHandle());
    EXPECT_EQ(0u, Session().GetMasterCardIndex());
    EXPECT_EQ(kNotConnected, Session().CheckInstrumentStatus());

    // Closing again is allowed and does nothing: with the records emptied, no stop and no close
    // reaches the library a second time.
    vcrd_sim::ClearCalls();
    EXPECT_EQ(S_OK, Session().Close());
    EXPECT_TRUE(CallLines().empty());
}

// A refused stop must not keep the handles open. It is also not recorded: the text set just before
// is still there, so the error of the stop was not fetched.
TEST_F(CardSessionTest, CloseSucceedsWhenACardRefusesToStop)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    FailOnce(Op::SetParam32, "/dev/vcrd0", 100, 0x10D, "Stop refused.");
    SetCardErrorText("before");

    EXPECT_EQ(S_OK, Session().Close());

    EXPECT_TRUE(vcrd_sim::OpenHandles().empty());
    EXPECT_EQ("before", ReadCardError().text);
}

// Close frees the buffers stored in the session, whatever handle they are stored under. The
// addresses are kept to ask the system about the pages afterwards; they are not read through.
TEST_F(CardSessionTest, CloseReleasesTheHostBuffersOfEveryCard)
{
    UseCards(TwoCards());
    ASSERT_EQ(S_OK, Open());
    const std::int32_t card0 = Session().GetCardHandle(0);
    const std::int32_t card1 = Session().GetCardHandle(1);
    std::vector<void*> pages;
    for (std::int32_t record = 0; record < kTransferBufferRecords; ++record) {
        TransferBuffer page = AllocateTransferBuffer(8192);
        ASSERT_TRUE(page);
        // The address is taken before the move, which leaves the local owner empty.
        pages.push_back(page.data());
        Session().SetTransferBuffer(card0, record, std::move(page));
    }
    // Small ones come from the heap; the leak checker sees them.
    Session().SetTransferBuffer(card1, 0, AllocateTransferBuffer(100));
    Session().SetTransferBuffer(card1, 1, AllocateTransferBuffer(4095));
    // A buffer stored under a handle that no card holds.
    TransferBuffer strayBuffer = AllocateTransferBuffer(4096);
    // As above, remembered before the session takes over the buffer.
    void* stray = strayBuffer.data();
    Session().SetTransferBuffer(12345, 0, std::move(strayBuffer));

    EXPECT_EQ(S_OK, Session().Close());

    for (void* page : pages) {
        EXPECT_FALSE(PageAllocationHeld(page));
    }
    EXPECT_FALSE(PageAllocationHeld(stray));
    // The handles are closed by now, but here they serve as lookup keys, and the records under
    // them are empty again.
    EXPECT_EQ(nullptr, Session().GetTransferBufferPointer(card0, 0));
    EXPECT_EQ(0u, Session().GetTransferBufferSize(card1, 1));
}

// An owner may drop the session without calling Close. The cards then still have to be stopped and
// the buffers freed, in the same order as in the Close test above.
TEST_F(CardSessionTest, DestroyingAnOpenSessionStopsAndClosesLikeClose)
{
    UseCards(LocalCards({Carrier(Card(kQv2, 2)), Card(kQv2, 2)}, true));
    ASSERT_EQ(S_OK, Open());
    TransferBuffer pageBuffer = AllocateTransferBuffer(65536);
    void* page = pageBuffer.data();
    Session().SetTransferBuffer(Session().GetCardHandle(1), 0, std::move(pageBuffer));
    Session().SetTransferBuffer(Session().GetCardHandle(0), 0, AllocateTransferBuffer(10));
    vcrd_sim::ClearCalls();

    DestroySession();

    EXPECT_THAT(CallLines(), ElementsAre("close sync0", "set32 /dev/vcrd0 100=64", "close /dev/vcrd0",
                                         "set32 /dev/vcrd1 100=64", "close /dev/vcrd1"));
    EXPECT_FALSE(PageAllocationHeld(page));
}

// ---- host buffer records ---------------------------------------------------------------------------------

TEST_F(CardSessionTest, BufferRecordsAreKeptPerCardHandleAndRecord)
{
    CMyIoSession& s = Session();
    TransferBuffer a = AllocateTransferBuffer(10);
    TransferBuffer b = AllocateTransferBuffer(20);
    TransferBuffer c = AllocateTransferBuffer(30);
    void* const aData = a.data();
    void* const bData = b.data();

    // Asking for a handle without records gives null and size 0 instead of an error.
    EXPECT_EQ(nullptr, s.GetTransferBufferPointer(5, 0));
    EXPECT_EQ(0u, s.GetTransferBufferSize(5, 2));

    s.SetTransferBuffer(5, 0, std::move(a));
    s.SetTransferBuffer(5, 2, std::move(b));
    s.SetTransferBuffer(6, 0, std::move(c));
    EXPECT_EQ(aData, s.GetTransferBufferPointer(5, 0));
    EXPECT_EQ(10u, s.GetTransferBufferSize(5, 0));
    // Record 1 lies between two filled ones and is still empty.
    EXPECT_EQ(nullptr, s.GetTransferBufferPointer(5, 1));
    EXPECT_EQ(bData, s.GetTransferBufferPointer(5, 2));
    EXPECT_EQ(20u, s.GetTransferBufferSize(5, 2));
    EXPECT_EQ(30u, s.GetTransferBufferSize(6, 0));

    // Record numbers outside 0 to 2 hold nothing.
    s.SetTransferBuffer(5, 3, AllocateTransferBuffer(40));
    // Storing under such a number gives no error; the buffer is not kept, and the lookups below
    // find nothing.
    s.SetTransferBuffer(5, -1, AllocateTransferBuffer(40));
    EXPECT_EQ(nullptr, s.GetTransferBufferPointer(5, 3));
    EXPECT_EQ(0u, s.GetTransferBufferSize(5, -1));
}

// Each buffer is freed exactly once: by its last owner, when that goes or
// stores another buffer in its place. A second free of a page block would
// find it gone (the leak and double-free checkers watch the heap blocks).
TEST_F(CardSessionTest, EachHostBufferIsFreedOnceByItsLastOwner)
{
    // The blocks whose release is checked are 8192 bytes long, because from 4096 bytes on a buffer
    // has a page allocation of its own that the system can be asked about.
    CMyIoSession& s = Session();
    TransferBuffer first = AllocateTransferBuffer(8192);
    void* const firstPage = first.data();
    // After the move the new owner holds the address recorded above, and the next line gives the
    // old one another value to show that it no longer frees the block.
    TransferBuffer moved = std::move(first);
    first = TransferBuffer();  // the emptied owner frees nothing
    EXPECT_FALSE(first);
    EXPECT_EQ(0u, first.size());
    EXPECT_TRUE(PageAllocationHeld(firstPage));

    s.SetTransferBuffer(5, 0, std::move(moved));
    // The session has taken the buffer over; had both kept it, it would later be freed twice.
    EXPECT_FALSE(moved);
    EXPECT_TRUE(PageAllocationHeld(firstPage));

    TransferBuffer second = AllocateTransferBuffer(8192);
    void* const secondPage = second.data();
    s.SetTransferBuffer(5, 0, std::move(second));
    EXPECT_FALSE(PageAllocationHeld(firstPage)) << "the replaced buffer is freed at once";
    EXPECT_TRUE(PageAllocationHeld(secondPage));

    // A buffer for no record is freed at once.
    TransferBuffer ignored = AllocateTransferBuffer(8192);
    void* const ignoredPage = ignored.data();
    // The record count is the first number outside the range, as records start at 0.
    s.SetTransferBuffer(5, kTransferBufferRecords, std::move(ignored));
    EXPECT_FALSE(PageAllocationHeld(ignoredPage));

    // A small buffer from the heap can take the place of a page buffer; each is released in its
    // own way.
    s.SetTransferBuffer(5, 0, AllocateTransferBuffer(100));
    EXPECT_FALSE(PageAllocationHeld(secondPage));
    EXPECT_EQ(S_OK, s.Close());
}

// ---- AllocateTransferBuffer -----------------------------------------------------------------------------

class TransferBufferTest : public ::testing::TestWithParam<std::uint64_t> {};

// The parameter is the size in bytes. The alignment has to hold for the small heap blocks as well,
// not just for page allocations.
TEST_P(TransferBufferTest, IsZeroFilledWritableAndAlignedTo4096)
{
    const std::uint64_t size = GetParam();
    TransferBuffer owner = AllocateTransferBuffer(size);
    auto* buffer = static_cast<unsigned char*>(owner.data());
    // This applies to size 0 too: an empty request succeeds with a pointer, so null can stand for
    // refusal.
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(size, owner.size());
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(buffer) % 4096);
    for (std::uint64_t i = 0; i < size; ++i) {
        ASSERT_EQ(0, buffer[i]) << "byte " << i;
    }
    // Writes to the whole length asked for, so that memory checkers notice a block that is too
    // short.
    std::memset(buffer, 0xA5, static_cast<size_t>(size));
    EXPECT_TRUE(PageMapped(buffer));

    owner = TransferBuffer();

    // Smaller buffers are heap blocks, whose pages may stay with the heap after the release, so
    // nothing can be said about them here.
    if (size >= 4096) {
        EXPECT_FALSE(PageAllocationHeld(buffer));
    }
}

// 4095, 4096 and 4097 lie around the change from the heap to page allocations.
INSTANTIATE_TEST_SUITE_P(CardSession, TransferBufferTest,
                         ::testing::Values(0, 1, 100, 4095, 4096, 4097, 65536, 1 << 20));

TEST(TransferBuffer, SizesBeyond32BitsAreRefused)
{
    // Cut to 32 bits, the second size would be 4096 and look like a small valid request; the first
    // would become 0, which is allowed as well. Both must be refused, not shortened.
    for (std::uint64_t size :
         {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 4096, std::numeric_limits<std::uint64_t>::max()}) {
        const TransferBuffer refused = AllocateTransferBuffer(size);
        EXPECT_FALSE(refused) << size;
        EXPECT_EQ(nullptr, refused.data()) << size;
        EXPECT_EQ(0u, refused.size()) << size;
    }
}

// ---- the process-wide card error -------------------------------------------------------------------

TEST_F(CardSessionTest, CardErrorHoldsTheLastFetchedErrorUntilTheNext)
{
    UseCards(TwoCards());
    // Opened directly, without a session, so the test has to close it itself or TearDown reports
    // it as left open.
    const drv_handle card = vcrd_hOpen("/dev/vcrd0");
    int32 ignored = 0;
    ASSERT_EQ(static_cast<uint32>(VCRD_ERR_REGISTER), vcrd_dwGetParam_i32(card, 99999, &ignored));

    FetchCardError(static_cast<std::int32_t>(card));
    EXPECT_EQ(VCRD_ERR_REGISTER, ReadCardError().value);
    EXPECT_EQ("Register 99999 is not available on this card.", ReadCardError().text);
    // Reading does not clear it.
    EXPECT_EQ(VCRD_ERR_REGISTER, ReadCardError().value);

    SetCardErrorText("Could not open Tri-Link");
    // Setting a text leaves the number of the last fetched error, so number and text can come from
    // different events after this.
    EXPECT_EQ(VCRD_ERR_REGISTER, ReadCardError().value);
    EXPECT_EQ("Could not open Tri-Link", ReadCardError().text);

    // Texts are kept up to 255 characters; of these 300 the last 45 are dropped.
    SetCardErrorText(std::string(300, 'e'));
    EXPECT_EQ(std::string(255, 'e'), ReadCardError().text);

    // Handle 0 gives the failure of the last call without a handle.
    EXPECT_EQ(0u, vcrd_hOpen("/dev/vcrd9"));
    FetchCardError(0);
    EXPECT_EQ(VCRD_ERR_NODEVICE, ReadCardError().value);
    EXPECT_EQ("Device /dev/vcrd9 does not exist.", ReadCardError().text);
    vcrd_vClose(card);
}

// Four threads keep replacing the process-wide error with one of two known pairs while this thread
// reads it. A reader must get a number and a text that belong together.
TEST_F(CardSessionTest, CardErrorValueAndTextAreNeverSeenMixed)
{
    UseCards(TwoCards());
    const drv_handle a = vcrd_hOpen("/dev/vcrd0");
    const drv_handle b = vcrd_hOpen("/dev/vcrd1");
    int32 value = 0;
    ASSERT_EQ(static_cast<uint32>(VCRD_ERR_REGISTER), vcrd_dwGetParam_i32(a, 99999, &value));
    ASSERT_EQ(static_cast<uint32>(VCRD_ERR_READONLY), vcrd_dwSetParam_i32(b, 2000, 1));
    const std::string textA = "Register 99999 is not available on this card.";
    const std::string textB = "Register 2000 is read-only.";
    // The threads make 4 * 2000 = 8000 fetches, and each would add an entry to the call log; a
    // small limit keeps it short.
    vcrd_sim::SetCallLimit(16);
    // Puts a known pair in place before the reading starts. Otherwise the first reads could find
    // the error of an earlier test and be counted as mixed.
    FetchCardError(static_cast<std::int32_t>(a));

    std::vector<std::thread> writers;
    for (drv_handle h : {a, b, a, b}) {
        writers.emplace_back([h] {
            for (int i = 0; i < 2000; ++i) {
                FetchCardError(static_cast<std::int32_t>(h));
            }
        });
    }
    int mixed = 0;
    for (int i = 0; i < 20000; ++i) {
        const CardErrorInfo e = ReadCardError();
        // Either complete pair is fine, since the order of the threads is open; any other
        // combination counts.
        if (!(e.value == VCRD_ERR_REGISTER && e.text == textA) && !(e.value == VCRD_ERR_READONLY && e.text == textB)) {
            ++mixed;
        }
    }
    // The threads use both handles, so they have to end before those are closed.
    for (std::thread& t : writers) {
        t.join();
    }
    // Raises the limit again so that later calls are logged in full.
    vcrd_sim::SetCallLimit(262144);
    vcrd_vClose(a);
    vcrd_vClose(b);

    EXPECT_EQ(0, mixed);
}

// ---- the driver class ----------------------------------------------------------------------------------

class TestKorvanix final : public Korvanix {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return InternalQueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return InternalRelease(); }
};

TEST_F(CardSessionTest, TheDriverHoldsOneCardSessionAsItsIoSession)
{
    UseCards(TwoCards());
    {
        // The inner block ends the driver's life before the log is checked.
        TestKorvanix driver;
        // Called by hand, because ATL's own object creation, which normally does it, is not used
        // here.
        ASSERT_EQ(S_OK, driver.FinalConstruct());
        IMyIoSession* cards = driver.GetMyIoSession();
        ASSERT_NE(nullptr, cards);
        // Both getters have to lead to one object. The cast converts to the base interface first,
        // so that like pointers are compared.
        EXPECT_EQ(static_cast<IIoSession*>(cards), driver.GetIoSession());

        // The driver serves as status poller and as formatter of its own session.
        ASSERT_EQ(S_OK,
                  driver.GetIoSession()->Open(OLESTR("PXI0::CARDS"), &driver, driver.GetErrorReporter(), &driver));
        EXPECT_EQ(2u, cards->GetCardCount());
        WString reply;
        EXPECT_EQ(S_OK, driver.GetIoSession()->QueryString(OLESTR("*IDN?"), &reply, IO_TIMEOUT_UNCHANGED));
        // 00101 is the serial number of the first card, which is the master as there is no
        // carrier; 52 is the model the family supplies when none is given.
        EXPECT_EQ(OLESTR("Keltrava GmbH,Qv2.52xx Series,00101,0"), reply);
        driver.FinalRelease();
        // Empties the log after FinalRelease, so the closes found below were made by the
        // destructor of the driver.
        vcrd_sim::ClearCalls();
    }
    // The driver object went away without Close.
    EXPECT_THAT(CallLines({Op::Close}), ElementsAre("close /dev/vcrd0", "close /dev/vcrd1"));
}

}  // namespace
}  // namespace kvx::testing::card_session_test
