// The cost of the IVI-C attribute functions, timed against a baseline in the same run.
//
// AttributeGetThroughIviC: Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY)
// on a session on simulated cards, against the COM getter it wraps,
// IIviFgenStandardWaveform::get_Frequency("Channel1"), called directly through the interface
// of the same driver object with a channel name made once, interleaved in batches:
//   x_com  IVI-C attribute get / direct COM getter (goal: at most 3).
#include <chrono>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.h"

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "ivic/Korvanix.h"
#include "ivicshared/ivicshared.h"
#include "platform/cocreate.h"
#include "platform/globaltable.h"
#include "resources/identifiers.h"
#include "testing/test_support.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace {

using kvx::bench::Clock;
using kvx::bench::Seconds;
using kvx::Bstr;
using kvx::ComPtr;

constexpr int kBatch = 256;

void AttributeGetThroughIviC(benchmark::State& state)
{
    kvx::testing::ScopedRegistry registry;
    vcrd_sim::CardSpec card;
    card.family = VCRD_FAMILY_QV2;
    card.channels = 4;
    vcrd_sim::CardSet cards;
    cards.cards = {card};
    if (!vcrd_sim::Configure(cards).empty() ||
        FAILED(kvx::com::RegisterClassCreator(kvx::CLSID_Korvanix, &kvx::CreateComObject<kvx::Korvanix>))) {
        state.SkipWithError("no cards or no driver class");
        return;
    }
    ViSession vi = VI_NULL;
    if (Korvanix_InitWithOptions(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, "", &vi) != VI_SUCCESS) {
        state.SkipWithError("Korvanix_InitWithOptions failed");
        return;
    }
    // The same driver object, fetched as the library fetches it.
    ComPtr<IIviFgenStandardWaveform> standard;
    {
        ViAddr data = VI_NULL;
        ComPtr<IGlobalInterfaceTable> table;
        (void)IviSession_GetDataPtr(vi, &data);
        (void)CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, table.OutVoid());
        if (table) {
            (void)table->GetInterfaceFromGlobal(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data)),
                                                kvx::IID_IIviFgenStandardWaveform, standard.OutVoid());
        }
    }
    const Bstr channel(OLESTR("Channel1"));
    double value = 0;
    if (!standard || FAILED(standard->get_Frequency(channel, &value)) ||
        Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY, &value) != VI_SUCCESS) {
        state.SkipWithError("the getters fail");
        (void)Korvanix_close(vi);
        return;
    }
    double ivicSeconds = 0;
    double comSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            (void)Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY, &value);
            benchmark::DoNotOptimize(value);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            (void)standard->get_Frequency(channel, &value);
            benchmark::DoNotOptimize(value);
        }
        const auto t2 = Clock::now();
        ivicSeconds += Seconds(t0, t1);
        comSeconds += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    standard.Reset();
    (void)Korvanix_close(vi);
    kvx::com::UnregisterClassFactory(kvx::CLSID_Korvanix);
    vcrd_sim::Reset();
    const double calls = double(state.iterations()) * kBatch;
    state.counters["ivic_ns"] = 1e9 * ivicSeconds / calls;
    state.counters["com_ns"] = 1e9 * comSeconds / calls;
    state.counters["x_com"] = ivicSeconds / comSeconds;
}
BENCHMARK(AttributeGetThroughIviC)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
