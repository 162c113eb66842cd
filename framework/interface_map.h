// The interface map of a driver class that derives from _Driver<T> and the
// sixteen forwarders, searched in this order (the first row also answers
// IUnknown):
//   ISupportErrorInfo, IProvideClassInfo and IProvideClassInfo2 (both the
//   IProvideClassInfo2 part), IPersonalityHost, IKorvanix, IIviDriver (the IKorvanix
//   part), IIviDriverOperation, IIviDriverIdentity, IIviComponentIdentity (the
//   IIviDriverIdentity part), IIviDriverUtility, IKorvanixChannel, the nine
//   IviFgen interfaces.
// The parts of __IIviDriver<T> and __IIviComponentIdentity<T> are never
// handed out; their forwarders work all the same.
#pragma once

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

template <class T>
inline constexpr InterfaceMapEntry<T> kInterfaceMap[] = {
    InterfaceMapRow<T, ISupportErrorInfo>(),
    InterfaceMapRow<T, IProvideClassInfo, IProvideClassInfo2>(),
    InterfaceMapRow<T, IProvideClassInfo2>(),
    {&IID_IPersonalityHost, &InterfacePart<T, IPersonalityHost>},
    InterfaceMapRow<T, IKorvanix>(),
    InterfaceMapRow<T, IIviDriver, IKorvanix>(),
    InterfaceMapRow<T, IIviDriverOperation>(),
    InterfaceMapRow<T, IIviDriverIdentity>(),
    InterfaceMapRow<T, IIviComponentIdentity, IIviDriverIdentity>(),
    InterfaceMapRow<T, IIviDriverUtility>(),
    InterfaceMapRow<T, IKorvanixChannel>(),
    InterfaceMapRow<T, IIviFgenOutput>(),
    InterfaceMapRow<T, IIviFgenTrigger>(),
    InterfaceMapRow<T, IIviFgenStandardWaveform>(),
    InterfaceMapRow<T, IIviFgenArbitrary>(),
    InterfaceMapRow<T, IIviFgenArbitrarySequence>(),
    InterfaceMapRow<T, IIviFgenArbitraryWaveform>(),
    InterfaceMapRow<T, IIviFgenAM>(),
    InterfaceMapRow<T, IIviFgenFM>(),
    InterfaceMapRow<T, IIviFgen>(),
};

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
