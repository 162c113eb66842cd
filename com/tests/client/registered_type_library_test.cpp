// The type library KorvanixLib as regsvr32 registered it, read through
// oleaut32: its class implements the sixteen interfaces in the order of the
// interface map, and each interface lays out its vtable exactly as the
// driver's method tables do, so that clients bound through the type library
// call the right methods. The library defines and registers its own two
// interfaces only; the IVI interfaces are references into the IVI type
// libraries it imports, which define and register them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/KorvanixLib.h"
#include "platform/combase.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "resources/interface_methods.h"

namespace kvx {
namespace {

struct MethodRow {
    std::string name;  // the COM name
    // Compared with cParams, which leaves out the implicit this pointer but counts an output
    // parameter such as the one of a property getter.
    SHORT parameters;
};

struct InterfaceRow {
    const char* name;
    const IID* iid;
    // Both the name expected from the type library and the key by which InheritedMethods finds the
    // base's row.
    const char* base;
    std::vector<MethodRow> methods;  // in vtable order
};

std::ostream& operator<<(std::ostream& out, const InterfaceRow& row) { return out << row.name; }

// The driver's own interfaces, as against the IVI Foundation's.
bool OwnInterface(const InterfaceRow& row) { return std::string(row.name).starts_with("IKorvanix"); }

// The name of the type library that defines an interface.
std::string DefiningLibrary(const InterfaceRow& row)
{
    const std::string name = row.name;
    // The order of the tests decides: own interfaces first, then the IIviFgen prefix, and the rest
    // falls to the driver library. IIviFgenOutput gives IviFgenLib, IIviDriverIdentity gives
    // IviDriverLib.
    return OwnInterface(row) ? "KorvanixLib" : name.starts_with("IIviFgen") ? "IviFgenLib" : "IviDriverLib";
}

// Only the method's name and the number of its trailing arguments are used, so the expected layout
// comes from the same lists as the driver's method tables.
#define KVX_ROW_METHOD(itf, method, initialisation, implementation, ...) MethodRow{#method, KVX_PP_COUNT(__VA_ARGS__)},
#define KVX_ROW(name, base) InterfaceRow{#name, &IID_##name, #base, {KVX_METHODS_##name(KVX_ROW_METHOD)}},
// The order is part of the expectation: entry i is compared with the class's implemented interface
// i, and entry 0 must be the default.
const std::vector<InterfaceRow> kRows = {KVX_INTERFACES(KVX_ROW)};
#undef KVX_ROW
#undef KVX_ROW_METHOD

// The methods that come before an interface's own (after IUnknown's three).
size_t InheritedMethods(const std::string& base)
{
    for (const InterfaceRow& row : kRows) {
        if (row.name == base) {
            // Adds up the whole chain of bases. A base without a row, such as IUnknown, ends the
            // recursion with 0, so its methods must be counted by the caller.
            return InheritedMethods(row.base) + row.methods.size();
        }
    }
    return 0;
}

// MEMBERID_NIL yields the name of the type itself, any other id the name of that member.
std::string Name(ITypeInfo* info, MEMBERID member)
{
    Bstr name;
    EXPECT_EQ(info->GetDocumentation(member, name.Out(), nullptr, nullptr, nullptr), S_OK);
    return ToNarrow(name.View());
}

// The class's type information and the interfaces it implements, in order.
class RegisteredTypeLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loads through the registry and not from a file, so a missing registration already fails
        // here.
        ASSERT_EQ(LoadRegTypeLib(LIBID_KorvanixLib, 1, 0, 0x409, library_.Out()), S_OK);
        ASSERT_EQ(library_->GetTypeInfoOfGuid(CLSID_Korvanix, coclass_.Out()), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(coclass_->GetTypeAttr(&attr), S_OK);
        // Copied out because the attributes must not be read after ReleaseTypeAttr.
        const WORD count = attr->cImplTypes;
        coclass_->ReleaseTypeAttr(attr);
        for (UINT i = 0; i < count; ++i) {
            HREFTYPE ref = 0;
            ASSERT_EQ(coclass_->GetRefTypeOfImplType(i, &ref), S_OK);
            ComPtr<ITypeInfo> implemented;
            // A HREFTYPE has meaning only for the type information that issued it, so it is
            // resolved through coclass_.
            ASSERT_EQ(coclass_->GetRefTypeInfo(ref, implemented.Out()), S_OK);
            implemented_.push_back(implemented);
        }
    }

    static GUID GuidOf(ITypeInfo* info)
    {
        TYPEATTR* attr = nullptr;
        EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
        // GUID_NULL stands for unreadable attributes and matches none of the interfaces looked
        // for.
        const GUID guid = attr ? attr->guid : GUID_NULL;
        if (attr) {
            info->ReleaseTypeAttr(attr);
        }
        return guid;
    }

    ComPtr<ITypeLib> library_;
    ComPtr<ITypeInfo> coclass_;
    std::vector<ComPtr<ITypeInfo>> implemented_;
};

TEST_F(RegisteredTypeLibrary, ClassImplementsTheInterfacesOfTheMapInOrderWithIKorvanixAsDefault)
{
    // Fatal, because the loop uses one index for both vectors.
    ASSERT_EQ(implemented_.size(), kRows.size());
    for (size_t i = 0; i < kRows.size(); ++i) {
        EXPECT_EQ(GuidOf(implemented_[i].get()), *kRows[i].iid) << kRows[i].name;
        INT flags = 0;
        EXPECT_EQ(coclass_->GetImplTypeFlags(static_cast<UINT>(i), &flags), S_OK);
        EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0) << kRows[i].name;
    }
}

TEST_F(RegisteredTypeLibrary, DefinesOnlyItsOwnInterfacesAndRefersToTheIviOnesInTheIviLibraries)
{
    ASSERT_EQ(implemented_.size(), kRows.size());
    for (size_t i = 0; i < kRows.size(); ++i) {
        ComPtr<ITypeLib> container;
        UINT index = 0;
        ASSERT_EQ(implemented_[i]->GetContainingTypeLib(container.Out(), &index), S_OK) << kRows[i].name;
        Bstr name;
        // Index -1 asks for the documentation of the library itself instead of one of its types.
        ASSERT_EQ(container->GetDocumentation(-1, name.Out(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(ToNarrow(name.View()), DefiningLibrary(kRows[i])) << kRows[i].name;
        ComPtr<ITypeInfo> own;
        EXPECT_EQ(library_->GetTypeInfoOfGuid(*kRows[i].iid, own.Out()),
                  OwnInterface(kRows[i]) ? S_OK : TYPE_E_ELEMENTNOTFOUND)
            << kRows[i].name;
    }
}

class InterfaceLayout : public RegisteredTypeLibrary, public ::testing::WithParamInterface<InterfaceRow> {};

TEST_P(InterfaceLayout, MatchesTheMethodTable)
{
    const InterfaceRow& row = GetParam();
    // Borrowed from implemented_, which holds the reference for the whole test. The search goes by
    // IID, so a wrong order in the class does not disturb this test.
    ITypeInfo* info = nullptr;
    for (const ComPtr<ITypeInfo>& implemented : implemented_) {
        if (GuidOf(implemented.get()) == *row.iid) {
            info = implemented.get();
        }
    }
    ASSERT_NE(info, nullptr);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_NE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, 0);
    // cFuncs counts the interface's own methods without the inherited ones, and the single
    // implemented type is its base.
    EXPECT_EQ(attr->cFuncs, row.methods.size());
    EXPECT_EQ(attr->cImplTypes, 1);
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);

    HREFTYPE baseRef = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &baseRef), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(info->GetRefTypeInfo(baseRef, base.Out()), S_OK);
    EXPECT_EQ(Name(base.get(), MEMBERID_NIL), row.base);

    // The slot of the interface's first own method, after IUnknown's three and those of the bases.
    // Directly under IUnknown it is 3, so method 1 lies in slot 4, at offset 32 with 8-byte
    // pointers.
    const size_t first = 3 + InheritedMethods(row.base);
    // Stops at the shorter of the two, since a differing count was reported above without ending
    // the test.
    for (UINT i = 0; i < functions && i < row.methods.size(); ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
        const std::string& method = row.methods[i].name;
        const std::string prefix = method.substr(0, 4);
        const INVOKEKIND kind = prefix == "get_"   ? INVOKE_PROPERTYGET
                                : prefix == "put_" ? INVOKE_PROPERTYPUT
                                                   : INVOKE_FUNC;
        EXPECT_EQ(function->oVft, static_cast<SHORT>((first + i) * sizeof(void*))) << method;
        EXPECT_EQ(function->invkind, kind) << method;
        EXPECT_EQ(function->funckind, FUNC_PUREVIRTUAL) << method;
        EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT) << method;
        EXPECT_EQ(function->cParams, row.methods[i].parameters) << method;
        // A type library names a property without its accessor prefix: get_Output is stored as
        // Output with INVOKE_PROPERTYGET, while InitiateGeneration keeps its full name.
        EXPECT_EQ(Name(info, function->memid), kind == INVOKE_FUNC ? method : method.substr(4));
        info->ReleaseFuncDesc(function);
    }
}

TEST_P(InterfaceLayout, IsRegisteredByItsOwnLibrary)
{
    const InterfaceRow& row = GetParam();
    const WString key = OLESTR("Interface\\") + GuidText(*row.iid) + OLESTR("\\TypeLib");
    WString library;
    const LONG status = registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &library);
    if (OwnInterface(row)) {
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(ToNarrow(library), ToNarrow(GuidText(LIBID_KorvanixLib)));
    } else {
        ASSERT_EQ(status, ERROR_SUCCESS) << "the IVI type libraries are registered first";
        // The entry must exist and name another library, which shows that registering KorvanixLib
        // did not claim an interface it only refers to.
        EXPECT_NE(ToNarrow(library), ToNarrow(GuidText(LIBID_KorvanixLib)));
    }
}

INSTANTIATE_TEST_SUITE_P(KorvanixLib, InterfaceLayout, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<InterfaceRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvx
