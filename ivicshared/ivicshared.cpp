// Sessions of the IVI-C side: handles, data pointers, the session lock and
// the recorded errors.
#include "ivicshared/ivicshared.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ivicshared/ivicshared_testing.h"

namespace {

struct ErrorRecord {
    ViStatus status = VI_SUCCESS;
    std::string description;
};

// One session. The table and every call at work on the session share it, so
// a thread that waits for the lock keeps it alive across a Dispose.
struct Session {
    std::mutex mutex;
    std::condition_variable released;
    std::atomic<bool> disposed{false};  // set under mutex
    // The session lock: the thread that holds it (none while it is free) and
    // how often that thread took it. A thread takes the free lock and gives
    // it back without the mutex; one that has to wait counts itself among
    // the waiters and sleeps on `released` under the mutex.
    std::atomic<std::thread::id> holder{};
    unsigned long depth = 0;  // changed by the holder only
    std::atomic<ViInt32> waiters{0};
    // Guarded by mutex.
    ViAddr data = VI_NULL;
    ErrorRecord error;
};

using SessionRef = std::shared_ptr<Session>;

// The sessions by handle. Handles are given in increasing order, so the
// entries, appended, stay sorted by handle.
class SessionTable {
public:
    ViStatus Add(SessionRef session, ViSession* handle)
    {
        std::lock_guard lock(mutex_);
        if (next_ == 0) {
            return IVISESSION_ERROR_OUT_OF_RESOURCES;  // every handle has been used
        }
        sessions_.push_back({next_, std::move(session)});
        *handle = next_++;
        return VI_SUCCESS;
    }
    SessionRef Find(ViSession handle)
    {
        std::lock_guard lock(mutex_);
        const auto it = Position(handle);
        return it == sessions_.end() ? nullptr : it->second;
    }
    // Runs body(session) under the table's mutex, with the session of
    // `handle` or nullptr: the session stays in the table (and so alive and
    // not disposed) until body returns.
    template <class Body>
    ViStatus Visit(ViSession handle, Body body)
    {
        std::lock_guard lock(mutex_);
        const auto it = Position(handle);
        return body(it == sessions_.end() ? nullptr : &it->second);
    }
    // Removes the session unless it does not exist (INVALID_SESSION) or
    // refuse() gives a failure.
    template <class Refuse>
    ViStatus Remove(ViSession handle, Refuse refuse, SessionRef* removed)
    {
        std::lock_guard lock(mutex_);
        const auto it = Position(handle);
        if (it == sessions_.end()) {
            return IVISESSION_ERROR_INVALID_SESSION;
        }
        if (const ViStatus status = refuse(); status != VI_SUCCESS) {
            return status;
        }
        *removed = std::move(it->second);
        sessions_.erase(it);
        return VI_SUCCESS;
    }
    ViInt32 Count()
    {
        std::lock_guard lock(mutex_);
        return static_cast<ViInt32>(sessions_.size());
    }

private:
    using Entry = std::pair<ViSession, SessionRef>;

    // The entry of `handle`, or end(); under mutex_.
    std::vector<Entry>::iterator Position(ViSession handle)
    {
        const auto it = std::lower_bound(sessions_.begin(), sessions_.end(), handle,
                                         [](const Entry& entry, ViSession h) { return entry.first < h; });
        return it != sessions_.end() && it->first == handle ? it : sessions_.end();
    }

    std::mutex mutex_;
    std::vector<Entry> sessions_;
    ViSession next_ = 1;
};

SessionTable& Sessions()
{
    // Kept until the process ends: sessions may be used until then.
    static SessionTable* const table = new SessionTable;
    return *table;
}

// Armed failures, one per IviSessionTestOperation.
constexpr int kInjectable = 3;
std::atomic<ViStatus> injected[kInjectable];

ViStatus TakeInjected(IviSessionTestOperation operation) { return injected[operation].exchange(VI_SUCCESS); }

// The calling thread's error, named by VI_NULL.
thread_local ErrorRecord threadError;

// Runs body, turning the failures of the standard library into statuses:
// nothing is thrown to a C caller.
template <class Body>
ViStatus Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return IVISESSION_ERROR_OUT_OF_RESOURCES;
    } catch (const std::system_error&) {
        return IVISESSION_ERROR_OUT_OF_RESOURCES;
    }
}

// Runs body(session) with the session's mutex held, when the session exists.
template <class Body>
ViStatus WithSession(ViSession handle, Body body) noexcept
{
    return Guarded([&]() -> ViStatus {
        const SessionRef session = Sessions().Find(handle);
        if (!session) {
            return IVISESSION_ERROR_INVALID_SESSION;
        }
        std::unique_lock lock(session->mutex);
        if (session->disposed) {
            return IVISESSION_ERROR_INVALID_SESSION;
        }
        return body(*session, lock);
    });
}

// Runs body(error record) for the session's error, or the thread's for
// VI_NULL.
template <class Body>
ViStatus WithError(ViSession handle, Body body) noexcept
{
    if (handle == VI_NULL) {
        return Guarded([&] { return body(threadError); });
    }
    return WithSession(handle, [&](Session& session, std::unique_lock<std::mutex>&) { return body(session.error); });
}

// The length of text's longest prefix of at most limit bytes that does not
// end inside a UTF-8 sequence.
size_t Utf8Prefix(const std::string& text, size_t limit)
{
    if (limit >= text.size()) {
        return text.size();
    }
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;  // text[n] continues a sequence that begins before it
    }
    return n;
}

// Copies text into buffer by the IVI-C buffer rule; false when nothing was
// copied (a size query).
bool CopyOut(const std::string& text, ViInt32 bufferSize, ViChar* buffer, ViStatus* result)
{
    const size_t needed = text.size() + 1;
    *result = static_cast<ViStatus>(std::min<size_t>(needed, 0x7FFFFFFF));
    if (!buffer || bufferSize == 0) {
        return false;
    }
    const bool whole = bufferSize < 0 || static_cast<size_t>(bufferSize) >= needed;
    const size_t copied = whole ? text.size() : Utf8Prefix(text, static_cast<size_t>(bufferSize) - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    if (whole) {
        *result = VI_SUCCESS;
    }
    return true;
}

// Whether a new record replaces the error kept: the first error since the
// last GetError or ClearError stays; a warning gives way to a later error.
bool Replaces(ViStatus kept, ViStatus recorded) { return kept == VI_SUCCESS || (kept > 0 && recorded < 0); }

}  // namespace

extern "C" {

ViStatus _VI_FUNC IviSession_New(ViSession* session)
{
    if (!session) {
        return IVISESSION_ERROR_NULL_POINTER;
    }
    *session = VI_NULL;
    if (const ViStatus status = TakeInjected(IVISESSION_TEST_NEW); status != VI_SUCCESS) {
        return status;
    }
    return Guarded([&] { return Sessions().Add(std::make_shared<Session>(), session); });
}

ViStatus _VI_FUNC IviSession_Dispose(ViSession session)
{
    return Guarded([&]() -> ViStatus {
        SessionRef removed;
        const ViStatus status = Sessions().Remove(
            session, [] { return TakeInjected(IVISESSION_TEST_DISPOSE); }, &removed);
        if (status != VI_SUCCESS) {
            return status;
        }
        {
            std::lock_guard lock(removed->mutex);
            removed->disposed = true;
            removed->holder = std::thread::id();
        }
        removed->released.notify_all();  // the waiters find it disposed
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_SetDataPtr(ViSession session, ViAddr dataPtr)
{
    return WithSession(session, [&](Session& s, std::unique_lock<std::mutex>&) {
        const ViStatus status = TakeInjected(IVISESSION_TEST_SET_DATA_PTR);
        if (status == VI_SUCCESS) {
            s.data = dataPtr;
        }
        return status;
    });
}

ViStatus _VI_FUNC IviSession_GetDataPtr(ViSession session, ViAddr* dataPtr)
{
    return WithSession(session, [&](Session& s, std::unique_lock<std::mutex>&) {
        if (!dataPtr) {
            return IVISESSION_ERROR_NULL_POINTER;
        }
        *dataPtr = s.data;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_Lock(ViSession session, ViBoolean* callerHasLock)
{
    return Guarded([&]() -> ViStatus {
        // A free lock (or one the thread holds) is taken while the table
        // keeps the session; a thread that has to wait keeps a reference.
        const std::thread::id self = std::this_thread::get_id();
        const bool alreadyHeld = callerHasLock && *callerHasLock;
        SessionRef waitFor;
        const ViStatus status = Sessions().Visit(session, [&](const SessionRef* s) -> ViStatus {
            if (!s) {
                return IVISESSION_ERROR_INVALID_SESSION;
            }
            if (alreadyHeld) {
                return VI_SUCCESS;  // the caller holds it already
            }
            Session& target = **s;
            std::thread::id free;
            if (target.holder.load(std::memory_order_relaxed) == self ||
                target.holder.compare_exchange_strong(free, self)) {
                ++target.depth;
            } else {
                waitFor = *s;
            }
            return VI_SUCCESS;
        });
        if (status != VI_SUCCESS || alreadyHeld) {
            return status;
        }
        if (waitFor) {
            Session& s = *waitFor;
            std::unique_lock lock(s.mutex);
            ++s.waiters;
            // The count comes before each try: a holder that gives the lock
            // back after a failed try sees the waiter and wakes it.
            s.released.wait(lock, [&] {
                std::thread::id none;
                return s.disposed.load() || s.holder.compare_exchange_strong(none, self);
            });
            --s.waiters;
            if (s.disposed.load()) {
                return IVISESSION_ERROR_INVALID_SESSION;
            }
            ++s.depth;
        }
        if (callerHasLock) {
            *callerHasLock = VI_TRUE;
        }
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_Unlock(ViSession session, ViBoolean* callerHasLock)
{
    return Guarded([&]() -> ViStatus {
        SessionRef wake;
        const ViStatus status = Sessions().Visit(session, [&](const SessionRef* s) -> ViStatus {
            if (!s) {
                return IVISESSION_ERROR_INVALID_SESSION;
            }
            if (callerHasLock && !*callerHasLock) {
                return VI_SUCCESS;  // the caller did not take it
            }
            Session& held = **s;
            if (held.holder.load(std::memory_order_relaxed) != std::this_thread::get_id() || held.depth == 0) {
                return IVISESSION_ERROR_LOCK_NOT_HELD;
            }
            if (--held.depth == 0) {
                held.holder.store(std::thread::id());
                if (held.waiters.load() > 0) {
                    wake = *s;
                }
            }
            if (callerHasLock) {
                *callerHasLock = VI_FALSE;
            }
            return VI_SUCCESS;
        });
        if (wake) {
            const std::lock_guard lock(wake->mutex);
            wake->released.notify_one();
        }
        return status;
    });
}

ViStatus _VI_FUNC IviSession_SetError(ViSession session, ViStatus errorCode, ViConstString description)
{
    return WithError(session, [&](ErrorRecord& error) {
        if (Replaces(error.status, errorCode)) {
            error.description.assign(description ? description : "");
            error.status = errorCode;
        }
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_GetError(ViSession session, ViInt32 bufferSize, ViStatus* errorCode, ViChar description[])
{
    if (!errorCode) {
        return IVISESSION_ERROR_NULL_POINTER;
    }
    return WithError(session, [&](ErrorRecord& error) {
        *errorCode = error.status;
        ViStatus result = VI_SUCCESS;
        if (CopyOut(error.description, bufferSize, description, &result)) {
            error = ErrorRecord{};
        }
        return result;
    });
}

ViStatus _VI_FUNC IviSession_ClearError(ViSession session)
{
    return WithError(session, [&](ErrorRecord& error) {
        error = ErrorRecord{};
        return VI_SUCCESS;
    });
}

void IviSessionTest_FailNext(IviSessionTestOperation operation, ViStatus status)
{
    const int index = static_cast<int>(operation);
    if (index >= 0 && index < kInjectable) {
        injected[index].store(status);
    }
}

ViInt32 IviSessionTest_LiveSessions(void) { return Sessions().Count(); }

ViInt32 IviSessionTest_LockWaiters(ViSession session)
{
    ViInt32 waiters = -1;
    WithSession(session, [&](Session& s, std::unique_lock<std::mutex>&) {
        waiters = s.waiters;
        return VI_SUCCESS;
    });
    return waiters;
}

}  // extern "C"
