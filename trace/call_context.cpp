/*
 * Composes a context's display text once, at construction, and implements the call stack's slower
 * shrinking and its lookup of the innermost call.
 */
#include "trace/call_context.h"

namespace kvx {

namespace {

WStringView StripAccessorPrefix(WStringView method)
{
    for (WStringView prefix : {WStringView(OLESTR("put_")), WStringView(OLESTR("get_"))}) {
        // substr clamps its length, so a name shorter than the prefix just fails to match.
        if (method.substr(0, prefix.size()) == prefix) {
            return method.substr(prefix.size());
        }
    }
    return method;
}

}  // namespace

CCallContext::CCallContext(REFIID interfaceId, WStringView interfaceName, WStringView methodName)
    : interfaceId_(interfaceId), interfaceName_(interfaceName), methodName_(methodName)
{
    displayName_ = interfaceName_;
    displayName_ += OLESTR('.');
    displayName_ += StripAccessorPrefix(methodName_);
}

void CCallContextStack::GiveBackRoom()
{
    // Popping never lowers a vector's capacity; swapping in a fresh one does.
    std::vector<const CCallContext*> kept;
    kept.reserve(kKeptCapacity);
    stack_.swap(kept);
}

HRESULT CCallContextStack::Top(const CCallContext** context) const
{
    if (stack_.empty()) {
        // *context stays unwritten here.
        return E_FAIL;
    }
    *context = stack_.back();
    return S_OK;
}

}  // namespace kvx
