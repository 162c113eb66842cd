// The driver's sixteen COM interfaces, declared from the method tables of
// interface_methods.h in vtable order, with their identifiers; and for every
// method a description that the entry points and the tests read: its
// declaring interface, its COM name, its parameters' names, whether it
// checks that the driver is initialised and whether the driver supports it.
#pragma once

#include <array>
#include <string_view>

#include "platform/com_impl.h"
#include "platform/types.h"
#include "resources/identifiers.h"
#include "resources/interface_methods.h"

// The IviFgen enumerations travel as LONG values.
using IviFgenOutputModeEnum = LONG;
using IviFgenOperationModeEnum = LONG;
using IviFgenReferenceClockSourceEnum = LONG;
using IviFgenTriggerSourceEnum = LONG;
using IviFgenWaveformEnum = LONG;
using IviFgenAMInternalWaveformEnum = LONG;
using IviFgenAMSourceEnum = LONG;
using IviFgenFMInternalWaveformEnum = LONG;
using IviFgenFMSourceEnum = LONG;

#define KVX_FORWARD_DECLARE_INTERFACE(name, base) struct name;
KVX_INTERFACES(KVX_FORWARD_DECLARE_INTERFACE)
#undef KVX_FORWARD_DECLARE_INTERFACE

#define KVX_DECLARE_INTERFACE_METHOD(itf, method, initialisation, implementation, ...) \
    STDMETHOD(method)(KVX_PARAMETERS(__VA_ARGS__)) = 0;
#define KVX_DECLARE_INTERFACE(name, base) \
    struct name : base { \
        KVX_METHODS_##name(KVX_DECLARE_INTERFACE_METHOD) \
\
            protected : ~name() = default; \
    };

// Bases before the interfaces that derive from them: those on IUnknown first.
#define KVX_DECLARE_ROOT_INTERFACE(name, base) KVX_IF_ROOT_INTERFACE(base, KVX_DECLARE_INTERFACE(name, base))
#define KVX_DECLARE_DERIVED_INTERFACE(name, base) KVX_IF_DERIVED_INTERFACE(base, KVX_DECLARE_INTERFACE(name, base))
KVX_INTERFACES(KVX_DECLARE_ROOT_INTERFACE)
KVX_INTERFACES(KVX_DECLARE_DERIVED_INTERFACE)
#undef KVX_DECLARE_ROOT_INTERFACE
#undef KVX_DECLARE_DERIVED_INTERFACE
#undef KVX_DECLARE_INTERFACE
#undef KVX_DECLARE_INTERFACE_METHOD

namespace kvx {

#define KVX_INTERFACE_IID(name, base) \
    template <> \
    inline const IID& kIidOf<::name> = IID_##name; \
    template <> \
    struct BaseInterface<::name> { \
        using type = ::base; \
    };
// BaseInterface<I>::type: the interface that I derives from.
template <class I>
struct BaseInterface;
KVX_INTERFACES(KVX_INTERFACE_IID)
#undef KVX_INTERFACE_IID

// The interfaces as a type list, in the order of the list.
template <class... I>
struct InterfaceList {};
template <class Separator, class... I>
using InterfaceListAfter = InterfaceList<I...>;
#define KVX_INTERFACE_TYPE(name, base) , ::name
using AllInterfaces = InterfaceListAfter<void KVX_INTERFACES(KVX_INTERFACE_TYPE)>;
#undef KVX_INTERFACE_TYPE

namespace methods {

// The values of a method line's initialisation and implementation columns.
enum class Initialization { Check, NoCheck };
enum class Implementation { Driver, NotSupported, DriverNotSupported };

template <class... Names>
constexpr std::array<const char*, sizeof...(Names)> NameList(Names... names)
{
    return {names...};
}
template <class... Names>
constexpr std::array<const OLECHAR*, sizeof...(Names)> OleNameList(Names... names)
{
    return {names...};
}

// One type per method, named <interface>_<method>:
// - Interface, kMember: the declaring interface and its method;
// - kInterfaceName, kMethodName: as the call context gives them, and
//   kInterfaceNarrowName, kMethodNarrowName: the same as the trace writes them;
// - kParameterNames, kParameterOleNames: the parameters' names;
// - kCheckInitialized, kNotSupported: the line's columns (kNotSupported: the
//   driver class only reports that the method is not supported);
// - kSupported: the driver carries the method out (implementation Driver);
// - ImplementationOf<T>(): the driver class T's implementation operation,
//   named like the type.
#define KVX_DESCRIBE_METHOD(itf, method, initialisation, implementation, ...) \
    struct itf##_##method { \
        using Interface = ::itf; \
        static constexpr auto kMember = &::itf::method; \
        static constexpr const OLECHAR* kInterfaceName = OLESTR(#itf); \
        static constexpr const OLECHAR* kMethodName = OLESTR(#method); \
        static constexpr std::string_view kInterfaceNarrowName = #itf; \
        static constexpr std::string_view kMethodNarrowName = #method; \
        static constexpr auto kParameterNames = NameList(KVX_PARAMETER_NAMES(__VA_ARGS__)); \
        static constexpr auto kParameterOleNames = OleNameList(KVX_PARAMETER_OLENAMES(__VA_ARGS__)); \
        static constexpr bool kCheckInitialized = Initialization::initialisation == Initialization::Check; \
        static constexpr bool kNotSupported = Implementation::implementation == Implementation::NotSupported; \
        static constexpr bool kSupported = Implementation::implementation == Implementation::Driver; \
        template <class T> \
        static constexpr auto ImplementationOf() \
        { \
            return &T::itf##_##method; \
        } \
    };
KVX_ALL_METHODS(KVX_DESCRIBE_METHOD)
#undef KVX_DESCRIBE_METHOD

}  // namespace methods
}  // namespace kvx
