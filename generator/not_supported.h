// The class-compliant methods the cards cannot serve, one per line:
// X(interface, method, parameter types). Each one reports message 9 naming the
// call in progress. Parameters, in the interface's order, are listed by type
// only; the comments give their names.
#pragma once

// clang-format off
#define KVX_NOT_SUPPORTED_METHODS(X)                                                                                   \
    X(IIviFgenTrigger, SendSoftwareTrigger, ())                                                                        \
    X(IIviFgenTrigger, get_BurstCount, (BSTR /*ChannelName*/, LONG* /*val*/))                                          \
    X(IIviFgenTrigger, put_BurstCount, (BSTR /*ChannelName*/, LONG /*val*/))                                           \
    X(IIviFgenTrigger, get_InternalRate, (double* /*val*/))                                                            \
    X(IIviFgenTrigger, put_InternalRate, (double /*val*/))                                                             \
    X(IIviFgenTrigger, put_Source, (BSTR /*ChannelName*/, LONG /*val*/))                                               \
    X(IIviFgenArbitrarySequence, Configure, (BSTR /*ChannelName*/, LONG /*Handle*/, double /*Gain*/, double /*Offset*/)) \
    X(IIviFgenArbitrarySequence, Clear, (LONG /*Handle*/))                                                             \
    X(IIviFgenArbitrarySequence, Create, (SAFEARRAY** /*WfmHandle*/, SAFEARRAY** /*LoopCount*/, LONG* /*val*/))        \
    X(IIviFgenArbitrarySequence, get_LengthMax, (LONG* /*val*/))                                                       \
    X(IIviFgenArbitrarySequence, get_LengthMin, (LONG* /*val*/))                                                       \
    X(IIviFgenArbitrarySequence, get_LoopCountMax, (LONG* /*val*/))                                                    \
    X(IIviFgenArbitrarySequence, get_NumberSequencesMax, (LONG* /*val*/))                                              \
    X(IIviFgenArbitraryWaveform, get_Frequency, (BSTR /*ChannelName*/, double* /*val*/))                               \
    X(IIviFgenArbitraryWaveform, put_Frequency, (BSTR /*ChannelName*/, double /*val*/))                                \
    X(IIviFgenAM, get_Enabled, (BSTR /*ChannelName*/, VARIANT_BOOL* /*val*/))                                          \
    X(IIviFgenAM, put_Enabled, (BSTR /*ChannelName*/, VARIANT_BOOL /*val*/))                                           \
    X(IIviFgenAM, get_Source, (BSTR /*ChannelName*/, LONG* /*val*/))                                                   \
    X(IIviFgenAM, put_Source, (BSTR /*ChannelName*/, LONG /*val*/))                                                    \
    X(IIviFgenAM, get_InternalDepth, (double* /*val*/))                                                                \
    X(IIviFgenAM, put_InternalDepth, (double /*val*/))                                                                 \
    X(IIviFgenAM, get_InternalFrequency, (double* /*val*/))                                                            \
    X(IIviFgenAM, put_InternalFrequency, (double /*val*/))                                                             \
    X(IIviFgenAM, get_InternalWaveform, (LONG* /*val*/))                                                               \
    X(IIviFgenAM, put_InternalWaveform, (LONG /*val*/))                                                                \
    X(IIviFgenFM, get_Enabled, (BSTR /*ChannelName*/, VARIANT_BOOL* /*val*/))                                          \
    X(IIviFgenFM, put_Enabled, (BSTR /*ChannelName*/, VARIANT_BOOL /*val*/))                                           \
    X(IIviFgenFM, get_Source, (BSTR /*ChannelName*/, LONG* /*val*/))                                                   \
    X(IIviFgenFM, put_Source, (BSTR /*ChannelName*/, LONG /*val*/))                                                    \
    X(IIviFgenFM, get_InternalDeviation, (double* /*val*/))                                                            \
    X(IIviFgenFM, put_InternalDeviation, (double /*val*/))                                                             \
    X(IIviFgenFM, get_InternalFrequency, (double* /*val*/))                                                            \
    X(IIviFgenFM, put_InternalFrequency, (double /*val*/))                                                             \
    X(IIviFgenFM, get_InternalWaveform, (LONG* /*val*/))                                                               \
    X(IIviFgenFM, put_InternalWaveform, (LONG /*val*/))
// clang-format on
