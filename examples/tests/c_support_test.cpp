/*
 * Holds the C functions of the examples to the C++ ones beside them: the command line, the request
 * texts, the card list and the store registration. The tables run as parameterized tests, one case
 * per row, while the card tests share a fixture that opens simulated cards. Expected values are
 * either written out or taken from the C++ function under the same conditions. Much of the
 * checking is about what C callers depend on: NUL-terminated buffers, returned lengths, NULL
 * arguments and indexes out of range.
 */
#include "examples/c_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "examples/setup.h"
#include "examples/view.h"
#include "ivicfg/server.h"
#include "platform/registry.h"
#include "testing/test_support.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::example {
namespace {

// A command line as the C example hands it over, and its answer.
struct CCommandLine {
    const char* name;
    std::vector<const char*> arguments;  // after the program's name
    int code;
    bool named;  // *name is argv[1] (else NULL) when the program goes on
    // Both starts are prefixes of what the stream must hold; an empty one means that the stream
    // must stay silent.
    const char* stdoutStart;
    const char* stderrStart;
};

void PrintTo(const CCommandLine& c, std::ostream* os) { *os << c.name; }

const CCommandLine kCCommandLines[] = {
    {"Default", {}, KVX_EXAMPLE_GO_ON, false, "", ""},
    {"Name", {"KorvanixBox"}, KVX_EXAMPLE_GO_ON, true, "", ""},
    {"Help", {"--help"}, 0, false, "Usage: korvanix_c_example [RESOURCE | LOGICAL-NAME]\n", ""},
    {"Wrong", {"-x"}, 2, false, "", "Unknown option \"-x\".\n\nUsage: korvanix_c_example "},
};

class CCommandLineTest : public ::testing::TestWithParam<CCommandLine> {};

TEST_P(CCommandLineTest, GoesOnOrAnswersWithTheExitCode)
{
    const CCommandLine& c = GetParam();
    std::vector<const char*> argv{"korvanix_c_example"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // A start value that is neither NULL nor an argument shows whether the call wrote to name: it
    // must set NULL for the default, and must not write at all when it answers by itself.
    const char* name = "untouched";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = KvxExample_CommandLine(static_cast<int>(argv.size()), argv.data(), &name);
    // Both captures end before the first check, so that the report of a failed check reaches the
    // console.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code);
    // rfind from position 0 tests for a prefix. An empty prefix fits every output, which is why
    // the two empty() checks follow.
    EXPECT_EQ(out.rfind(c.stdoutStart, 0), 0u) << out;
    EXPECT_EQ(err.rfind(c.stderrStart, 0), 0u) << err;
    EXPECT_EQ(out.empty(), *c.stdoutStart == '\0');
    EXPECT_EQ(err.empty(), *c.stderrStart == '\0');
    if (code == KVX_EXAMPLE_GO_ON) {
        // Compares pointers, not characters: the name must be argv[1] itself, so it lives as long
        // as the argument array's strings.
        EXPECT_EQ(name, c.named ? argv[1] : nullptr);
    } else {
        EXPECT_STREQ(name, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(Example, CCommandLineTest, ::testing::ValuesIn(kCCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

// A C request and how it reads: every field reaches the text.
struct CRequestRow {
    const char* name;
    KvxExampleRequest request;
    const char* text;
};

void PrintTo(const CRequestRow& row, std::ostream* os) { *os << row.name; }

// Fields that a row's kind does not use still hold telling values, such as waveform 7 and gain 3
// in the square row. If two fields were swapped on the way to the C++ request, the text would
// change.
const CRequestRow kCRequestRows[] = {
    {"Square", {1, 0, 2, 1.5, -0.5, 20.0, 10.0, 7, 3.0}, "square 1.5 Vpp, offset -0.5 V, 20 Hz, duty cycle 10 %"},
    {"DisabledRampUp", {0, 0, 4, 0.2, 0.0, 1e3, 50.0, 0, 0.0}, "ramp up 0.2 Vpp, offset 0 V, 1000 Hz, disabled"},
    {"Arbitrary", {1, 1, 1, 9.0, 0.2, 9.0, 9.0, 3, -0.5}, "arbitrary waveform 3, gain -0.5, offset 0.2 V"},
};

class CRequestTest : public ::testing::TestWithParam<CRequestRow> {};

TEST_P(CRequestTest, ReadsAsTheCppRequest)
{
    char text[128];
    const std::size_t length = std::strlen(GetParam().text);
    // The returned length counts the NUL, so it is one more than strlen.
    EXPECT_EQ(KvxExample_DescribeRequest(&GetParam().request, text, sizeof text), length + 1);
    EXPECT_STREQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Example, CRequestTest, ::testing::ValuesIn(kCRequestRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffer of `size` bytes for a text of 31 characters ("sine 2 Vpp, offset 0 V, 1000 Hz").
struct BufferRow {
    const char* name;
    // The size told to the call, not the size of the memory behind it.
    std::size_t size;
    bool null;  // no buffer at all
};

void PrintTo(const BufferRow& row, std::ostream* os) { *os << row.name; }

// The sizes lie around the limits: 1 has room for the NUL alone, 6 keeps "sine ", 31 loses only
// the final "z", and 32 holds the 31 characters with their NUL.
const BufferRow kBufferRows[] = {
    {"NoBuffer", 0, true},   {"ZeroBytes", 0, false}, {"OneByte", 1, false}, {"CutShort", 6, false},
    {"OneShort", 31, false}, {"Exact", 32, false},    {"Larger", 64, false},
};

class CTextCopyTest : public ::testing::TestWithParam<BufferRow> {};

TEST_P(CTextCopyTest, CutsToTheBufferWithANulAndCountsTheWholeText)
{
    const std::string full = "sine 2 Vpp, offset 0 V, 1000 Hz";
    const KvxExampleRequest sine{1, 0, 1, 2.0, 0.0, 1000.0, 50.0, 0, 0.0};
    // Larger than the largest size in the table (64), so that each row has bytes behind its buffer
    // that show a write past the end.
    std::vector<char> memory(80, '#');
    char* buffer = GetParam().null ? nullptr : memory.data();
    // The result is 32 in every row, even without a buffer, so a caller can ask for the length
    // first and then allocate.
    EXPECT_EQ(KvxExample_DescribeRequest(&sine, buffer, GetParam().size), full.size() + 1);
    // Size 0 is handled apart because size - 1 would wrap around to the largest size_t.
    const std::size_t written = GetParam().size == 0 ? 0 : std::min(GetParam().size - 1, full.size());
    if (GetParam().size > 0) {
        // Reading up to the NUL also proves that there is one: without it the string would run on
        // into the '#' bytes. With size 0 there is no NUL to read up to.
        EXPECT_EQ(std::string(memory.data()), full.substr(0, written));
    }
    // For size 0 the loop starts at byte 0 and so checks that nothing at all was written.
    for (std::size_t k = GetParam().size; k < memory.size(); ++k) {
        ASSERT_EQ(memory[k], '#') << "byte " << k << " is past the buffer";
    }
}

INSTANTIATE_TEST_SUITE_P(Example, CTextCopyTest, ::testing::ValuesIn(kBufferRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CTextCopy, NoRequestIsAnEmptyText)
{
    // Starts non-empty, so that the empty text below can only come from the call; the 1 it returns
    // is the NUL.
    char text[8] = "x";
    EXPECT_EQ(KvxExample_DescribeRequest(nullptr, text, sizeof text), 1u);
    EXPECT_STREQ(text, "");
}

// Gives each test two local cards, joined by the sync device, with the first one started. The
// simulator keeps its card set between tests, so it is reset before and after, and the handles are
// closed before the last reset.
class CCardsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        const vcrd_sim::ParseResult parsed =
            vcrd_sim::ParseCards("card family=Qv2 channels=4\ncard family=Qv2 channels=2\ntrilink carrier=0\n");
        ASSERT_EQ(parsed.error, "");
        ASSERT_EQ(vcrd_sim::Configure(parsed.cards), "");
        for (const char* device : {"/dev/vcrd0", "/dev/vcrd1", VCRD_DEVICE_TRILINK}) {
            // The order matters: handles_[0] is the card that gets the start command below.
            handles_.push_back(vcrd_hOpen(device));
            ASSERT_NE(handles_.back(), 0u) << device;
        }
        ASSERT_EQ(vcrd_dwSetParam_i32(handles_[0], VCRD_REG_COMMAND, VCRD_CMD_START), 0u);
    }
    void TearDown() override
    {
        for (drv_handle handle : handles_) {
            vcrd_vClose(handle);
        }
        vcrd_sim::Reset();
    }

    static std::string Card(const KvxExampleCards* cards, std::size_t card)
    {
        // The buffer has no start value, so the call must write a NUL even for a card that does
        // not exist.
        char text[256];
        KvxExample_DescribeCard(cards, card, text, sizeof text);
        return text;
    }
    static std::string Channel(const KvxExampleCards* cards, std::size_t card, std::size_t channel)
    {
        char text[256];
        KvxExample_DescribeCardChannel(cards, card, channel, text, sizeof text);
        return text;
    }

    std::vector<drv_handle> handles_;
};

TEST_F(CCardsTest, ShowTheCardsAsTheCppView)
{
    // Both lists are taken with the same arguments and no command in between, so every text and
    // count must agree.
    const std::vector<CardState> expected = OpenCards(3, 2);
    KvxExampleCards* cards = KvxExample_OpenCards(3, 2);
    ASSERT_NE(cards, nullptr);
    ASSERT_EQ(KvxExample_CardCount(cards), expected.size());
    // Three devices are open but only two entries are expected: the sync device is not a card of
    // the list.
    ASSERT_EQ(expected.size(), 2u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(KvxExample_CardRunning(cards, i), expected[i].running ? 1 : 0);
        EXPECT_EQ(Card(cards, i), DescribeCard(expected[i]));
        ASSERT_EQ(KvxExample_ChannelCount(cards, i), expected[i].channels.size());
        for (std::size_t j = 0; j < expected[i].channels.size(); ++j) {
            EXPECT_EQ(Channel(cards, i, j), DescribeCardChannel(expected[i].channels[j])) << i << "/" << j;
        }
    }
    // These two checks use fixed values, so an error that the C and the C++ view had in common
    // would still show.
    EXPECT_EQ(KvxExample_CardRunning(cards, 0), 1);
    EXPECT_NE(Card(cards, 1).find("follows the master"), std::string::npos) << Card(cards, 1);
    KvxExample_FreeCards(cards);
}

TEST_F(CCardsTest, AnIndexOutOfRangeOrNoListGivesNothing)
{
    KvxExampleCards* cards = KvxExample_OpenCards(1, 1);
    ASSERT_NE(cards, nullptr);
    // The set has cards 0 and 1, and card 1 has channels 0 and 1, so index 2 is the first one out
    // of range in both places.
    EXPECT_EQ(KvxExample_ChannelCount(cards, 2), 0u);
    EXPECT_EQ(KvxExample_CardRunning(cards, 2), 0);
    EXPECT_EQ(Card(cards, 2), "");
    EXPECT_EQ(Channel(cards, 1, 2), "");
    EXPECT_EQ(Channel(cards, 5, 0), "");
    KvxExample_FreeCards(cards);
    EXPECT_EQ(KvxExample_CardCount(nullptr), 0u);
    EXPECT_EQ(KvxExample_ChannelCount(nullptr, 0), 0u);
    EXPECT_EQ(KvxExample_CardRunning(nullptr, 0), 0);
    EXPECT_EQ(Card(nullptr, 0), "");
    // There is no result to compare; the call only has to return.
    KvxExample_FreeCards(nullptr);
}

TEST(CStoreRegistration, RegistersTheExampleStore)
{
    testing::ScopedRegistry registry;
    // Starts non-empty to show that success clears the text.
    char problem[256] = "x";
    EXPECT_EQ(KvxExample_RegisterStore(problem, sizeof problem), KVX_EXAMPLE_STORE_REGISTERED);
    EXPECT_STREQ(problem, "");
    ivicfg::Registration registration;
    WString error;
    ASSERT_EQ(ivicfg::ReadRegistration(registration, error), S_OK);
    EXPECT_EQ(ToNarrow(registration.StoreLocation()), ExampleStorePath());
}

TEST(CStoreRegistration, AFailureGivesItsCause)
{
    testing::ScopedRegistry registry;
    const std::string folder = (registry.Folder() / "folder").string();
    std::filesystem::create_directories(folder);
    // A directory in place of the registry file makes the registration fail.
    registry::UseFile(folder);
    // The C++ call runs first under the same failure and supplies the cause that the C call must
    // copy. It registers nothing, so the second call meets the same state.
    const std::string expected = RegisterStore(ExampleStorePath());
    ASSERT_NE(expected, "");
    char problem[256] = "";
    EXPECT_EQ(KvxExample_RegisterStore(problem, sizeof problem), KVX_EXAMPLE_STORE_FAILED);
    EXPECT_EQ(problem, expected);
    // Put back while registry still exists, so that its cleanup does not start from the folder.
    registry::UseFile(registry.File());
}

}  // namespace
}  // namespace kvx::example
