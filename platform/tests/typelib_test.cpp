/*
 * Exercises type libraries from their text form to the registry: the parser, the ITypeLib and
 * ITypeInfo objects made from the text, and the entries by which a registered library is found
 * again. The parser tests call kvx::typelib::Parse directly. The tests on TypeLibTest start from
 * kSampleText, written to a file and loaded without registration, in a registry of their own.
 * Their expected names, counts and indexes follow the statements of that text, so a change there
 * has to be carried into them.
 */
#include "platform/typelib.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/combase.h"
#include "platform/owners.h"
#include "platform/tests/server/test_server.h"
#include "platform/tests/server_fixture.h"
#include "platform/typelib_text.h"

namespace {

using kvx::Bstr;
using kvx::ComPtr;

// The same identifiers stand as text in kSampleText and in the expected registry lines. They
// differ in their last byte only, so a mistyped digit easily names another type.
constexpr GUID kLibid = {0x9A1C0E64, 0x3D2B, 0x4F7A, {0x8E, 0x55, 0x10, 0xB6, 0xC2, 0xD4, 0xE8, 0x01}};
constexpr IID kBaseIid = {0x9A1C0E64, 0x3D2B, 0x4F7A, {0x8E, 0x55, 0x10, 0xB6, 0xC2, 0xD4, 0xE8, 0x02}};
constexpr IID kSampleIid = {0x9A1C0E64, 0x3D2B, 0x4F7A, {0x8E, 0x55, 0x10, 0xB6, 0xC2, 0xD4, 0xE8, 0x03}};
constexpr CLSID kSampleClass = {0x9A1C0E64, 0x3D2B, 0x4F7A, {0x8E, 0x55, 0x10, 0xB6, 0xC2, 0xD4, 0xE8, 0x04}};
constexpr IID kPlainIid = {0x9A1C0E64, 0x3D2B, 0x4F7A, {0x8E, 0x55, 0x10, 0xB6, 0xC2, 0xD4, 0xE8, 0x05}};
constexpr GUID kEnumGuid = {0x9A1C0E64, 0x3D2B, 0x4F7A, {0x8E, 0x55, 0x10, 0xB6, 0xC2, 0xD4, 0xE8, 0x06}};

// A help or flags statement applies to the library, type or member before it. IBase is external:
// other types may name it, but it is not one of the library's own types. Of the interfaces only
// ISample carries oleautomation, which decides what registration writes. The enumeration has one
// value with the top bit set and one negative value, to cover both spellings.
constexpr char kSampleText[] = R"(# A sample library
library SampleLib {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.2 0x409
helpstring "Sample 1.2 Type Library"
helpfile "sample.chm"
helpcontext 7
external IBase {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E802}
enum SampleCodes {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E806}
member E_SAMPLE_ONE 0x80044214
member E_SAMPLE_TWO -5
interface ISample {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E803} : IBase
flags oleautomation
helpstring "ISample interface."
member Count 1
helpstring "Returns the number of items."
helpcontext 12
member Name 2
interface IPlain {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E805}
coclass Sample {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}
flags cancreate aggregatable
helpstring "Sample Class"
implements ISample default
implements IBase
implements IPlain source restricted
)";

// The label becomes part of the test's name, so it must be unique and consist of letters, digits
// or underscores. The error is compared in full, not searched for a part.
struct MalformedCase {
    const char* label;
    const char* text;
    const char* error;
};

const MalformedCase kMalformed[] = {
    {"Empty", "", "no \"library\" statement"},
    {"TypeBeforeLibrary", "coclass A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}",
     "line 1: the first statement must be \"library\""},
    {"SecondLibrary",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\nlibrary B {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0",
     "line 2: a second \"library\" statement"},
    {"BadVersion", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1 0", "line 1: bad version \"1\""},
    {"BadLibid", "library A {nope} 1.0 0", "line 1: bad identifier \"{nope}\""},
    {"BadLocale", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 x", "line 1: bad locale \"x\""},
    {"UnknownStatement", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\nstruct S",
     "line 2: unknown statement \"struct\""},
    {"UnknownFlag",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\ncoclass C {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}\nflags bogus",
     "line 3: unknown type flag \"bogus\""},
    {"UnknownLibraryFlag", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\nflags dual",
     "line 2: unknown library flag \"dual\""},
    {"DuplicateType",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\ninterface I {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E803}\ncoclass i {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}",
     "line 3: a second type named \"i\""},
    {"MemberOfCoclass",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\ncoclass C {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}\nmember M 1",
     "line 3: \"member\" belongs to an interface or an enumeration"},
    {"BadMemberNumber",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\ninterface I {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E803}\nmember M 0x100000000",
     "line 3: bad number \"0x100000000\""},
    {"ImplementsOutsideCoclass", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\nimplements I",
     "line 2: \"implements\" belongs to a coclass"},
    {"UnknownInterface",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\ncoclass C {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}\nimplements IMissing",
     "line 3: no interface named \"IMissing\""},
    {"ImplementsAClass",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\ncoclass C {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E804}\nimplements C",
     "line 3: no interface named \"C\""},
    {"BadBaseSyntax",
     "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\ninterface I {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E803} IBase x",
     "line 2: expected \"interface <name> <iid> [: <base>]\""},
    {"UnquotedHelpString", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\nhelpstring text",
     "line 2: the help string must be quoted"},
    {"UnterminatedText", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\nhelpstring \"text",
     "line 2: unterminated text"},
    {"WrongWordCount", "library A {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 1.0 0\nenum E",
     "line 2: wrong number of words for \"enum\""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MalformedCase. Without it a failure would print the bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }

class MalformedTypeLibTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTypeLibTest, IsRefusedWithTheLineAndFault)
{
    kvx::typelib::Library library;
    std::string error;
    EXPECT_FALSE(kvx::typelib::Parse(GetParam().text, &library, &error));
    EXPECT_EQ(error, GetParam().error);
}

// The generator names each test after its label instead of a running number, so a row can be
// inserted without renaming the others.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedTypeLibTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TypeLibTextTest, ReadsQuotedTextsAndComments)
{
    kvx::typelib::Library library;
    std::string error;
    // Covers what the format tolerates: leading blanks, CRLF line ends, a comment line and
    // keywords in any case. Within quotes a backslash escapes a quote or another backslash.
    // Version parts may be hexadecimal, so 0x1.0x2 reads as 1 and 2, and the locale may be
    // decimal.
    ASSERT_TRUE(
        kvx::typelib::Parse("  # comment\r\nLIBRARY L {9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801} 0x1.0x2 1031\r\n"
                            "HelpString \"a \\\"quoted\\\" \\\\ text\"\r\n",
                            &library, &error))
        << error;
    EXPECT_EQ(kvx::ToNarrow(library.helpString), "a \"quoted\" \\ text");
    EXPECT_EQ(library.majorVersion, 1);
    EXPECT_EQ(library.minorVersion, 2);
    EXPECT_EQ(library.lcid, 1031u);
}

// A type library loaded from the sample text in a file of the test's folder.
class TypeLibTest : public kvx::test::ServerTest {
protected:
    // The base class has to run first, because it prepares the folder that the file goes into.
    void SetUp() override
    {
        ServerTest::SetUp();
        tlb_ = (Folder() / "sample.tlb").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(tlb_) << kSampleText;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use
        // library_ without checking it.
        ASSERT_EQ(LoadTypeLibEx(kvx::ToWide(tlb_).c_str(), REGKIND_NONE, library_.Out()), S_OK);
    }

    // The ASSERT macros need a function that returns void, so a failed lookup is recorded here and
    // the test goes on with the pointer as it is.
    ComPtr<ITypeInfo> TypeOf(REFGUID guid)
    {
        ComPtr<ITypeInfo> info;
        EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, info.Out()), S_OK);
        return info;
    }

    // The structure belongs to the type info and has to be given back through ReleaseTypeAttr,
    // hence the copy beforehand. The copy is shallow: use its plain values, not its pointers.
    static TYPEATTR AttributesOf(ITypeInfo* info)
    {
        TYPEATTR* attr = nullptr;
        EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
        const TYPEATTR copy = *attr;
        info->ReleaseTypeAttr(attr);
        return copy;
    }

    // MEMBERID_NIL asks for the documentation of the type itself rather than of a member.
    static std::string NameOf(ITypeInfo* info)
    {
        Bstr name;
        EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr), S_OK);
        return kvx::ToNarrow(name.View());
    }

    std::string tlb_;
    ComPtr<ITypeLib> library_;
};

TEST_F(TypeLibTest, LibraryAttributesAndDocumentation)
{
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library_->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kLibid);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 2);
    EXPECT_EQ(attr->wLibFlags, 0);
    // Pairs with GetLibAttr; attr must not be used after this.
    library_->ReleaseTLibAttr(attr);

    Bstr name;
    Bstr doc;
    Bstr helpFile;
    DWORD context = 0;
    // Index -1 stands for the library itself; indexes from 0 on stand for its types.
    ASSERT_EQ(library_->GetDocumentation(-1, name.Out(), doc.Out(), &context, helpFile.Out()), S_OK);
    EXPECT_EQ(kvx::ToNarrow(name.View()), "SampleLib");
    EXPECT_EQ(kvx::ToNarrow(doc.View()), "Sample 1.2 Type Library");
    EXPECT_EQ(kvx::ToNarrow(helpFile.View()), "sample.chm");
    EXPECT_EQ(context, 7u);
    // Each output is optional, even all of them at once.
    EXPECT_EQ(library_->GetDocumentation(-1, nullptr, nullptr, nullptr, nullptr), S_OK);
    // The library has four types with indexes 0 to 3, so 4 is the first one outside.
    EXPECT_EQ(library_->GetDocumentation(4, name.Out(), nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, OwnTypesInOrderWithoutTheExternalOne)
{
    // The text names five types, but the external IBase does not count.
    ASSERT_EQ(library_->GetTypeInfoCount(), 4u);
    const struct {
        const char* name;
        TYPEKIND kind;
    } expected[] = {{"SampleCodes", TKIND_ENUM},
                    {"ISample", TKIND_INTERFACE},
                    {"IPlain", TKIND_INTERFACE},
                    {"Sample", TKIND_COCLASS}};
    // Each index is asked in three ways, by kind, by type info and by documentation, which have to
    // agree on the order of the text.
    for (UINT i = 0; i < 4; ++i) {
        TYPEKIND kind = TKIND_MAX;
        EXPECT_EQ(library_->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, expected[i].kind);
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library_->GetTypeInfo(i, info.Out()), S_OK);
        EXPECT_EQ(NameOf(info.get()), expected[i].name);
        Bstr name;
        EXPECT_EQ(library_->GetDocumentation(static_cast<INT>(i), name.Out(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(kvx::ToNarrow(name.View()), expected[i].name);
    }
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(library_->GetTypeInfo(4, info.Out()), TYPE_E_ELEMENTNOTFOUND);
    TYPEKIND kind;
    EXPECT_EQ(library_->GetTypeInfoType(4, &kind), TYPE_E_ELEMENTNOTFOUND);
    // IBase is known by name and identifier, yet a search by its identifier does not find it among
    // the library's types.
    EXPECT_EQ(library_->GetTypeInfoOfGuid(kBaseIid, info.Out()), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, TypeAttributes)
{
    const TYPEATTR coclass = AttributesOf(TypeOf(kSampleClass).get());
    EXPECT_EQ(coclass.guid, kSampleClass);
    EXPECT_EQ(coclass.typekind, TKIND_COCLASS);
    EXPECT_EQ(coclass.lcid, 0x409u);
    // One for each implements statement, the external IBase included.
    EXPECT_EQ(coclass.cImplTypes, 3);
    EXPECT_EQ(coclass.cFuncs, 0);
    EXPECT_EQ(coclass.wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FAGGREGATABLE);
    EXPECT_EQ(coclass.memidConstructor, MEMBERID_NIL);

    const TYPEATTR sample = AttributesOf(TypeOf(kSampleIid).get());
    EXPECT_EQ(sample.typekind, TKIND_INTERFACE);
    EXPECT_EQ(sample.cFuncs, 2);
    // For an interface this counts its base, here IBase.
    EXPECT_EQ(sample.cImplTypes, 1);
    EXPECT_EQ(sample.wTypeFlags, TYPEFLAG_FOLEAUTOMATION);

    const TYPEATTR codes = AttributesOf(TypeOf(kEnumGuid).get());
    EXPECT_EQ(codes.typekind, TKIND_ENUM);
    // The members of an enumeration count as variables, those of an interface as functions.
    EXPECT_EQ(codes.cVars, 2);
    EXPECT_EQ(codes.cFuncs, 0);
}

TEST_F(TypeLibTest, ImplementedInterfacesOfAClass)
{
    ComPtr<ITypeInfo> coclass = TypeOf(kSampleClass);
    // The rows follow the order of the implements statements, because the index passed below is
    // the position in that list.
    const struct {
        const char* name;
        GUID iid;
        INT flags;
    } expected[] = {{"ISample", kSampleIid, IMPLTYPEFLAG_FDEFAULT},
                    {"IBase", kBaseIid, 0},
                    {"IPlain", kPlainIid, IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FRESTRICTED}};
    for (UINT i = 0; i < 3; ++i) {
        HREFTYPE ref = 0;
        // A type is reached in two steps: the index gives a reference handle, and GetRefTypeInfo
        // on the same type info turns the handle into a type. This works for the external IBase
        // too, which still answers with its name and identifier.
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
        // Starts at -1, so that the 0 expected for IBase must really have been written.
        INT flags = -1;
        EXPECT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, expected[i].flags);
        ComPtr<ITypeInfo> implemented;
        ASSERT_EQ(coclass->GetRefTypeInfo(ref, implemented.Out()), S_OK);
        EXPECT_EQ(NameOf(implemented.get()), expected[i].name);
        EXPECT_EQ(AttributesOf(implemented.get()).guid, expected[i].iid);
    }
    HREFTYPE ref = 0;
    INT flags = 0;
    EXPECT_EQ(coclass->GetRefTypeOfImplType(3, &ref), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(coclass->GetImplTypeFlags(3, &flags), TYPE_E_ELEMENTNOTFOUND);
    ComPtr<ITypeInfo> none;
    // A handle that GetRefTypeOfImplType did not hand out is refused.
    EXPECT_EQ(coclass->GetRefTypeInfo(99, none.Out()), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, AnInterfacesBaseAndItsContainingLibrary)
{
    ComPtr<ITypeInfo> sample = TypeOf(kSampleIid);
    HREFTYPE ref = 0;
    ASSERT_EQ(sample->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(sample->GetRefTypeInfo(ref, base.Out()), S_OK);
    EXPECT_EQ(NameOf(base.get()), "IBase");
    ComPtr<ITypeLib> container;
    UINT index = 99;
    // An external type has no library behind it that could be returned, and container has to stay
    // empty.
    EXPECT_EQ(base->GetContainingTypeLib(container.Out(), &index), TYPE_E_CANTLOADLIBRARY);
    EXPECT_FALSE(container);

    ASSERT_EQ(sample->GetContainingTypeLib(container.Out(), &index), S_OK);
    // The same object is expected, not a second copy of the library.
    EXPECT_EQ(container.get(), library_.get());
    // ISample is the second of the library's own types, after SampleCodes; the external statement
    // before them takes no index.
    EXPECT_EQ(index, 1u);
}

TEST_F(TypeLibTest, MemberDocumentationNamesAndIdentifiers)
{
    ComPtr<ITypeInfo> sample = TypeOf(kSampleIid);
    Bstr name;
    Bstr doc;
    Bstr helpFile;
    DWORD context = 0;
    // The 1 is the member's identifier from the text, not its position. The member has its own
    // help context, 12, but shares the help file of the library.
    ASSERT_EQ(sample->GetDocumentation(1, name.Out(), doc.Out(), &context, helpFile.Out()), S_OK);
    EXPECT_EQ(kvx::ToNarrow(name.View()), "Count");
    EXPECT_EQ(kvx::ToNarrow(doc.View()), "Returns the number of items.");
    EXPECT_EQ(context, 12u);
    EXPECT_EQ(kvx::ToNarrow(helpFile.View()), "sample.chm");
    ASSERT_EQ(sample->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(kvx::ToNarrow(doc.View()), "ISample interface.");
    EXPECT_EQ(sample->GetDocumentation(3, name.Out(), nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    // GetIDsOfNames takes pointers to writable text, so the names are arrays rather than literals.
    // The capitals check that member names are matched without regard to case.
    OLECHAR count[] = OLESTR("COUNT");
    OLECHAR missing[] = OLESTR("Missing");
    LPOLESTR names[] = {count, missing};
    MEMBERID ids[2] = {0, 0};
    EXPECT_EQ(sample->GetIDsOfNames(names, 1, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    // One unknown name fails the whole call, yet both slots are filled: the known name keeps its
    // identifier and the unknown one gets MEMBERID_NIL.
    EXPECT_EQ(sample->GetIDsOfNames(names, 2, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], MEMBERID_NIL);
    EXPECT_EQ(sample->GetIDsOfNames(names + 1, 1, ids), DISP_E_UNKNOWNNAME);

    BSTR memberName = nullptr;
    UINT found = 0;
    ASSERT_EQ(sample->GetNames(2, &memberName, 1, &found), S_OK);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(kvx::ToNarrow(kvx::OleView(memberName)), "Name");
    // GetNames passes ownership of the string to the caller.
    SysFreeString(memberName);
    EXPECT_EQ(sample->GetNames(9, &memberName, 1, &found), TYPE_E_ELEMENTNOTFOUND);

    ComPtr<ITypeInfo> codes = TypeOf(kEnumGuid);
    // Members of an enumeration are looked up by their value. The cast is needed because
    // 0x80044214 does not fit a signed 32-bit number.
    ASSERT_EQ(codes->GetDocumentation(static_cast<MEMBERID>(0x80044214), name.Out(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(kvx::ToNarrow(name.View()), "E_SAMPLE_ONE");
    ASSERT_EQ(codes->GetDocumentation(-5, name.Out(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(kvx::ToNarrow(name.View()), "E_SAMPLE_TWO");
}

TEST_F(TypeLibTest, DescriptionsThatAreNotKeptAnswerNotImplemented)
{
    ComPtr<ITypeInfo> sample = TypeOf(kSampleIid);
    // Any address that is not null would do, as it is not read through. It makes the check below
    // prove that GetFuncDesc clears the pointer even when it fails.
    FUNCDESC* func = reinterpret_cast<FUNCDESC*>(this);
    EXPECT_EQ(sample->GetFuncDesc(0, &func), E_NOTIMPL);
    EXPECT_EQ(func, nullptr);
    VARDESC* var = nullptr;
    EXPECT_EQ(sample->GetVarDesc(0, &var), E_NOTIMPL);
    ITypeComp* comp = nullptr;
    EXPECT_EQ(sample->GetTypeComp(&comp), E_NOTIMPL);
    EXPECT_EQ(library_->GetTypeComp(&comp), E_NOTIMPL);
    EXPECT_EQ(sample->Invoke(nullptr, 1, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    BOOL isName = FALSE;
    OLECHAR count[] = OLESTR("Count");
    EXPECT_EQ(library_->IsName(count, 0, &isName), E_NOTIMPL);
}

TEST_F(TypeLibTest, LoadsTheTypeLibraryOfAModule)
{
    ComPtr<ITypeLib> fromModule;
    // Given a loadable library instead of a text file, the loader takes the type library from the
    // module's resources, here the TYPELIB entry of the test server.
    ASSERT_EQ(LoadTypeLibEx(ServerW().c_str(), REGKIND_NONE, fromModule.Out()), S_OK);
    Bstr name;
    ASSERT_EQ(fromModule->GetDocumentation(-1, name.Out(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(kvx::ToNarrow(name.View()), "KvxTestLib");
    ComPtr<ITypeInfo> coclass;
    EXPECT_EQ(fromModule->GetTypeInfoOfGuid(kvx::test::kTestThingClass, coclass.Out()), S_OK);
    // The module was loaded for the call only.
    EXPECT_FALSE(IsLoaded(Server()));
    ComPtr<ITypeLib> viaLoadTypeLib;
    EXPECT_EQ(LoadTypeLib(ServerW().c_str(), viaLoadTypeLib.Out()), S_OK);
}

TEST_F(TypeLibTest, LoadFailures)
{
    const std::string malformed = (Folder() / "malformed.tlb").string();
    // A statement without its remaining words, so the file can be read but not parsed.
    std::ofstream(malformed) << "library";
    ComPtr<ITypeLib> library;
    // The codes tell the causes apart: a file that is missing, or a module that offers no type
    // library, cannot be loaded, while a file with bad text has an unsupported format.
    EXPECT_EQ(LoadTypeLibEx(kvx::ToWide((Folder() / "missing.tlb").string()).c_str(), REGKIND_NONE, library.Out()),
              TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadTypeLibEx(kvx::ToWide(malformed).c_str(), REGKIND_NONE, library.Out()), TYPE_E_UNSUPFORMAT);
    EXPECT_EQ(LoadTypeLibEx(kvx::ToWide(kvx::test::kPlatformLibraryPath).c_str(), REGKIND_NONE, library.Out()),
              TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadTypeLibEx(nullptr, REGKIND_NONE, library.Out()), E_INVALIDARG);
    EXPECT_EQ(LoadTypeLibEx(kvx::ToWide(tlb_).c_str(), REGKIND_NONE, nullptr), E_POINTER);
    // The pointer was passed to several failing calls and must still be empty.
    EXPECT_FALSE(library);
}

// What registering the sample library writes, with its path in place of %s.
std::vector<std::string> SampleRegistration(const std::string& path, const std::string& helpDir)
{
    const std::string lib = "TypeLib\\{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801}";
    const std::string itf = "Interface\\{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E803}";
    const std::string sys = sizeof(void*) == 8 ? "win64" : "win32";
    // Each line reads key, value name and data, divided by bars; an empty name is the default
    // value. A key that holds nothing but subkeys has no line of its own. Only ISample is listed,
    // as the one interface marked oleautomation. The locale 0x409 appears as bare hexadecimal
    // digits.
    std::vector<std::string> lines = {
        lib + "\\1.2||Sample 1.2 Type Library",
        lib + "\\1.2\\409\\" + sys + "||" + path,
        lib + "\\1.2\\FLAGS||0",
        lib + "\\1.2\\HELPDIR||" + helpDir,
        itf + "||ISample",
        itf + "\\ProxyStubClsid||{00020424-0000-0000-C000-000000000046}",
        itf + "\\ProxyStubClsid32||{00020424-0000-0000-C000-000000000046}",
        itf + "\\TypeLib||{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801}",
        itf + "\\TypeLib|Version|1.2",
    };
    // The dump is sorted as well, so the comparison does not depend on the order in which the
    // registry lists its keys.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> RegisteredTypeLibKeys()
{
    // Registration touches two trees, and reading both whole means that an unexpected entry fails
    // the comparison too.
    std::vector<std::string> lines = kvx::test::DumpTree(HKEY_CLASSES_ROOT, "TypeLib");
    const std::vector<std::string> interfaces = kvx::test::DumpTree(HKEY_CLASSES_ROOT, "Interface");
    lines.insert(lines.end(), interfaces.begin(), interfaces.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(TypeLibTest, RegistrationWritesTheLibraryAndItsAutomationInterfaces)
{
    // The help folder is passed explicitly here; the tests that pass null expect or allow an empty
    // HELPDIR.
    ASSERT_EQ(RegisterTypeLib(library_.get(), kvx::ToWide(tlb_).c_str(), OLESTR("/help")), S_OK);
    EXPECT_EQ(RegisteredTypeLibKeys(), SampleRegistration(tlb_, "/help"));
}

TEST_F(TypeLibTest, UnregistrationRemovesItAllAndThenFails)
{
    ASSERT_EQ(RegisterTypeLib(library_.get(), kvx::ToWide(tlb_).c_str(), nullptr), S_OK);
    EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 2, 0x409, kvx::typelib::ProcessSysKind()), S_OK);
    // The two roots stay, as on Windows.
    EXPECT_EQ(RegisteredTypeLibKeys(), (std::vector<std::string>{"Interface", "TypeLib"}));
    // Nothing is left to remove the second time. DllUnregisterServer of the test server relies on
    // this code to recognise a library that is already gone.
    EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 2, 0x409, kvx::typelib::ProcessSysKind()), TYPE_E_REGISTRYACCESS);
}

TEST_F(TypeLibTest, UnregistrationKeepsWhatOthersRegistered)
{
    ASSERT_EQ(RegisterTypeLib(library_.get(), kvx::ToWide(tlb_).c_str(), nullptr), S_OK);
    const std::string lib = "TypeLib\\{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E801}";
    // Another locale under the same version. It keeps the version key alive together with its
    // name, FLAGS and HELPDIR, so only the 409 branch may go.
    ASSERT_EQ(kvx::registry::SetString(HKEY_CLASSES_ROOT, kvx::ToWide(lib + "\\1.2\\407\\win32").c_str(), nullptr,
                                       OLESTR("/other.tlb")),
              ERROR_SUCCESS);
    // An interface whose TypeLib value names a different library, which unregistering this one
    // must leave alone.
    ASSERT_EQ(kvx::registry::SetString(HKEY_CLASSES_ROOT,
                                       OLESTR("Interface\\{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E8FF}\\TypeLib"), nullptr,
                                       OLESTR("{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E8FF}")),
              ERROR_SUCCESS);
    EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 2, 0x409, kvx::typelib::ProcessSysKind()), S_OK);
    std::vector<std::string> expected = {
        "Interface\\{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E8FF}\\TypeLib||{9A1C0E64-3D2B-4F7A-8E55-10B6C2D4E8FF}",
        lib + "\\1.2||Sample 1.2 Type Library",
        lib + "\\1.2\\407\\win32||/other.tlb",
        lib + "\\1.2\\FLAGS||0",
        lib + "\\1.2\\HELPDIR||",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RegisteredTypeLibKeys(), expected);
}

TEST_F(TypeLibTest, RegistrationArguments)
{
    // The library and its path are both required; only the help folder may be null.
    EXPECT_EQ(RegisterTypeLib(nullptr, OLESTR("/x.tlb"), nullptr), E_INVALIDARG);
    EXPECT_EQ(RegisterTypeLib(library_.get(), nullptr, nullptr), E_INVALIDARG);
}

TEST_F(TypeLibTest, LoadingWithRegistrationRegistersTheFullPath)
{
    ComPtr<ITypeLib> registered;
    ASSERT_EQ(LoadTypeLibEx(ServerW().c_str(), REGKIND_REGISTER, registered.Out()), S_OK);
    kvx::WString path;
    // The version and the locale come from the library statement in the test server's resource, so
    // this key changes along with it.
    const kvx::WString key = OLESTR("TypeLib\\") + kvx::GuidText(kvx::test::kTestLibrary) + OLESTR("\\1.0\\409\\") +
                             (sizeof(void*) == 8 ? OLESTR("win64") : OLESTR("win32"));
    ASSERT_EQ(kvx::registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &path), ERROR_SUCCESS);
    EXPECT_EQ(kvx::ToNarrow(path), Server());
}

TEST_F(TypeLibTest, LoadRegTypeLibFindsTheBestRegisteredVersionAndLocale)
{
    ComPtr<ITypeLib> library;
    // Asked before anything is registered, so the successes below come from the entries this test
    // makes.
    EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x409, library.Out()), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(RegisterTypeLib(library_.get(), kvx::ToWide(tlb_).c_str(), nullptr), S_OK);
    // Beside 1.2 in 409: 1.2 in the primary language 9 and neutral, and 1.1
    // whose file is missing.
    const std::string sys = sizeof(void*) == 8 ? "win64" : "win32";
    const std::string lib = "TypeLib\\" + kvx::ToNarrow(kvx::GuidText(kLibid));
    const struct {
        std::string key;
        std::string libraryName;
    } more[] = {{lib + "\\1.2\\9\\" + sys, "PrimaryLib"},
                {lib + "\\1.2\\0\\" + sys, "NeutralLib"},
                {lib + "\\1.1\\409\\" + sys, ""}};
    // A row with a library name gets a file of its own; the row without one registers a path to
    // which nothing is written.
    for (const auto& m : more) {
        const std::string file = (Folder() / (m.libraryName + "x.tlb")).string();
        if (!m.libraryName.empty()) {
            std::string text = kSampleText;
            // Renaming the library inside the text lets the loaded name tell which file was
            // chosen. The 9 is the length of "SampleLib", whose first occurrence is in the library
            // statement.
            text.replace(text.find("SampleLib"), 9, m.libraryName);
            std::ofstream(file) << text;
        }
        ASSERT_EQ(kvx::registry::SetString(HKEY_CLASSES_ROOT, kvx::ToWide(m.key).c_str(), nullptr, kvx::ToWide(file)),
                  ERROR_SUCCESS);
    }
    struct Case {
        WORD major;
        WORD minor;
        LCID lcid;
        const char* libraryName;  // null: not registered
    };
    // The major version must match, and the highest registered minor version is taken if it is not
    // below the one asked for: 1.0 finds 1.2, while 1.3 finds nothing. The locale falls back in
    // steps, first to the primary language in its low ten bits, then to neutral. So 0x809 leads to
    // 9, and 0x407 leads to 7, which is not registered, and then to 0.
    const Case cases[] = {
        {1, 0, 0x409, "SampleLib"},  // the highest minor version
        {1, 2, 0x409, "SampleLib"}, {1, 2, 0x809, "PrimaryLib"}, {1, 2, 0x407, "NeutralLib"},
        {1, 3, 0x409, nullptr},     {2, 0, 0x409, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " " << c.lcid);
        const HRESULT hr = LoadRegTypeLib(kLibid, c.major, c.minor, c.lcid, library.Out());
        if (!c.libraryName) {
            EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED);
            // A failed lookup leaves no library to ask for its name.
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        Bstr name;
        ASSERT_EQ(library->GetDocumentation(-1, name.Out(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(kvx::ToNarrow(name.View()), c.libraryName);
    }
}

}  // namespace
