/* Korvanix.h compiled as C89: the declarations and macros a C89 program uses. */
#include "ivic/Korvanix.h"

typedef ViStatus(_VI_FUNC* KorvanixConfigure)(ViSession, ViConstString, ViInt32, ViReal64, ViReal64, ViReal64,
                                              ViReal64);

int KorvanixHeaderIsC89(void)
{
    KorvanixConfigure configure = Korvanix_ConfigureStandardWaveform;
    long id = KORVANIX_ATTR_OUTPUT_ENABLED;
    return configure != 0 && id == 1250003L && KORVANIX_VAL_WFM_SINE == 1L;
}
