/*
 * Checks the way from card-set text to simulated cards: ParseCards on strings, ReadCardsFile on
 * files, Configure on the parsed set, and LoadFromEnvironment on the variable that names a file.
 * Two tables pair wrong input with the exact sentence expected, so a change of wording in the
 * parser or the library has to be made here too. TempFile and CardsVariable supply the file and
 * the variable and undo both at the end of their scope. The last test needs a process in which the
 * library has not been used yet.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vcrd/tests/sim_test.h"
#include "platform/environment.h"
#include "testing/test_support.h"

namespace {

using namespace vcrd_sim;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vcrd_test::SimTest;

// Both ways lead to vcrd/example-cards.txt: from the source root in the variable, or from this
// file's own path, where the first parent_path gives vcrd/tests and the second vcrd.
std::string ExampleFile()
{
    const char* root = std::getenv("KVX_TEST_SOURCE_DIR");
    const std::filesystem::path base = root ? std::filesystem::path(root) / "vcrd"
                                            : std::filesystem::path(__FILE__).parent_path().parent_path();
    return (base / "example-cards.txt").string();
}

// A file in a fresh temporary folder of its own, removed at the end of the
// test: test programs running at once never share one, and a file that cannot
// be removed stays behind without ending the test program.
class TempFile {
public:
    // The unnamed stream is closed at the end of its statement, so the text is on disk before a
    // test reads it. path_ is made from dir_, so dir_ has to be declared first.
    explicit TempFile(const std::string& text) : path_(dir_.file("cards.txt")) { std::ofstream(path_) << text; }
    std::string Path() const { return path_; }

private:
    kvx::testing::TempDir dir_;
    std::string path_;
};

// Sets KORVANIX_CARDS for one test and puts back what was there.
class CardsVariable {
public:
    explicit CardsVariable(const char* value)
    {
        // Copied into a string, because the pointer from getenv may not outlast the change below.
        // old_ stays empty when the variable was not set, so the destructor can tell that from an
        // empty value.
        if (const char* old = std::getenv(kCardsVariable)) old_ = old;
        if (value)
            kvx::SetEnvironmentValue(kCardsVariable, value);
        else
            kvx::SetEnvironmentValue(kCardsVariable, nullptr);
    }
    ~CardsVariable()
    {
        if (old_)
            kvx::SetEnvironmentValue(kCardsVariable, old_->c_str());
        else
            kvx::SetEnvironmentValue(kCardsVariable, nullptr);
    }

private:
    std::optional<std::string> old_;
};

TEST_F(SimTest, ExampleFileIsAValidDemoSet)
{
    const ParseResult parsed = ReadCardsFile(ExampleFile());
    ASSERT_EQ(parsed.error, "");
    const CardSet& set = parsed.cards;

    // What one driver session serves: at most 2 cards and 8 channels, at most
    // 4 channels on a card beside another.
    auto fitsOneSession = [](const std::vector<CardSpec>& cards) {
        std::uint32_t total = 0;
        for (const CardSpec& c : cards) {
            total += c.channels;
            if (cards.size() > 1 && c.channels > 4) return false;
        }
        // The example's local cards have 4 + 2 = 6 channels and pass; two cards of 4 would just
        // fit.
        return !cards.empty() && cards.size() <= 2 && total <= 8;
    };
    ASSERT_EQ(set.cards.size(), 2u);
    EXPECT_EQ(set.cards[0].channels, 4u);
    EXPECT_EQ(set.cards[1].channels, 2u);
    EXPECT_TRUE(fitsOneSession(set.cards));
    EXPECT_TRUE(set.triLink);
    EXPECT_TRUE(set.cards[0].triLinkCarrier);
    EXPECT_FALSE(set.cards[1].triLinkCarrier);
    ASSERT_EQ(set.boxes.size(), 1u);
    EXPECT_TRUE(fitsOneSession(set.boxes[0].cards));
    EXPECT_EQ(set.boxes[0].cards[0].rounding, Rounding::Divider);

    ASSERT_EQ(Configure(set), "");
    EXPECT_THAT(Devices(), ElementsAre("/dev/vcrd0", "/dev/vcrd1", "TCPIP::192.168.10.20::inst0::INSTR", "sync0"));
    // The identities are models the driver supports: Qv2.52xx and Rk6.57x.
    EXPECT_EQ(Register("/dev/vcrd0", 2000).value() & 0xFFFF00, 0x35200);
    // 0x30000 is the family code of Qv2 and 0x52 its model digits, shifted up by 8 bits. The mask
    // drops the low byte, so the test does not depend on the rest of the card type.
    EXPECT_EQ(Register("/dev/vcrd1", 2000).value() & 0xFFFF00, 0x35200);
    EXPECT_EQ(Register("TCPIP::192.168.10.20::inst0::INSTR", 400000), 0x06570000);
}

// The text also mixes what the parser must put up with: both kinds of line end, comments alone and
// after an item, leading spaces, a family name in lower case, decimal and hexadecimal numbers, and
// a last line without a line end.
TEST_F(SimTest, ParsesEveryKey)
{
    const ParseResult parsed = ParseCards(
        "# comment line\r\n"
        "\n"
        "card family=qv4-x8 channels=8 serial=0x10 model=0x60 rounding=divider clock=1000000000  # Tail\r\n"
        "  card family=0x30000\n"
        "box host=10.0.0.5 cards=2 model=Rk2 serial=7 firmware=3 family=Qv2 channels=2 cardserial=100\n"
        "box host=box2 cards=1 model=6\n"
        "trilink carrier=1 serial=99");
    ASSERT_EQ(parsed.error, "");
    const CardSet& set = parsed.cards;
    ASSERT_EQ(set.cards.size(), 2u);
    EXPECT_EQ(set.cards[0].family, VCRD_FAMILY_QV4_X8);
    EXPECT_EQ(set.cards[0].channels, 8u);
    EXPECT_EQ(set.cards[0].serial, 16u);
    EXPECT_EQ(set.cards[0].model, 0x60);
    EXPECT_EQ(set.cards[0].rounding, Rounding::Divider);
    EXPECT_EQ(set.cards[0].clock, 1000000000);
    EXPECT_FALSE(set.cards[0].triLinkCarrier);
    EXPECT_EQ(set.cards[1].family, VCRD_FAMILY_QV2);
    EXPECT_EQ(set.cards[1].channels, 0u);  // the family's
    EXPECT_EQ(set.cards[1].rounding, Rounding::Exact);
    // carrier=1 counts local cards from 0, so it marks the second one.
    EXPECT_TRUE(set.cards[1].triLinkCarrier);
    EXPECT_TRUE(set.triLink);
    EXPECT_EQ(set.triLinkSerial, 99u);

    ASSERT_EQ(set.boxes.size(), 2u);
    const BoxSpec& box = set.boxes[0];
    EXPECT_EQ(box.host, "10.0.0.5");
    EXPECT_EQ(box.model, 2u);
    EXPECT_EQ(box.serial, 7u);
    EXPECT_EQ(box.firmware, 3u);
    ASSERT_EQ(box.cards.size(), 2u);
    // cards=2 repeats one description, and cardserial counts up from the first card: 100, then
    // 101.
    EXPECT_EQ(box.cards[1].serial, 101u);
    EXPECT_EQ(box.cards[1].channels, 2u);
    EXPECT_EQ(set.boxes[1].model, 6u);

    ASSERT_EQ(Configure(set), "");
    // The second card gave no channel count, so it gets the 4 of the Qv2 row. The product of the
    // two registers is tested, not how the 4 is split between them.
    EXPECT_EQ(Register("/dev/vcrd1", 1100).value() * Register("/dev/vcrd1", 1110).value(), 4);
    EXPECT_EQ(Register("TCPIP::10.0.0.5::inst1::INSTR", 2030), 101);
}

// Text without items is valid for ParseCards. The same kind of text in a file is refused when
// loaded, as the OnlyComments row below shows.
TEST_F(SimTest, EmptyTextHasNoCards)
{
    const ParseResult parsed = ParseCards("  # nothing\n\n");
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.cards.cards.empty());
    EXPECT_TRUE(parsed.cards.boxes.empty());
    EXPECT_FALSE(parsed.cards.triLink);
}

struct MalformedRow {
    const char* text;
    const char* error;
};

const MalformedRow kMalformedRows[] = {
    {"cards family=Qv2", "line 1: unknown item 'cards' (card, trilink or box)"},
    {"card family=Qv9",
     "line 1: family=Qv9 is not a card family (Qh, Qj, Qk, Qv2, Qv2-Ext, Qv3, Qv3-Ext, Qv4-x8, Qw4-x4)"},
    {"card family=0x90000",
     "line 1: family=0x90000 is not a card family (Qh, Qj, Qk, Qv2, Qv2-Ext, Qv3, Qv3-Ext, "
     "Qv4-x8, Qw4-x4)"},
    {"card channels=0", "line 1: channels must be 1 to 16, not 0"},
    {"card channels=17", "line 1: channels must be 1 to 16, not 17"},
    {"card channels=four", "line 1: channels=four is not a number"},
    {"card channels=4x", "line 1: channels=4x is not a number"},
    {"card serial=-1", "line 1: serial=-1 is not a number"},
    {"card model=0x100", "line 1: model must be 0 to 255, not 0x100"},
    {"card serial=2147483648", "line 1: serial must be 0 to 2147483647, not 2147483648"},
    {"box host=h cards=2 cardserial=2147483647", "line 1: cardserial must be 0 to 2147483646, not 2147483647"},
    {"card clock=0", "line 1: clock must be 1 to 9223372036854775807, not 0"},
    {"card family", "line 1: 'family' is not of the form key=value"},
    {"card family=", "line 1: 'family=' is not of the form key=value"},
    {"card =Qv2", "line 1: '=Qv2' is not of the form key=value"},
    {"card chanels=2", "line 1: unknown key 'chanels' for card"},
    {"card host=a", "line 1: unknown key 'host' for card"},
    {"card serial=1 serial=2", "line 1: key 'serial' given twice"},
    {"card rounding=up", "line 1: rounding=up is neither exact nor divider"},
    {"\n\ntrilink serial=1", "line 3: trilink needs carrier="},
    {"card\ntrilink carrier=2\ncard channels=2", "line 2: carrier=2 names no local card (there are 2)"},
    {"card\ntrilink carrier=0\ntrilink carrier=0", "line 3: a second trilink"},
    {"box cards=1", "line 1: box needs host="},
    {"box host=h", "line 1: box needs cards="},
    {"box host=h cards=0", "line 1: cards must be 1 to 16, not 0"},
    {"box host=a::b cards=1", "line 1: the host name must not contain \"::\""},
    {"box host=localhost cards=1", "line 1: the host name localhost names the local cards"},
    {"box host=h cards=1\nbox host=H cards=2", "line 2: the host H is given twice"},
    {"box host=h cards=1 model=Rkz", "line 1: model=Rkz is not a box model (0 to 127, or Rk0 to Rk7F)"},
    {"box host=h cards=1 model=Rk80", "line 1: model=Rk80 is not a box model (0 to 127, or Rk0 to Rk7F)"},
    {"box host=h cards=1 family=Qx",
     "line 1: family=Qx is not a card family (Qh, Qj, Qk, Qv2, Qv2-Ext, Qv3, "
     "Qv3-Ext, Qv4-x8, Qw4-x4)"},
};

// GoogleTest finds this function by the argument's type when it prints a parameter. Line ends
// become '|' so that each row stays on one line.
void PrintTo(const MalformedRow& row, std::ostream* os)
{
    for (const char* c = row.text; *c; ++c) *os << (*c == '\n' ? '|' : *c);
}

class MalformedTest : public SimTest, public ::testing::WithParamInterface<MalformedRow> {};

TEST_P(MalformedTest, NamesLineAndFault)
{
    const ParseResult parsed = ParseCards(GetParam().text);
    EXPECT_EQ(parsed.error, GetParam().error);
    // An error must leave no partial set, even when earlier lines were good, as in the rows that
    // begin with a valid card.
    EXPECT_TRUE(parsed.cards.cards.empty());
    EXPECT_TRUE(parsed.cards.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, MalformedTest, ::testing::ValuesIn(kMalformedRows));

TEST_F(SimTest, FileErrorsNameTheFile)
{
    EXPECT_EQ(ReadCardsFile("/nonexistent/cards.txt").error, "/nonexistent/cards.txt does not exist");
    TempFile file("card\ncard channels=99\n");
    // The first line is valid, so the number shows that lines are counted and not just the first
    // one named. The file's path goes in front of the parser's own message.
    EXPECT_EQ(ReadCardsFile(file.Path()).error, file.Path() + ": line 2: channels must be 1 to 16, not 99");
}

TEST_F(SimTest, EnvironmentNamesTheCardFile)
{
    TempFile file("card family=Qv2 channels=2\nbox host=lab cards=1\n");
    {
        // Each block has its own variable, declared after the file it names, so the variable is
        // put back before the file is removed.
        CardsVariable variable(file.Path().c_str());
        ASSERT_EQ(LoadFromEnvironment(), "");
        EXPECT_THAT(Devices(), ElementsAre("/dev/vcrd0", "TCPIP::lab::inst0::INSTR"));
    }
    {
        CardsVariable variable(nullptr);
        // The load has to be asked for: the library reads the variable by itself only while
        // nothing is configured. The empty device list then shows that a failed load also drops
        // the cards of the block above.
        ASSERT_EQ(LoadFromEnvironment(), "No card set is loaded: KORVANIX_CARDS is not set.");
        EXPECT_TRUE(Devices().empty());
        EXPECT_EQ(vcrd_hOpen("/dev/vcrd0"), 0u);
    }
    {
        TempFile bad("card\nbox\n");
        CardsVariable variable(bad.Path().c_str());
        EXPECT_EQ(LoadFromEnvironment(),
                  "No card set is loaded from KORVANIX_CARDS: " + bad.Path() + ": line 2: box needs host=.");
        EXPECT_TRUE(Devices().empty());
    }
}

// A wrong setup of the variable: what it holds ({dir} is a folder, {file} a
// file of `text`), and the one sentence that says why no card answers.
struct NoCardSetRow {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* value;  // null: the variable is not set
    const char* text;
    const char* reason;
};

void PrintTo(const NoCardSetRow& row, std::ostream* out) { *out << row.name; }

const NoCardSetRow kNoCardSetRows[] = {
    {"Unset", nullptr, "", "No card set is loaded: KORVANIX_CARDS is not set."},
    {"Empty", "", "", "No card set is loaded: KORVANIX_CARDS is empty."},
    {"Missing", "{dir}/none.txt", "", "No card set is loaded from KORVANIX_CARDS: {dir}/none.txt does not exist."},
    {"Directory", "{dir}", "", "No card set is loaded from KORVANIX_CARDS: {dir} is a directory, not a card-set file."},
    {"EmptyFile", "{file}", "", "No card set is loaded from KORVANIX_CARDS: {file} is empty."},
    {"BlankFile", "{file}", " \n\t\n", "No card set is loaded from KORVANIX_CARDS: {file} is empty."},
    {"OnlyComments", "{file}", "# my cards\n\n",
     "No card set is loaded from KORVANIX_CARDS: {file} describes no card."},
    {"Malformed", "{file}", "card\ncard channels=99\n",
     "No card set is loaded from KORVANIX_CARDS: {file}: line 2: channels must be 1 to 16, not 99."},
};

class NoCardSetTest : public SimTest, public ::testing::WithParamInterface<NoCardSetRow> {
protected:
    static std::string Fill(std::string text, const std::string& dir, const std::string& file)
    {
        // The search goes on behind the inserted text, so a replacement that held its own
        // placeholder could not loop forever. With the folder /tmp, "{dir}/none.txt" becomes
        // "/tmp/none.txt".
        for (const auto& [place, with] : {std::pair<std::string, std::string>{"{dir}", dir}, {"{file}", file}})
            for (auto at = text.find(place); at != std::string::npos; at = text.find(place, at + with.size()))
                text.replace(at, place.size(), with);
        return text;
    }
};

TEST_P(NoCardSetTest, OneSentenceNamesTheVariableTheFileAndTheCause)
{
    const NoCardSetRow& row = GetParam();
    TempFile file(row.text);
    const std::string dir = std::filesystem::temp_directory_path().string();
    // A string of its own, because the pointer handed to CardsVariable below must stay valid
    // during the call. The same Fill is used for the expected reason, so both name the same path.
    const std::string value = row.value ? Fill(row.value, dir, file.Path()) : "";
    CardsVariable variable(row.value ? value.c_str() : nullptr);
    const std::string reason = Fill(row.reason, dir, file.Path());
    EXPECT_EQ(LoadFromEnvironment(), reason);
    EXPECT_TRUE(Devices().empty());

    // A refused open says it too: in its error text, and once on stderr.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vcrd_hOpen("/dev/vcrd0"), 0u);
    EXPECT_EQ(vcrd_hOpen("/dev/vcrd1"), 0u);
    // Two refused opens but one line: the load reset noCardSetTold, and the first open set it
    // again.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vcrd: " + reason + "\n");
    // Handle 0 is not open, so this reads the error kept for calls without a handle, here that of
    // the second open.
    const vcrd_test::CardError error = vcrd_test::ErrorOf(0);
    EXPECT_EQ(error.value, VCRD_ERR_NODEVICE);
    // The expected text is cut the way vcrd_dwGetErrorInfo_i32 cuts it, since a long temporary
    // path can pass the buffer's size.
    EXPECT_EQ(error.text, ("Device /dev/vcrd1 does not exist. " + reason).substr(0, VCRD_ERROR_TEXT_SIZE - 1));
}

INSTANTIATE_TEST_SUITE_P(Environment, NoCardSetTest, ::testing::ValuesIn(kNoCardSetRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, AConfiguredSetAddsNoReasonToARefusedOpen)
{
    {
        CardsVariable variable(nullptr);
        ASSERT_NE(LoadFromEnvironment(), "");
    }
    // Sets an empty card set on purpose, which wipes the reason that the failed load left behind.
    ASSERT_EQ(Configure({}), "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vcrd_hOpen("/dev/vcrd0"), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vcrd_test::ErrorOf(0).text, "Device /dev/vcrd0 does not exist.");
}

// The first call into the library reads the variable. A fresh process shows
// it: the death-test child runs this test from its start.
TEST(FirstUse, ReadsTheVariable)
{
    // In this style the child starts the test program anew instead of going on from a fork, so the
    // library's state is unconfigured there even if earlier tests used it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CardsVariable variable(ExampleFile().c_str());
    // The example file has two local cards, so /dev/vcrd1 must open and /dev/vcrd2 must not. The
    // child reports both through its exit code.
    EXPECT_EXIT(
        {
            const drv_handle h = vcrd_hOpen("/dev/vcrd1");
            std::exit(h != 0 && vcrd_hOpen("/dev/vcrd2") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
