// The interface map of a driver class that derives from _Driver<T> and
// _Forwarders<T>, searched in this order (the first row also answers
// IUnknown): ISupportErrorInfo, IProvideClassInfo and IProvideClassInfo2
// (both the IProvideClassInfo2 part), IPersonalityHost, then the interfaces
// in the order of KVX_INTERFACES. An interface that another of the list
// derives from is answered by the part of the first one that does (IIviDriver
// by the IKorvanix part, IIviComponentIdentity by the IIviDriverIdentity
// part): the parts of __IIviDriver<T> and __IIviComponentIdentity<T> are
// never handed out; their forwarders work all the same.
#pragma once

#include <type_traits>

#include "framework/forwarders.h"

namespace kvx {

template <class T>
struct InterfaceMapEntry {
    const IID* iid;
    IUnknown* (*part)(T& object);
};

template <class T, class I, class Via = I>
IUnknown* InterfacePart(T& object)
{
    return static_cast<I*>(static_cast<Via*>(&object));
}

template <class T, class I, class Via = I>
constexpr InterfaceMapEntry<T> InterfaceMapRow()
{
    return {&kIidOf<I>, &InterfacePart<T, I, Via>};
}

// AnsweringPart<I, AllInterfaces>::type: the interface whose part answers I.
template <class I, class List>
struct AnsweringPart {
    using type = I;
};
template <class I, class First, class... Rest>
struct AnsweringPart<I, InterfaceList<First, Rest...>>
    : std::conditional_t<std::is_same_v<typename BaseInterface<First>::type, I>, std::type_identity<First>,
                         AnsweringPart<I, InterfaceList<Rest...>>> {};

#define KVX_INTERFACE_MAP_ROW(name, base) \
    InterfaceMapRow<T, ::name, typename AnsweringPart<::name, AllInterfaces>::type>(),
template <class T>
inline constexpr InterfaceMapEntry<T> kInterfaceMap[] = {InterfaceMapRow<T, ISupportErrorInfo>(),
                                                         InterfaceMapRow<T, IProvideClassInfo, IProvideClassInfo2>(),
                                                         InterfaceMapRow<T, IProvideClassInfo2>(),
                                                         {&IID_IPersonalityHost, &InterfacePart<T, IPersonalityHost>},
                                                         KVX_INTERFACES(KVX_INTERFACE_MAP_ROW)};
#undef KVX_INTERFACE_MAP_ROW

// The object's part for riid with a reference added (through the object's
// AddRef); E_NOINTERFACE with null when it has none.
template <class T>
HRESULT QueryInterfaceMap(T& object, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    IUnknown* part = nullptr;
    if (riid == IID_IUnknown) {
        part = kInterfaceMap<T>[0].part(object);
    } else {
        for (const InterfaceMapEntry<T>& entry : kInterfaceMap<T>) {
            if (*entry.iid == riid) {
                part = entry.part(object);
                break;
            }
        }
    }
    if (!part) {
        return E_NOINTERFACE;
    }
    part->AddRef();
    *ppv = part;
    return S_OK;
}

}  // namespace kvx
