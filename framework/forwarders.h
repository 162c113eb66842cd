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

#define KVX_FORWARD_METHOD(itf, method, initialisation, implementation, ...)                                  \
    STDMETHOD(method)(KVX_PARAMETERS(__VA_ARGS__)) final                                                      \
    {                                                                                                         \
        return ::kvx::EntryPoint<::kvx::methods::itf##_##method>::Call(                                       \
            static_cast<T*>(this) __VA_OPT__(, ) KVX_ARGUMENTS(__VA_ARGS__));                                 \
    }

// The methods an interface inherits from its base.
#define KVX_BASE_METHODS_IUnknown(X)
#define KVX_BASE_METHODS_IIviDriver(X) KVX_METHODS_IIviDriver(X)
#define KVX_BASE_METHODS_IIviComponentIdentity(X) KVX_METHODS_IIviComponentIdentity(X)

#define KVX_DEFINE_FORWARDERS(name, base)                   \
    template <class T>                                      \
    class __##name : public ::name {                        \
    public:                                                 \
        KVX_BASE_METHODS_##base(KVX_FORWARD_METHOD)         \
        KVX_METHODS_##name(KVX_FORWARD_METHOD)              \
                                                            \
    protected:                                              \
        ~__##name() = default;                              \
    };

namespace kvx {
KVX_INTERFACES(KVX_DEFINE_FORWARDERS)
}  // namespace kvx

#undef KVX_DEFINE_FORWARDERS

// In a driver class that derives from forwarders, the driver framework's
// operations named like interface methods (Reset, get_Cache, ...) are the
// ones its name stands for.
#define KVX_USE_FRAMEWORK_OPERATION(itf, method, initialisation, implementation, ...) using CDriver::method;
#define KVX_USING_FRAMEWORK_OPERATIONS KVX_INHERENT_METHODS(KVX_USE_FRAMEWORK_OPERATION)
