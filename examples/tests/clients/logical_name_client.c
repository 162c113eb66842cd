/* A user's own IVI-C program, written as README's "Logical names" part shows
 * it: it opens a logical name of the registered configuration store
 * (KorvanixBox unless another is given) and lists the channels it reaches.
 * It includes only ivic/Korvanix.h and links only the IVI-C library. */
#include <stdio.h>

#include "ivic/Korvanix.h"

int main(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "KorvanixBox";
    ViSession vi = VI_NULL;
    ViInt32 count = 0;
    ViInt32 i;
    ViChar resource[256] = "";
    ViStatus status = Korvanix_init((ViRsrc)name, VI_TRUE, VI_FALSE, &vi);
    if (status < 0) {
        ViStatus code = 0;
        ViChar description[1024] = "";
        Korvanix_GetError(VI_NULL, &code, (ViInt32)sizeof description, description);
        printf("Korvanix_init(\"%s\") failed with status 0x%08X:\n%s\n", name, (unsigned)status, description);
        return 1;
    }
    Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_IO_RESOURCE_DESCRIPTOR, (ViInt32)sizeof resource,
                                  resource);
    status = Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count);
    printf("%s reaches %s: %d channels:", name, resource, (int)count);
    for (i = 1; status >= 0 && i <= count; ++i) {
        ViChar channel[64] = "";
        status = Korvanix_GetChannelName(vi, i, (ViInt32)sizeof channel, channel);
        printf(" %s", channel);
    }
    printf("\n");
    Korvanix_close(vi);
    return status < 0 ? 1 : 0;
}
