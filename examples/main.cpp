// Example client: drives the cards as a test program would.
//
//   korvanix_example [RESOURCE | LOGICAL-NAME]   (-h or --help: the usage text)
//
// It creates a driver object, initialises it on the cards, puts a sine and a
// square on the first two channels and, with a second card, an arbitrary
// waveform on its first channel, starts generation, shows for each channel
// what was asked through the IVI interfaces beside what its card now holds,
// and stops again.
//
// The cards come from the card library; the simulated one reads the card set
// named by KORVANIX_CARDS (scripts/example.sh points it at
// vcrd/example-cards.txt: a 4-channel and a 2-channel card). Any resource not
// beginning with "TCPIP" names the local cards.
//
// The IVI Configuration Store in ivicfg/example-store.xml is always the
// process's store, so its logical names work as the argument; without one the
// driver is initialised by "KorvanixCards", whose driver session names the
// local cards. Before that, a second driver
// object shows the inherent properties of a simulated instrument.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "examples/setup.h"
#include "examples/view.h"
#include "ivicfg/server.h"
#include "generator/korvanix.h"
#include "platform/owners.h"
#include "platform/safearray.h"

using kvx::Bstr;

namespace {

constexpr LONG kSine = 1;
constexpr LONG kSquare = 2;

// A failed call: prints it with the driver's error text and, for card
// failures, the card's own error.
bool Check(kvx::Korvanix& driver, const char* what, HRESULT hr)
{
    if (SUCCEEDED(hr)) {
        return true;
    }
    kvx::ComPtr<IErrorInfo> info;
    Bstr description;
    if (GetErrorInfo(0, info.Out()) == S_OK && info) {
        info->GetDescription(description.Out());
    }
    std::printf("%s failed: 0x%08X %s\n", what, static_cast<unsigned>(hr), kvx::ToNarrow(description.View()).c_str());
    LONG code = 0;
    Bstr message;
    if (SUCCEEDED(driver.IIviDriverUtility_ErrorQuery(&code, message.Out())) && code != 0) {
        std::printf("  card error %d: %s\n", static_cast<int>(code), kvx::ToNarrow(message.View()).c_str());
    }
    return false;
}

void PrintText(const char* name, HRESULT (kvx::CDriver::*getter)(BSTR*), kvx::CDriver& driver)
{
    Bstr value;
    if (SUCCEEDED((driver.*getter)(value.Out()))) {
        std::printf("%-24s %s\n", name, kvx::ToNarrow(value.View()).c_str());
    }
}

// One period of a damped sine, the waveform of the arbitrary channel.
std::vector<double> DampedSine(std::size_t count)
{
    std::vector<double> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(count);
        values[k] = std::exp(-4.0 * t) * std::sin(2.0 * 3.141592653589793 * 3.0 * t);
    }
    return values;
}

// Stores the values in the driver; its handle, or 0.
LONG CreateWaveform(kvx::Korvanix& driver, const std::vector<double>& values)
{
    kvx::SafeArrayPtr array(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size())));
    kvx::SafeArrayData<double> data;
    if (!array || FAILED(data.Access(array.get()))) {
        return 0;
    }
    std::copy(values.begin(), values.end(), data.Span().begin());
    (void)data.Unaccess();
    SAFEARRAY* argument = array.get();
    LONG handle = 0;
    const bool created = Check(driver, "Create", driver.IIviFgenArbitraryWaveform_Create(&argument, &handle));
    return created ? handle : 0;
}

// Every kStride-th sample of a channel is shown.
constexpr std::size_t kStride = 128;
constexpr std::size_t kShown = 6;

// A channel's settings read back through the IVI interfaces; `arbitrary` when
// the example gave it an arbitrary waveform.
kvx::example::ChannelRequest ReadRequest(kvx::Korvanix& driver, const std::string& name, bool arbitrary)
{
    kvx::example::ChannelRequest r;
    r.name = name;
    const Bstr channel(kvx::ToWide(name));
    VARIANT_BOOL enabled = VARIANT_FALSE;
    (void)driver.IIviFgenOutput_get_Enabled(channel, &enabled);
    r.enabled = enabled != VARIANT_FALSE;
    if (arbitrary) {
        r.kind = kvx::example::ChannelRequest::Kind::Arbitrary;
        (void)driver.IIviFgenArbitrary_get_Gain(channel, &r.gain);
        (void)driver.IIviFgenArbitrary_get_Offset(channel, &r.offset);
        return r;
    }
    LONG waveform = 0;
    (void)driver.IIviFgenStandardWaveform_get_Waveform(channel, &waveform);
    r.waveform = waveform;
    (void)driver.IIviFgenStandardWaveform_get_Amplitude(channel, &r.amplitude);
    (void)driver.IIviFgenStandardWaveform_get_DCOffset(channel, &r.offset);
    (void)driver.IIviFgenStandardWaveform_get_Frequency(channel, &r.frequency);
    (void)driver.IIviFgenStandardWaveform_get_DutyCycleHigh(channel, &r.dutyCycle);
    return r;
}

// Per card and channel: what the driver was asked for, then what the card
// holds. Only the master card receives the start command; the cards on its
// Tri-Link start with it.
void ShowChannels(kvx::Korvanix& driver, const std::string& arbitraryChannel, LONG handle)
{
    int global = 0;
    for (const kvx::example::CardState& card : kvx::example::OpenCards(kShown, kStride)) {
        std::printf("\n%s\n", kvx::example::DescribeCard(card).c_str());
        for (const kvx::example::CardChannel& held : card.channels) {
            const std::string name = "Channel" + std::to_string(++global);
            kvx::example::ChannelRequest asked = ReadRequest(driver, name, name == arbitraryChannel);
            asked.handle = handle;
            std::printf("  %-9s asked: %s\n", name.c_str(), kvx::example::DescribeRequest(asked).c_str());
            std::printf("  %-9s card:  %s\n", "", kvx::example::DescribeCardChannel(held).c_str());
        }
    }
}

// Configures, starts, shows and stops the cards of an initialised driver.
bool Generate(kvx::Korvanix& driver)
{
    LONG count = 0;
    driver.IIviFgenOutput_get_Count(&count);
    std::printf("%-24s %d\n", "Channels", static_cast<int>(count));
    if (count < 4) {
        std::printf("the example wants at least 4 channels\n");
        return false;
    }

    // Channel3 and Channel4 stay silent; the switches take effect with the
    // next synthesis. Then a 1 kHz sine of 2 V peak to peak and a 500 Hz
    // square of 1 V with 0.25 V offset and 30 % duty cycle.
    if (!Check(driver, "Enabled", driver.IIviFgenOutput_put_Enabled(Bstr(OLESTR("Channel3")), VARIANT_FALSE)) ||
        !Check(driver, "Enabled", driver.IIviFgenOutput_put_Enabled(Bstr(OLESTR("Channel4")), VARIANT_FALSE)) ||
        !Check(driver, "Configure Channel1",
               driver.IIviFgenStandardWaveform_Configure(Bstr(OLESTR("Channel1")), kSine, 2.0, 0.0, 1000.0, 0.0)) ||
        !Check(driver, "Configure Channel2",
               driver.IIviFgenStandardWaveform_Configure(Bstr(OLESTR("Channel2")), kSquare, 1.0, 0.25, 500.0, 0.0)) ||
        !Check(driver, "DutyCycleHigh",
               driver.IIviFgenStandardWaveform_put_DutyCycleHigh(Bstr(OLESTR("Channel2")), 30.0))) {
        return false;
    }

    // With a second card: an arbitrary waveform on its first channel, and its
    // second channel switched off.
    const std::vector<kvx::example::CardState> cards = kvx::example::OpenCards(0, kStride);
    std::string arbitrary;
    LONG handle = 0;
    if (cards.size() > 1 && !cards.front().channels.empty()) {
        const std::size_t first = cards.front().channels.size() + 1;
        arbitrary = "Channel" + std::to_string(first);
        handle = CreateWaveform(driver, DampedSine(1024));
        if (handle == 0 ||
            (cards[1].channels.size() > 1 &&
             !Check(driver, "Enabled",
                    driver.IIviFgenOutput_put_Enabled(Bstr(kvx::ToWide("Channel" + std::to_string(first + 1))),
                                                      VARIANT_FALSE))) ||
            !Check(driver, ("Configure " + arbitrary).c_str(),
                   driver.IIviFgenArbitraryWaveform_Configure(Bstr(kvx::ToWide(arbitrary)), handle, 0.8, 0.1))) {
            return false;
        }
        std::printf("%-24s %d\n", "Waveform handle", static_cast<int>(handle));
    }

    if (!Check(driver, "InitiateGeneration", driver.IIviFgen_InitiateGeneration())) {
        return false;
    }
    std::printf("\nGeneration started. Each channel as asked through the IVI interfaces, and as its card holds it\n"
                "(every %zuth sample as output volts):\n", kStride);
    ShowChannels(driver, arbitrary, handle);

    if (!Check(driver, "AbortGeneration", driver.IIviFgen_AbortGeneration())) {
        return false;
    }
    std::printf("\nGeneration stopped:");
    for (const kvx::example::CardState& card : kvx::example::OpenCards(0, kStride)) {
        std::printf(" %s %s", card.device.c_str(), card.running ? "running" : "stopped");
    }
    std::printf("\n");
    return true;
}

void PrintFlag(const char* name, HRESULT (kvx::CDriver::*getter)(VARIANT_BOOL*), kvx::CDriver& driver)
{
    VARIANT_BOOL value = VARIANT_FALSE;
    if (SUCCEEDED((driver.*getter)(&value))) {
        std::printf("%-24s %s\n", name, value ? "true" : "false");
    }
}

// A driver in simulation: no card is opened, the identity answers without an
// instrument.
void ShowSimulation()
{
    kvx::CComObject<kvx::Korvanix>* object = nullptr;
    if (FAILED(kvx::CComObject<kvx::Korvanix>::CreateInstance(&object))) {
        return;
    }
    object->AddRef();
    kvx::Korvanix& driver = *object;
    std::printf("\nSimulated instrument\n");
    if (Check(driver, "Initialize",
              driver.Initialize(Bstr(OLESTR("SIM")), VARIANT_TRUE, VARIANT_TRUE,
                                Bstr(OLESTR("Simulate=true, RangeCheck=false, DriverSetup=Model=Rk6.57x"))))) {
        PrintText("InstrumentManufacturer", &kvx::CDriver::get_InstrumentManufacturer, driver);
        PrintText("InstrumentModel", &kvx::CDriver::get_InstrumentModel, driver);
        PrintText("FirmwareRevision", &kvx::CDriver::get_InstrumentFirmwareRevision, driver);
        PrintText("IoResourceDescriptor", &kvx::CDriver::get_IoResourceDescriptor, driver);
        PrintText("DriverSetup", &kvx::CDriver::get_DriverSetup, driver);
        PrintFlag("Simulate", &kvx::CDriver::get_Simulate, driver);
        PrintFlag("Cache", &kvx::CDriver::get_Cache, driver);
        PrintFlag("RangeCheck", &kvx::CDriver::get_RangeCheck, driver);
        PrintFlag("QueryInstrumentStatus", &kvx::CDriver::get_QueryInstrumentStatus, driver);
        LONG result = -1;
        Bstr message;
        if (Check(driver, "SelfTest", driver.SelfTest(&result, message.Out()))) {
            std::printf("%-24s %d %s\n", "SelfTest", static_cast<int>(result), kvx::ToNarrow(message.View()).c_str());
        }
        Check(driver, "Close", driver.Close());
    }
    object->Release();
}

}  // namespace

int main(int argc, char** argv)
{
    const kvx::example::Arguments arguments = kvx::example::ParseArguments(argc, argv);
    const std::string store = KVX_SOURCE_DIR "/ivicfg/example-store.xml";
    const std::string usage = kvx::example::UsageText(argc > 0 ? argv[0] : "korvanix_example", store);
    if (arguments.action == kvx::example::Arguments::Action::Help) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (arguments.action == kvx::example::Arguments::Action::Wrong) {
        std::fprintf(stderr, "%s\n\n%s", arguments.problem.c_str(), usage.c_str());
        return 2;
    }
    if (const std::string problem = kvx::example::RegisterStore(store); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    ShowSimulation();
    std::printf("\nCards\n");

    kvx::CComObject<kvx::Korvanix>* object = nullptr;
    HRESULT hr = kvx::CComObject<kvx::Korvanix>::CreateInstance(&object);
    if (FAILED(hr)) {
        std::printf("cannot create the driver object: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    object->AddRef();
    kvx::Korvanix& driver = *object;

    PrintText("Driver", &kvx::CDriver::get_Identifier, driver);
    PrintText("Revision", &kvx::CDriver::get_Revision, driver);

    const Bstr resource(arguments.name.empty() ? kvx::WString(OLESTR("KorvanixCards")) : kvx::ToWide(arguments.name));
    bool ok = Check(driver, "Initialize", driver.Initialize(resource, VARIANT_TRUE, VARIANT_FALSE, Bstr(OLESTR(""))));
    if (ok) {
        PrintText("LogicalName", &kvx::CDriver::get_LogicalName, driver);
        PrintText("Resource", &kvx::CDriver::get_IoResourceDescriptor, driver);
        PrintText("Instrument", &kvx::CDriver::get_InstrumentModel, driver);
        ok = Generate(driver);
        Check(driver, "Close", driver.Close());
    }

    object->Release();
    kvx::ivicfg::UnregisterServer();
    return ok ? 0 : 1;
}
