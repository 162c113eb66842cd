// SelfTest, the framework's default ErrorQuery and the instrument status poll
// on the cards: their commands go through the session class to the card
// transport, whose writes succeed without sending a byte, so the flush that
// ends each command reports a short write.
#include <gtest/gtest.h>

#include "generator/tests/driver_fixture.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

class CardQueriesTest : public GeneratorTest {};

TEST_F(CardQueriesTest, SelfTestReportsTheUnsentCommand)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    LONG result = 5;
    Bstr message;
    EXPECT_EQ(kIoError, driver->SelfTest(&result, message.Out()));
    EXPECT_EQ(
        "Korvanix: I/O error: .\r\nFlush of formatted I/O write buffer only successfully sent 0 of 6 bytes to "
        "the device.",
        Error());
    EXPECT_EQ(0, result);
    EXPECT_EQ(nullptr, message.get());
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

TEST_F(CardQueriesTest, DefaultErrorQueryReportsAnUnexpectedResponse)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    LONG code = 5;
    Bstr message;
    EXPECT_EQ(kUnexpectedResponse, driver->CDriver::ErrorQuery(&code, message.Out()));
    EXPECT_EQ("Korvanix: Unexpected response from the instrument.", Error());
    EXPECT_EQ(0, code);
    EXPECT_EQ(nullptr, message.get());
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

TEST_F(CardQueriesTest, StatusPollTurnsTheUnsentQueryIntoAnInstrumentError)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    // Switching the poll on sends "*CLS", which the card session answers.
    ASSERT_EQ(S_OK, driver->put_QueryInstrumentStatus(VARIANT_TRUE));
    vcrd_sim::ClearCalls();
    EXPECT_EQ(kInstrumentError, driver->PollInstrumentStatus());
    EXPECT_EQ("Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).", Error());
    // The session's status check after a checked operation is that poll.
    EXPECT_EQ(kInstrumentError, Session().CheckInstrumentStatus());
    EXPECT_TRUE(vcrd_sim::Calls().empty());
}

TEST_F(CardQueriesTest, StatusPollOffChecksNothing)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4)});
    ASSERT_EQ(S_OK, driver->put_QueryInstrumentStatus(VARIANT_FALSE));
    EXPECT_EQ(S_OK, driver->PollInstrumentStatus());
    EXPECT_EQ(S_OK, Session().WriteNumber(LONG{1}, false, IO_TIMEOUT_UNCHANGED));
}

TEST_F(CardQueriesTest, SelfTestInSimulationPasses)
{
    OpenSimulated();
    LONG result = 5;
    Bstr message;
    EXPECT_EQ(S_OK, driver->SelfTest(&result, message.Out()));
    EXPECT_EQ(0, result);
    EXPECT_EQ(WString(OLESTR("Selftest passed")), message.Str());
}

}  // namespace
}  // namespace kvx::testing
