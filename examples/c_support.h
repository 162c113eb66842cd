/* What the C example shares with the C++ example, callable from C99: the
 * command line and its usage text, the example configuration store, what
 * the cards hold and how a channel's settings read.
 *
 * Every function that gives a text copies it into the caller's buffer of
 * `size` bytes, cut to fit and ended with a NUL when size > 0, and returns
 * the length of the whole text plus one (a return above `size` means the
 * text was cut). No function lets a failure escape: without memory a text
 * is empty and a card list is NULL. */
#ifndef KVX_EXAMPLES_C_SUPPORT_H
#define KVX_EXAMPLES_C_SUPPORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by KvxExample_CommandLine when the program goes on. */
#define KVX_EXAMPLE_GO_ON (-1)

/* Reads the command line of `program` [RESOURCE | LOGICAL-NAME] | -h | --help.
 * For -h/--help it prints the usage text on stdout and returns 0; for a wrong
 * command line the problem and the usage text on stderr and returns 2.
 * Otherwise KVX_EXAMPLE_GO_ON, with *name set to the name given or to NULL
 * for the default. */
int KvxExample_CommandLine(int argc, const char* const* argv, const char** name);

/* KvxExample_RegisterStore's answers. */
#define KVX_EXAMPLE_STORE_REGISTERED 0 /* its logical names work as the name */
#define KVX_EXAMPLE_STORE_FAILED 1     /* the problem says why */
#define KVX_EXAMPLE_NO_STORE 2         /* this system has no configuration server (Windows) */

/* Makes sure a configuration store is registered: when none is, the example
 * store becomes the registered store, for this and every later process on
 * the registry (as ivicfg-store register does it); the problem (one
 * sentence) is copied into `problem` when that fails. */
int KvxExample_RegisterStore(char* problem, size_t size);

/* A channel's settings as the IVI-C attributes answer them. */
typedef struct KvxExampleRequest {
    int enabled;      /* KORVANIX_ATTR_OUTPUT_ENABLED */
    int arbitrary;    /* nonzero: the channel plays arbitrary waveform `handle` */
    long waveform;    /* standard: KORVANIX_VAL_WFM_SINE ... KORVANIX_VAL_WFM_DC */
    double amplitude; /* standard: volts peak to peak */
    double offset;    /* volts: the DC offset, or the arbitrary waveform's offset */
    double frequency; /* standard: hertz */
    double dutyCycle; /* standard square: percent high */
    long handle;      /* arbitrary */
    double gain;      /* arbitrary */
} KvxExampleRequest;

/* The block a refused initialization prints: the resource, the driver's
 * message, its cause and what to do (kvx::example::RefusalText). */
size_t KvxExample_DescribeRefusal(const char* call, const char* resource, unsigned long code, const char* description,
                                  char* text, size_t size);

/* How to read the card's side against the settings (several lines). */
const char* KvxExample_CardLegend(void);

/* "sine 2 Vpp, offset 0 V, 1000 Hz", "arbitrary waveform 1, gain 0.8, offset 0.1 V", ... */
size_t KvxExample_DescribeRequest(const KvxExampleRequest* request, char* text, size_t size);

/* The cards the driver has open, in its card order: `shown` samples of each
 * channel, `stride` samples apart. Freed by KvxExample_FreeCards. */
typedef struct KvxExampleCards KvxExampleCards;
KvxExampleCards* KvxExample_OpenCards(size_t shown, size_t stride);
void KvxExample_FreeCards(KvxExampleCards* cards);

/* Counts and states; 0 for a NULL list or an index out of range. */
size_t KvxExample_CardCount(const KvxExampleCards* cards);
size_t KvxExample_ChannelCount(const KvxExampleCards* cards, size_t card);
int KvxExample_CardRunning(const KvxExampleCards* cards, size_t card);

/* "/dev/vcrd0 master: 1000000 S/s, 16384 samples per channel, running", a
 * follower marked as such; "" for an index out of range. */
size_t KvxExample_DescribeCard(const KvxExampleCards* cards, size_t card, char* text, size_t size);
/* "amplitude 1000 mV, offset 0 mV, samples 0.000 0.707 ... V" */
size_t KvxExample_DescribeCardChannel(const KvxExampleCards* cards, size_t card, size_t channel, char* text,
                                      size_t size);

#ifdef __cplusplus
}
#endif

#endif
