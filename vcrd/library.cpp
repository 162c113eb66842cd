// The card library calls of vcrd.h over the simulated card set, and the test
// interface of vcrd_sim.h. One lock guards all of it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vcrd/card.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace vcrd_sim {
namespace {

using detail::Card;
using detail::Failure;
using detail::Status;
using detail::TransferDefinition;

constexpr std::uint32_t kLastHandle = 0x7FFFFFFF;  // handles fit a signed 32-bit number
constexpr std::uint32_t kMaxSerial = 0x7FFFFFFF;   // identification registers are signed 32-bit

// One open handle. Several handles may be open on the same card, since vcrd_hOpen looks for no
// earlier one; each then has its own last error and transfer definition, while registers and
// memory belong to the card.
struct HandleState {
    std::size_t card;      // index into State::cards
    std::uint32_t device;  // the card's name in State::deviceNames
    // The last failure on this handle. A later success leaves it in place; vcrd_dwGetErrorInfo_i32
    // without outputs clears it.
    Status error;
    std::optional<TransferDefinition> transfer;
};

struct ArmedFault {
    Fault fault;
    std::uint64_t seen = 0;  // matching calls since it was injected
};

// One logged call: a Call with its device as an index into State::deviceNames,
// so that logging a call copies no text.
struct Entry {
    Op op;
    std::uint32_t handle;
    std::uint32_t device;
    std::int32_t reg;
    // The value written or read, the length for a transfer definition, the reported code for
    // vcrd_dwGetErrorInfo_i32. A failed read leaves 0, because the getters set it on success only.
    std::int64_t value;
    std::uint32_t result;
};

// The latest calls, at most `limit` of them, kept in a ring that is not
// reallocated once full.
class CallLog {
public:
    // Appends until the ring is full, then overwrites the oldest entry and moves first_ on to the
    // next oldest. With limit 3 and entries a b c, pushing d gives d b c with first_ 1, which
    // ForEach visits as b c d.
    void Push(const Entry& entry)
    {
        // A limit of 0 turns logging off; without this return the modulo below would divide by the
        // size of an empty ring.
        if (limit_ == 0) return;
        if (ring_.size() < limit_) {  // not wrapped since the last Linearize: first_ is 0
            ring_.push_back(entry);
            return;
        }
        ring_[first_] = entry;
        first_ = (first_ + 1) % ring_.size();
    }
    void Clear()
    {
        ring_.clear();
        first_ = 0;
    }
    std::size_t Limit() const { return limit_; }
    void SetLimit(std::size_t limit)
    {
        // The oldest entry must be at index 0 before the size changes: the erase drops from the
        // front, and after a rise of the limit Push appends at the back. Cutting d b c with first_
        // 1 to limit 2 first gives b c d, then c d.
        Linearize();
        if (ring_.size() > limit) ring_.erase(ring_.begin(), ring_.end() - static_cast<std::ptrdiff_t>(limit));
        limit_ = limit;
    }
    // Calls `visit` with each entry, oldest first.
    template <class Visit>
    void ForEach(Visit&& visit) const
    {
        for (std::size_t i = 0; i < ring_.size(); ++i) visit(ring_[(first_ + i) % ring_.size()]);
    }
    std::size_t Size() const { return ring_.size(); }

private:
    void Linearize()
    {
        std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(first_), ring_.end());
        first_ = 0;
    }

    std::vector<Entry> ring_;
    std::size_t first_ = 0;
    std::size_t limit_ = 262144;
};

// Everything the library calls and the test interface share, one object per process. Its parts
// refer to each other by index: handles to cards, handles and log entries to deviceNames.
// ConfigureLocked therefore has to clear them together.
struct State {
    std::mutex mutex;
    // True from the first ConfigureLocked on, even one that refuses its set, so that Locked does
    // not read the environment again.
    bool configured = false;
    std::vector<Card> cards;
    std::map<std::uint32_t, HandleState> handles;
    std::uint32_t nextHandle = 1;
    Status orphanError;  // last failure of a call without a valid handle
    CallLog calls;
    std::vector<std::string> deviceNames{""};  // the devices the log names; 0: none
    std::map<std::string, std::uint32_t, std::less<>> deviceIds;
    std::vector<ArmedFault> faults;
    // Why the card set of the environment is empty; "" after Configure().
    std::string noCardSet;
    bool noCardSetTold = false;  // written to stderr since the last load
};

// A device name of one of vcrd.h's formats.
template <class... Args>
std::string DeviceName(const char* format, Args... args)
{
    // The first snprintf writes nothing and returns the length without the terminator. The buffer
    // gets one byte more for it, which pop_back removes; a negative result counts as 0 and gives
    // an empty name.
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string name(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(name.data(), name.size(), format, args...);
    name.pop_back();
    return name;
}

State& TheState()
{
    static State state;
    return state;
}

// Replaces the whole state by `set`, or returns why it refuses. The old cards, handles, log and
// faults are dropped before the new set is checked, so a refusal leaves no cards rather than the
// earlier ones. The log's limit survives. The caller holds the lock.
std::string ConfigureLocked(State& s, const CardSet& set)
{
    s.configured = true;
    s.noCardSet.clear();
    s.noCardSetTold = false;
    s.cards.clear();
    s.handles.clear();
    s.nextHandle = 1;
    s.orphanError = {};
    s.calls.Clear();
    // Index 0 must stay the empty name: DeviceId returns it for no device, and entries on an
    // unknown handle carry it.
    s.deviceNames.assign(1, "");
    s.deviceIds.clear();
    s.faults.clear();

    // Built aside and moved into the state at the end, so an error halfway leaves no partial set.
    // Devices() lists them in the order of building: local cards, box by box, then the trilink
    // device.
    std::vector<Card> cards;
    std::string error;
    for (std::size_t i = 0; i < set.cards.size() && error.empty(); ++i)
        cards.push_back(Card::Make(set.cards[i], nullptr, LocalDevice(static_cast<unsigned>(i)), error));
    for (std::size_t b = 0; b < set.boxes.size() && error.empty(); ++b) {
        const BoxSpec& box = set.boxes[b];
        error = detail::HostProblem(box.host);
        // Compares with the earlier boxes only, so the second box of a pair is the one refused.
        // Two boxes of one host would give their cards the same device names.
        for (std::size_t a = 0; a < b && error.empty(); ++a)
            if (detail::SameText(set.boxes[a].host, box.host)) error = "the host " + box.host + " is given twice";
        if (error.empty() && box.model > 0x7F) error = box.host + ": the box model must be 0x00 to 0x7F";
        if (error.empty() && (box.serial > kMaxSerial || box.firmware > kMaxSerial))
            error = box.host + ": serial and firmware numbers must be 0 to " + std::to_string(kMaxSerial);
        for (std::size_t i = 0; i < box.cards.size() && error.empty(); ++i)
            cards.push_back(Card::Make(box.cards[i], &box, NetworkDevice(box.host, static_cast<unsigned>(i)), error));
    }
    if (error.empty() && set.triLinkSerial > kMaxSerial)
        error = std::string(VCRD_DEVICE_TRILINK) + ": the serial number must be 0 to " + std::to_string(kMaxSerial);
    if (!error.empty()) return error;
    if (set.triLink) cards.push_back(Card::MakeTriLink(set.triLinkSerial));
    s.cards = std::move(cards);
    return {};
}

// Why the variable gives no card set, or "" with the set in `cards`.
std::string ReadEnvironment(CardSet& cards)
{
    const std::string variable = kCardsVariable;
    const char* path = std::getenv(kCardsVariable);
    if (!path) return "No card set is loaded: " + variable + " is not set.";
    if (!*path) return "No card set is loaded: " + variable + " is empty.";
    ParseResult parsed = ReadCardsFile(path);
    if (!parsed.error.empty()) return "No card set is loaded from " + variable + ": " + parsed.error + ".";
    cards = std::move(parsed.cards);
    return {};
}

// Returns why there is no card set, or "". After a failed read `cards` is still empty, so
// configuring it clears the previous set and the reason from the read stands.
std::string LoadFromEnvironmentLocked(State& s)
{
    CardSet cards;
    std::string reason = ReadEnvironment(cards);
    if (std::string refused = ConfigureLocked(s, cards); !refused.empty())
        reason = "No card set is loaded from " + std::string(kCardsVariable) + ": " + refused + ".";
    if (!reason.empty()) ConfigureLocked(s, {});
    // Must follow the last ConfigureLocked, which clears noCardSet; NoDevice appends this text to
    // refused opens.
    s.noCardSet = reason;
    return reason;
}

// Holds the lock. Unless told otherwise, the first holder reads the card set of
// the environment.
class Locked {
public:
    // The mutex is not recursive, so a function that holds a Locked must not call another that
    // makes one; the helpers that take a State expect the lock to be held already. Configure and
    // LoadFromEnvironment pass false because they replace the card set anyway.
    explicit Locked(bool loadEnvironment = true) : lock_(TheState().mutex)
    {
        if (loadEnvironment && !s.configured) LoadFromEnvironmentLocked(s);
    }
    State& s = TheState();

private:
    std::lock_guard<std::mutex> lock_;
};

Card* FindCard(State& s, std::string_view device)
{
    for (Card& card : s.cards)
        if (detail::SameDevice(card.Device(), device)) return &card;
    return nullptr;
}

// The index of a device name in the log's names.
std::uint32_t DeviceId(State& s, std::string_view name)
{
    if (name.empty()) return 0;
    // Names are told apart by exact spelling here, so two spellings of one device get two indexes.
    // Writes therefore compares the names with SameDevice and not the indexes.
    if (auto it = s.deviceIds.find(name); it != s.deviceIds.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(s.deviceNames.size());
    s.deviceNames.emplace_back(name);
    s.deviceIds.emplace(name, id);
    return id;
}

void Log(State& s, const Entry& entry) { s.calls.Push(entry); }

Call ToCall(const State& s, const Entry& e)
{
    return Call{e.op, e.handle, s.deviceNames[e.device], e.reg, e.value, e.result};
}

// The failure of the first armed fault that this call sets off.
// The failure of opening a device that does not exist. While the environment
// gave no card set, the text also says why, and the first such open in a
// process tells it on stderr, since that is all a user may ever see of it.
Status NoDevice(State& s, std::string_view device)
{
    Status status = Failure(VCRD_ERR_NODEVICE, 0, 0, device);
    if (s.noCardSet.empty()) return status;
    status.text += " " + s.noCardSet;
    // Each ConfigureLocked resets noCardSetTold, so after another failed load the reason is
    // printed once more.
    if (!s.noCardSetTold) std::fprintf(stderr, "vcrd: %s\n", s.noCardSet.c_str());
    s.noCardSetTold = true;
    return status;
}

// An op or register left unset and an empty device match whatever the call has. With nth 0 a fault
// fires on every match and stays armed; any other nth fires once, on that match, and is removed:
// with nth 3, two matching calls pass and the third fails.
std::optional<Status> TakeFault(State& s, Op op, std::string_view device, std::int32_t reg)
{
    std::optional<Status> hit;
    for (auto it = s.faults.begin(); it != s.faults.end();) {
        const Fault& f = it->fault;
        const bool match = (!f.op || *f.op == op) && (f.device.empty() || detail::SameDevice(f.device, device)) &&
                           (!f.reg || *f.reg == reg);
        if (!match) {
            ++it;
            continue;
        }
        const bool fires = f.nth == 0 || ++it->seen == f.nth;
        // The loop goes on after a hit so that later faults count this call too. When several fire
        // at once, the one injected first gives the status, and the others with an nth are used up
        // as well. The status is copied before the erase below ends the life of f.
        if (fires && !hit) hit = Status{f.error ? f.error : VCRD_ERR_INJECTED, reg, f.text};
        if (fires && f.nth != 0)
            it = s.faults.erase(it);
        else
            ++it;
    }
    return hit;
}

// Counts up from 1 and starts over at 1 after kLastHandle, passing by handles still open. 0 is
// left out because vcrd_hOpen returns it for a failure. Counting on keeps a handle just closed
// from coming straight back.
std::uint32_t NewHandle(State& s)
{
    for (;;) {
        const std::uint32_t h = s.nextHandle;
        s.nextHandle = h >= kLastHandle ? 1 : h + 1;
        if (!s.handles.contains(h)) return h;
    }
}

// One call on an open handle: the handle check, the faults, the log and the
// handle's error around `body`, which may set the value to log.
template <class Body>
std::uint32_t Run(Op op, drv_handle h, std::int32_t reg, std::int64_t value, Body&& body) noexcept
{
    // No exception may pass into the C callers, so whatever is thrown ends as VCRD_ERR_HOSTMEMORY.
    // A call whose body throws is neither logged nor recorded as the handle's error.
    try {
        Locked locked;
        State& s = locked.s;
        Entry call{op, h, 0, reg, value, VCRD_ERR_OK};
        Status status;
        HandleState* handle = nullptr;
        if (auto it = s.handles.find(h); it == s.handles.end()) {
            status = Failure(VCRD_ERR_INVALIDHANDLE, reg, h);
        } else {
            handle = &it->second;
            Card& card = s.cards[handle->card];
            call.device = handle->device;
            // A fault that fires takes the place of the body, so the card and the caller's outputs
            // stay untouched.
            if (auto fault = s.faults.empty() ? std::nullopt : TakeFault(s, op, card.Device(), reg))
                status = *fault;
            else
                status = body(card, *handle, call.value);
        }
        // Without a valid handle the failure goes to orphanError. A success writes neither, so the
        // previous failure can still be asked for.
        if (!status.ok()) {
            (handle ? handle->error : s.orphanError) = status;
            call.result = status.code;
        }
        Log(s, call);
        return status.code;
    } catch (...) {
        return VCRD_ERR_HOSTMEMORY;
    }
}

// Serves both getters. With `narrow`, a value outside 32 bits fails with VCRD_ERR_WIDTH instead of
// being cut: the Qw4-x4 row's memory maximum of 2048 * kMi = 2147483648 is one more than
// INT32_MAX. `value` changes only on success.
Status Read(Card& card, std::int32_t reg, std::int64_t& value, bool narrow)
{
    std::int64_t v = 0;
    Status status = card.Read(reg, v);
    if (status.ok() && narrow && (v < INT32_MIN || v > INT32_MAX)) status = Failure(VCRD_ERR_WIDTH, reg, v);
    if (status.ok()) value = v;
    return status;
}

}  // namespace

// ---- card set -----------------------------------------------------------------

std::string Configure(const CardSet& cards)
{
    Locked locked(false);
    return ConfigureLocked(locked.s, cards);
}

// Leaves an empty set that counts as configured, so the next call does not read the environment
// and a refused open gives no reason about the variable.
void Reset() { Configure({}); }

std::string LoadFromEnvironment()
{
    Locked locked(false);
    return LoadFromEnvironmentLocked(locked.s);
}

std::vector<std::string> Devices()
{
    Locked locked;
    std::vector<std::string> names;
    for (const Card& card : locked.s.cards) names.push_back(card.Device());
    return names;
}

std::string LocalDevice(unsigned index) { return DeviceName(VCRD_DEVICE_LOCAL, index); }

std::string NetworkDevice(std::string_view host, unsigned index)
{
    // A string_view need not end in a zero byte, which snprintf needs; the temporary string lives
    // until DeviceName has returned.
    return DeviceName(VCRD_DEVICE_NETWORK, std::string(host).c_str(), index);
}

// ---- call log -------------------------------------------------------------------

const char* OpName(Op op)
{
    // Indexed by the numeric value of Op, so the order must follow its enumerators.
    static constexpr const char* kNames[] = {
        "vcrd_hOpen",
        "vcrd_vClose",
        "vcrd_dwSetParam_i32",
        "vcrd_dwSetParam_i64",
        "vcrd_dwGetParam_i32",
        "vcrd_dwGetParam_i64",
        "vcrd_dwInvalidateBuf",
        "vcrd_dwDefTransfer_i64",
        "vcrd_dwGetErrorInfo_i32",
    };
    const auto i = static_cast<std::size_t>(op);
    return i < std::size(kNames) ? kNames[i] : "?";
}

std::vector<Call> Calls()
{
    Locked locked;
    std::vector<Call> calls;
    calls.reserve(locked.s.calls.Size());
    locked.s.calls.ForEach([&](const Entry& e) { calls.push_back(ToCall(locked.s, e)); });
    return calls;
}

void ClearCalls()
{
    Locked locked;
    // deviceNames stays, since open handles still hold indexes into it.
    locked.s.calls.Clear();
}

void SetCallLimit(std::size_t limit)
{
    Locked locked;
    locked.s.calls.SetLimit(limit);
}

std::size_t CallLimit()
{
    Locked locked;
    return locked.s.calls.Limit();
}

// Taken from the call log, oldest first. Writes that failed, by the card or by a fault, are left
// out, and those pushed out by the limit or removed by ClearCalls are missing.
std::vector<std::pair<std::int32_t, std::int64_t>> Writes(std::string_view device)
{
    Locked locked;
    std::vector<std::pair<std::int32_t, std::int64_t>> writes;
    locked.s.calls.ForEach([&](const Entry& c) {
        if ((c.op == Op::SetParam32 || c.op == Op::SetParam64) && c.result == VCRD_ERR_OK &&
            detail::SameDevice(locked.s.deviceNames[c.device], device))
            writes.emplace_back(c.reg, c.value);
    });
    return writes;
}

// ---- inspection -------------------------------------------------------------------

std::optional<std::int64_t> Register(std::string_view device, std::int32_t reg)
{
    Locked locked;
    Card* card = FindCard(locked.s, device);
    // Goes to the stored register and not through Card::Read, so the look is not logged, sets off
    // no fault and needs no handle.
    detail::Register* r = card ? card->Find(reg) : nullptr;
    if (!r) return std::nullopt;
    return r->value;
}

bool SetRegister(std::string_view device, std::int32_t reg, std::int64_t value)
{
    Locked locked;
    Card* card = FindCard(locked.s, device);
    detail::Register* r = card ? card->Find(reg) : nullptr;
    if (!r) return false;
    r->value = value;
    return true;
}

std::vector<std::uint8_t> MemoryBytes(std::string_view device)
{
    Locked locked;
    Card* card = FindCard(locked.s, device);
    return card ? card->Memory() : std::vector<std::uint8_t>{};
}

// Joins each pair of bytes low byte first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1
// through the cast. An odd last byte is left out. MemoryBytes takes the lock itself, so none is
// taken here.
std::vector<std::int16_t> MemorySamples(std::string_view device)
{
    const std::vector<std::uint8_t> bytes = MemoryBytes(device);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

bool IsRunning(std::string_view device)
{
    Locked locked;
    Card* card = FindCard(locked.s, device);
    return card && card->Running();
}

std::vector<OpenHandle> OpenHandles()
{
    Locked locked;
    std::vector<OpenHandle> open;
    for (const auto& [h, handle] : locked.s.handles) open.push_back({h, locked.s.cards[handle.card].Device()});
    return open;
}

// ---- faults ---------------------------------------------------------------------------

void InjectFault(Fault fault)
{
    Locked locked;
    // Goes last, so a fault injected earlier wins in TakeFault. Its nth match, ClearFaults or a
    // new card set removes it.
    locked.s.faults.push_back({std::move(fault)});
}

void RefuseOpen(std::string device)
{
    Fault fault;
    fault.op = Op::Open;
    fault.device = std::move(device);
    fault.text = "Device refused to open.";
    InjectFault(std::move(fault));
}

void ClearFaults()
{
    Locked locked;
    locked.s.faults.clear();
}

}  // namespace vcrd_sim

// ---- the library calls ----------------------------------------------------------------

using vcrd_sim::Op;

// Checks a null name first, then the faults, then whether the card exists, so a fault can also hit
// a name that no card has. The call is logged under the name as given, while the handle keeps the
// card's own name. A failure goes to orphanError.
extern "C" drv_handle vcrd_hOpen(const char* szDeviceName)
{
    try {
        vcrd_sim::Locked locked;
        vcrd_sim::State& s = locked.s;
        const std::string_view device = szDeviceName ? szDeviceName : "";
        vcrd_sim::Entry call{Op::Open, 0, vcrd_sim::DeviceId(s, device), 0, 0, VCRD_ERR_OK};
        vcrd_sim::Status status;
        vcrd_sim::Card* card = nullptr;
        if (!szDeviceName)
            status = vcrd_sim::Failure(VCRD_ERR_NULLPOINTER, 0, 0, "the device name");
        else if (auto fault = vcrd_sim::TakeFault(s, Op::Open, device, 0))
            status = *fault;
        else if (!(card = vcrd_sim::FindCard(s, device)))
            status = vcrd_sim::NoDevice(s, device);
        if (status.ok()) {
            call.handle = vcrd_sim::NewHandle(s);
            // status is ok only if the last branch above found a card, so `card` is not null here.
            s.handles.emplace(call.handle, vcrd_sim::HandleState{static_cast<std::size_t>(card - s.cards.data()),
                                                                 vcrd_sim::DeviceId(s, card->Device())});
        } else {
            s.orphanError = status;
            call.result = status.code;
        }
        vcrd_sim::Log(s, call);
        return call.handle;
    } catch (...) {
        return 0;
    }
}

// Ends the handle with its error and transfer definition. Closing an unknown handle is no failure:
// it is logged without a device and sets no error. Armed faults are not consulted.
extern "C" void vcrd_vClose(drv_handle hDevice)
{
    try {
        vcrd_sim::Locked locked;
        vcrd_sim::State& s = locked.s;
        vcrd_sim::Entry call{Op::Close, hDevice, 0, 0, 0, VCRD_ERR_OK};
        if (auto it = s.handles.find(hDevice); it != s.handles.end()) {
            call.device = it->second.device;
            s.handles.erase(it);
        }
        vcrd_sim::Log(s, call);
    } catch (...) {
    }
}

// Both setters end in the same Card::Write; the log tells them apart by the Op. The write gets the
// transfer definition of this handle, not one made through another handle on the same card.
extern "C" uint32 vcrd_dwSetParam_i32(drv_handle hDevice, int32 lRegister, int32 lValue)
{
    return vcrd_sim::Run(Op::SetParam32, hDevice, lRegister, lValue,
                         [&](vcrd_sim::Card& card, vcrd_sim::HandleState& handle, std::int64_t&) {
                             return card.Write(lRegister, lValue, handle.transfer);
                         });
}

extern "C" uint32 vcrd_dwSetParam_i64(drv_handle hDevice, int32 lRegister, int64 llValue)
{
    return vcrd_sim::Run(Op::SetParam64, hDevice, lRegister, llValue,
                         [&](vcrd_sim::Card& card, vcrd_sim::HandleState& handle, std::int64_t&) {
                             return card.Write(lRegister, llValue, handle.transfer);
                         });
}

extern "C" uint32 vcrd_dwGetParam_i32(drv_handle hDevice, int32 lRegister, int32* plValue)
{
    return vcrd_sim::Run(Op::GetParam32, hDevice, lRegister, 0,
                         [&](vcrd_sim::Card& card, vcrd_sim::HandleState&, std::int64_t& value) {
                             if (!plValue) return vcrd_sim::Failure(VCRD_ERR_NULLPOINTER, lRegister, 0, "the result");
                             vcrd_sim::Status status = vcrd_sim::Read(card, lRegister, value, true);
                             if (status.ok()) *plValue = static_cast<int32>(value);
                             return status;
                         });
}

extern "C" uint32 vcrd_dwGetParam_i64(drv_handle hDevice, int32 lRegister, int64* pllValue)
{
    return vcrd_sim::Run(Op::GetParam64, hDevice, lRegister, 0,
                         [&](vcrd_sim::Card& card, vcrd_sim::HandleState&, std::int64_t& value) {
                             if (!pllValue) return vcrd_sim::Failure(VCRD_ERR_NULLPOINTER, lRegister, 0, "the result");
                             vcrd_sim::Status status = vcrd_sim::Read(card, lRegister, value, false);
                             if (status.ok()) *pllValue = value;
                             return status;
                         });
}

extern "C" uint32 vcrd_dwInvalidateBuf(drv_handle hDevice, uint32 dwBufType)
{
    const auto type = static_cast<std::int32_t>(dwBufType);
    return vcrd_sim::Run(Op::InvalidateBuf, hDevice, type, 0,
                         [&](vcrd_sim::Card&, vcrd_sim::HandleState& handle, std::int64_t&) {
                             if (dwBufType != VCRD_BUF_DATA) return vcrd_sim::Failure(VCRD_ERR_BUFTYPE, 0, dwBufType);
                             // Succeeds also when nothing is defined. It makes room for the next
                             // vcrd_dwDefTransfer_i64, which refuses to replace a definition.
                             handle.transfer.reset();
                             return vcrd_sim::Status{};
                         });
}

extern "C" uint32 vcrd_dwDefTransfer_i64(drv_handle hDevice, uint32 dwBufType, uint32 dwDirection, uint32 dwNotifySize,
                                         void* pvDataBuffer, uint64 qwBrdOffs, uint64 qwTransferLen)
{
    const auto type = static_cast<std::int32_t>(dwBufType);
    const auto length = static_cast<std::int64_t>(qwTransferLen);
    return vcrd_sim::Run(Op::DefTransfer, hDevice, type, length,
                         [&](vcrd_sim::Card& card, vcrd_sim::HandleState& handle, std::int64_t&) {
                             using vcrd_sim::Failure;
                             if (dwBufType != VCRD_BUF_DATA) return Failure(VCRD_ERR_BUFTYPE, 0, dwBufType);
                             if (dwDirection != VCRD_DIR_PCTOCARD)
                                 return Failure(VCRD_ERR_TRANSFER, 0, 0, "direction " + std::to_string(dwDirection));
                             if (dwNotifySize != 0)
                                 return Failure(VCRD_ERR_TRANSFER, 0, 0, "notify size " + std::to_string(dwNotifySize));
                             if (!pvDataBuffer) return Failure(VCRD_ERR_NULLPOINTER, 0, 0, "the data buffer");
                             if (qwTransferLen == 0) return Failure(VCRD_ERR_TRANSFER, 0, 0, "length 0");
                             if (handle.transfer) return Failure(VCRD_ERR_BUFDEFINED);
                             if (vcrd_sim::Status status = card.CheckTransfer(qwBrdOffs, qwTransferLen); !status.ok())
                                 return status;
                             // Keeps the pointer and not the samples, so the caller's buffer must
                             // stay valid for as long as the definition is used.
                             handle.transfer = vcrd_sim::TransferDefinition{
                                 static_cast<const std::uint8_t*>(pvDataBuffer), qwBrdOffs, qwTransferLen};
                             return vcrd_sim::Status{};
                         });
}

extern "C" uint32 vcrd_dwGetErrorInfo_i32(drv_handle hDevice, uint32* pdwErrorReg, int32* plErrorValue,
                                          char* pszErrorTextBuffer)
{
    try {
        vcrd_sim::Locked locked;
        vcrd_sim::State& s = locked.s;
        vcrd_sim::Entry call{Op::GetErrorInfo, hDevice, 0, 0, 0, VCRD_ERR_OK};
        // Handle 0 or a closed handle reads orphanError, which is how the reason of a failed open
        // is fetched.
        vcrd_sim::Status* error = &s.orphanError;
        if (auto it = s.handles.find(hDevice); it != s.handles.end()) {
            call.device = it->second.device;
            error = &it->second.error;
        }
        const std::uint32_t code = error->code;
        // Three null outputs mean clear. With at least one output the error stays and can be read
        // again.
        if (!pdwErrorReg && !plErrorValue && !pszErrorTextBuffer) {
            *error = {};
        } else {
            if (pdwErrorReg) *pdwErrorReg = static_cast<uint32>(error->reg);
            if (plErrorValue) *plErrorValue = static_cast<int32>(code);
            if (pszErrorTextBuffer) {
                // The caller's buffer must have room for VCRD_ERROR_TEXT_SIZE bytes: longer text
                // is cut to one less, and the terminator follows.
                const std::size_t n = std::min<std::size_t>(error->text.size(), VCRD_ERROR_TEXT_SIZE - 1);
                std::memcpy(pszErrorTextBuffer, error->text.data(), n);
                pszErrorTextBuffer[n] = '\0';
            }
        }
        call.value = code;
        call.result = code;
        vcrd_sim::Log(s, call);
        return code;
    } catch (...) {
        return VCRD_ERR_HOSTMEMORY;
    }
}
