// The call context of an interface method and the per-driver stack of the
// calls in progress.
#pragma once

#include <vector>

#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

// Names one interface method; built once per method and shared read-only by
// every driver object of the process.
class CCallContext {
public:
    CCallContext(REFIID interfaceId, WStringView interfaceName, WStringView methodName);

    const IID& InterfaceId() const { return interfaceId_; }
    const WString& InterfaceName() const { return interfaceName_; }
    // With its "get_"/"put_" prefix.
    const WString& MethodName() const { return methodName_; }
    // "Interface.Method", the accessor prefix dropped.
    const WString& DisplayName() const { return displayName_; }

private:
    IID interfaceId_;
    WString interfaceName_;
    WString methodName_;
    WString displayName_;
};

struct ICallContextProvider {
    // The innermost call in progress; E_FAIL when none.
    virtual HRESULT GetCurrentCallContext(const CCallContext** context) = 0;

protected:
    ~ICallContextProvider() = default;
};

// The calls in progress on one driver object, innermost on top. Room for a
// few nested calls is kept between calls, so that a call allocates nothing
// here; deeper nesting gives its extra room back when the stack empties.
class CCallContextStack {
public:
    static constexpr size_t kKeptCapacity = 8;

    CCallContextStack() { stack_.reserve(kKeptCapacity); }
    void Push(const CCallContext* context) { stack_.push_back(context); }
    HRESULT Pop()
    {
        if (stack_.empty()) {
            return E_FAIL;
        }
        stack_.pop_back();
        if (stack_.empty() && stack_.capacity() > kKeptCapacity) {
            GiveBackRoom();
        }
        return S_OK;
    }
    HRESULT Top(const CCallContext** context) const;
    bool Empty() const { return stack_.empty(); }
    size_t Size() const { return stack_.size(); }
    size_t Capacity() const { return stack_.capacity(); }

private:
    void GiveBackRoom();

    std::vector<const CCallContext*> stack_;
};

// Pushes a call context for its lifetime.
class CCallContextScope {
public:
    CCallContextScope(CCallContextStack& stack, const CCallContext& context) : stack_(stack) { stack_.Push(&context); }
    ~CCallContextScope() { (void)stack_.Pop(); }
    CCallContextScope(const CCallContextScope&) = delete;
    CCallContextScope& operator=(const CCallContextScope&) = delete;

private:
    CCallContextStack& stack_;
};

}  // namespace kvx
