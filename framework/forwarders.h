// The forwarders: one class template per interface, __<interface><T>, whose
// every method (those of its base interface first) turns the interface
// pointer back into the driver object T and calls the method's entry point
// with it and the arguments. The driver class derives from the templates of
// the interfaces it answers; its COM object wrapper supplies IUnknown.
//
// The methods are final: an operation of the driver class with a method's
// name and parameters could otherwise take over the interface's slot and
// bypass the entry point.
#pragma once

#include "framework/entry_point.h"
#include "resources/interfaces.h"

#define KVX_FORWARD_METHOD(itf, method, initialisation, implementation, ...) \
    STDMETHOD(method)(KVX_PARAMETERS(__VA_ARGS__)) final \
    { \
        return ::kvx::EntryPoint<::kvx::methods::itf##_##method>::Call(static_cast<T*>(this) __VA_OPT__(, ) \
                                                                           KVX_ARGUMENTS(__VA_ARGS__)); \
    }

// One class template per interface, its base's methods first.
#define KVX_DEFINE_FORWARDERS(name, base) \
    template <class T> \
    class __##name : public ::name { \
    public: \
        KVX_METHODS_##base(KVX_FORWARD_METHOD) KVX_METHODS_##name(KVX_FORWARD_METHOD) \
\
            protected : ~__##name() = default; \
    };

namespace kvx {
KVX_INTERFACES(KVX_DEFINE_FORWARDERS)
}  // namespace kvx

#undef KVX_DEFINE_FORWARDERS

namespace kvx {

// The forwarders of every interface of the list, in its order: the bases of
// a driver class T that answers them all.
template <class T, template <class> class... Forwarders>
class _ForwardersOf : public Forwarders<T>... {
protected:
    ~_ForwardersOf() = default;
};
#define KVX_FORWARDER_TEMPLATE(name, base) , __##name
template <class T>
using _Forwarders = _ForwardersOf<T KVX_INTERFACES(KVX_FORWARDER_TEMPLATE)>;
#undef KVX_FORWARDER_TEMPLATE

}  // namespace kvx

// In a driver class that derives from forwarders, the driver framework's
// operations named like interface methods (Reset, get_Cache, ...) are the
// ones its name stands for.
#define KVX_USE_FRAMEWORK_OPERATION(itf, method, initialisation, implementation, ...) using CDriver::method;
#define KVX_USING_FRAMEWORK_OPERATIONS KVX_INHERENT_METHODS(KVX_USE_FRAMEWORK_OPERATION)
