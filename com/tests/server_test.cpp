// The driver library as an in-process server: registration and
// unregistration, creation through the registry, unloading, the class's type
// information.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "com/tests/driver_library.h"
#include "platform/combase.h"
#include "platform/locale.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/typelib.h"
#include "resources/identifiers.h"
#include "resources/interfaces.h"
#include "resources/server_resources.h"
#include "testing/registry_dump.h"

namespace kvx {
namespace {

using Lines = std::vector<std::string>;

// Tests the built driver library from outside, by its exported functions, the registry and COM's
// own creation calls. Most tests register a library, compare a sorted text dump of
// HKEY_CLASSES_ROOT with the lines built for that path, and then unregister it or create the
// class. Later tests follow the class to its type information and read the type library itself. A
// second build without a type library serves the failure cases. Creation through COM needs a
// registration first, and a library can be unloaded only after the last object, factory and lock
// are gone.
const std::string kWithoutTypeLibPath = KVX_DRIVER_WITHOUT_TYPELIB_PATH;

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Guid(const GUID& guid) { return ToNarrow(GuidText(guid)); }

// Builds the two sides of the registry comparisons: Registry gives what is there, Registered and
// Emptied what should be. The comparison is by exact text, so letter case, order and surplus
// entries all count.
class ServerTest : public test::DriverLibraryTest {
protected:
    // Every value under HKEY_CLASSES_ROOT, one line each (test::DumpTree).
    static Lines Registry()
    {
        Lines lines;
        std::vector<WString> roots;
        registry::SubKeyNames(HKEY_CLASSES_ROOT, nullptr, &roots);
        for (const WString& root : roots) {
            const Lines below = test::DumpTree(HKEY_CLASSES_ROOT, ToNarrow(root));
            lines.insert(lines.end(), below.begin(), below.end());
        }
        // Sorted so that the order in which the registry enumerates keys does not matter;
        // Registered sorts its lines the same way.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // What a registration of the library at path writes; typeLibFile is the
    // file registered as the type library.
    static Lines Registered(const std::string& path, const std::string& typeLibFile)
    {
        // Case matters in the comparison: the class key and the class's TypeLib value are in lower
        // case, while the TypeLib and Interface keys keep the case that Guid gives.
        const std::string clsid = Lower(Guid(CLSID_Korvanix));
        const std::string libid = Guid(LIBID_KorvanixLib);
        const std::string appid = Guid(APPID_Korvanix);
        // The part before the last slash, expected as HELPDIR: "/a/b/Korvanix.so" gives "/a/b".
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string classKey = "CLSID\\" + clsid;
        // A line is key, value name and data with a bar between them. A key's default value has no
        // name, which leaves two bars side by side.
        Lines lines = {
            "AppID\\Korvanix.dll|AppID|" + appid,
            "AppID\\" + appid + "||KorvanixLib",
            classKey + "||Korvanix Class",
            classKey + "|AppID|" + appid,
            classKey + "\\ProgID||Korvanix.Korvanix.1",
            classKey + "\\VersionIndependentProgID||Korvanix.Korvanix",
            classKey + "\\InprocServer32||" + path,
            classKey + "\\InprocServer32|ThreadingModel|Both",
            classKey + "\\TypeLib||" + Lower(libid),
            "Korvanix.Korvanix||Korvanix Class",
            "Korvanix.Korvanix\\CLSID||" + clsid,
            "Korvanix.Korvanix\\CurVer||Korvanix.Korvanix.1",
            "Korvanix.Korvanix.1||Korvanix Class",
            "Korvanix.Korvanix.1\\CLSID||" + clsid,
            "TypeLib\\" + libid + "\\1.0||IVI Korvanix 1.0 Type Library",
            "TypeLib\\" + libid + "\\1.0\\FLAGS||0",
            "TypeLib\\" + libid + "\\1.0\\HELPDIR||" + folder,
            "TypeLib\\" + libid + "\\1.0\\409\\" + (sizeof(void*) == 8 ? "win64" : "win32") + "||" + typeLibFile,
        };
        const struct {
            const IID* iid;
            const char* name;
        } interfaces[] = {{&IID_IKorvanix, "IKorvanix"}, {&IID_IKorvanixChannel, "IKorvanixChannel"}};
        // Five lines for each interface the library defines itself. The IVI interfaces it refers
        // to are not expected here, so a registration that wrote them would fail the comparison.
        for (const auto& itf : interfaces) {
            const std::string key = "Interface\\" + Guid(*itf.iid);
            lines.push_back(key + "||" + itf.name);
            // The class identifier of the Automation marshaler, which works from a type library;
            // that is why the TypeLib entries below belong to the same key.
            lines.push_back(key + "\\ProxyStubClsid||{00020424-0000-0000-C000-000000000046}");
            lines.push_back(key + "\\ProxyStubClsid32||{00020424-0000-0000-C000-000000000046}");
            lines.push_back(key + "\\TypeLib||" + libid);
            lines.push_back(key + "\\TypeLib|Version|1.0");
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // What stays after unregistration: the keys that are never removed.
    static Lines Emptied() { return {"AppID", "CLSID", "Interface", "TypeLib"}; }

    static HRESULT Install(const std::string& path, BOOL install)
    {
        // The command line is arbitrary text: the tests expect the same registry as from plain
        // registration, whatever it says.
        return CallExport<HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR)>(path, "DllInstall", install,
                                                                   static_cast<LPCWSTR>(OLESTR("any text")));
    }

    // Creates the class as a client would, through its registry entries. A failure is recorded
    // without ending the test and the pointer comes back null, so callers assert it before use.
    static ComPtr<IIviDriver> Create()
    {
        ComPtr<IIviDriver> driver;
        EXPECT_EQ(CoCreateInstance(CLSID_Korvanix, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver, driver.OutVoid()),
                  S_OK);
        return driver;
    }
};

TEST_F(ServerTest, RegistrationWritesBothScriptsAndTheTypeLibrary)
{
    ASSERT_EQ(Register(), S_OK);
    EXPECT_EQ(Registry(), Registered(Library(), Library()));
    // Registering again writes the same.
    ASSERT_EQ(Register(), S_OK);
    EXPECT_EQ(Registry(), Registered(Library(), Library()));
}

// The second call finds nothing left to delete and must still report success.
TEST_F(ServerTest, UnregistrationRemovesEverythingAndSucceedsTwice)
{
    ASSERT_EQ(Register(), S_OK);
    EXPECT_EQ(Unregister(), S_OK);
    EXPECT_EQ(Registry(), Emptied());
    EXPECT_EQ(Unregister(), S_OK);
    EXPECT_EQ(Registry(), Emptied());
}

TEST_F(ServerTest, NoRemoveKeysKeepOtherServersEntries)
{
    // One entry under each of two roots that all servers share; removing a root with its whole
    // tree would take these along.
    const OLECHAR* const others[] = {OLESTR("CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32"),
                                     OLESTR("AppID\\Other.dll")};
    for (const OLECHAR* key : others) {
        ASSERT_EQ(registry::SetString(HKEY_CLASSES_ROOT, key, nullptr, OLESTR("other")), ERROR_SUCCESS);
    }
    ASSERT_EQ(Register(), S_OK);
    ASSERT_EQ(Unregister(), S_OK);
    // CLSID and AppID show up through the foreign entries below them, while Interface and TypeLib,
    // now empty, appear as bare key names.
    const Lines expected = {"AppID\\Other.dll||other",
                            "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32||other", "Interface",
                            "TypeLib"};
    EXPECT_EQ(Registry(), expected);
}

TEST_F(ServerTest, ClassKeyIsClearedBeforeItIsWritten)
{
    // Plants a subkey that the registration does not write itself. Registered has no line for it,
    // so the comparison fails unless the old class key is cleared first.
    const WString stale = OLESTR("CLSID\\") + ToLower(GuidText(CLSID_Korvanix)) + OLESTR("\\LocalServer32");
    ASSERT_EQ(registry::SetString(HKEY_CLASSES_ROOT, stale.c_str(), nullptr, OLESTR("stale.exe")), ERROR_SUCCESS);
    ASSERT_EQ(Register(), S_OK);
    EXPECT_EQ(Registry(), Registered(Library(), Library()));
}

TEST_F(ServerTest, PathWithAQuoteIsWrittenWhole)
{
    // A single quote delimits strings in registration scripts, so a path containing one could end
    // its string too early. The folder name also has a space.
    const std::string path = CopyLibrary(Folder() / "it's mine" / "Korvanix.so");
    ASSERT_EQ(Register(path), S_OK);
    EXPECT_EQ(Registry(), Registered(path, path));
    EXPECT_EQ(Unregister(path), S_OK);
    EXPECT_EQ(Registry(), Emptied());
    test::UnloadUnusedLibraries();
}

TEST_F(ServerTest, ModulePathOfMaxPathCharactersIsRefused)
{
    // Folder names of 100 characters until the path reaches MAX_PATH.
    std::filesystem::path folder = Folder();
    // Adds a folder while a slash, 100 characters and the 12 of "/Korvanix.so" still stay below
    // MAX_PATH (260). From 40 characters: 40 + 113 = 153 fits, giving 141; 141 + 113 = 254 fits,
    // giving 242; 242 + 113 = 355 ends the loop.
    while (folder.string().size() + 1 + 100 + std::string("/Korvanix.so").size() < MAX_PATH) {
        folder /= std::string(100, 'd');
    }
    const std::string prefix = folder.string() + "/";
    // Fills the path to exactly MAX_PATH, with 3 characters kept for ".so". With a folder of 242
    // the prefix has 243, so the name is 14 times k plus ".so": 243 + 17 = 260.
    const std::string name = std::string(MAX_PATH - prefix.size() - 3, 'k') + ".so";
    // Dropping one k makes the path 259 characters, the longest that fits a MAX_PATH buffer with
    // its terminating null.
    const std::string fits = CopyLibrary(prefix + name.substr(1));
    const std::string tooLong = CopyLibrary(prefix + name);
    ASSERT_EQ(fits.size(), static_cast<size_t>(MAX_PATH - 1));
    ASSERT_EQ(tooLong.size(), static_cast<size_t>(MAX_PATH));
    const HRESULT refused = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // Pins the number itself: 0x80070000 marks a Win32 error and 0x7A is 122,
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(static_cast<unsigned>(refused), 0x8007007Au);
    EXPECT_EQ(Register(tooLong), refused);
    EXPECT_EQ(Unregister(tooLong), refused);
    // Not even the root keys exist, unlike after an unregistration: the refusal comes before the
    // first write.
    EXPECT_EQ(Registry(), Lines{});
    EXPECT_EQ(Register(fits), S_OK);
    EXPECT_EQ(Unregister(fits), S_OK);
}

TEST_F(ServerTest, ThreadLocaleIsRestored)
{
    // A locale other than the type library's 0x409, so that a switch during registration that is
    // not undone would show.
    ASSERT_TRUE(SetThreadLocale(0x407));
    EXPECT_EQ(Register(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x407u);
    EXPECT_EQ(Unregister(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x407u);
    // The locale belongs to the thread and outlives the fixture, so it is set back for the tests
    // that follow.
    ASSERT_TRUE(SetThreadLocale(0x409));
}

TEST_F(ServerTest, InstallRegistersAndUninstallUnregisters)
{
    EXPECT_EQ(Install(Library(), TRUE), S_OK);
    EXPECT_EQ(Registry(), Registered(Library(), Library()));
    EXPECT_EQ(Install(Library(), FALSE), S_OK);
    EXPECT_EQ(Registry(), Emptied());
}

TEST_F(ServerTest, FailedInstallLeavesNoClassEntries)
{
    const std::string path = CopyLibrary(Folder() / "notlb" / "Korvanix.so");
    const std::filesystem::path source = kWithoutTypeLibPath;
    // Replaces the copied library by the build without a type library, under the same path. Its
    // scripts can run, but the type library step must fail.
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Install(path, TRUE), TYPE_E_CANTLOADLIBRARY);
    // The class entries written before the failure are taken back. Interface and TypeLib are
    // missing, unlike in Emptied, because the registration never got as far as creating them.
    EXPECT_EQ(Registry(), (Lines{"AppID", "CLSID"}));
    // Plain registration stops at the type library and keeps the class.
    EXPECT_EQ(Register(path), TYPE_E_CANTLOADLIBRARY);
    ComPtr<IIviDriver> driver;
    EXPECT_EQ(CoCreateInstance(CLSID_Korvanix, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver, driver.OutVoid()), S_OK);
    // The object goes before the library is unregistered and unloaded, since it keeps the library
    // in memory.
    driver.Reset();
    EXPECT_EQ(Unregister(path), S_OK);
    test::UnloadUnusedLibraries();
}

TEST_F(ServerTest, TypeLibraryFileBesideALibraryWithoutOne)
{
    const std::string path = CopyLibrary(Folder() / "tlb" / "Korvanix.so");
    std::filesystem::copy_file(kWithoutTypeLibPath, path, std::filesystem::copy_options::overwrite_existing);
    const std::string tlb = (Folder() / "tlb" / "Korvanix.tlb").string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when Register looks for it.
    std::ofstream(tlb) << resources::kTypeLibrary;
    ASSERT_EQ(Register(path), S_OK);
    // The two paths differ here: InprocServer32 names the library, the TypeLib entry the .tlb file
    // beside it.
    EXPECT_EQ(Registry(), Registered(path, tlb));
    EXPECT_EQ(Unregister(path), S_OK);
    EXPECT_EQ(Registry(), Emptied());
}

TEST_F(ServerTest, RegisteredClassIsCreatedThroughTheRegistryAndUnloadedAfterTheLastRelease)
{
    ASSERT_EQ(Register(), S_OK);
    // Registration must not leave the library in memory; otherwise the checks below would prove
    // nothing about creation loading it.
    EXPECT_FALSE(IsLoaded(Library()));
    ComPtr<IIviDriver> driver = Create();
    ASSERT_TRUE(driver);
    EXPECT_TRUE(IsLoaded(Library()));
    // Starts as the opposite of the expected answer, so that a call that writes nothing is
    // noticed.
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);
    test::UnloadUnusedLibraries();
    EXPECT_TRUE(IsLoaded(Library())) << "unloaded while an object lives";
    driver.Reset();
    test::UnloadUnusedLibraries();
    EXPECT_FALSE(IsLoaded(Library()));
}

TEST_F(ServerTest, FactoryReferencesAndServerLocksKeepTheLibrary)
{
    ASSERT_EQ(Register(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Korvanix, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.OutVoid()),
              S_OK);
    test::UnloadUnusedLibraries();
    EXPECT_TRUE(IsLoaded(Library()));
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory gone, the lock is the one thing left that holds the library.
    factory.Reset();
    test::UnloadUnusedLibraries();
    EXPECT_TRUE(IsLoaded(Library())) << "unloaded while the server is locked";
    // The lock counts for the server and not for one factory, so a newly fetched factory can undo
    // it.
    ASSERT_EQ(CoGetClassObject(CLSID_Korvanix, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.OutVoid()),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    test::UnloadUnusedLibraries();
    EXPECT_FALSE(IsLoaded(Library()));
}

TEST_F(ServerTest, ClassObjectExportChecksItsArguments)
{
    HMODULE module = LoadLibraryW(ToWide(Library()).c_str());
    ASSERT_NE(module, nullptr);
    const auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(CLSID_Korvanix, IID_IClassFactory, nullptr), E_POINTER);
    // Any non-null value will do: it shows that the failing call sets the pointer to null.
    void* out = this;
    // An interface identifier stands in for a class the library does not have.
    EXPECT_EQ(get(IID_IIviDriver, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    const auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
    // The function pointers fetched above are no longer valid after this, so it comes last.
    FreeLibrary(module);
}

TEST_F(ServerTest, ProgIdLeadsToTheClass)
{
    ASSERT_EQ(Register(), S_OK);
    for (const OLECHAR* progId : {OLESTR("Korvanix.Korvanix"), OLESTR("Korvanix.Korvanix.1")}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_Korvanix);
    }
    // COM allocates the text with its task allocator and leaves freeing it to the caller, which
    // this owner does.
    CoTaskMemPtr<OLECHAR> progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Korvanix, progId.Out()), S_OK);
    // The way back gives the versioned name, although both names lead to the class.
    EXPECT_EQ(ToNarrow(OleView(progId.get())), "Korvanix.Korvanix.1");
}

// ---- the class's type information -------------------------------------------------

std::string TypeName(ITypeInfo* info)
{
    Bstr name;
    // MEMBERID_NIL asks for the name of the type itself instead of one of its members; the outputs
    // not wanted are null.
    EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr), S_OK);
    return ToNarrow(name.View());
}

TEST_F(ServerTest, ClassInfoDescribesTheClass)
{
    ASSERT_EQ(Register(), S_OK);
    ComPtr<IIviDriver> driver = Create();
    ASSERT_TRUE(driver);
    ComPtr<IProvideClassInfo2> provide;
    ASSERT_EQ(driver->QueryInterface(IID_IProvideClassInfo2, provide.OutVoid()), S_OK);
    ComPtr<IProvideClassInfo> provide1;
    ASSERT_EQ(driver->QueryInterface(IID_IProvideClassInfo, provide1.OutVoid()), S_OK);
    // IProvideClassInfo2 derives from IProvideClassInfo, so one pointer can answer both queries.
    EXPECT_EQ(static_cast<IUnknown*>(provide1.get()), static_cast<IUnknown*>(provide.get()));
    EXPECT_EQ(provide->GetClassInfo(nullptr), E_POINTER);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(provide->GetClassInfo(info.Out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_Korvanix);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
    // Copied out because attr must not be read after ReleaseTypeAttr.
    const UINT implemented = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);
    EXPECT_EQ(TypeName(info.get()), "Korvanix");

    // The implemented interfaces in the order of the interface map,
    // IKorvanix the default.
    const Lines expected = {"IKorvanix",
                            "IIviDriver",
                            "IIviDriverOperation",
                            "IIviDriverIdentity",
                            "IIviComponentIdentity",
                            "IIviDriverUtility",
                            "IKorvanixChannel",
                            "IIviFgenOutput",
                            "IIviFgenTrigger",
                            "IIviFgenStandardWaveform",
                            "IIviFgenArbitrary",
                            "IIviFgenArbitrarySequence",
                            "IIviFgenArbitraryWaveform",
                            "IIviFgenAM",
                            "IIviFgenFM",
                            "IIviFgen"};
    Lines names;
    for (UINT i = 0; i < implemented; ++i) {
        HREFTYPE ref = 0;
        // The reference has meaning only within info, so it is resolved through info too. Reading
        // the names into a list lets one comparison check both their number and their order.
        ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
        ComPtr<ITypeInfo> itf;
        ASSERT_EQ(info->GetRefTypeInfo(ref, itf.Out()), S_OK);
        names.push_back(TypeName(itf.get()));
        INT flags = 0;
        ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, i == 0 ? IMPLTYPEFLAG_FDEFAULT : 0) << names.back();
    }
    EXPECT_EQ(names, expected);

    // Its library.
    ComPtr<ITypeLib> library;
    UINT index = 0;
    ASSERT_EQ(info->GetContainingTypeLib(library.Out(), &index), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, LIBID_KorvanixLib);
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    EXPECT_EQ(libAttr->lcid, 0x409u);
    library->ReleaseTLibAttr(libAttr);
    Bstr name;
    Bstr help;
    Bstr helpFile;
    // The index -1 asks about the library itself instead of one of its types.
    ASSERT_EQ(library->GetDocumentation(-1, name.Out(), help.Out(), nullptr, helpFile.Out()), S_OK);
    EXPECT_EQ(ToNarrow(name.View()), "KorvanixLib");
    EXPECT_EQ(ToNarrow(help.View()), "IVI Korvanix 1.0 Type Library");
    EXPECT_EQ(ToNarrow(helpFile.View()), "Korvanix.chm");

    // The same kept type information at the next call.
    ComPtr<ITypeInfo> again;
    ASSERT_EQ(provide->GetClassInfo(again.Out()), S_OK);
    // The pointers can be compared because info still holds its reference: the address cannot have
    // been reused for a new object.
    EXPECT_EQ(again.get(), info.get());
}

TEST_F(ServerTest, ClassInfoComesFromTheLibraryWhenItsTypeLibraryIsNotRegistered)
{
    ASSERT_EQ(Register(), S_OK);
    // Removes the type library's entries and leaves the class's, so creation still works but the
    // type information cannot be found through the registry. A type library is registered
    // separately for 32 and 64 bits, hence the choice by pointer size.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_KorvanixLib, 1, 0, 0x409, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32), S_OK);
    ComPtr<IIviDriver> driver = Create();
    ASSERT_TRUE(driver);
    ComPtr<IProvideClassInfo> provide;
    ASSERT_EQ(driver->QueryInterface(IID_IProvideClassInfo, provide.OutVoid()), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(provide->GetClassInfo(info.Out()), S_OK);
    EXPECT_EQ(TypeName(info.get()), "Korvanix");
}

TEST_F(ServerTest, ClassHasNoEventSource)
{
    ASSERT_EQ(Register(), S_OK);
    ComPtr<IIviDriver> driver = Create();
    ASSERT_TRUE(driver);
    ComPtr<IProvideClassInfo2> provide;
    ASSERT_EQ(driver->QueryInterface(IID_IProvideClassInfo2, provide.OutVoid()), S_OK);
    EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
    // Filled with some other identifier first, so that GUID_NULL afterwards shows the failing call
    // cleared it.
    GUID guid = CLSID_Korvanix;
    EXPECT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), E_FAIL);
    EXPECT_EQ(guid, GUID_NULL);
    guid = CLSID_Korvanix;
    // A kind other than GUIDKIND_DEFAULT_SOURCE_DISP_IID, which is 1: it is refused as an
    // argument, while the known kind fails for want of an event source. Both clear the result.
    EXPECT_EQ(provide->GetGUID(2, &guid), E_INVALIDARG);
    EXPECT_EQ(guid, GUID_NULL);
}

TEST_F(ServerTest, TypeLibraryHoldsTheErrorCodesTheInterfacesAndTheClass)
{
    ComPtr<ITypeLib> library;
    // REGKIND_NONE reads the type library from the file without registering it, so this test needs
    // no Register.
    ASSERT_EQ(LoadTypeLibEx(ToWide(Library()).c_str(), REGKIND_NONE, library.Out()), S_OK);
    const struct {
        const char* name;
        TYPEKIND kind;
        const GUID* guid;
    } expected[] = {
        {"KorvanixErrorCodesEnum", TKIND_ENUM, &GUID_KorvanixErrorCodesEnum},
        {"IKorvanix", TKIND_INTERFACE, &IID_IKorvanix},
        {"IKorvanixChannel", TKIND_INTERFACE, &IID_IKorvanixChannel},
        {"Korvanix", TKIND_COCLASS, &CLSID_Korvanix},
    };
    // Checked before the loop, which relies on there being a type at each index; the order of the
    // table is part of the expectation.
    ASSERT_EQ(library->GetTypeInfoCount(), std::size(expected));
    for (UINT i = 0; i < std::size(expected); ++i) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfo(i, info.Out()), S_OK);
        EXPECT_EQ(TypeName(info.get()), expected[i].name);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, expected[i].kind) << expected[i].name;
        EXPECT_EQ(attr->guid, *expected[i].guid) << expected[i].name;
        info->ReleaseTypeAttr(attr);
    }
    // IKorvanix derives from IIviDriver and has the property Output.
    ComPtr<ITypeInfo> korvanix;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IKorvanix, korvanix.Out()), S_OK);
    HREFTYPE base = 0;
    // For an interface, implemented type 0 is the interface it derives from.
    ASSERT_EQ(korvanix->GetRefTypeOfImplType(0, &base), S_OK);
    ComPtr<ITypeInfo> baseInfo;
    ASSERT_EQ(korvanix->GetRefTypeInfo(base, baseInfo.Out()), S_OK);
    EXPECT_EQ(TypeName(baseInfo.get()), "IIviDriver");
    Bstr doc;
    ASSERT_EQ(korvanix->GetDocumentation(MEMBERID_NIL, nullptr, doc.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(ToNarrow(doc.View()), "IKorvanix interface.");
    // The error codes are the message table's.
    ComPtr<ITypeInfo> codes;
    ASSERT_EQ(library->GetTypeInfoOfGuid(GUID_KorvanixErrorCodesEnum, codes.Out()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(codes->GetTypeAttr(&attr), S_OK);
    // The variables of an enumeration are its constants, so this counts five error codes.
    EXPECT_EQ(attr->cVars, 5);
    codes->ReleaseTypeAttr(attr);
}

}  // namespace
}  // namespace kvx
