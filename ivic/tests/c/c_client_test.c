/* A C program that drives the cards through the IVI-C library as an IVI-C
 * user does: of the project it includes only Korvanix.h (and a stand-in of
 * C11 threads where the C library has none), links only the library and
 * finds the driver through its registration. Run with KORVANIX_CARDS naming
 * vcrd/example-cards.txt (Channel1 to Channel6) and the driver registered in
 * the registry named by KORVANIX_REGISTRY.
 *
 * Exit status 0 when every check held. */
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#include "ivic/Korvanix.h"
#include "ivic/tests/c/c_threads.h"

/* In header_c89.c, compiled as C89. */
int KorvanixHeaderIsC89(void);

/* Drives the library from plain C and counts the checks that fail; a failed check is printed and
   the run goes on. main starts with calls that need no session, SimulatedSession then opens and
   closes one of its own, and a further session passes through Configure, Arbitrary, Errors and
   Locking before it is closed. These four share that session's state, so their order matters: the
   errors Arbitrary provokes are still recorded when Errors starts. The count decides the exit
   status. */
static int failures = 0;

/* The do/while (0) makes the macro one statement, so it also fits under an if without braces. The
   count is a plain int, so checks belong on the main thread: OtherThread stores its statuses and
   Locking checks them after the join. */
#define CHECK(cond) \
    do { \
        if (!(cond)) { \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures; \
        } \
    } while (0)

/* Evaluates the call once and fetches the error text just on a mismatch. GetError takes the
   recorded error away, so a failure that was expected leaves its error with the session for later
   calls to find. */
#define CHECK_STATUS(vi, call, expected) \
    do { \
        ViStatus status_ = (call); \
        if (status_ != (ViStatus)(expected)) { \
            ViStatus code_ = 0; \
            ViChar text_[512] = ""; \
            Korvanix_GetError((vi), &code_, (ViInt32)sizeof text_, text_); \
            printf("%s:%d: %s gave 0x%08X, expected 0x%08X: %s\n", __FILE__, __LINE__, #call, (unsigned)status_, \
                   (unsigned)(expected), text_); \
            ++failures; \
        } \
    } while (0)

static void SimulatedSession(void)
{
    ViSession vi = VI_NULL;
    ViChar text[256];
    ViBoolean simulate = VI_FALSE;
    /* The option string turns simulation on; the attribute read below confirms that it took
       effect. */
    CHECK_STATUS(VI_NULL, Korvanix_InitWithOptions("PXI0::CARDS", VI_TRUE, VI_TRUE, "Simulate=true", &vi), VI_SUCCESS);
    CHECK(vi != VI_NULL);
    CHECK_STATUS(vi, Korvanix_GetAttributeViBoolean(vi, VI_NULL, KORVANIX_ATTR_SIMULATE, &simulate), VI_SUCCESS);
    CHECK(simulate == VI_TRUE);
    CHECK_STATUS(vi,
                 Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_INSTRUMENT_MANUFACTURER, (ViInt32)sizeof text,
                                               text),
                 VI_SUCCESS);
    CHECK(strlen(text) > 0);
    CHECK_STATUS(vi, Korvanix_close(vi), VI_SUCCESS);
}

/* Sets Channel1 through the configure functions and Channel2 through an attribute, then reads
   values back from both, so a setting that lands on the wrong channel shows. */
static void Configure(ViSession vi)
{
    ViInt32 waveform = 0;
    ViReal64 amplitude = 0.0;
    ViBoolean enabled = VI_FALSE;
    ViChar name[16];
    ViInt32 count = 0;

    CHECK_STATUS(vi, Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count), VI_SUCCESS);
    CHECK(count == 6);
    /* Channel indexes count from 1, so 6 is the last of the six channels. The size passed includes
       room for the terminating NUL. */
    CHECK_STATUS(vi, Korvanix_GetChannelName(vi, 6, (ViInt32)sizeof name, name), VI_SUCCESS);
    CHECK(strcmp(name, "Channel6") == 0);
    CHECK_STATUS(vi, Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_FUNC), VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_ConfigureOperationMode(vi, "Channel1", KORVANIX_VAL_OPERATE_CONTINUOUS), VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_ConfigureStandardWaveform(vi, "Channel1", KORVANIX_VAL_WFM_SINE, 2.0, 0.0, 1.0e3, 0.0),
                 VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_SetAttributeViInt32(vi, "Channel2", KORVANIX_ATTR_FUNC_WAVEFORM, KORVANIX_VAL_WFM_SQUARE),
                 VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_ConfigureOutputEnabled(vi, "Channel1", VI_TRUE), VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_GetAttributeViInt32(vi, "Channel2", KORVANIX_ATTR_FUNC_WAVEFORM, &waveform), VI_SUCCESS);
    CHECK(waveform == KORVANIX_VAL_WFM_SQUARE);
    CHECK_STATUS(vi, Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_FUNC_AMPLITUDE, &amplitude),
                 VI_SUCCESS);
    /* 2.0 has an exact binary form, so the comparison needs no tolerance. */
    CHECK(amplitude == 2.0);
    CHECK_STATUS(vi, Korvanix_GetAttributeViBoolean(vi, "Channel1", KORVANIX_ATTR_OUTPUT_ENABLED, &enabled),
                 VI_SUCCESS);
    CHECK(enabled == VI_TRUE);
    CHECK_STATUS(vi, Korvanix_InitiateGeneration(vi), VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_AbortGeneration(vi), VI_SUCCESS);
}

static void Arbitrary(ViSession vi)
{
    ViInt32 maxCount = 0, quantum = 0, minSize = 0, maxSize = 0;
    ViReal64 samples[1024];
    ViInt32 size = 0;
    ViInt32 handle = 0;
    ViInt32 i;

    CHECK_STATUS(vi, Korvanix_QueryArbWfmCapabilities(vi, &maxCount, &quantum, &minSize, &maxSize), VI_SUCCESS);
    CHECK(minSize > 0 && quantum > 0 && maxSize >= minSize);
    /* Twice the minimum when that fits the array, else the minimum itself: a minimum of 16 gives
       32, one of 600 gives 600, as 1200 would exceed 1024. */
    size = minSize * 2 <= 1024 ? minSize * 2 : minSize;
    CHECK(size <= 1024);
    for (i = 0; i < size; ++i) {
        samples[i] = (i % 2) ? 1.0 : -1.0;
    }
    CHECK_STATUS(vi, Korvanix_CreateArbWaveform(vi, size, samples, &handle), VI_SUCCESS);
    CHECK(handle != 0);
    CHECK_STATUS(vi, Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_ARB), VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_ConfigureArbWaveform(vi, "Channel5", handle, 1.0, 0.0), VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_InitiateGeneration(vi), VI_SUCCESS);
    CHECK_STATUS(vi, Korvanix_AbortGeneration(vi), VI_SUCCESS);
    /* The refused call must leave handle alone, as the next line still needs the waveform created
       above. That waveform counts as in use even after the abort, because Channel5 is still
       configured with it. */
    CHECK_STATUS(vi, Korvanix_CreateArbWaveform(vi, -3, samples, &handle), KORVANIX_ERROR_INVALID_VALUE);
    CHECK_STATUS(vi, Korvanix_ClearArbWaveform(vi, handle), KORVANIX_ERROR_WFM_IN_USE);
}

static void Errors(ViSession vi)
{
    ViStatus code = 0;
    ViChar description[256];
    ViChar message[256];
    ViStatus status;
    /* The failures expected before left their error: the first one since
     * the last GetError or ClearError is the one reported. */
    CHECK_STATUS(vi, Korvanix_ClearError(vi), VI_SUCCESS);
    /* Plain CHECK does not fetch the error on a mismatch as CHECK_STATUS would, so what is
       recorded here stays for GetError below. The second failure must not replace the first. */
    status = Korvanix_ConfigureStandardWaveform(vi, "NoSuchChannel", KORVANIX_VAL_WFM_SINE, 1.0, 0.0, 1.0e3, 0.0);
    CHECK(status == KORVANIX_ERROR_UNKNOWN_CHANNEL_NAME);
    CHECK(Korvanix_SetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, 3) ==
          KORVANIX_ERROR_ATTR_NOT_WRITEABLE);
    CHECK_STATUS(vi, Korvanix_GetError(vi, &code, (ViInt32)sizeof description, description), VI_SUCCESS);
    CHECK(code == status);
    CHECK(strstr(description, "NoSuchChannel") != NULL || strlen(description) > 0);
    CHECK_STATUS(VI_NULL, Korvanix_error_message(vi, status, message), VI_SUCCESS);
    CHECK(strcmp(message, "Unknown channel name.") == 0);
    /* The first GetError took the error away, so this one finds success. */
    CHECK_STATUS(vi, Korvanix_GetError(vi, &code, (ViInt32)sizeof description, description), VI_SUCCESS);
    CHECK(code == VI_SUCCESS);
    CHECK_STATUS(VI_NULL, Korvanix_GetAttributeViInt32(vi, VI_NULL, 42, &code), KORVANIX_ERROR_INVALID_ATTRIBUTE);
    CHECK_STATUS(VI_NULL, Korvanix_SetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, 3),
                 KORVANIX_ERROR_ATTR_NOT_WRITEABLE);
}

/* Shared by Locking and its second thread. The two statuses are plain fields: the thread writes
   them before it ends and Locking reads them after thrd_join, which orders the accesses. */
struct Other {
    ViSession vi;
    atomic_int started;
    atomic_int done;
    ViStatus unlockStatus;
    ViStatus callStatus;
};

static int OtherThread(void* argument)
{
    struct Other* other = (struct Other*)argument;
    ViBoolean notHeld = VI_TRUE;
    /* Set before the first library call, so Locking learns that the thread runs while it still
       holds the lock itself. */
    atomic_store(&other->started, 1);
    other->unlockStatus = Korvanix_UnlockSession(other->vi, &notHeld);
    /* Waits for the lock until Locking releases it. The unlock above must fail, as this thread
       does not hold the lock. */
    other->callStatus = Korvanix_ConfigureOutputEnabled(other->vi, "Channel3", VI_TRUE);
    atomic_store(&other->done, 1);
    return 0;
}

static void Locking(ViSession vi)
{
    struct Other other;
    thrd_t thread;
    ViBoolean hasLock = VI_FALSE;
    ViInt32 count = 0;

    /* The fields the thread reads are set before it is created; atomic_init is not itself an
       atomic operation. */
    other.vi = vi;
    atomic_init(&other.started, 0);
    atomic_init(&other.done, 0);
    CHECK_STATUS(vi, Korvanix_LockSession(vi, &hasLock), VI_SUCCESS);
    CHECK(hasLock == VI_TRUE);
    CHECK_STATUS(vi, Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count), VI_SUCCESS);
    CHECK(thrd_create(&thread, OtherThread, &other) == thrd_success);
    while (!atomic_load(&other.started)) {
        thrd_yield();
    }
    /* done is set after a call that needs the lock, so it stays 0 while this thread holds the
       lock. */
    CHECK(atomic_load(&other.done) == 0);
    CHECK_STATUS(vi, Korvanix_UnlockSession(vi, &hasLock), VI_SUCCESS);
    CHECK(hasLock == VI_FALSE);
    CHECK(thrd_join(thread, NULL) == thrd_success);
    CHECK(atomic_load(&other.done) == 1);
    CHECK(other.unlockStatus != VI_SUCCESS);
    CHECK(other.callStatus == VI_SUCCESS);
}

int main(void)
{
    ViSession vi = VI_NULL;
    /* Eight letters of "Korvanix" and the NUL: the smallest size that takes the whole prefix. */
    ViChar prefix[9];

    CHECK_STATUS(VI_NULL,
                 Korvanix_GetAttributeViString(VI_NULL, VI_NULL, KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX,
                                               (ViInt32)sizeof prefix, prefix),
                 VI_SUCCESS);
    CHECK(strcmp(prefix, "Korvanix") == 0);
    CHECK(KorvanixHeaderIsC89());
    CHECK_STATUS(VI_NULL, Korvanix_init("PXI0::CARDS", VI_FALSE, VI_FALSE, VI_NULL), KORVANIX_ERROR_NULL_POINTER);

    SimulatedSession();
    CHECK_STATUS(VI_NULL, Korvanix_InitWithOptions("PXI0::CARDS", VI_FALSE, VI_TRUE, "Cache=false", &vi), VI_SUCCESS);
    if (vi != VI_NULL) {
        Configure(vi);
        Arbitrary(vi);
        Errors(vi);
        Locking(vi);
        CHECK_STATUS(vi, Korvanix_close(vi), VI_SUCCESS);
        CHECK(Korvanix_close(vi) != VI_SUCCESS);
    }
    printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
    /* A fixed 1 instead of the count, because a POSIX exit status keeps just the low eight bits:
       256 failures would read as 0. */
    return failures ? 1 : 0;
}
