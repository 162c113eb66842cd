// The cost of the IVI-C attribute functions, timed against the COM calls they wrap in the same run,
// on a session on simulated cards; each COM call goes through the interface of the same driver object,
// asked for once, with a channel name made once; interleaved in batches:
//   AttributeGetThroughIviC: Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY)
//     against IIviFgenStandardWaveform::get_Frequency("Channel1");
//   AttributeSetThroughIviC: Korvanix_SetAttributeViInt32(vi, "Channel1", KORVANIX_ATTR_OPERATION_MODE, 0)
//     against IIviFgenOutput::put_OperationMode("Channel1", 0), a property that does not update the cards;
//   x_com  IVI-C function / COM call (goal: at most 2 each).
#include <chrono>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.h"

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "ivic/Korvanix.h"
#include "ivicshared/ivicshared.h"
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

// The driver object the session's Korvanix_InitWithOptions creates, kept by the class creator below
// until the bench has asked it for its interface.
ComPtr<IUnknown>& CreatedDriver()
{
    static ComPtr<IUnknown> driver;
    return driver;
}
HRESULT CreateKeptDriver(IUnknown* outer, REFIID riid, void** ppv)
{
    const HRESULT hr = kvx::CreateComObject<kvx::Korvanix>(outer, riid, ppv);
    if (SUCCEEDED(hr) && *ppv) {
        CreatedDriver().Reset();
        (void)static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IUnknown, CreatedDriver().OutVoid());
    }
    return hr;
}

// A session on one simulated card, and the interface I of the driver object it opened; both closed
// at the end.
template <class I>
class BenchSession {
public:
    explicit BenchSession(benchmark::State& state)
    {
        vcrd_sim::CardSpec card;
        card.family = VCRD_FAMILY_QV2;
        card.channels = 4;
        vcrd_sim::CardSet cards;
        cards.cards = {card};
        if (!vcrd_sim::Configure(cards).empty() ||
            FAILED(kvx::com::RegisterClassCreator(kvx::CLSID_Korvanix, &CreateKeptDriver))) {
            state.SkipWithError("no cards or no driver class");
            return;
        }
        if (Korvanix_InitWithOptions(const_cast<ViChar*>("PXI0::CARDS"), VI_FALSE, VI_FALSE, "", &vi) != VI_SUCCESS) {
            state.SkipWithError("Korvanix_InitWithOptions failed");
            return;
        }
        if (CreatedDriver()) {
            (void)CreatedDriver()->QueryInterface(kvx::kIidOf<I>, itf.OutVoid());
        }
        CreatedDriver().Reset();
    }
    ~BenchSession()
    {
        itf.Reset();
        if (vi != VI_NULL) (void)Korvanix_close(vi);
        kvx::com::UnregisterClassFactory(kvx::CLSID_Korvanix);
        vcrd_sim::Reset();
    }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

private:
    kvx::testing::ScopedRegistry registry_;

public:
    ViSession vi = VI_NULL;
    ComPtr<I> itf;
};

// Times batches of ivic() and com() in turns and records x_com for the goal.
template <class IviC, class Com>
void AgainstCom(benchmark::State& state, const kvx::bench::Goal& goal, const char* row, IviC&& ivic, Com&& com)
{
    double ivicSeconds = 0;
    double comSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) ivic();
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) com();
        const auto t2 = Clock::now();
        ivicSeconds += Seconds(t0, t1);
        comSeconds += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    const double calls = double(state.iterations()) * kBatch;
    state.counters["ivic_ns"] = 1e9 * ivicSeconds / calls;
    state.counters["com_ns"] = 1e9 * comSeconds / calls;
    state.counters["x_com"] = ivicSeconds / comSeconds;
    kvx::bench::RecordGoal(goal, "", row, ivicSeconds / comSeconds);
}

void AttributeGetThroughIviC(benchmark::State& state)
{
    BenchSession<IIviFgenStandardWaveform> session(state);
    const Bstr channel(OLESTR("Channel1"));
    double value = 0;
    if (!session.itf || FAILED(session.itf->get_Frequency(channel, &value)) ||
        Korvanix_GetAttributeViReal64(session.vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY, &value) != VI_SUCCESS) {
        state.SkipWithError("the getters fail");
        return;
    }
    static const kvx::bench::Goal goal{"an IVI-C attribute get", 2.0, "the COM getter it wraps"};
    AgainstCom(
        state, goal, "AttributeGetThroughIviC",
        [&] {
            (void)Korvanix_GetAttributeViReal64(session.vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY, &value);
            benchmark::DoNotOptimize(value);
        },
        [&] {
            (void)session.itf->get_Frequency(channel, &value);
            benchmark::DoNotOptimize(value);
        });
}
BENCHMARK(AttributeGetThroughIviC)->UseManualTime()->Unit(benchmark::kMicrosecond);

void AttributeSetThroughIviC(benchmark::State& state)
{
    BenchSession<IIviFgenOutput> session(state);
    const Bstr channel(OLESTR("Channel1"));
    if (!session.itf || FAILED(session.itf->put_OperationMode(channel, 0)) ||
        Korvanix_SetAttributeViInt32(session.vi, "Channel1", KORVANIX_ATTR_OPERATION_MODE, 0) != VI_SUCCESS) {
        state.SkipWithError("the setters fail");
        return;
    }
    static const kvx::bench::Goal goal{"an IVI-C attribute set that does not update the cards", 2.0,
                                       "the COM setter it wraps"};
    AgainstCom(
        state, goal, "AttributeSetThroughIviC",
        [&] { (void)Korvanix_SetAttributeViInt32(session.vi, "Channel1", KORVANIX_ATTR_OPERATION_MODE, 0); },
        [&] { (void)session.itf->put_OperationMode(channel, 0); });
}
BENCHMARK(AttributeSetThroughIviC)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
