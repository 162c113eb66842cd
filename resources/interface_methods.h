// The methods of the driver's sixteen COM interfaces: one table per
// interface, one line per method, in the interface's vtable order (after
// QueryInterface, AddRef and Release; an interface that derives from another
// starts with its base's methods, which its own table does not repeat).
//
// A line is X(interface, method, initialisation, implementation, parameters...):
// - initialisation: Check when a call is refused while the driver is not
//   initialised, NoCheck when it is not;
// - implementation: Driver when the driver class carries the method out,
//   NotSupported when it only reports that the feature is not supported,
//   DriverNotSupported when the driver class (or the framework) carries it
//   out but every call ends in that report all the same (it calls methods
//   that are NotSupported, or the framework reports it); the reference and
//   the client header mark both kinds not supported;
// - parameters: (C++ type, name) in the order of the interface definition.
//   The name is the one the method trace records ("val" for a property's
//   value and a method's result); an enumeration travels as a LONG.
//
// From these lines come the interface declarations, the call context of every
// method, the entry points, the forwarders and the driver class's
// declarations of the methods it does not support.
#pragma once

// ---- preprocessor helpers ------------------------------------------------------------------

#define KVX_PP_CAT(a, b) KVX_PP_CAT_(a, b)
// The second step exists because ## pastes its operands unexpanded. Going through KVX_PP_CAT
// expands them first, so KVX_PP_CAT(KVX_PP_FOR_EACH_, KVX_PP_COUNT(p, q)) becomes
// KVX_PP_FOR_EACH_2; pasting directly would glue on the text KVX_PP_COUNT instead of the number.
#define KVX_PP_CAT_(a, b) a##b
// Function-like so that the separator can be passed by name as SEP: a bare comma would split the
// argument list of the macro receiving it. It turns into a comma only where SEP() is written.
#define KVX_PP_COMMA() ,
// The separator for results that simply follow each other, such as statements that bring their own
// semicolons.
#define KVX_PP_NOTHING()
// The number of arguments, 0 to 8.
#define KVX_PP_COUNT(...) KVX_PP_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
// The arguments push the falling numbers to the right, and the ninth position is the answer. For
// (p, q) the list is p, q, 8, 7, 6, 5, 4, 3, 2, so n is 2. With no arguments __VA_OPT__ drops the
// comma and n is 0. A ninth argument would itself land in n, so the limit of 8 must hold.
#define KVX_PP_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n

// M(argument) for each argument, separated by SEP().
#define KVX_PP_FOR_EACH(M, SEP, ...) KVX_PP_CAT(KVX_PP_FOR_EACH_, KVX_PP_COUNT(__VA_ARGS__))(M, SEP, __VA_ARGS__)
// An empty list leaves nothing, not even a separator. Methods without parameters, such as Close,
// end up here.
#define KVX_PP_FOR_EACH_0(M, SEP, ...)
// The end of every non-empty chain: no SEP() follows the last element, so a comma-separated result
// has no trailing comma and can stand inside a parameter list.
#define KVX_PP_FOR_EACH_1(M, SEP, a) M(a)
// Handles one element and passes the rest to the macro numbered one lower. Separate numbered
// macros are needed because the preprocessor does not expand a macro again inside its own
// expansion. With KVX_PP_COMMA, the elements x, y give M(x) , M(y).
#define KVX_PP_FOR_EACH_2(M, SEP, a, ...) M(a) SEP() KVX_PP_FOR_EACH_1(M, SEP, __VA_ARGS__)
#define KVX_PP_FOR_EACH_3(M, SEP, a, ...) M(a) SEP() KVX_PP_FOR_EACH_2(M, SEP, __VA_ARGS__)
#define KVX_PP_FOR_EACH_4(M, SEP, a, ...) M(a) SEP() KVX_PP_FOR_EACH_3(M, SEP, __VA_ARGS__)
#define KVX_PP_FOR_EACH_5(M, SEP, a, ...) M(a) SEP() KVX_PP_FOR_EACH_4(M, SEP, __VA_ARGS__)
#define KVX_PP_FOR_EACH_6(M, SEP, a, ...) M(a) SEP() KVX_PP_FOR_EACH_5(M, SEP, __VA_ARGS__)
#define KVX_PP_FOR_EACH_7(M, SEP, a, ...) M(a) SEP() KVX_PP_FOR_EACH_6(M, SEP, __VA_ARGS__)
// The top of the chain, matching the largest number KVX_PP_COUNT can return. Longer parameter
// lists need a further step here and a longer count in both KVX_PP_COUNT and KVX_PP_COUNT_.
#define KVX_PP_FOR_EACH_8(M, SEP, a, ...) M(a) SEP() KVX_PP_FOR_EACH_7(M, SEP, __VA_ARGS__)

// From a line's (type, name) parameters: the declaration list "T1 n1, T2 n2",
// the argument list "n1, n2", the type list "T1, T2" and the names as
// narrow and as OLECHAR string literals.
#define KVX_PARAMETERS(...) KVX_PP_FOR_EACH(KVX_PARAMETER_, KVX_PP_COMMA, __VA_ARGS__)
// Used to pass a call on with the same parameters. For get_Name of IKorvanixChannel, with (LONG,
// Index), (BSTR*, val), it gives Index, val, in the same order as the declaration list.
#define KVX_ARGUMENTS(...) KVX_PP_FOR_EACH(KVX_ARGUMENT_, KVX_PP_COMMA, __VA_ARGS__)
// Gives the signature without names, for example LONG, BSTR* for the same get_Name. An empty list
// gives no text at all, not void.
#define KVX_PARAMETER_TYPES(...) KVX_PP_FOR_EACH(KVX_PARAMETER_TYPE_, KVX_PP_COMMA, __VA_ARGS__)
// Gives "Index", "val" for that get_Name. Code that builds an array from the result has to allow
// for methods without parameters, which contribute no element.
#define KVX_PARAMETER_NAMES(...) KVX_PP_FOR_EACH(KVX_PARAMETER_NAME_, KVX_PP_COMMA, __VA_ARGS__)
// The same names in the character type COM uses for its strings, in the same order, so that
// position i here and in KVX_PARAMETER_TYPES speaks of the same parameter.
#define KVX_PARAMETER_OLENAMES(...) KVX_PP_FOR_EACH(KVX_PARAMETER_OLENAME_, KVX_PP_COMMA, __VA_ARGS__)
// p is a whole parenthesised pair, and placing a macro name in front of it turns it into that
// macro's argument list. (LONG, Index) becomes KVX_PARAMETER__ (LONG, Index), which the rescan
// expands to LONG Index. The helpers below unpack their pairs in the same way.
#define KVX_PARAMETER_(p) KVX_PARAMETER__ p
// The type must be a single macro argument: one with a comma outside parentheses, such as a
// template with two arguments, would be split. It must also be able to stand directly before the
// name, which rules out raw array and function pointer types.
#define KVX_PARAMETER__(type, name) type name
// The pair has to stay in its parentheses until this step. Without them KVX_PP_COUNT would count
// the type and the name as two separate elements.
#define KVX_ARGUMENT_(p) KVX_ARGUMENT__ p
#define KVX_ARGUMENT__(type, name) name
#define KVX_PARAMETER_TYPE_(p) KVX_PARAMETER_TYPE__ p
// The pointer stars belong to the type, so results passed back through a pointer keep them:
// (BSTR*, val) gives BSTR*.
#define KVX_PARAMETER_TYPE__(type, name) type
#define KVX_PARAMETER_NAME_(p) KVX_PARAMETER_NAME__ p
// The # operator takes the name as it arrives here, after the outer macros have already expanded
// their arguments. A parameter name that is also defined as a macro would therefore be recorded as
// its replacement, not as written in the table.
#define KVX_PARAMETER_NAME__(type, name) #name
#define KVX_PARAMETER_OLENAME_(p) KVX_PARAMETER_OLENAME__ p
// #name is turned into a literal before OLESTR is expanded on the rescan, so OLESTR receives "val"
// and not the bare word, and can add its own prefix to a finished string.
#define KVX_PARAMETER_OLENAME__(type, name) OLESTR(#name)

// Expands `tokens` only for lines whose implementation is NotSupported: the
// driver class's implementation only reports that (not for Driver and
// DriverNotSupported, which the driver class carries out itself).
#define KVX_IF_NOT_SUPPORTED(implementation, ...) KVX_PP_CAT(KVX_IF_NOT_SUPPORTED_, implementation)(__VA_ARGS__)
// Selected by pasting the line's implementation word onto the prefix. It is variadic so that
// tokens with commas survive whole: KVX_IF_NOT_SUPPORTED(NotSupported, f(a, b);) gives f(a, b);. A
// new implementation word needs its own macro beside these three, or the pasted name stays in the
// code unexpanded.
#define KVX_IF_NOT_SUPPORTED_NotSupported(...) __VA_ARGS__
// Drops the tokens, so a declaration generated through this macro is absent for Driver lines.
// Changing a line from NotSupported to Driver therefore also calls for a hand-written declaration
// and definition.
#define KVX_IF_NOT_SUPPORTED_Driver(...)
// Behaves like Driver although clients see the method as not supported: a body exists already, and
// generating another declaration for it would collide with the first.
#define KVX_IF_NOT_SUPPORTED_DriverNotSupported(...)

// Expands `tokens` only for an interface whose base is IUnknown (or only for
// one whose base is another interface of the list).
#define KVX_IF_ROOT_INTERFACE(base, ...) KVX_PP_CAT(KVX_PP_IF_, KVX_IS_IUNKNOWN(base))(__VA_ARGS__)
// The mirror image of KVX_IF_ROOT_INTERFACE: for each base exactly one of the two keeps its
// tokens. For IKorvanix, whose base is IIviDriver, the tokens stay here and vanish there; for
// IIviDriver itself it is the other way round.
#define KVX_IF_DERIVED_INTERFACE(base, ...) KVX_PP_CAT(KVX_PP_UNLESS_, KVX_IS_IUNKNOWN(base))(__VA_ARGS__)
// Yields 1 for IUnknown and 0 for another base name. Pasting IUnknown forms the probe macro, which
// expands to ~, 1 and so puts 1 in second place. Pasting IIviDriver forms
// KVX_IUNKNOWN_PROBE_IIviDriver, which is no macro and stays one token, so the second place is the
// 0 added by KVX_PP_SECOND_OF.
#define KVX_IS_IUNKNOWN(base) KVX_PP_SECOND_OF(KVX_PP_CAT(KVX_IUNKNOWN_PROBE_, base))
// The comma does the work, as it moves 1 into second place. The ~ only fills the first place and
// is thrown away, so it never reaches the compiler. Defining a probe for another name would make
// that interface count as a root.
#define KVX_IUNKNOWN_PROBE_IUnknown ~, 1
// The added 0 is the answer when the probe did not match. The comma after it supplies an empty
// last argument, so the variadic part of KVX_PP_SECOND_OF_ is present even when only one token
// came in.
#define KVX_PP_SECOND_OF(...) KVX_PP_SECOND_OF_(__VA_ARGS__, 0, )
// A separate step, because the comma produced by the probe separates arguments only once the
// expanded text is scanned again as a new call. Asked directly, the macro would see the probe as a
// single argument.
#define KVX_PP_SECOND_OF_(a, b, ...) b
// The four macros from here on are reached by pasting the 1 or 0 of KVX_IS_IUNKNOWN. IF keeps its
// tokens on 1 and UNLESS on 0, and both are variadic so that commas within the tokens survive.
#define KVX_PP_IF_1(...) __VA_ARGS__
#define KVX_PP_IF_0(...)
#define KVX_PP_UNLESS_1(...)
// Reached for a derived interface. Code generated this way can add what comes from the base, whose
// methods the derived interface's own table leaves out.
#define KVX_PP_UNLESS_0(...) __VA_ARGS__

// ---- the interfaces --------------------------------------------------------------------------

// IUnknown's methods come with every interface; no table lists them.
#define KVX_METHODS_IUnknown(X)


// clang-format off
#define KVX_METHODS_IKorvanix(X)                                                                                   \
    X(IKorvanix, get_Output, NoCheck, Driver, (IKorvanixChannel**, val))

// Being the base of IKorvanix and IIviFgen, these six methods also open their vtables. Counting
// from 0, IUnknown fills slots 0 to 2 and this table 3 to 8, so the first method of either derived
// interface is in slot 9. Adding or moving a line here shifts the slots of all three interfaces
// and breaks clients already built. Initialize and get_Initialized must be NoCheck, since they are
// needed before the driver is initialised.
#define KVX_METHODS_IIviDriver(X)                                                                                  \
    X(IIviDriver, get_DriverOperation, NoCheck, Driver, (IIviDriverOperation**, val))                              \
    X(IIviDriver, get_Identity, NoCheck, Driver, (IIviDriverIdentity**, val))                                      \
    X(IIviDriver, get_Utility, NoCheck, Driver, (IIviDriverUtility**, val))                                        \
    X(IIviDriver, Initialize, NoCheck, Driver, (BSTR, ResourceName), (VARIANT_BOOL, IdQuery), (VARIANT_BOOL, Reset), \
      (BSTR, OptionString))                                                                                        \
    X(IIviDriver, get_Initialized, NoCheck, Driver, (VARIANT_BOOL*, val))                                          \
    X(IIviDriver, Close, Check, Driver)

// Every line is Check, so even the plain settings cannot be read before Initialize. The
// interchange check is split: its property is carried out as Driver, while the three methods about
// warnings and reset end in the not-supported report. Getters come before setters here, unlike in
// the IIviFgen tables; the order is the vtable's and must not be evened out.
#define KVX_METHODS_IIviDriverOperation(X)                                                                         \
    X(IIviDriverOperation, get_LogicalName, Check, Driver, (BSTR*, val))                                           \
    X(IIviDriverOperation, get_IoResourceDescriptor, Check, Driver, (BSTR*, val))                                  \
    X(IIviDriverOperation, get_Cache, Check, Driver, (VARIANT_BOOL*, val))                                         \
    X(IIviDriverOperation, put_Cache, Check, Driver, (VARIANT_BOOL, val))                                          \
    X(IIviDriverOperation, get_InterchangeCheck, Check, Driver, (VARIANT_BOOL*, val))                              \
    X(IIviDriverOperation, put_InterchangeCheck, Check, Driver, (VARIANT_BOOL, val))                               \
    X(IIviDriverOperation, get_QueryInstrumentStatus, Check, Driver, (VARIANT_BOOL*, val))                         \
    X(IIviDriverOperation, put_QueryInstrumentStatus, Check, Driver, (VARIANT_BOOL, val))                          \
    X(IIviDriverOperation, get_RangeCheck, Check, Driver, (VARIANT_BOOL*, val))                                    \
    X(IIviDriverOperation, put_RangeCheck, Check, Driver, (VARIANT_BOOL, val))                                     \
    X(IIviDriverOperation, get_RecordCoercions, Check, Driver, (VARIANT_BOOL*, val))                               \
    X(IIviDriverOperation, put_RecordCoercions, Check, Driver, (VARIANT_BOOL, val))                                \
    X(IIviDriverOperation, get_Simulate, Check, Driver, (VARIANT_BOOL*, val))                                      \
    X(IIviDriverOperation, put_Simulate, Check, Driver, (VARIANT_BOOL, val))                                       \
    X(IIviDriverOperation, get_DriverSetup, Check, Driver, (BSTR*, val))                                           \
    X(IIviDriverOperation, InvalidateAllAttributes, Check, Driver)                                                 \
    X(IIviDriverOperation, ClearInterchangeWarnings, Check, DriverNotSupported)                                    \
    X(IIviDriverOperation, GetNextInterchangeWarning, Check, DriverNotSupported, (BSTR*, val))                     \
    X(IIviDriverOperation, ResetInterchangeCheck, Check, DriverNotSupported)                                       \
    X(IIviDriverOperation, GetNextCoercionRecord, Check, Driver, (BSTR*, val))

// Kept as a table of its own because IIviDriverIdentity derives from it. All three methods are
// NoCheck, so a client can read them from a driver object that is not yet initialised.
#define KVX_METHODS_IIviComponentIdentity(X)                                                                       \
    X(IIviComponentIdentity, get_Description, NoCheck, Driver, (BSTR*, val))                                       \
    X(IIviComponentIdentity, get_Revision, NoCheck, Driver, (BSTR*, val))                                          \
    X(IIviComponentIdentity, get_Vendor, NoCheck, Driver, (BSTR*, val))

// The three base methods come first in the vtable, so get_InstrumentManufacturer is in slot 6,
// after three slots of IUnknown and three of IIviComponentIdentity. The lines about the instrument
// are Check; those about the driver itself are NoCheck and answer before Initialize.
#define KVX_METHODS_IIviDriverIdentity(X)                                                                          \
    X(IIviDriverIdentity, get_InstrumentManufacturer, Check, Driver, (BSTR*, val))                                 \
    X(IIviDriverIdentity, get_InstrumentModel, Check, Driver, (BSTR*, val))                                        \
    X(IIviDriverIdentity, get_InstrumentFirmwareRevision, Check, Driver, (BSTR*, val))                             \
    X(IIviDriverIdentity, get_Identifier, NoCheck, Driver, (BSTR*, val))                                           \
    X(IIviDriverIdentity, get_SupportedInstrumentModels, NoCheck, Driver, (BSTR*, val))                            \
    X(IIviDriverIdentity, get_SpecificationMajorVersion, NoCheck, Driver, (LONG*, val))                            \
    X(IIviDriverIdentity, get_SpecificationMinorVersion, NoCheck, Driver, (LONG*, val))                            \
    X(IIviDriverIdentity, get_GroupCapabilities, NoCheck, Driver, (BSTR*, val))

// SelfTest and ErrorQuery each pass back two values through pointers, so these have names of their
// own in the trace instead of val. LockObject and UnlockObject are DriverNotSupported:
// KVX_IF_NOT_SUPPORTED generates nothing for them, and their bodies must come from the driver
// class or the framework.
#define KVX_METHODS_IIviDriverUtility(X)                                                                           \
    X(IIviDriverUtility, Reset, Check, Driver)                                                                     \
    X(IIviDriverUtility, ResetWithDefaults, Check, Driver)                                                         \
    X(IIviDriverUtility, Disable, Check, Driver)                                                                   \
    X(IIviDriverUtility, SelfTest, Check, Driver, (LONG*, TestResult), (BSTR*, TestMessage))                       \
    X(IIviDriverUtility, ErrorQuery, Check, Driver, (LONG*, ErrorCode), (BSTR*, ErrorMessage))                     \
    X(IIviDriverUtility, LockObject, Check, DriverNotSupported)                                                    \
    X(IIviDriverUtility, UnlockObject, Check, DriverNotSupported)

// A property with an index takes it before the value, so KVX_PARAMETERS turns the get_Name line
// into LONG Index, BSTR* val.
#define KVX_METHODS_IKorvanixChannel(X)                                                                            \
    X(IKorvanixChannel, get_Count, Check, Driver, (LONG*, val))                                                    \
    X(IKorvanixChannel, get_Name, Check, Driver, (LONG, Index), (BSTR*, val))

// Setters come before getters here. OutputMode and ReferenceClockSource take no ChannelName,
// unlike the other settings. Driver on a setter does not mean that each value is taken:
// resources/enumerations.h marks IviFgenOutputModeSequence (2) and IviFgenOperationModeBurst (1),
// among others, as Refused.
#define KVX_METHODS_IIviFgenOutput(X)                                                                              \
    X(IIviFgenOutput, put_Enabled, Check, Driver, (BSTR, ChannelName), (VARIANT_BOOL, val))                        \
    X(IIviFgenOutput, get_Enabled, Check, Driver, (BSTR, ChannelName), (VARIANT_BOOL*, val))                       \
    X(IIviFgenOutput, put_Impedance, Check, Driver, (BSTR, ChannelName), (double, val))                            \
    X(IIviFgenOutput, get_Impedance, Check, Driver, (BSTR, ChannelName), (double*, val))                           \
    X(IIviFgenOutput, put_OutputMode, Check, Driver, (IviFgenOutputModeEnum, val))                                 \
    X(IIviFgenOutput, get_OutputMode, Check, Driver, (IviFgenOutputModeEnum*, val))                                \
    X(IIviFgenOutput, put_OperationMode, Check, Driver, (BSTR, ChannelName), (IviFgenOperationModeEnum, val))      \
    X(IIviFgenOutput, get_OperationMode, Check, Driver, (BSTR, ChannelName), (IviFgenOperationModeEnum*, val))     \
    X(IIviFgenOutput, put_ReferenceClockSource, Check, Driver, (IviFgenReferenceClockSourceEnum, val))             \
    X(IIviFgenOutput, get_ReferenceClockSource, Check, Driver, (IviFgenReferenceClockSourceEnum*, val))            \
    X(IIviFgenOutput, get_Count, Check, Driver, (LONG*, val))                                                      \
    X(IIviFgenOutput, get_Name, Check, Driver, (LONG, Index), (BSTR*, val))

// Only get_Source is carried out. Since put_Source is NotSupported, no trigger source can be set,
// even though the enumeration table marks all three values Taken. The unsupported lines still need
// their full parameters, because they declare vtable slots that clients call.
#define KVX_METHODS_IIviFgenTrigger(X)                                                                             \
    X(IIviFgenTrigger, SendSoftwareTrigger, Check, NotSupported)                                                   \
    X(IIviFgenTrigger, put_BurstCount, Check, NotSupported, (BSTR, ChannelName), (LONG, val))                      \
    X(IIviFgenTrigger, get_BurstCount, Check, NotSupported, (BSTR, ChannelName), (LONG*, val))                     \
    X(IIviFgenTrigger, put_InternalRate, Check, NotSupported, (double, val))                                       \
    X(IIviFgenTrigger, get_InternalRate, Check, NotSupported, (double*, val))                                      \
    X(IIviFgenTrigger, put_Source, Check, NotSupported, (BSTR, ChannelName), (IviFgenTriggerSourceEnum, val))      \
    X(IIviFgenTrigger, get_Source, Check, Driver, (BSTR, ChannelName), (IviFgenTriggerSourceEnum*, val))

// Configure has the longest parameter list of all the tables, six pairs, within the eight that
// KVX_PP_COUNT can handle. It sets in one call what the Waveform, Amplitude, DCOffset, Frequency
// and StartPhase properties cover singly; the duty cycle is not among its parameters.
#define KVX_METHODS_IIviFgenStandardWaveform(X)                                                                    \
    X(IIviFgenStandardWaveform, Configure, Check, Driver, (BSTR, ChannelName), (IviFgenWaveformEnum, Waveform),    \
      (double, Amplitude), (double, DCOffset), (double, Frequency), (double, StartPhase))                          \
    X(IIviFgenStandardWaveform, put_DutyCycleHigh, Check, Driver, (BSTR, ChannelName), (double, val))              \
    X(IIviFgenStandardWaveform, get_DutyCycleHigh, Check, Driver, (BSTR, ChannelName), (double*, val))             \
    X(IIviFgenStandardWaveform, put_Amplitude, Check, Driver, (BSTR, ChannelName), (double, val))                  \
    X(IIviFgenStandardWaveform, get_Amplitude, Check, Driver, (BSTR, ChannelName), (double*, val))                 \
    X(IIviFgenStandardWaveform, put_DCOffset, Check, Driver, (BSTR, ChannelName), (double, val))                   \
    X(IIviFgenStandardWaveform, get_DCOffset, Check, Driver, (BSTR, ChannelName), (double*, val))                  \
    X(IIviFgenStandardWaveform, put_Frequency, Check, Driver, (BSTR, ChannelName), (double, val))                  \
    X(IIviFgenStandardWaveform, get_Frequency, Check, Driver, (BSTR, ChannelName), (double*, val))                 \
    X(IIviFgenStandardWaveform, put_StartPhase, Check, Driver, (BSTR, ChannelName), (double, val))                 \
    X(IIviFgenStandardWaveform, get_StartPhase, Check, Driver, (BSTR, ChannelName), (double*, val))                \
    X(IIviFgenStandardWaveform, put_Waveform, Check, Driver, (BSTR, ChannelName), (IviFgenWaveformEnum, val))      \
    X(IIviFgenStandardWaveform, get_Waveform, Check, Driver, (BSTR, ChannelName), (IviFgenWaveformEnum*, val))

// get_Sequence and get_Waveform are NoCheck, so a client can collect the two sub-interfaces before
// Initialize. The methods on those interfaces are all Check, so the refusal comes at their first
// use. SampleRate takes no ChannelName, whereas Gain and Offset do.
#define KVX_METHODS_IIviFgenArbitrary(X)                                                                           \
    X(IIviFgenArbitrary, ClearMemory, Check, Driver)                                                               \
    X(IIviFgenArbitrary, put_Gain, Check, Driver, (BSTR, ChannelName), (double, val))                              \
    X(IIviFgenArbitrary, get_Gain, Check, Driver, (BSTR, ChannelName), (double*, val))                             \
    X(IIviFgenArbitrary, put_Offset, Check, Driver, (BSTR, ChannelName), (double, val))                            \
    X(IIviFgenArbitrary, get_Offset, Check, Driver, (BSTR, ChannelName), (double*, val))                           \
    X(IIviFgenArbitrary, put_SampleRate, Check, Driver, (double, val))                                             \
    X(IIviFgenArbitrary, get_SampleRate, Check, Driver, (double*, val))                                            \
    X(IIviFgenArbitrary, get_Sequence, NoCheck, Driver, (IIviFgenArbitrarySequence**, val))                        \
    X(IIviFgenArbitrary, get_Waveform, NoCheck, Driver, (IIviFgenArbitraryWaveform**, val))

// All seven methods are NotSupported, yet the interface remains in the list and get_Sequence in
// IIviFgenArbitrary is a Driver line. Clients can therefore ask for it and get the report from the
// call itself. KVX_IF_NOT_SUPPORTED keeps its tokens for every line here, so the declarations need
// no hand-written counterpart.
#define KVX_METHODS_IIviFgenArbitrarySequence(X)                                                                   \
    X(IIviFgenArbitrarySequence, Configure, Check, NotSupported, (BSTR, ChannelName), (LONG, Handle),              \
      (double, Gain), (double, Offset))                                                                            \
    X(IIviFgenArbitrarySequence, Clear, Check, NotSupported, (LONG, Handle))                                       \
    X(IIviFgenArbitrarySequence, Create, Check, NotSupported, (SAFEARRAY**, WfmHandle), (SAFEARRAY**, LoopCount),  \
      (LONG*, val))                                                                                                \
    X(IIviFgenArbitrarySequence, get_LengthMax, Check, NotSupported, (LONG*, val))                                 \
    X(IIviFgenArbitrarySequence, get_LengthMin, Check, NotSupported, (LONG*, val))                                 \
    X(IIviFgenArbitrarySequence, get_LoopCountMax, Check, NotSupported, (LONG*, val))                              \
    X(IIviFgenArbitrarySequence, get_NumberSequencesMax, Check, NotSupported, (LONG*, val))

// Configure and Clear have the same C++ signatures as in IIviFgenArbitrarySequence. In a class
// derived from both interfaces one override would serve both, so the interface named in each line
// is needed to tell the calls apart: here they are Driver, there NotSupported. Create passes a
// LONG back through val, the type that Configure and Clear take as Handle.
#define KVX_METHODS_IIviFgenArbitraryWaveform(X)                                                                   \
    X(IIviFgenArbitraryWaveform, Configure, Check, Driver, (BSTR, ChannelName), (LONG, Handle), (double, Gain),    \
      (double, Offset))                                                                                            \
    X(IIviFgenArbitraryWaveform, Clear, Check, Driver, (LONG, Handle))                                             \
    X(IIviFgenArbitraryWaveform, Create, Check, Driver, (SAFEARRAY**, Data), (LONG*, val))                         \
    X(IIviFgenArbitraryWaveform, put_Frequency, Check, NotSupported, (BSTR, ChannelName), (double, val))           \
    X(IIviFgenArbitraryWaveform, get_Frequency, Check, NotSupported, (BSTR, ChannelName), (double*, val))          \
    X(IIviFgenArbitraryWaveform, get_NumberWaveformsMax, Check, Driver, (LONG*, val))                              \
    X(IIviFgenArbitraryWaveform, get_Quantum, Check, Driver, (LONG*, val))                                         \
    X(IIviFgenArbitraryWaveform, get_SizeMax, Check, Driver, (LONG*, val))                                         \
    X(IIviFgenArbitraryWaveform, get_SizeMin, Check, Driver, (LONG*, val))

// ConfigureInternal is DriverNotSupported while the properties are NotSupported: the driver class
// has a body for it, but every call still ends in the report. With no setter supported, the Taken
// marks of the AM enumerations have no effect. The internal settings take no ChannelName; Enabled
// and Source do.
#define KVX_METHODS_IIviFgenAM(X)                                                                                  \
    X(IIviFgenAM, ConfigureInternal, Check, DriverNotSupported, (double, Depth),                                   \
      (IviFgenAMInternalWaveformEnum, Waveform), (double, Frequency))                                              \
    X(IIviFgenAM, put_Enabled, Check, NotSupported, (BSTR, ChannelName), (VARIANT_BOOL, val))                      \
    X(IIviFgenAM, get_Enabled, Check, NotSupported, (BSTR, ChannelName), (VARIANT_BOOL*, val))                     \
    X(IIviFgenAM, put_Source, Check, NotSupported, (BSTR, ChannelName), (IviFgenAMSourceEnum, val))                \
    X(IIviFgenAM, get_Source, Check, NotSupported, (BSTR, ChannelName), (IviFgenAMSourceEnum*, val))               \
    X(IIviFgenAM, put_InternalDepth, Check, NotSupported, (double, val))                                           \
    X(IIviFgenAM, get_InternalDepth, Check, NotSupported, (double*, val))                                          \
    X(IIviFgenAM, put_InternalFrequency, Check, NotSupported, (double, val))                                       \
    X(IIviFgenAM, get_InternalFrequency, Check, NotSupported, (double*, val))                                      \
    X(IIviFgenAM, put_InternalWaveform, Check, NotSupported, (IviFgenAMInternalWaveformEnum, val))                 \
    X(IIviFgenAM, get_InternalWaveform, Check, NotSupported, (IviFgenAMInternalWaveformEnum*, val))

// Follows the AM table line for line, with Deviation in place of Depth and the FM enumerations as
// types. put_Enabled has the same signature here, in IIviFgenAM and in IIviFgenOutput, where it is
// a Driver line, so the interface name must travel with the method name through whatever is
// generated.
#define KVX_METHODS_IIviFgenFM(X)                                                                                  \
    X(IIviFgenFM, ConfigureInternal, Check, DriverNotSupported, (double, Deviation),                               \
      (IviFgenFMInternalWaveformEnum, Waveform), (double, Frequency))                                              \
    X(IIviFgenFM, put_Enabled, Check, NotSupported, (BSTR, ChannelName), (VARIANT_BOOL, val))                      \
    X(IIviFgenFM, get_Enabled, Check, NotSupported, (BSTR, ChannelName), (VARIANT_BOOL*, val))                     \
    X(IIviFgenFM, put_Source, Check, NotSupported, (BSTR, ChannelName), (IviFgenFMSourceEnum, val))                \
    X(IIviFgenFM, get_Source, Check, NotSupported, (BSTR, ChannelName), (IviFgenFMSourceEnum*, val))               \
    X(IIviFgenFM, put_InternalDeviation, Check, NotSupported, (double, val))                                       \
    X(IIviFgenFM, get_InternalDeviation, Check, NotSupported, (double*, val))                                      \
    X(IIviFgenFM, put_InternalFrequency, Check, NotSupported, (double, val))                                       \
    X(IIviFgenFM, get_InternalFrequency, Check, NotSupported, (double*, val))                                      \
    X(IIviFgenFM, put_InternalWaveform, Check, NotSupported, (IviFgenFMInternalWaveformEnum, val))                 \
    X(IIviFgenFM, get_InternalWaveform, Check, NotSupported, (IviFgenFMInternalWaveformEnum*, val))

// IIviDriver's methods come first in the vtable but are not repeated here, so InitiateGeneration
// is in slot 9. get_Output also exists in IKorvanix with another pointer type, which makes the two
// overloads and not one method. The six getters are NoCheck and can be called before Initialize;
// starting and aborting generation are Check.
#define KVX_METHODS_IIviFgen(X)                                                                                    \
    X(IIviFgen, InitiateGeneration, Check, Driver)                                                                 \
    X(IIviFgen, AbortGeneration, Check, Driver)                                                                    \
    X(IIviFgen, get_Output, NoCheck, Driver, (IIviFgenOutput**, val))                                              \
    X(IIviFgen, get_Trigger, NoCheck, Driver, (IIviFgenTrigger**, val))                                            \
    X(IIviFgen, get_StandardWaveform, NoCheck, Driver, (IIviFgenStandardWaveform**, val))                          \
    X(IIviFgen, get_Arbitrary, NoCheck, Driver, (IIviFgenArbitrary**, val))                                        \
    X(IIviFgen, get_AM, NoCheck, Driver, (IIviFgenAM**, val))                                                      \
    X(IIviFgen, get_FM, NoCheck, Driver, (IIviFgenFM**, val))

// The interfaces in the order of the class's interface map: Y(interface,
// base interface). The base's methods come first in the derived vtable; a
// base is either IUnknown or an interface of the list whose base is IUnknown.
// From this list come the interface declarations and identifiers, the
// forwarders and the driver class's bases, the interface map, the interfaces
// that support error information and the class's lines in the type library.
#define KVX_INTERFACES(Y)                                                                                          \
    Y(IKorvanix, IIviDriver)                                                                                       \
    Y(IIviDriver, IUnknown)                                                                                        \
    Y(IIviDriverOperation, IUnknown)                                                                               \
    Y(IIviDriverIdentity, IIviComponentIdentity)                                                                   \
    Y(IIviComponentIdentity, IUnknown)                                                                             \
    Y(IIviDriverUtility, IUnknown)                                                                                 \
    Y(IKorvanixChannel, IUnknown)                                                                                  \
    Y(IIviFgenOutput, IUnknown)                                                                                    \
    Y(IIviFgenTrigger, IUnknown)                                                                                   \
    Y(IIviFgenStandardWaveform, IUnknown)                                                                          \
    Y(IIviFgenArbitrary, IUnknown)                                                                                 \
    Y(IIviFgenArbitrarySequence, IUnknown)                                                                         \
    Y(IIviFgenArbitraryWaveform, IUnknown)                                                                         \
    Y(IIviFgenAM, IUnknown)                                                                                        \
    Y(IIviFgenFM, IUnknown)                                                                                        \
    Y(IIviFgen, IIviDriver)

// The interfaces whose methods the driver framework carries out.
#define KVX_INHERENT_METHODS(X)                                                                                    \
    KVX_METHODS_IIviDriver(X)                                                                                      \
    KVX_METHODS_IIviDriverOperation(X)                                                                             \
    KVX_METHODS_IIviDriverIdentity(X)                                                                              \
    KVX_METHODS_IIviComponentIdentity(X)                                                                           \
    KVX_METHODS_IIviDriverUtility(X)

// Every method once, under the interface that declares it.
#define KVX_ALL_METHODS(X)                                                                                         \
    KVX_METHODS_IKorvanix(X)                                                                                       \
    KVX_INHERENT_METHODS(X)                                                                                        \
    KVX_METHODS_IKorvanixChannel(X)                                                                                \
    KVX_METHODS_IIviFgenOutput(X)                                                                                  \
    KVX_METHODS_IIviFgenTrigger(X)                                                                                 \
    KVX_METHODS_IIviFgenStandardWaveform(X)                                                                        \
    KVX_METHODS_IIviFgenArbitrary(X)                                                                               \
    KVX_METHODS_IIviFgenArbitrarySequence(X)                                                                       \
    KVX_METHODS_IIviFgenArbitraryWaveform(X)                                                                       \
    KVX_METHODS_IIviFgenAM(X)                                                                                      \
    KVX_METHODS_IIviFgenFM(X)                                                                                      \
    KVX_METHODS_IIviFgen(X)
// clang-format on
