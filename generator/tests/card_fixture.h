// Card sets of the simulated card library, a readable form of its call log,
// and a fixture around one card session, for the generator tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/error_reporter.h"
#include "generator/my_io_session.h"
#include "io/tests/scripted_transport.h"
#include "platform/virtual_memory.h"
#include "resources/identifiers.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::testing {

// ---- card sets -------------------------------------------------------------------

// A card; channels 0 and model -1 take the family's.
inline vcrd_sim::CardSpec Card(std::uint32_t family, std::uint32_t channels = 0, std::uint32_t serial = 0,
                               int model = -1)
{
    vcrd_sim::CardSpec card;
    card.family = family;
    card.channels = channels;
    card.serial = serial;
    card.model = model;
    return card;
}

// The card, marked as the carrier of the Tri-Link.
inline vcrd_sim::CardSpec Carrier(vcrd_sim::CardSpec card)
{
    card.triLinkCarrier = true;
    return card;
}

// The card with register start values of its own (read-only ones included).
inline vcrd_sim::CardSpec WithRegisters(vcrd_sim::CardSpec card, std::map<std::int32_t, std::int64_t> registers)
{
    for (const auto& [reg, value] : registers) {
        card.registers[reg] = value;
    }
    return card;
}

// Local cards /dev/vcrd0, /dev/vcrd1, ...; `triLink` makes "sync0" exist.
inline vcrd_sim::CardSet LocalCards(std::vector<vcrd_sim::CardSpec> cards, bool triLink = false)
{
    vcrd_sim::CardSet set;
    set.cards = std::move(cards);
    set.triLink = triLink;
    return set;
}

inline vcrd_sim::BoxSpec Box(std::string host, std::vector<vcrd_sim::CardSpec> cards, std::uint32_t model = 2,
                             std::uint32_t serial = 0, std::uint32_t firmware = 0)
{
    vcrd_sim::BoxSpec box;
    box.host = std::move(host);
    box.cards = std::move(cards);
    box.model = model;
    box.serial = serial;
    box.firmware = firmware;
    return box;
}

inline vcrd_sim::CardSet Boxes(std::vector<vcrd_sim::BoxSpec> boxes)
{
    vcrd_sim::CardSet set;
    set.boxes = std::move(boxes);
    return set;
}

// ---- call log --------------------------------------------------------------------------

// One logged library call as a line:
//   "open /dev/vcrd0", "open /dev/vcrd2 refused", "close sync0",
//   "get32 /dev/vcrd0 2000", "set32 /dev/vcrd0 100=64", "error /dev/vcrd1"
// (a failed register call ends in " failed").
inline std::string CallLine(const vcrd_sim::Call& c)
{
    using vcrd_sim::Op;
    const std::string device = c.device.empty() ? "?" : c.device;
    const std::string failed = c.result != 0 ? " failed" : "";
    switch (c.op) {
    case Op::Open:
        return "open " + c.device + (c.handle == 0 ? " refused" : "");
    case Op::Close:
        return "close " + device;
    case Op::SetParam32:
    case Op::SetParam64:
        return std::string(c.op == Op::SetParam32 ? "set32 " : "set64 ") + device + " " + std::to_string(c.reg) + "=" +
               std::to_string(c.value) + failed;
    case Op::GetParam32:
    case Op::GetParam64:
        return std::string(c.op == Op::GetParam32 ? "get32 " : "get64 ") + device + " " + std::to_string(c.reg) +
               failed;
    case Op::GetErrorInfo:
        return "error " + device;
    case Op::InvalidateBuf:
    case Op::DefTransfer:
        break;
    }
    return std::string(vcrd_sim::OpName(c.op)) + " " + device + failed;
}

// The calls logged since the last ClearCalls, as lines.
inline std::vector<std::string> CallLines()
{
    std::vector<std::string> lines;
    for (const vcrd_sim::Call& c : vcrd_sim::Calls()) {
        lines.push_back(CallLine(c));
    }
    return lines;
}

// Only the calls of these operations.
inline std::vector<std::string> CallLines(std::initializer_list<vcrd_sim::Op> ops)
{
    std::vector<std::string> lines;
    for (const vcrd_sim::Call& c : vcrd_sim::Calls()) {
        for (vcrd_sim::Op op : ops) {
            if (c.op == op) {
                lines.push_back(CallLine(c));
            }
        }
    }
    return lines;
}

inline std::string OpenHandleList()
{
    std::string list;
    for (const vcrd_sim::OpenHandle& h : vcrd_sim::OpenHandles()) {
        list += std::to_string(h.handle) + ":" + h.device + " ";
    }
    return list;
}

// A handle's own last error, as the library keeps it.
inline CardErrorInfo ErrorOfHandle(std::int32_t handle)
{
    CardErrorInfo error;
    char text[VCRD_ERROR_TEXT_SIZE] = "";
    vcrd_dwGetErrorInfo_i32(static_cast<drv_handle>(handle), nullptr, &error.value, text);
    error.text = text;
    return error;
}

// Makes the next matching call of `op` on `device` fail with this error.
inline void FailOnce(vcrd_sim::Op op, std::string device, std::int32_t reg, std::uint32_t error, std::string text)
{
    vcrd_sim::Fault fault;
    fault.op = op;
    fault.device = std::move(device);
    fault.reg = reg;
    fault.nth = 1;
    fault.error = error;
    fault.text = std::move(text);
    vcrd_sim::InjectFault(std::move(fault));
}

// Whether the page at `address` is mapped in this process.
inline bool PageMapped(void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(address, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT;
}

// Whether the page allocation that starts at `address` is still held. Pages
// given back may be mapped again at once by anything else in the process (the
// sanitizers' allocators do), so the allocation's base is compared too.
inline bool PageAllocationHeld(void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(address, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
           info.AllocationBase == address;
}

// ---- fixture --------------------------------------------------------------------------------

// One card session over the simulated library, which starts every test
// empty. At the end the session is destroyed and no card-library handle may
// be left open.
class CardSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        session_ = std::make_unique<CMyIoSession>();
    }

    void TearDown() override
    {
        session_.reset();
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty()) << "open handles: " << OpenHandleList();
        vcrd_sim::Reset();
    }

    static void UseCards(const vcrd_sim::CardSet& set) { ASSERT_EQ("", vcrd_sim::Configure(set)); }

    // Any name that does not begin with "TCPIP" opens the local cards.
    HRESULT Open(WStringView resource = OLESTR("PXI0::CARDS")) { return Open(Session(), resource); }
    HRESULT Open(CMyIoSession& session, WStringView resource)
    {
        return session.Open(WString(resource), &poller, &reporter, &formatter);
    }

    CMyIoSession& Session() { return *session_; }
    // Destroys the session (as the driver object does) and makes a new one.
    void ReplaceSession() { session_ = std::make_unique<CMyIoSession>(); }
    void DestroySession() { session_.reset(); }

    ScriptedCallContext context;
    CKorvanixErrorReporter reporter{CLSID_Korvanix, &context};
    ScriptedPoller poller;
    ScriptedEnumFormatter formatter;

private:
    std::unique_ptr<CMyIoSession> session_;
};

}  // namespace kvx::testing
