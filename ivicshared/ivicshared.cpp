// Sessions of the IVI-C side: handles, data pointers, the session lock and
// the recorded errors.
#include "ivicshared/ivicshared.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "ivicshared/ivicshared_testing.h"
#include "platform/hot_thread_local.h"

namespace {

struct ErrorRecord {
    ViStatus status = VI_SUCCESS;
    std::string description;
};

// A handle names a slot of the table and the generation of the session that
// lives there: (generation << 16) | slot. A slot is used again for a new
// session after a Dispose, with the next generation, so a handle is never
// handed out twice; a slot whose generations are used up is not used again.
constexpr unsigned kSlotBits = 16;
constexpr ViSession kSlots = ViSession{1} << kSlotBits;
constexpr ViSession kLastGeneration = 0xFFFF;
constexpr ViSession kChunkSlots = 256;

// A slot's lock word: the generation of the session that lives in the slot
// (0: none), how often the holder took the lock (0: free) and the holder's
// thread number. Every change of the lock is one exchange of the word, so a
// thread never changes the lock of a session that took the slot after its
// own session was disposed.
struct LockWord {
    ViSession generation;
    std::uint32_t depth;
    std::uint32_t holder;

    static constexpr std::uint32_t kMaxDepth = 0xFFFF;

    static LockWord From(std::uint64_t word)
    {
        return {static_cast<ViSession>(word >> 48), static_cast<std::uint32_t>(word >> 32) & 0xFFFF,
                static_cast<std::uint32_t>(word)};
    }
    std::uint64_t Value() const
    {
        return std::uint64_t{generation} << 48 | std::uint64_t{depth} << 32 | std::uint64_t{holder};
    }
};

// One slot. Slots are never freed, so a call that holds a stale handle reads
// a slot that is still there and finds another generation in it.
struct Slot {
    std::atomic<std::uint64_t> lock{0};
    std::mutex mutex;
    std::condition_variable released;
    // The threads in WaitForLock; changed and read in the order kWakeOrder
    // tells.
    std::atomic<ViInt32> waiters{0};
    // Guarded by mutex; reset when the session is disposed.
    ViAddr data = VI_NULL;
    ErrorRecord error;
    // The generation of the slot's last session; guarded by the table's mutex.
    ViSession lastGeneration = 0;

    // Whether the session of `generation` lives in the slot.
    bool Holds(ViSession generation) const { return LockWord::From(lock.load()).generation == generation; }
};

// A number of the calling thread's own (never 0), the lock word's holder. A
// thread's id may be given again once it has ended; these numbers are not,
// until 2^32 threads have been numbered.
std::uint32_t ThisThreadNumber()
{
    static std::atomic<std::uint32_t> next{1};
    static thread_local std::uint32_t number KVX_HOT_THREAD_LOCAL = 0;
    while (number == 0) {
        number = next.fetch_add(1, std::memory_order_relaxed);
    }
    return number;
}

// The sessions' slots, in chunks that are allocated when first needed and
// kept until the process ends.
class SessionTable {
public:
    // The slot a handle names and the generation it names there; nullptr for
    // a handle that names no slot ever used.
    Slot* SlotOf(ViSession handle, ViSession* generation) const
    {
        *generation = handle >> kSlotBits;
        const ViSession index = handle & (kSlots - 1);
        Slot* chunk = chunks_[index / kChunkSlots].load(std::memory_order_acquire);
        return chunk && *generation != 0 ? &chunk[index % kChunkSlots] : nullptr;
    }

    ViStatus Add(ViSession* handle)
    {
        std::lock_guard lock(mutex_);
        ViSession index = 0;
        if (!free_.empty()) {
            index = free_.back();
        } else if (used_ < kSlots) {
            index = used_;
            const ViSession chunk = index / kChunkSlots;
            if (!chunks_[chunk].load(std::memory_order_relaxed)) {
                chunks_[chunk].store(new Slot[kChunkSlots], std::memory_order_release);
            }
        } else {
            return IVISESSION_ERROR_OUT_OF_RESOURCES;  // every slot is taken or used up
        }
        Slot& slot = chunks_[index / kChunkSlots].load(std::memory_order_relaxed)[index % kChunkSlots];
        const ViSession generation = slot.lastGeneration + 1;
        if (free_.empty()) {
            ++used_;
        } else {
            free_.pop_back();
        }
        slot.lastGeneration = generation;
        slot.lock.store(LockWord{generation, 0, 0}.Value(), std::memory_order_release);
        ++live_;
        *handle = generation << kSlotBits | index;
        return VI_SUCCESS;
    }

    // Ends the session of `handle` unless it does not exist (INVALID_SESSION)
    // or refuse() gives a failure; wakes the threads that wait for its lock.
    template <class Refuse>
    ViStatus Remove(ViSession handle, Refuse refuse)
    {
        std::lock_guard lock(mutex_);
        ViSession generation = 0;
        Slot* slot = SlotOf(handle, &generation);
        if (!slot) {
            return IVISESSION_ERROR_INVALID_SESSION;
        }
        if (free_.size() == free_.capacity()) {
            // What may fail, before anything changes; doubling, as push_back
            // would, so that a Dispose does not copy the whole list.
            free_.reserve(std::max<std::size_t>(16, 2 * free_.capacity()));
        }
        {
            std::lock_guard slotLock(slot->mutex);
            if (!slot->Holds(generation)) {
                return IVISESSION_ERROR_INVALID_SESSION;
            }
            if (const ViStatus status = refuse(); status != VI_SUCCESS) {
                return status;
            }
            slot->lock.store(0);
            slot->data = VI_NULL;
            slot->error = ErrorRecord{};
        }
        slot->released.notify_all();  // the waiters find it disposed
        if (generation < kLastGeneration) {
            free_.push_back(handle & (kSlots - 1));
        }
        --live_;
        return VI_SUCCESS;
    }

    ViInt32 Count()
    {
        std::lock_guard lock(mutex_);
        return live_;
    }

private:
    std::atomic<Slot*> chunks_[kSlots / kChunkSlots]{};
    std::mutex mutex_;  // guards what follows and the slots' lastGeneration
    std::vector<ViSession> free_;
    ViSession used_ = 0;
    ViInt32 live_ = 0;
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

// Runs body(slot) with the slot's mutex held, when the session exists.
template <class Body>
ViStatus WithSession(ViSession handle, Body body) noexcept
{
    return Guarded([&]() -> ViStatus {
        ViSession generation = 0;
        Slot* slot = Sessions().SlotOf(handle, &generation);
        if (!slot) {
            return IVISESSION_ERROR_INVALID_SESSION;
        }
        std::lock_guard lock(slot->mutex);
        if (!slot->Holds(generation)) {
            return IVISESSION_ERROR_INVALID_SESSION;
        }
        return body(*slot);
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
    return WithSession(handle, [&](Slot& slot) { return body(slot.error); });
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

// The waking of a waiter rests on four operations, all sequentially
// consistent: the waiter counts itself (++waiters) and then loads the lock
// word (in TryTake); the holder frees the lock word (the exchange in Unlock)
// and then loads waiters. Sequential consistency puts the four in one order,
// so the waiter sees the lock free or the holder sees the waiter (and wakes
// it under the slot's mutex, which the waiter holds until it sleeps). With
// acquire and release alone both could miss the other's write, and the
// waiter would sleep on a free lock: keep these four seq_cst.
constexpr std::memory_order kWakeOrder = std::memory_order_seq_cst;

// One try to take the slot's lock for the thread numbered `self`: a free
// lock, or once more one the thread holds.
enum class Take { Taken, Busy, Disposed, TooDeep };
Take TryTake(Slot& slot, ViSession generation, std::uint32_t self)
{
    // The waiter's load of the wake-up (kWakeOrder).
    std::uint64_t word = slot.lock.load(kWakeOrder);
    for (;;) {
        const LockWord now = LockWord::From(word);
        if (now.generation != generation) {
            return Take::Disposed;
        }
        if (now.depth != 0 && now.holder != self) {
            return Take::Busy;
        }
        if (now.depth == LockWord::kMaxDepth) {
            return Take::TooDeep;
        }
        if (slot.lock.compare_exchange_weak(word, LockWord{generation, now.depth + 1, self}.Value(), kWakeOrder)) {
            return Take::Taken;
        }
    }
}

// What Lock answers for a try that did not leave it busy; a lock taken sets
// the caller's flag.
ViStatus Took(Take take, ViBoolean* callerHasLock)
{
    switch (take) {
    case Take::Taken:
        if (callerHasLock) {
            *callerHasLock = VI_TRUE;
        }
        return VI_SUCCESS;
    case Take::Disposed:
        return IVISESSION_ERROR_INVALID_SESSION;
    default:
        return IVISESSION_ERROR_OUT_OF_RESOURCES;  // held as often as it can be
    }
}

// Waits until the slot's lock is free and takes it for the thread numbered
// `self`, or until the session of `generation` is disposed. Kept apart from
// the lock's free path, which needs none of its state.
[[gnu::noinline]] ViStatus WaitForLock(Slot& slot, ViSession generation, std::uint32_t self,
                                       ViBoolean* callerHasLock) noexcept
{
    return Guarded([&]() -> ViStatus {
        std::unique_lock lock(slot.mutex);
        // The waiter's count of the wake-up (kWakeOrder). It comes before
        // each try: a holder that gives the lock back after a failed try sees
        // the waiter and wakes it.
        slot.waiters.fetch_add(1, kWakeOrder);
        Take take = Take::Busy;
        slot.released.wait(lock, [&] { return (take = TryTake(slot, generation, self)) != Take::Busy; });
        --slot.waiters;
        return Took(take, callerHasLock);
    });
}

// Wakes a thread that waits for the slot's lock.
[[gnu::noinline]] ViStatus WakeAWaiter(Slot& slot) noexcept
{
    return Guarded([&] {
        const std::lock_guard lock(slot.mutex);
        slot.released.notify_one();
        return VI_SUCCESS;
    });
}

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
    return Guarded([&] { return Sessions().Add(session); });
}

ViStatus _VI_FUNC IviSession_Dispose(ViSession session)
{
    return Guarded([&] { return Sessions().Remove(session, [] { return TakeInjected(IVISESSION_TEST_DISPOSE); }); });
}

ViStatus _VI_FUNC IviSession_SetDataPtr(ViSession session, ViAddr dataPtr)
{
    return WithSession(session, [&](Slot& s) {
        const ViStatus status = TakeInjected(IVISESSION_TEST_SET_DATA_PTR);
        if (status == VI_SUCCESS) {
            s.data = dataPtr;
        }
        return status;
    });
}

ViStatus _VI_FUNC IviSession_GetDataPtr(ViSession session, ViAddr* dataPtr)
{
    return WithSession(session, [&](Slot& s) {
        if (!dataPtr) {
            return IVISESSION_ERROR_NULL_POINTER;
        }
        *dataPtr = s.data;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviSession_Lock(ViSession session, ViBoolean* callerHasLock)
{
    ViSession generation = 0;
    Slot* slot = Sessions().SlotOf(session, &generation);
    if (!slot) {
        return IVISESSION_ERROR_INVALID_SESSION;
    }
    if (callerHasLock && *callerHasLock) {
        // The caller holds it already.
        return slot->Holds(generation) ? VI_SUCCESS : IVISESSION_ERROR_INVALID_SESSION;
    }
    const std::uint32_t self = ThisThreadNumber();
    const Take take = TryTake(*slot, generation, self);
    return take == Take::Busy ? WaitForLock(*slot, generation, self, callerHasLock) : Took(take, callerHasLock);
}

ViStatus _VI_FUNC IviSession_Unlock(ViSession session, ViBoolean* callerHasLock)
{
    ViSession generation = 0;
    Slot* slot = Sessions().SlotOf(session, &generation);
    if (!slot) {
        return IVISESSION_ERROR_INVALID_SESSION;
    }
    const std::uint32_t self = ThisThreadNumber();
    std::uint64_t word = slot->lock.load();
    LockWord now{};
    // The exchange that ends the loop is the holder's exchange of the
    // wake-up (kWakeOrder).
    do {
        now = LockWord::From(word);
        if (now.generation != generation) {
            return IVISESSION_ERROR_INVALID_SESSION;
        }
        if (callerHasLock && !*callerHasLock) {
            return VI_SUCCESS;  // the caller did not take it
        }
        if (now.depth == 0 || now.holder != self) {
            return IVISESSION_ERROR_LOCK_NOT_HELD;
        }
    } while (!slot->lock.compare_exchange_weak(word,
                                               now.depth == 1 ? LockWord{generation, 0, 0}.Value()
                                                              : LockWord{generation, now.depth - 1, self}.Value(),
                                               kWakeOrder));
    if (callerHasLock) {
        *callerHasLock = VI_FALSE;
    }
    // The holder's load of the wake-up (kWakeOrder), after the exchange.
    if (now.depth == 1 && slot->waiters.load(kWakeOrder) > 0) {
        return WakeAWaiter(*slot);
    }
    return VI_SUCCESS;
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
    WithSession(session, [&](Slot& s) {
        waiters = s.waiters;
        return VI_SUCCESS;
    });
    return waiters;
}

}  // extern "C"
