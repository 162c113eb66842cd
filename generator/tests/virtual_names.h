// A configuration store with virtual channel names, for the tests that reach
// the channels through them from each front end. Its driver session opens
// the local cards (two 4-channel cards: Channel1 to Channel8) and names
// Out1 and Out2 (one range) for Channel5 and Channel6, and Main for Channel2.
// The configuration server stand-in exists where the platform stand-ins do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "testing/config_store.h"
#include "testing/test_support.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::testing {

inline constexpr char kVirtualSession[] = "VirtualCards";
inline const std::string kVirtualCard0 = "/dev/vcrd0";
inline const std::string kVirtualCard1 = "/dev/vcrd1";

// A name as a caller passes it, and the channel it reaches.
struct VirtualNameCase {
    const char* name;
    const std::string* device;  // the card
    std::int32_t channel;       // within the card
    int physical;               // the N of ChannelN
};

// Virtual names in any letter case reach the channel they map to; other
// names keep the driver's own rule.
inline const VirtualNameCase kVirtualNameCases[] = {
    {"Out1", &kVirtualCard1, 0, 5}, {"oUT2", &kVirtualCard1, 1, 6},     {"Main", &kVirtualCard0, 1, 2},
    {"MAIN", &kVirtualCard0, 1, 2}, {"Channel7", &kVirtualCard1, 2, 7}, {"3", &kVirtualCard0, 2, 3},
};

// "device channel := value" of each output-switch write since the call log
// was cleared.
inline std::vector<std::string> OutputSwitchWrites()
{
    std::vector<std::string> writes;
    for (const vcrd_sim::Call& call : vcrd_sim::Calls()) {
        const std::int32_t offset = call.reg - VCRD_REG_CH_OUTPUT(0);
        if (call.op == vcrd_sim::Op::SetParam32 && offset >= 0 && offset % VCRD_REG_CH_STEP == 0 &&
            offset < 8 * VCRD_REG_CH_STEP) {
            writes.push_back(call.device + " " + std::to_string(offset / VCRD_REG_CH_STEP) +
                             " := " + std::to_string(call.value));
        }
    }
    return writes;
}

// The one write that switching off the case's channel makes.
inline std::vector<std::string> SwitchedOff(const VirtualNameCase& c)
{
    return {*c.device + " " + std::to_string(c.channel) + " := 0"};
}

// The store, written and installed as the process-default store of a
// registry of its own; the server is registered while this lives. By default
// its session is kVirtualSession with the names above; a test may give a
// session of its own names.
class VirtualNameStore {
public:
    VirtualNameStore()
        : VirtualNameStore(kVirtualSession, {
                                                {OLESTR("Out"), OLESTR("Channel"), {{1, 2, 5, {}}}, {}},
                                                {OLESTR("Main"), OLESTR("Channel2"), {}, {}},
                                            })
    {}
    VirtualNameStore(const char* sessionName, std::vector<ivicfg::VirtualName> virtualNames)
        : store_{dir_, ToWide(sessionName), OLESTR("PXI0::CARDS"), std::move(virtualNames)}
    {}
    VirtualNameStore(const VirtualNameStore&) = delete;
    VirtualNameStore& operator=(const VirtualNameStore&) = delete;

    // The session's cards, as the simulated card library's set.
    static void ConfigureCards()
    {
        vcrd_sim::CardSpec card;
        card.family = VCRD_FAMILY_QV2;
        card.channels = 4;
        vcrd_sim::CardSet set;
        set.cards = {card, card};
        ASSERT_EQ(vcrd_sim::Configure(set), "");
    }

private:
    ScopedRegistry registry_;
    TempDir dir_;
    ScopedConfigStore store_;
};

}  // namespace kvx::testing
