/*
 * Checks the error object made by CreateErrorInfo and the per-thread slot that SetErrorInfo fills
 * and GetErrorInfo empties. An error is written through ICreateErrorInfo and read through
 * IErrorInfo, which QueryInterface gives for the same object. The slot outlives a single test, so
 * the fixture empties it before and after each one. CountingErrorInfo takes the place of a real
 * error where a test has to see how many references the slot holds.
 */
#include "platform/errorinfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/owners.h"

namespace {

using kvx::Bstr;
using kvx::ComPtr;

constexpr GUID kSomeGuid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Clears the thread's slot around each test.
class ErrorInfoTest : public ::testing::Test {
protected:
    void SetUp() override { SetErrorInfo(0, nullptr); }
    void TearDown() override { SetErrorInfo(0, nullptr); }

    // Makes an error with only its description set. create lets go of its reference on return, so
    // the caller's pointer is what keeps the object alive. The checks use EXPECT because ASSERT
    // cannot leave a function that returns a value.
    static ComPtr<IErrorInfo> NewError(const OLECHAR* description)
    {
        ComPtr<ICreateErrorInfo> create;
        EXPECT_EQ(CreateErrorInfo(create.Out()), S_OK);
        // The cast is needed because the parameter type lacks const.
        create->SetDescription(const_cast<LPOLESTR>(description));
        ComPtr<IErrorInfo> info;
        EXPECT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);
        return info;
    }
    static Bstr DescriptionOf(IErrorInfo* info)
    {
        Bstr text;
        EXPECT_EQ(info->GetDescription(text.Out()), S_OK);
        return text;
    }
};

// An error object that only counts references.
class CountingErrorInfo : public IErrorInfo {
public:
    // Refuses every interface, IUnknown included, so the slot tests pass only if the slot keeps
    // the very pointer it is given instead of querying for another.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Does not delete at zero: the tests keep these objects on the stack and read refs after the
    // slot has let go.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }
    // Starts at 1 for the test's own reference, so 2 means that one more is held, by the slot or
    // by a caller that took the error. It is atomic because one test has another thread change the
    // count.
    std::atomic<ULONG> refs{1};
};

TEST_F(ErrorInfoTest, NewObjectIsEmpty)
{
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);

    GUID guid = kSomeGuid;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, GUID_NULL);
    DWORD context = 99;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 0u);
    // The three text getters share one signature, so a single loop over member pointers covers
    // them all.
    for (auto getter : {&IErrorInfo::GetSource, &IErrorInfo::GetDescription, &IErrorInfo::GetHelpFile}) {
        // A plain array and not an allocated BSTR, so a getter may only overwrite the incoming
        // pointer and must not free it. An unset field then reads as S_OK with a null string.
        OLECHAR stale[] = OLESTR("stale");
        BSTR text = stale;
        EXPECT_EQ((info.get()->*getter)(&text), S_OK);
        EXPECT_EQ(text, nullptr);
    }
}

TEST_F(ErrorInfoTest, GettersReturnCopiesOfWhatWasSet)
{
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
    OLECHAR source[] = OLESTR("Korvanix.Korvanix.1");
    EXPECT_EQ(create->SetGUID(kSomeGuid), S_OK);
    EXPECT_EQ(create->SetSource(source), S_OK);
    EXPECT_EQ(create->SetDescription(const_cast<LPOLESTR>(OLESTR("Something failed"))), S_OK);
    EXPECT_EQ(create->SetHelpFile(const_cast<LPOLESTR>(OLESTR("Korvanix.chm"))), S_OK);
    EXPECT_EQ(create->SetHelpContext(42), S_OK);
    source[0] = OLESTR('X');  // the object keeps its own copy

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);
    GUID guid{};
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(guid, kSomeGuid);
    Bstr text;
    EXPECT_EQ(info->GetSource(text.Out()), S_OK);
    EXPECT_EQ(text.View(), OLESTR("Korvanix.Korvanix.1"));
    Bstr second;
    EXPECT_EQ(info->GetSource(second.Out()), S_OK);
    EXPECT_NE(text.get(), second.get());  // a new string per call
    EXPECT_EQ(info->GetDescription(text.Out()), S_OK);
    EXPECT_EQ(text.View(), OLESTR("Something failed"));
    EXPECT_EQ(info->GetHelpFile(text.Out()), S_OK);
    EXPECT_EQ(text.View(), OLESTR("Korvanix.chm"));
    DWORD context = 0;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 42u);

    // A null text unsets the field again.
    EXPECT_EQ(create->SetDescription(nullptr), S_OK);
    // create and info are the same object, so a field changed after the query shows through info
    // at once.
    EXPECT_EQ(info->GetDescription(text.Out()), S_OK);
    EXPECT_EQ(text.get(), nullptr);

    EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
}

TEST_F(ErrorInfoTest, QueryInterfaceJoinsBothInterfaces)
{
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);
    ComPtr<ICreateErrorInfo> back;
    // The way back has to end at the very pointer it began with, not merely at an equivalent
    // object.
    ASSERT_EQ(info->QueryInterface(IID_ICreateErrorInfo, back.OutVoid()), S_OK);
    EXPECT_EQ(back.get(), create.get());

    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_EQ(create->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
    ASSERT_EQ(info->QueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
    EXPECT_EQ(a.get(), b.get());  // one identity

    // Starts non-null to show that a refused query clears the output.
    void* other = &a;
    EXPECT_EQ(info->QueryInterface(IID_ISupportErrorInfo, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(info->QueryInterface(IID_IErrorInfo, nullptr), E_POINTER);
}

TEST_F(ErrorInfoTest, GetTakesTheObjectAndClearsTheSlot)
{
    ComPtr<IErrorInfo> error = NewError(OLESTR("first"));
    ASSERT_EQ(SetErrorInfo(0, error.get()), S_OK);

    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, taken.Out()), S_OK);
    EXPECT_EQ(taken.get(), error.get());

    // Only borrows the pointer, to have something non-null that the call must clear, so it is not
    // released. An empty slot answers S_FALSE, which SUCCEEDED accepts; callers therefore have to
    // compare with S_OK or look at the pointer.
    IErrorInfo* again = error.get();
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
    EXPECT_EQ(again, nullptr);
}

TEST_F(ErrorInfoTest, SlotHoldsOneReference)
{
    CountingErrorInfo first;
    CountingErrorInfo second;
    ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
    EXPECT_EQ(first.refs, 2u);
    // The count of first goes from 2 back to 1 as the slot drops it, while second goes from 1 to
    // 2.
    ASSERT_EQ(SetErrorInfo(0, &second), S_OK);  // replaces and releases
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 2u);
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(second.refs, 1u);

    // Taking hands the slot's reference over to the caller.
    ASSERT_EQ(SetErrorInfo(0, &first), S_OK);
    // A plain pointer, so that the reference can be given back by hand between the two checks. The
    // count stays at 2 after the call; 3 would mean that the slot had kept its reference as well.
    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(first.refs, 2u);
    taken->Release();
    EXPECT_EQ(first.refs, 1u);
}

TEST_F(ErrorInfoTest, EachThreadHasItsOwnSlot)
{
    ComPtr<IErrorInfo> mine = NewError(OLESTR("main thread"));
    ASSERT_EQ(SetErrorInfo(0, mine.get()), S_OK);

    // Declared outside the lambda because the slot still points to it after the lambda has
    // returned and until the thread has ended. A local of the lambda would be gone by then.
    CountingErrorInfo left;  // stays in the other thread's slot at its exit
    std::thread([&] {
        IErrorInfo* seen = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &seen), S_FALSE);
        EXPECT_EQ(seen, nullptr);
        ComPtr<IErrorInfo> theirs = NewError(OLESTR("other thread"));
        EXPECT_EQ(SetErrorInfo(0, theirs.get()), S_OK);
        ComPtr<IErrorInfo> back;
        EXPECT_EQ(GetErrorInfo(0, back.Out()), S_OK);
        EXPECT_EQ(DescriptionOf(back.get()).View(), OLESTR("other thread"));
        EXPECT_EQ(SetErrorInfo(0, &left), S_OK);
    }).join();
    // The count can be read here because join has waited for the thread to end. It went to 2 when
    // the slot took the object and back to 1 at the thread's exit.
    EXPECT_EQ(left.refs, 1u);  // released when the thread ended

    ComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, taken.Out()), S_OK);
    // The other thread set, took and replaced errors in the meantime, and none of that touched
    // this thread's slot.
    EXPECT_EQ(DescriptionOf(taken.get()).View(), OLESTR("main thread"));
}

TEST_F(ErrorInfoTest, RefusesBadArguments)
{
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    IErrorInfo* out = nullptr;
    // The first argument has to be 0 in both functions. It is refused even when the rest of the
    // call is valid, as with the null error in the next line, which clears the slot when passed
    // with 0.
    EXPECT_EQ(GetErrorInfo(1, &out), E_INVALIDARG);
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

}  // namespace
