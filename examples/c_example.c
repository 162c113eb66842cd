/* Example IVI-C client: drives the cards through the Korvanix_ functions.
 *
 *   korvanix_c_example [RESOURCE | LOGICAL-NAME]   (-h or --help: the usage text)
 *
 * Unless a configuration store is registered already, it registers
 * ivicfg/example-store.xml as ivicfg-store does and leaves it registered, so
 * that its logical names work as the argument, here and in later programs
 * ("KorvanixCards" by default; on a system without a configuration server
 * the default is the resource "PXI0::CARDS"). A refused initialization is
 * shown as one block with its cause and what to do. It shows a session in simulation, then opens a session on
 * the cards, gives the first four channels a standard waveform each (the
 * third one switched off) and, with a second card, an arbitrary waveform to
 * the channels of that card, starts generation and shows, channel by
 * channel, the settings read back through the IVI-C attributes beside what
 * the card holds. It stops generation, shows the texts of a call that fails
 * and closes.
 *
 * The driver is found through its registration (build/platform/regsvr
 * build/com/Korvanix.so); the simulated cards through KORVANIX_CARDS
 * (vcrd/example-cards.txt: a 4-channel and a 2-channel card on a Tri-Link,
 * and a network box of 8 channels). */
#include <stdio.h>
#include <string.h>

#include "examples/c_support.h"
#include "ivic/Korvanix.h"

/* Every 256th sample of a channel is shown, four of them. */
#define SHOWN_SAMPLES 4
#define SAMPLE_STRIDE 256
/* The arbitrary waveform's length, when the cards take it. */
#define RAMP_SAMPLES 1024

/* The session's error (else the thread's) and the text of a status. */
static void ShowError(ViSession vi, ViStatus status)
{
    ViStatus code = 0;
    ViChar description[512] = "";
    ViChar message[256] = "";
    Korvanix_GetError(vi, &code, (ViInt32)sizeof description, description);
    Korvanix_error_message(vi, status, message);
    printf("  error:   %s\n  message: %s\n", description, message);
}

/* Shows a call that did not succeed; whether to go on (a warning goes on). */
static int Check(ViSession vi, const char* what, ViStatus status)
{
    if (status == VI_SUCCESS) {
        return 1;
    }
    printf("%s failed: status 0x%08X\n", what, (unsigned)status);
    ShowError(vi, status);
    return status > 0;
}

static void ShowIdentity(ViSession vi)
{
    ViChar manufacturer[256] = "";
    ViChar model[256] = "";
    ViChar driverRevision[256] = "";
    ViChar firmwareRevision[256] = "";
    Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_INSTRUMENT_MANUFACTURER, (ViInt32)sizeof manufacturer,
                                  manufacturer);
    Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_INSTRUMENT_MODEL, (ViInt32)sizeof model, model);
    Korvanix_revision_query(vi, driverRevision, firmwareRevision);
    printf("  %s %s, firmware %s, driver %s\n", manufacturer, model, firmwareRevision, driverRevision);
}

/* The session's logical name (empty for a resource descriptor) and resource. */
static void ShowSession(ViSession vi)
{
    ViChar logicalName[256] = "";
    ViChar resource[256] = "";
    Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_LOGICAL_NAME, (ViInt32)sizeof logicalName, logicalName);
    Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_IO_RESOURCE_DESCRIPTOR, (ViInt32)sizeof resource,
                                  resource);
    printf("  logical name \"%s\", resource %s\n", logicalName, resource);
}

/* The standard waveforms of the first channels, one row each. */
typedef struct StandardSetting {
    ViInt32 waveform;
    ViReal64 amplitude; /* volts peak to peak */
    ViReal64 offset;    /* volts */
    ViReal64 frequency; /* hertz */
    ViReal64 dutyCycle; /* percent high, for a square */
    ViBoolean enabled;
} StandardSetting;

static const StandardSetting kStandardSettings[] = {
    {KORVANIX_VAL_WFM_TRIANGLE, 3.0, 0.0, 250.0, 50.0, VI_TRUE},
    {KORVANIX_VAL_WFM_SQUARE, 1.0, -0.2, 2000.0, 20.0, VI_TRUE},
    {KORVANIX_VAL_WFM_RAMP_UP, 0.5, 0.0, 100.0, 50.0, VI_FALSE},
    {KORVANIX_VAL_WFM_DC, 1.0, 0.5, 1000.0, 50.0, VI_TRUE},
};

/* The channels that play the arbitrary waveform: channel numbers first to
 * first + count - 1 (none when count is 0). */
typedef struct ArbitraryChannels {
    ViInt32 first;
    ViInt32 count;
    ViInt32 handle;
} ArbitraryChannels;

static int ConfigureStandard(ViSession vi, ViInt32 channels)
{
    ViInt32 i;
    for (i = 0; i < channels && i < (ViInt32)(sizeof kStandardSettings / sizeof kStandardSettings[0]); ++i) {
        const StandardSetting* s = &kStandardSettings[i];
        ViChar name[64] = "";
        if (!Check(vi, "GetChannelName", Korvanix_GetChannelName(vi, i + 1, (ViInt32)sizeof name, name)) ||
            !Check(vi, "ConfigureStandardWaveform",
                   Korvanix_ConfigureStandardWaveform(vi, name, s->waveform, s->amplitude, s->offset, s->frequency,
                                                      0.0)) ||
            (s->waveform == KORVANIX_VAL_WFM_SQUARE &&
             !Check(vi, "SetAttributeViReal64",
                    Korvanix_SetAttributeViReal64(vi, name, KORVANIX_ATTR_FUNC_DUTY_CYCLE_HIGH, s->dutyCycle))) ||
            !Check(vi, "ConfigureOutputEnabled", Korvanix_ConfigureOutputEnabled(vi, name, s->enabled))) {
            return 0;
        }
    }
    return 1;
}

/* With a second card: a ramp from -1 to 1 on each of its channels, at half
 * and a quarter gain by turns. (A card plays arbitrary waveforms on all its
 * channels or on none.) */
static int ConfigureArbitrary(ViSession vi, ArbitraryChannels* arbitrary)
{
    KvxExampleCards* cards = KvxExample_OpenCards(0, 1);
    const int secondCard = KvxExample_CardCount(cards) > 1;
    ViInt32 maxCount = 0, quantum = 0, minSize = 0, maxSize = 0;
    ViReal64 samples[RAMP_SAMPLES];
    ViInt32 size = RAMP_SAMPLES;
    ViInt32 i;
    arbitrary->first = (ViInt32)KvxExample_ChannelCount(cards, 0) + 1;
    arbitrary->count = (ViInt32)KvxExample_ChannelCount(cards, 1);
    KvxExample_FreeCards(cards);
    if (!secondCard) {
        arbitrary->count = 0;
        return 1;
    }
    if (!Check(vi, "QueryArbWfmCapabilities",
               Korvanix_QueryArbWfmCapabilities(vi, &maxCount, &quantum, &minSize, &maxSize))) {
        return 0;
    }
    if (quantum > 1) {
        size -= size % quantum;
    }
    if (size < minSize || size > maxSize) {
        size = minSize < RAMP_SAMPLES ? minSize : RAMP_SAMPLES;
    }
    for (i = 0; i < size; ++i) {
        samples[i] = (ViReal64)(2 * i - size) / (ViReal64)size;
    }
    printf("  arbitrary waveforms: %d at most, %d to %d samples in steps of %d; a ramp of %d samples\n", (int)maxCount,
           (int)minSize, (int)maxSize, (int)quantum, (int)size);
    if (!Check(vi, "CreateArbWaveform", Korvanix_CreateArbWaveform(vi, size, samples, &arbitrary->handle))) {
        return 0;
    }
    for (i = 0; i < arbitrary->count; ++i) {
        ViChar name[64] = "";
        if (!Check(vi, "GetChannelName",
                   Korvanix_GetChannelName(vi, arbitrary->first + i, (ViInt32)sizeof name, name)) ||
            !Check(vi, "ConfigureArbWaveform",
                   Korvanix_ConfigureArbWaveform(vi, name, arbitrary->handle, i % 2 ? 0.25 : 0.5, -0.1))) {
            return 0;
        }
    }
    return 1;
}

/* A channel's settings as the IVI-C attributes answer them. */
static KvxExampleRequest ReadRequest(ViSession vi, ViInt32 index, const ViChar* channel,
                                     const ArbitraryChannels* arbitrary)
{
    KvxExampleRequest r;
    ViBoolean enabled = VI_FALSE;
    ViInt32 waveform = 0;
    memset(&r, 0, sizeof r);
    Check(vi, "OUTPUT_ENABLED", Korvanix_GetAttributeViBoolean(vi, channel, KORVANIX_ATTR_OUTPUT_ENABLED, &enabled));
    r.enabled = enabled != VI_FALSE;
    if (index >= arbitrary->first && index < arbitrary->first + arbitrary->count) {
        r.arbitrary = 1;
        r.handle = arbitrary->handle;
        Check(vi, "ARB_GAIN", Korvanix_GetAttributeViReal64(vi, channel, KORVANIX_ATTR_ARB_GAIN, &r.gain));
        Check(vi, "ARB_OFFSET", Korvanix_GetAttributeViReal64(vi, channel, KORVANIX_ATTR_ARB_OFFSET, &r.offset));
        return r;
    }
    Check(vi, "FUNC_WAVEFORM", Korvanix_GetAttributeViInt32(vi, channel, KORVANIX_ATTR_FUNC_WAVEFORM, &waveform));
    r.waveform = waveform;
    Check(vi, "FUNC_AMPLITUDE", Korvanix_GetAttributeViReal64(vi, channel, KORVANIX_ATTR_FUNC_AMPLITUDE, &r.amplitude));
    Check(vi, "FUNC_DC_OFFSET", Korvanix_GetAttributeViReal64(vi, channel, KORVANIX_ATTR_FUNC_DC_OFFSET, &r.offset));
    Check(vi, "FUNC_FREQUENCY", Korvanix_GetAttributeViReal64(vi, channel, KORVANIX_ATTR_FUNC_FREQUENCY, &r.frequency));
    Check(vi, "FUNC_DUTY_CYCLE_HIGH",
          Korvanix_GetAttributeViReal64(vi, channel, KORVANIX_ATTR_FUNC_DUTY_CYCLE_HIGH, &r.dutyCycle));
    return r;
}

/* Card by card, each channel's IVI-C settings and what the card holds; the
 * cards on the master's Tri-Link are started with it. */
static void ShowChannels(ViSession vi, const ArbitraryChannels* arbitrary)
{
    KvxExampleCards* cards = KvxExample_OpenCards(SHOWN_SAMPLES, SAMPLE_STRIDE);
    ViChar text[512];
    ViInt32 index = 0;
    size_t card, channel;
    for (card = 0; card < KvxExample_CardCount(cards); ++card) {
        KvxExample_DescribeCard(cards, card, text, sizeof text);
        printf("\n%s\n", text);
        for (channel = 0; channel < KvxExample_ChannelCount(cards, card); ++channel) {
            ViChar name[64] = "";
            KvxExampleRequest request;
            if (!Check(vi, "GetChannelName", Korvanix_GetChannelName(vi, ++index, (ViInt32)sizeof name, name))) {
                KvxExample_FreeCards(cards);
                return;
            }
            request = ReadRequest(vi, index, name, arbitrary);
            KvxExample_DescribeRequest(&request, text, sizeof text);
            printf("  %s\n    settings:  %s\n", name, text);
            KvxExample_DescribeCardChannel(cards, card, channel, text, sizeof text);
            printf("    the card:  %s\n", text);
        }
    }
    KvxExample_FreeCards(cards);
}

/* Which cards run after the generation was stopped. */
static void ShowStopped(void)
{
    KvxExampleCards* cards = KvxExample_OpenCards(0, 1);
    size_t card;
    printf("\nAfter AbortGeneration:");
    for (card = 0; card < KvxExample_CardCount(cards); ++card) {
        printf(" card %u %s", (unsigned)card + 1, KvxExample_CardRunning(cards, card) ? "running" : "stopped");
    }
    printf("\n");
    KvxExample_FreeCards(cards);
}

static int Generate(ViSession vi)
{
    ArbitraryChannels arbitrary;
    ViInt32 channels = 0;
    memset(&arbitrary, 0, sizeof arbitrary);
    if (!Check(vi, "CHANNEL_COUNT",
               Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &channels))) {
        return 0;
    }
    printf("  %d channel(s)\n", (int)channels);
    if (channels == 0) {
        printf("  no channel to configure: a simulated instrument has no cards\n");
        return 1;
    }
    if (!ConfigureStandard(vi, channels) || !ConfigureArbitrary(vi, &arbitrary) ||
        !Check(vi, "InitiateGeneration", Korvanix_InitiateGeneration(vi))) {
        return 0;
    }
    printf(
        "\nGenerating. Per channel the settings read back through the IVI-C attributes, and the card's\n"
        "registers and memory (every %dth sample as output volts).\n%s",
        SAMPLE_STRIDE, KvxExample_CardLegend());
    ShowChannels(vi, &arbitrary);
    if (!Check(vi, "AbortGeneration", Korvanix_AbortGeneration(vi))) {
        return 0;
    }
    ShowStopped();
    return 1;
}

/* Opens the session on the cards; a refusal is shown as one block with its
 * cause and what to do. */
static int Open(const char* name, ViSession* vi)
{
    const ViStatus status = Korvanix_InitWithOptions((ViRsrc)name, VI_TRUE, VI_TRUE, "RangeCheck=true,Cache=false", vi);
    ViStatus code = 0;
    ViChar description[1024] = "";
    char text[2048] = "";
    if (status >= 0) {
        return 1;
    }
    Korvanix_GetError(VI_NULL, &code, (ViInt32)sizeof description, description);
    KvxExample_DescribeRefusal("Korvanix_InitWithOptions", name, (unsigned long)(ViUInt32)status, description, text,
                               sizeof text);
    printf("%s", text);
    return 0;
}

/* The last error of a card, as error_query keeps it (a setting a card
 * refused; the call that made it failed with an instrument error). */
static void ShowCardError(ViSession vi)
{
    ViInt32 code = 0;
    ViChar message[256] = "";
    if (Check(vi, "error_query", Korvanix_error_query(vi, &code, message)) && code != 0) {
        printf("  card error %d: %s\n", (int)code, message);
    }
}

/* What a refused call leaves to read: a channel the instrument does not have. */
static void ShowRefusal(ViSession vi)
{
    const ViStatus status =
        Korvanix_ConfigureStandardWaveform(vi, "Channel9", KORVANIX_VAL_WFM_SINE, 1.0, 0.0, 1.0e3, 0.0);
    printf("\nA sine on Channel9 is refused with status 0x%08X, and these texts:\n", (unsigned)status);
    ShowError(vi, status);
}

int main(int argc, char** argv)
{
    ViSession vi = VI_NULL;
    const char* name = VI_NULL;
    char problem[512] = "";
    int store;
    int ok;
    const int code = KvxExample_CommandLine(argc, (const char* const*)argv, &name);
    if (code != KVX_EXAMPLE_GO_ON) {
        return code;
    }
    store = KvxExample_RegisterStore(problem, sizeof problem);
    if (store == KVX_EXAMPLE_STORE_FAILED) {
        fprintf(stderr, "%s\n", problem);
        return 1;
    }
    if (name == VI_NULL) {
        name = store == KVX_EXAMPLE_STORE_REGISTERED ? "KorvanixCards" : "PXI0::CARDS";
    }

    printf("In simulation:\n");
    if (Check(VI_NULL, "InitWithOptions",
              Korvanix_InitWithOptions((ViRsrc)name, VI_FALSE, VI_FALSE, "Simulate=true", &vi))) {
        ShowIdentity(vi);
        Check(vi, "close", Korvanix_close(vi));
    }

    printf("On %s:\n", name);
    ok = Open(name, &vi);
    if (ok) {
        ShowSession(vi);
        ShowIdentity(vi);
        ok = Generate(vi);
        ShowCardError(vi);

        ShowRefusal(vi);
        if (!Check(vi, "close", Korvanix_close(vi))) {
            ok = 0;
        }
    }
    printf("%s\n", ok ? "done" : "stopped after a failure");
    return ok ? 0 : 1;
}
