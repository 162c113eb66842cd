// The configuration server's object model as its clients see it: the store
// class and the interfaces of the store, its driver sessions, software
// modules, hardware assets, virtual names, physical names and data
// components, and the results its calls fail with.
//
// Every method returns an HRESULT. A failing call also leaves an error object
// (IErrorInfo, source "IviConfigServer") on the calling thread whose
// description tells what went wrong.
//
// Collections are 1-based: get_Item takes a VARIANT holding the position
// (VT_I2, VT_I4 or VT_INT) or the item's name (VT_BSTR; compared exactly).
// An item that does not exist fails with IVICFG_E_NOT_FOUND.
#pragma once

#include "platform/com_impl.h"
#include "platform/types.h"

namespace kvx::ivicfg {

// ---- results -------------------------------------------------------------------
// No item of that name or position (a driver session, a software module, a
// data component, ...).
inline constexpr HRESULT IVICFG_E_NOT_FOUND = static_cast<HRESULT>(0x80048A01L);
// The store at the location cannot be read: no such file, or not a store.
inline constexpr HRESULT IVICFG_E_UNREADABLE = static_cast<HRESULT>(0x80048A02L);
// The master location is not configured.
inline constexpr HRESULT IVICFG_E_NO_LOCATION = static_cast<HRESULT>(0x80048A03L);
// The store cannot be written at the location.
inline constexpr HRESULT IVICFG_E_UNWRITABLE = static_cast<HRESULT>(0x80048A04L);

// ---- identifiers ---------------------------------------------------------------
inline constexpr CLSID CLSID_IviConfigStore = {
    0xEBC90D48, 0x10D2, 0x4E40, {0xAE, 0x35, 0xC9, 0x93, 0xE1, 0x27, 0xB8, 0x15}};
inline constexpr IID IID_IIviConfigStore = {
    0xCB1A5E7B, 0xAEE1, 0x4967, {0xB8, 0xB8, 0xF4, 0x90, 0xCA, 0xCA, 0xC9, 0x1E}};
inline constexpr IID IID_IIviDriverSession = {
    0xE9CC2F1B, 0xADCC, 0x4B6D, {0xB1, 0x38, 0x1C, 0x33, 0xF3, 0x20, 0xD2, 0x65}};
inline constexpr IID IID_IIviSoftwareModule = {
    0x8ECE8875, 0xF158, 0x4DE5, {0xBD, 0x47, 0xE1, 0x80, 0x2B, 0x4B, 0x87, 0xC5}};
inline constexpr IID IID_IIviHardwareAsset = {
    0x567AF462, 0xB418, 0x44D7, {0xAA, 0x31, 0x23, 0xE1, 0x51, 0x4D, 0x64, 0xCC}};
inline constexpr IID IID_IIviVirtualName = {
    0x8AFF5D08, 0xF9FB, 0x4D51, {0x90, 0x05, 0xBA, 0x99, 0x6E, 0xAA, 0x45, 0x58}};
inline constexpr IID IID_IIviVirtualRange = {
    0x325F8100, 0xC887, 0x4F3D, {0xB6, 0x14, 0xED, 0x1C, 0xF3, 0xF8, 0x68, 0x67}};
inline constexpr IID IID_IIviPhysicalName = {
    0x0567D48D, 0xC2A1, 0x4000, {0x9D, 0x24, 0x34, 0x7F, 0x30, 0xCE, 0x9F, 0x9C}};
inline constexpr IID IID_IIviDataComponent = {
    0x6768B059, 0xA075, 0x4E76, {0xB4, 0x56, 0x51, 0x08, 0x6A, 0xB0, 0xA2, 0x6A}};
inline constexpr IID IID_IIviStructure = {0x7D771273, 0x4180, 0x4E8A, {0xBB, 0x4F, 0xC9, 0x52, 0xE9, 0xC3, 0xFC, 0x7B}};
inline constexpr IID IID_IIviString = {0x9CCA8B0B, 0x34EE, 0x43E8, {0xA6, 0xDA, 0x12, 0x88, 0x81, 0x4C, 0x08, 0xD3}};
inline constexpr IID IID_IIviInteger = {0x163B0163, 0x9FB0, 0x4F0C, {0xA1, 0x76, 0x17, 0x9C, 0x23, 0xF2, 0xCF, 0x81}};
inline constexpr IID IID_IIviReal = {0x6D281843, 0x26E6, 0x4815, {0xB7, 0x1A, 0x8F, 0x24, 0x41, 0x4F, 0x49, 0xFF}};
inline constexpr IID IID_IIviBoolean = {0xF3EF4D0D, 0xD183, 0x4BB8, {0x87, 0xC7, 0xF2, 0x91, 0x58, 0x3D, 0x85, 0xC5}};
inline constexpr IID IID_IIviAPIReference = {
    0x4DD565D9, 0xE3F1, 0x43E7, {0xB7, 0x6F, 0x82, 0x72, 0x32, 0x39, 0x41, 0xC6}};
inline constexpr IID IID_IIviDriverSessionCollection = {
    0x073544B8, 0x70A1, 0x46EC, {0xA4, 0x22, 0x4B, 0x3E, 0x61, 0x0D, 0x40, 0x44}};
inline constexpr IID IID_IIviSoftwareModuleCollection = {
    0x1CC1CA94, 0x2845, 0x49F1, {0x81, 0xDB, 0xE3, 0xAB, 0x12, 0xCF, 0x65, 0x59}};
inline constexpr IID IID_IIviHardwareAssetCollection = {
    0x17F216D2, 0xB94A, 0x473E, {0x83, 0x64, 0x1A, 0x46, 0x52, 0x30, 0xB5, 0x1B}};
inline constexpr IID IID_IIviVirtualNameCollection = {
    0x086F409E, 0x8E2F, 0x4F46, {0xB3, 0x7C, 0x55, 0x94, 0x48, 0x99, 0xCE, 0x22}};
inline constexpr IID IID_IIviVirtualRangeCollection = {
    0x1CC5DC9A, 0x2D23, 0x4637, {0x9B, 0x1A, 0x76, 0xD8, 0xD5, 0x8F, 0xD5, 0x69}};
inline constexpr IID IID_IIviPhysicalNameCollection = {
    0x2F4F2AA6, 0x911B, 0x4433, {0xBF, 0x91, 0x7D, 0x8C, 0xD9, 0xC0, 0xBA, 0x82}};
inline constexpr IID IID_IIviDataComponentCollection = {
    0x04B27D79, 0x1E2D, 0x48F3, {0xA9, 0xDE, 0x26, 0x43, 0xC3, 0xC4, 0x10, 0xDC}};

// ---- interfaces ------------------------------------------------------------------
template <class T>
struct IIviCollection : IUnknown {
    STDMETHOD(get_Count)(LONG* count) = 0;
    STDMETHOD(get_Item)(VARIANT index, T** item) = 0;

protected:
    ~IIviCollection() = default;
};

// A named, typed value. Its type name ("String", "Integer", "Real",
// "Boolean", "Structure", "APIReference" or a type of another publisher) is
// kept as the store gives it; the object offers the typed interface of the
// five known value types: IIviString, IIviInteger, IIviReal, IIviBoolean,
// IIviStructure, IIviAPIReference.
struct IIviDataComponent : IUnknown {
    STDMETHOD(get_Name)(BSTR* name) = 0;
    STDMETHOD(get_Type)(BSTR* type) = 0;

protected:
    ~IIviDataComponent() = default;
};
using IIviDataComponentCollection = IIviCollection<IIviDataComponent>;

struct IIviStructure : IUnknown {
    STDMETHOD(get_DataComponents)(IIviDataComponentCollection** components) = 0;

protected:
    ~IIviStructure() = default;
};
struct IIviString : IUnknown {
    STDMETHOD(get_Value)(BSTR* value) = 0;

protected:
    ~IIviString() = default;
};
struct IIviInteger : IUnknown {
    STDMETHOD(get_Value)(LONG* value) = 0;

protected:
    ~IIviInteger() = default;
};
struct IIviReal : IUnknown {
    STDMETHOD(get_Value)(DOUBLE* value) = 0;

protected:
    ~IIviReal() = default;
};
struct IIviBoolean : IUnknown {
    STDMETHOD(get_Value)(VARIANT_BOOL* value) = 0;

protected:
    ~IIviBoolean() = default;
};
struct IIviAPIReference : IUnknown {
    STDMETHOD(get_PublishedAPIName)(BSTR* name) = 0;

protected:
    ~IIviAPIReference() = default;
};

struct IIviHardwareAsset : IUnknown {
    STDMETHOD(get_Name)(BSTR* name) = 0;
    STDMETHOD(get_IOResourceDescriptor)(BSTR* descriptor) = 0;

protected:
    ~IIviHardwareAsset() = default;
};
using IIviHardwareAssetCollection = IIviCollection<IIviHardwareAsset>;

struct IIviVirtualRange : IUnknown {
    STDMETHOD(get_Min)(LONG* value) = 0;
    STDMETHOD(get_Max)(LONG* value) = 0;
    STDMETHOD(get_StartingPhysicalIndex)(LONG* value) = 0;

protected:
    ~IIviVirtualRange() = default;
};
// Ranges have no names: only positions find them.
using IIviVirtualRangeCollection = IIviCollection<IIviVirtualRange>;

struct IIviVirtualName : IUnknown {
    STDMETHOD(get_Name)(BSTR* name) = 0;
    STDMETHOD(get_MapTo)(BSTR* mapTo) = 0;
    STDMETHOD(get_VirtualRanges)(IIviVirtualRangeCollection** ranges) = 0;

protected:
    ~IIviVirtualName() = default;
};
using IIviVirtualNameCollection = IIviCollection<IIviVirtualName>;

// A physical name of a software module and the repeated capability it
// belongs to.
struct IIviPhysicalName : IUnknown {
    STDMETHOD(get_Name)(BSTR* name) = 0;
    STDMETHOD(get_RCName)(BSTR* rcName) = 0;

protected:
    ~IIviPhysicalName() = default;
};
using IIviPhysicalNameCollection = IIviCollection<IIviPhysicalName>;

struct IIviSoftwareModule : IUnknown {
    STDMETHOD(get_Name)(BSTR* name) = 0;
    STDMETHOD(get_PhysicalNames)(IIviPhysicalNameCollection** names) = 0;
    STDMETHOD(get_DataComponents)(IIviDataComponentCollection** components) = 0;

protected:
    ~IIviSoftwareModule() = default;
};
using IIviSoftwareModuleCollection = IIviCollection<IIviSoftwareModule>;

struct IIviDriverSession : IUnknown {
    STDMETHOD(get_Name)(BSTR* name) = 0;
    // Null (and S_OK) when the session has none.
    STDMETHOD(get_HardwareAsset)(IIviHardwareAsset** asset) = 0;
    STDMETHOD(get_SoftwareModule)(IIviSoftwareModule** module) = 0;
    STDMETHOD(get_Cache)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_InterchangeCheck)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_QueryInstrStatus)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_RangeCheck)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_RecordCoercions)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_Simulate)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_DriverSetup)(BSTR* value) = 0;
    STDMETHOD(get_VirtualNames)(IIviVirtualNameCollection** names) = 0;
    STDMETHOD(get_DataComponents)(IIviDataComponentCollection** components) = 0;

protected:
    ~IIviDriverSession() = default;
};
using IIviDriverSessionCollection = IIviCollection<IIviDriverSession>;

// The store. A new store object is empty until Deserialize loads it.
struct IIviConfigStore : IUnknown {
    // The location that this process uses by default; empty when none is set.
    STDMETHOD(get_ProcessDefaultLocation)(BSTR* location) = 0;
    // The machine's store; IVICFG_E_NO_LOCATION when none is configured.
    STDMETHOD(get_MasterLocation)(BSTR* location) = 0;
    // The location of the last successful Deserialize; empty before.
    STDMETHOD(get_ActualLocation)(BSTR* location) = 0;
    // Replaces the store's contents with the store at location; on failure
    // (IVICFG_E_UNREADABLE) the contents are left as they were.
    STDMETHOD(Deserialize)(BSTR location) = 0;
    STDMETHOD(Serialize)(BSTR location) = 0;
    // The driver session of that name; IVICFG_E_NOT_FOUND when there is none.
    STDMETHOD(GetDriverSession)(BSTR name, IIviDriverSession** session) = 0;
    STDMETHOD(get_DriverSessions)(IIviDriverSessionCollection** sessions) = 0;
    STDMETHOD(get_SoftwareModules)(IIviSoftwareModuleCollection** modules) = 0;
    STDMETHOD(get_HardwareAssets)(IIviHardwareAssetCollection** assets) = 0;

protected:
    ~IIviConfigStore() = default;
};

}  // namespace kvx::ivicfg

// The interface identifier of each interface above: kIidOf<ivicfg::IFoo> is
// ivicfg::IID_IFoo.
namespace kvx {
#define KVX_IVICFG_IID(Itf) \
    template <> \
    inline const IID& kIidOf<ivicfg::Itf> = ivicfg::IID_##Itf;
KVX_IVICFG_IID(IIviConfigStore)
KVX_IVICFG_IID(IIviDriverSession)
KVX_IVICFG_IID(IIviSoftwareModule)
KVX_IVICFG_IID(IIviHardwareAsset)
KVX_IVICFG_IID(IIviVirtualName)
KVX_IVICFG_IID(IIviVirtualRange)
KVX_IVICFG_IID(IIviPhysicalName)
KVX_IVICFG_IID(IIviDataComponent)
KVX_IVICFG_IID(IIviStructure)
KVX_IVICFG_IID(IIviString)
KVX_IVICFG_IID(IIviInteger)
KVX_IVICFG_IID(IIviReal)
KVX_IVICFG_IID(IIviBoolean)
KVX_IVICFG_IID(IIviAPIReference)
KVX_IVICFG_IID(IIviDriverSessionCollection)
KVX_IVICFG_IID(IIviSoftwareModuleCollection)
KVX_IVICFG_IID(IIviHardwareAssetCollection)
KVX_IVICFG_IID(IIviVirtualNameCollection)
KVX_IVICFG_IID(IIviVirtualRangeCollection)
KVX_IVICFG_IID(IIviPhysicalNameCollection)
KVX_IVICFG_IID(IIviDataComponentCollection)
#undef KVX_IVICFG_IID
}  // namespace kvx
