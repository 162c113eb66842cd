/* Example IVI-C client: drives the cards through the Korvanix_ functions.
 *
 *   korvanix_c_example [resource]
 *
 * It opens a session on the local cards (or the resource given) with an
 * option string, reads the identity, puts a sine on Channel1 and a square on
 * Channel2, starts and stops generation, loads an arbitrary waveform onto
 * Channel5 and generates it, reads settings back, shows the texts of a call
 * that fails, and closes. A second session in simulation shows the same
 * functions without cards.
 *
 * The driver is found through its registration (build/platform/regsvr
 * build/com/Korvanix.so); the simulated cards through KORVANIX_CARDS
 * (vcrd/example-cards.txt: Channel1 to Channel6). */
#include <stdio.h>

#include "ivic/Korvanix.h"

/* A failed call: its status, the session's error and the status's text. */
static int Check(ViSession vi, const char* what, ViStatus status)
{
    ViStatus code = 0;
    ViChar description[512] = "";
    ViChar message[256] = "";
    if (status == VI_SUCCESS) {
        return 1;
    }
    Korvanix_GetError(vi, &code, (ViInt32)sizeof description, description);
    Korvanix_error_message(vi, status, message);
    printf("%s: status 0x%08X\n  error:   %s\n  message: %s\n", what, (unsigned)status, description, message);
    return status > 0; /* a warning goes on */
}

static void ShowIdentity(ViSession vi)
{
    ViChar manufacturer[256] = "";
    ViChar model[256] = "";
    ViChar driverRevision[256] = "";
    ViChar firmwareRevision[256] = "";
    ViInt32 channels = 0;
    Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_INSTRUMENT_MANUFACTURER, (ViInt32)sizeof manufacturer,
                                  manufacturer);
    Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_INSTRUMENT_MODEL, (ViInt32)sizeof model, model);
    Korvanix_revision_query(vi, driverRevision, firmwareRevision);
    Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &channels);
    printf("  %s %s, firmware %s, driver %s, %d channel(s)\n", manufacturer, model, firmwareRevision, driverRevision,
           (int)channels);
}

static int StandardWaveforms(ViSession vi)
{
    ViReal64 frequency = 0.0;
    ViInt32 waveform = 0;
    if (!Check(vi, "ConfigureOutputMode", Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_FUNC)) ||
        !Check(vi, "ConfigureStandardWaveform",
               Korvanix_ConfigureStandardWaveform(vi, "Channel1", KORVANIX_VAL_WFM_SINE, 2.0, 0.0, 1.0e6, 0.0)) ||
        !Check(vi, "SetAttributeViInt32",
               Korvanix_SetAttributeViInt32(vi, "Channel2", KORVANIX_ATTR_FUNC_WAVEFORM, KORVANIX_VAL_WFM_SQUARE)) ||
        !Check(vi, "ConfigureOutputEnabled", Korvanix_ConfigureOutputEnabled(vi, "Channel1", VI_TRUE)) ||
        !Check(vi, "InitiateGeneration", Korvanix_InitiateGeneration(vi))) {
        return 0;
    }
    Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY, &frequency);
    Korvanix_GetAttributeViInt32(vi, "Channel2", KORVANIX_ATTR_FUNC_WAVEFORM, &waveform);
    printf("  generating: Channel1 sine at %g Hz, Channel2 waveform %d (square)\n", frequency, (int)waveform);
    return Check(vi, "AbortGeneration", Korvanix_AbortGeneration(vi));
}

static int ArbitraryWaveform(ViSession vi)
{
    ViInt32 maxCount = 0, quantum = 0, minSize = 0, maxSize = 0;
    ViReal64 samples[4096];
    ViInt32 size;
    ViInt32 handle = 0;
    ViInt32 i;
    if (!Check(vi, "QueryArbWfmCapabilities",
               Korvanix_QueryArbWfmCapabilities(vi, &maxCount, &quantum, &minSize, &maxSize))) {
        return 0;
    }
    printf("  arbitrary waveforms: %d at most, %d to %d samples in steps of %d\n", (int)maxCount, (int)minSize,
           (int)maxSize, (int)quantum);
    size = minSize < 4096 ? minSize : 4096;
    for (i = 0; i < size; ++i) {
        samples[i] = (ViReal64)(2 * i - size) / (ViReal64)size; /* a ramp from -1 to 1 */
    }
    if (!Check(vi, "CreateArbWaveform", Korvanix_CreateArbWaveform(vi, size, samples, &handle)) ||
        !Check(vi, "ConfigureOutputMode", Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_ARB)) ||
        !Check(vi, "ConfigureArbWaveform", Korvanix_ConfigureArbWaveform(vi, "Channel5", handle, 1.0, 0.0)) ||
        !Check(vi, "InitiateGeneration", Korvanix_InitiateGeneration(vi))) {
        return 0;
    }
    printf("  generating: arbitrary waveform %d (%d samples) on Channel5\n", (int)handle, (int)size);
    return Check(vi, "AbortGeneration", Korvanix_AbortGeneration(vi));
}

int main(int argc, char** argv)
{
    ViSession vi = VI_NULL;
    ViChar* resource = argc > 1 ? argv[1] : "PXI0::CARDS";
    int ok;

    printf("In simulation:\n");
    if (Check(VI_NULL, "InitWithOptions", Korvanix_InitWithOptions(resource, VI_FALSE, VI_FALSE, "Simulate=true", &vi))) {
        ShowIdentity(vi);
        Check(vi, "close", Korvanix_close(vi));
    }

    printf("On %s:\n", resource);
    if (!Check(VI_NULL, "InitWithOptions",
               Korvanix_InitWithOptions(resource, VI_TRUE, VI_TRUE, "RangeCheck=true,Cache=false", &vi))) {
        return 1;
    }
    ShowIdentity(vi);
    ok = StandardWaveforms(vi) && ArbitraryWaveform(vi);

    printf("A call that fails, with its texts:\n");
    Check(vi, "ConfigureStandardWaveform",
          Korvanix_ConfigureStandardWaveform(vi, "Channel9", KORVANIX_VAL_WFM_SINE, 1.0, 0.0, 1.0e3, 0.0));

    if (!Check(vi, "close", Korvanix_close(vi))) {
        ok = 0;
    }
    printf("%s\n", ok ? "done" : "stopped after a failure");
    return ok ? 0 : 1;
}
