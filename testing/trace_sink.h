// Trace sinks for tests: dispatch objects whose one member "OnTraceEvent"
// records the events they receive, and a class of such sinks registered under
// the trace-sink category for a test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/catmgr.h"
#include "platform/cocreate.h"
#include "platform/dispatch.h"
#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "resources/identifiers.h"

namespace kvx::testing {

// One OnTraceEvent call as a sink received it.
struct TraceEvent {
    int sink = 0;  // the receiving sink's number, counted from 1 in order of creation
    DWORD processId = 0;
    std::string baseName;
    LONG kind = 0;
    std::string text;
};

// What the sinks of a log do when they are asked and called.
enum class SinkBehaviour {
    Record,      // records the event
    NoMember,    // GetIDsOfNames does not know "OnTraceEvent"
    FailInvoke,  // Invoke sets an error object of its own and fails
    Throw,       // Invoke throws
    NoDispatch,  // the object has no dispatch interface
    NoObject,    // making an object of the class throws (RegisteredSinkClass)
};

// Shared by the sinks of one class (or one sink made by a test): what they
// received and how many of them live.
struct SinkLog {
    SinkBehaviour behaviour = SinkBehaviour::Record;
    std::vector<TraceEvent> events;
    int created = 0;
    int live = 0;
    int invokes = 0;  // Invoke calls, whatever they did
    // Runs after an event has been recorded; a sink that calls back into the
    // driver does it here.
    std::function<void(const TraceEvent&)> onEvent;

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const TraceEvent& event : events) {
            texts.push_back(event.text);
        }
        return texts;
    }
};

class RecordingSink final : public IDispatch {
public:
    static constexpr DISPID kOnTraceEvent = 1;

    // A sink owned by its references: it deletes itself at the last Release.
    static RecordingSink* Create(std::shared_ptr<SinkLog> log) { return new RecordingSink(std::move(log), true); }
    // A sink that a test keeps (on the stack, in a fixture): the count only
    // counts.
    RecordingSink() : RecordingSink(std::make_shared<SinkLog>(), false) {}
    ~RecordingSink() { --log_->live; }
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    ULONG refs() const { return refs_; }
    SinkLog& log() { return *log_; }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) ||
            (IsEqualIID(riid, IID_IDispatch) && log_->behaviour != SinkBehaviour::NoDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG left = --refs_;
        if (left == 0 && owned_) {
            delete this;
        }
        return left;
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (count) {
            *count = 0;
        }
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override
    {
        if (info) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!names || !ids || count != 1) {
            return E_INVALIDARG;
        }
        if (log_->behaviour == SinkBehaviour::NoMember || OleView(names[0]) != OLESTR("OnTraceEvent")) {
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = kOnTraceEvent;
        return S_OK;
    }
    STDMETHOD(Invoke)
    (DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
     UINT* argumentError) override
    {
        ++log_->invokes;
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(exception, nullptr);
        EXPECT_EQ(argumentError, nullptr);
        if (member != kOnTraceEvent || flags != DISPATCH_METHOD) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (!parameters || parameters->cArgs != 4 || parameters->cNamedArgs != 0) {
            return DISP_E_BADPARAMCOUNT;
        }
        const VARIANT* arguments = parameters->rgvarg;  // last argument first
        if (arguments[3].vt != VT_UI4 || arguments[2].vt != VT_BSTR || arguments[1].vt != VT_I4 ||
            arguments[0].vt != VT_BSTR) {
            return DISP_E_TYPEMISMATCH;
        }
        switch (log_->behaviour) {
        case SinkBehaviour::FailInvoke:
            SetOwnErrorObject();
            return E_FAIL;
        case SinkBehaviour::Throw:
            throw std::runtime_error("sink failure");
        default:
            break;
        }
        TraceEvent event{number_, arguments[3].ulVal, ToNarrow(OleView(arguments[2].bstrVal)), arguments[1].lVal,
                         ToNarrow(OleView(arguments[0].bstrVal))};
        log_->events.push_back(event);
        if (log_->onEvent) {
            log_->onEvent(event);
        }
        return S_OK;
    }

private:
    RecordingSink(std::shared_ptr<SinkLog> log, bool owned)
        : log_(std::move(log)), owned_(owned), number_(++log_->created)
    {
        ++log_->live;
    }

    static void SetOwnErrorObject()
    {
        ComPtr<ICreateErrorInfo> create;
        if (SUCCEEDED(CreateErrorInfo(create.Out()))) {
            OLECHAR text[] = OLESTR("the sink's own failure");
            create->SetDescription(text);
            ComPtr<IErrorInfo> info;
            if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.OutVoid()))) {
                SetErrorInfo(0, info.get());
            }
        }
    }

    std::shared_ptr<SinkLog> log_;
    bool owned_;
    int number_;
    ULONG refs_ = 0;
};

// Lists clsid under the trace-sink category in the registry (use a
// ScopedRegistry), whether or not a class is installed under it.
inline void RegisterInSinkCategory(const CLSID& clsid)
{
    ComPtr<ICatRegister> categories;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               categories.OutVoid()),
              S_OK);
    CATID category = CATID_KorvanixTraceSinks;
    ASSERT_EQ(categories->RegisterClassImplCategories(clsid, 1, &category), S_OK);
}

// A class of recording sinks installed in the process's class table and
// listed under the trace-sink category for the object's lifetime. Every
// object made of the class shares one log.
class RegisteredSinkClass {
public:
    explicit RegisteredSinkClass(const CLSID& clsid, SinkBehaviour behaviour = SinkBehaviour::Record)
        : clsid_(clsid), log_(std::make_shared<SinkLog>())
    {
        log_->behaviour = behaviour;
        std::shared_ptr<SinkLog> log = log_;
        EXPECT_EQ(com::RegisterClassCreator(clsid,
                                            [log](IUnknown* outer, REFIID riid, void** ppv) {
                                                if (outer) {
                                                    *ppv = nullptr;
                                                    return CLASS_E_NOAGGREGATION;
                                                }
                                                if (log->behaviour == SinkBehaviour::NoObject) {
                                                    throw std::runtime_error("sink class failure");
                                                }
                                                ComPtr<RecordingSink> sink(RecordingSink::Create(log));
                                                return sink->QueryInterface(riid, ppv);
                                            }),
                  S_OK);
        RegisterInSinkCategory(clsid);
    }
    ~RegisteredSinkClass() { (void)com::UnregisterClassFactory(clsid_); }
    RegisteredSinkClass(const RegisteredSinkClass&) = delete;
    RegisteredSinkClass& operator=(const RegisteredSinkClass&) = delete;

    SinkLog& log() { return *log_; }

private:
    CLSID clsid_;
    std::shared_ptr<SinkLog> log_;
};

}  // namespace kvx::testing
