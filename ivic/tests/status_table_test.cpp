// The IVI-C statuses read from the driver's message table: each HRESULT of
// the driver maps to the status its range gives, every message has a status
// and a text, the library's own descriptions are filled as recorded, and the
// type library's error codes are the driver's own messages.
#include <string>
#include <utility>

#include "ivic/status_table.h"
#include "ivic/tests/ivic_fixture.h"
#include "resources/server_resources.h"

namespace kvx::testing::status_table_test {
namespace {

using resources::HResultOf;
using resources::MessageId;

std::string ErrorMessage(ViStatus status)
{
    ViChar text[256] = {};
    EXPECT_EQ(Korvanix_error_message(VI_NULL, status, text), VI_SUCCESS);
    return text;
}

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

struct Mapping {
    const char* name;
    HRESULT hr;
    ViStatus status;
};
void PrintTo(const Mapping& row, std::ostream* os) { *os << row.name; }

class StatusMappingTest : public IvicTest, public ::testing::WithParamInterface<Mapping> {};

// The driver answers the HRESULT; the library the status of its range.
TEST_P(StatusMappingTest, GivesTheStatusOfTheHResultsRange)
{
    EXPECT_EQ(static_cast<ViStatus>(ivic::IviCStatusOf(static_cast<std::uint32_t>(GetParam().hr))), GetParam().status);
    UseScriptedDriver();
    TheScript().results["Reset"] = GetParam().hr;
    ViSession vi = VI_NULL;
    ASSERT_EQ(Korvanix_init(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(Korvanix_reset(vi), GetParam().status);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, StatusMappingTest,
    ::testing::Values(
        Mapping{"InherentFirst", kUnrecoverableFailure, static_cast<ViStatus>(0xBFFA0000)},
        Mapping{"Inherent", kInvalidValue, static_cast<ViStatus>(0xBFFA0010)},
        Mapping{"InherentLast", HResultOf(MessageId::UnknownPhysicalSelector), static_cast<ViStatus>(0xBFFA0067)},
        Mapping{"InherentWarning", HResultOf(MessageId::IdQueryNotSupported), static_cast<ViStatus>(0x3FFA0065)},
        Mapping{"FgenTrigger", HResultOf(MessageId::TriggerNotSoftware), static_cast<ViStatus>(0xBFFA1001)},
        Mapping{"FgenArbitrary", kNoWaveformsAvailable, static_cast<ViStatus>(0xBFFA2004)},
        Mapping{"DriverOwn", kIoError, static_cast<ViStatus>(0xBFFA4214)},
        Mapping{"DriverOwnOutOfOrder", kPersonalityNotInstalled, static_cast<ViStatus>(0xBFFA4212)}),
    [](const ::testing::TestParamInfo<Mapping>& info) { return std::string(info.param.name); });

TEST(StatusTableTest, EveryMessageOfTheDriverHasAStatusNameAndText)
{
    for (const resources::MessageRow& message : resources::kMessageRows) {
        SCOPED_TRACE(std::string(message.cName));
        const auto* row = ivic::FindStatusNamed(message.cName);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->hr, message.hr);
        EXPECT_EQ(row->status == 0, message.hr == 0);
        EXPECT_FALSE(message.cText.empty());
        EXPECT_EQ(ErrorMessage(static_cast<ViStatus>(row->status)), std::string(message.cText));
    }
}

// Where the IVI-C side does not word a status otherwise, its text is the
// driver's message without the driver's name.
TEST(StatusTableTest, TextsAreTheMessagesUnlessTheIviCSideWordsThemOtherwise)
{
    EXPECT_EQ(ErrorMessage(static_cast<ViStatus>(0xBFFA0060)), "Unknown resource.");
    EXPECT_EQ(ErrorMessage(static_cast<ViStatus>(0xBFFA0000)), "Failure cannot recover.");
    EXPECT_EQ(ErrorMessage(static_cast<ViStatus>(0xBFFA4214)), "I/O error.");
    EXPECT_EQ(ErrorMessage(static_cast<ViStatus>(0xBFFA2008)), "The waveform is currently in use.");
}

class LibraryDescriptionTest : public IvicTest {};

// The driver's description of an HRESULT without a status comes first, as
// it is: a place marker in it is not filled.
TEST_F(LibraryDescriptionTest, AFailureWithoutAStatusKeepsTheDriversDescription)
{
    UseScriptedDriver();
    TheScript().results["Reset"] = E_NOINTERFACE;
    TheScript().descriptions["Reset"] = "50%2 %1";
    ViSession vi = VI_NULL;
    ASSERT_EQ(Korvanix_init(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(Korvanix_reset(vi), static_cast<ViStatus>(0x80000000));
    EXPECT_EQ(TakeError(vi).text, "50%2 %1 (HRESULT " + Hex(static_cast<std::uint32_t>(E_NOINTERFACE)) + ")");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST(StatusTableTest, LibraryDescriptionsGoWithTheirStatuses)
{
    EXPECT_EQ(ivic::StatusOf(ivic::LibraryDescription::NegativeCount), 0xBFFA0010u);
    EXPECT_EQ(ivic::StatusOf(ivic::LibraryDescription::NullParameter), 0xBFFA0058u);
    EXPECT_EQ(ivic::StatusOf(ivic::LibraryDescription::ComNotInitialized), 0xBFFA0000u);
    EXPECT_EQ(ivic::StatusOf(ivic::LibraryDescription::DriverNotRegistered), 0x80000000u);
}

TEST(StatusTableTest, TheTypeLibrarysErrorCodesAreTheDriversOwnMessages)
{
    const std::string library = resources::kTypeLibrary;
    std::string codes;
    for (const auto& [name, hr] : {std::pair{"IO_GENERAL", kIoError}, std::pair{"IO_TIMEOUT", kIoTimeout},
                                   std::pair{"MODEL_NOT_SUPPORTED", HResultOf(MessageId::ModelNotSupported)},
                                   std::pair{"PERSONALITY_NOT_ACTIVE", HResultOf(MessageId::PersonalityNotActive)},
                                   std::pair{"PERSONALITY_NOT_INSTALLED", kPersonalityNotInstalled}}) {
        codes += std::string("member E_KORVANIX_") + name + " " + Hex(static_cast<std::uint32_t>(hr)) + "\n";
    }
    const size_t at = library.find("enum KorvanixErrorCodesEnum ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(library.substr(library.find('\n', at) + 1, codes.size()), codes);
}

}  // namespace
}  // namespace kvx::testing::status_table_test
