/*
 * Runs an instrument session over local or networked generator cards by turning a few text
 * commands into register calls on the card library. Open parses the resource name, opens numbered
 * devices until one is refused, reads each card's registers into cards_ and checks the set against
 * the limits. Host buffers and rate searches are keyed by card handle, cards by their position in
 * cards_. ReleaseCards undoes all of it for Close, the destructor and a repeated or failed Open.
 * Card errors go into a process-wide record under a mutex, while the session's own members have no
 * lock.
 */
#include "generator/my_io_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "platform/owners.h"
#include "platform/virtual_memory.h"
#include "vcrd/families.h"
#include "vcrd/vcrd.h"

namespace kvx {

namespace {

// ---- card library values --------------------------------------------------------

// Features of a card that carries the Tri-Link.
constexpr std::int32_t kTriLinkCarrierMask = VCRD_FEATURE_TRILINK | VCRD_FEATURE_TRILINK_EXT;

// Has no closing period because OpenCards appends either "." or ": " and the library's reason.
constexpr char kTriLinkNotOpened[] = "Could not open Tri-Link";

// Buffers the names are built in, terminator included.
constexpr std::size_t kResourceNameSize = 256;
// Leaves 99 characters for a device name, since the terminator takes one.
constexpr std::size_t kDeviceNameSize = 100;

constexpr char kCommandIdentity[] = "*IDN?";
// Compared as a whole text, so "*RST" alone does not match and goes the ordinary way.
constexpr char kCommandReset488[] = "*RST;*OPC?";
constexpr char kCommandClearStatus[] = "*CLS";

// Exact, case-sensitive comparison without converting the wide text. Lengths are compared first,
// so a longer text that merely starts with the literal does not match.
bool Equals(WStringView text, const char* literal)
{
    const size_t length = std::strlen(literal);
    if (text.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // Going through unsigned char keeps a character above 127 from being sign-extended where
        // char is signed.
        if (text[i] != static_cast<OLECHAR>(static_cast<unsigned char>(literal[i]))) {
            return false;
        }
    }
    return true;
}

drv_handle Handle(std::int32_t handle) { return static_cast<drv_handle>(handle); }

// A 32-bit register read; false after a failure (the value is then 0).
bool ReadRegister(std::int32_t handle, std::int32_t reg, std::int32_t& value)
{
    // Cleared first so that a caller never sees an old value if the read fails.
    value = 0;
    return vcrd_dwGetParam_i32(Handle(handle), reg, &value) == 0;
}

// The card error of the handle, and the result that tells the caller to
// report it.
HRESULT CardFailure(std::int32_t handle)
{
    FetchCardError(handle);
    return kHrCardFailure;
}

// Why the card library refused to open a device: the error it keeps for calls
// without a valid handle.
std::string OpenRefusal()
{
    char text[kCardErrorTextSize] = "";
    (void)vcrd_dwGetErrorInfo_i32(0, nullptr, nullptr, text);
    text[kCardErrorTextSize - 1] = '\0';
    return text;
}

// The values pass through C varargs, so callers cast each one to the type its format letter
// expects and pass strings as c_str().
template <class... A>
std::string Format(const char* format, A... values)
{
    char text[kCardErrorTextSize];
    const int n = std::snprintf(text, sizeof text, format, values...);
    // snprintf returns the length the full text would have had, or a negative number on failure. A
    // 300-character result is therefore cut to the 255 that were stored, and a failure gives an
    // empty string.
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

// Why the generator state has no room for this card set, or "".
std::string CardSetProblem(const std::vector<CardRecord>& cards)
{
    // OpenCards calls this after every card it adds, so the whole set is judged again each time. A
    // lone card with 8 channels passes, but once a second card is added the first one breaks the
    // limit of 4 and the set is refused.
    if (cards.size() > kMaxCards) {
        return Format("More than %d cards found; the driver serves at most %d.", static_cast<int>(kMaxCards),
                      static_cast<int>(kMaxCards));
    }
    // 64 bits wide so that adding 32-bit channel counts cannot overflow before the comparison with
    // the limit.
    std::int64_t total = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        const std::int32_t channels = cards[i].channelCount;
        if (channels < 0) {
            return Format("Card %d reports %d channels.", static_cast<int>(i), static_cast<int>(channels));
        }
        if (cards.size() > 1 && channels > kMaxChannelsBesideAnotherCard) {
            return Format("Card %d has %d channels; beside another card a card may have at most %d.",
                          static_cast<int>(i), static_cast<int>(channels),
                          static_cast<int>(kMaxChannelsBesideAnotherCard));
        }
        total += channels;
    }
    // Two cards of 4 channels give 8 and pass; a single card of 16 gets past the per-card test,
    // which needs a second card, and is stopped here.
    if (total > kMaxChannels) {
        return Format("The cards have %lld channels; the driver serves at most %d.", static_cast<long long>(total),
                      static_cast<int>(kMaxChannels));
    }
    return {};
}

// Where the cards of a resource are.
struct ResourceTarget {
    bool network = false;
    bool singleCard = false;  // a network host whose name contains "inst"
    std::string host;
};

// For "TCPIP::box::INSTR" the first "::" is at 5, the host starts at 7 and the next "::" is at 10,
// so the host is "box". Without a second "::" the host is the rest of the name.
ResourceTarget ParseResource(const std::string& name)
{
    ResourceTarget target;
    // compare clips to the length of the name, so a name shorter than five characters simply
    // counts as different and means the local cards.
    if (name.compare(0, 5, "TCPIP") != 0) {
        return target;
    }
    const size_t first = name.find("::");
    if (first != std::string::npos) {
        const size_t start = first + 2;
        const size_t end = name.find("::", start);
        target.host = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    if (target.host.compare(0, 9, "localhost") == 0) {
        // Both flags are still false here, so the result is the same target that a local name
        // gives.
        target.host.clear();
        return target;
    }
    target.network = true;
    target.singleCard = target.host.find("inst") != std::string::npos;
    return target;
}

// The device name of card n, or "" when it does not fit the name buffer.
std::string DeviceName(const ResourceTarget& target, unsigned n)
{
    char device[kDeviceNameSize];
    const int length = target.network
                           ? std::snprintf(device, sizeof device, VCRD_DEVICE_NETWORK, target.host.c_str(), n)
                           : std::snprintf(device, sizeof device, VCRD_DEVICE_LOCAL, n);
    // snprintf reports the length it needed, so 100 or more means the name was cut. A cut name
    // could denote another device, so it is turned into the empty string that OpenCards refuses.
    if (length < 0 || static_cast<size_t>(length) >= sizeof device) {
        return {};
    }
    return std::string(device, static_cast<size_t>(length));
}

// ---- the process-wide card error ------------------------------------------------------

std::mutex CardErrorLock;
// Text and value are touched only while CardErrorLock is held, and the text stays terminated after
// every write.
char CardErrorText[kCardErrorTextSize] = "";
std::int32_t CardErrorValue = 0;

// Host buffers of this size and above are whole pages from the system.
constexpr std::uint64_t kPageBufferSize = 4096;
// Also the size of the block that each smaller buffer gets.
constexpr std::uint64_t kBufferAlignment = 4096;

}  // namespace

// The library is called before the lock is taken, so a slow call does not hold up other readers.
// The answer comes from the locals, so the caller gets the error of its own handle even if another
// thread replaces the shared one meanwhile.
CardErrorInfo FetchCardError(std::int32_t handle)
{
    std::int32_t value = 0;
    char text[kCardErrorTextSize] = "";
    (void)vcrd_dwGetErrorInfo_i32(Handle(handle), nullptr, &value, text);
    text[kCardErrorTextSize - 1] = '\0';
    std::lock_guard<std::mutex> lock(CardErrorLock);
    CardErrorValue = value;
    std::memcpy(CardErrorText, text, sizeof CardErrorText);
    return CardErrorInfo{value, text};
}

void SetCardErrorText(std::string_view text)
{
    // The view need not be terminated, so the length is bounded here and the terminator written by
    // hand.
    const size_t length = std::min(text.size(), kCardErrorTextSize - 1);
    std::lock_guard<std::mutex> lock(CardErrorLock);
    std::memcpy(CardErrorText, text.data(), length);
    CardErrorText[length] = '\0';
}

CardErrorInfo ReadCardError()
{
    std::lock_guard<std::mutex> lock(CardErrorLock);
    // The returned copy is built before the lock guard is destroyed, so value and text belong to
    // the same moment.
    return CardErrorInfo{CardErrorValue, std::string(CardErrorText)};
}

// ---- host sample buffers ----------------------------------------------------------------

TransferBuffer AllocateTransferBuffer(std::uint64_t size)
{
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return {};
    }
    if (size >= kPageBufferSize) {
        // The system hands out committed pages already zeroed, so no fill is needed. On refusal
        // the pointer is null, which makes the buffer empty.
        return {VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), size};
    }
    // One aligned block for every small size.
    void* block = ::operator new (kBufferAlignment, std::align_val_t{kBufferAlignment}, std::nothrow);
    // Heap memory is not zeroed, and the nothrow form returns null instead of throwing. The whole
    // block is cleared, though the buffer reports only the size asked for.
    if (block) {
        std::memset(block, 0, kBufferAlignment);
    }
    return {block, size};
}

void TransferBuffer::Free::operator()(void* memory) const
{
    // Must use the same threshold as AllocateTransferBuffer, because pages and heap blocks cannot
    // be freed by each other's call. A size of 4095 came from the heap, 4096 from the system.
    if (size >= kPageBufferSize) {
        (void)VirtualFree(memory, 0, MEM_RELEASE);
    } else {
        ::operator delete (memory, std::align_val_t{kBufferAlignment});
    }
}

// ---- card handles -----------------------------------------------------------------------------

void CloseCardHandle(std::int32_t handle) { vcrd_vClose(Handle(handle)); }

// ---- life cycle ---------------------------------------------------------------------------

CMyIoSession::CMyIoSession() = default;

// Destroying the members alone would close the handles but would not send the stop command.
CMyIoSession::~CMyIoSession() { ReleaseCards(true); }

// The base session is opened first, and the earlier cards are released only once that has
// succeeded. From then on a failure leaves neither old nor new cards.
HRESULT CMyIoSession::Open(const WString& resourceName, IInstrErrorPoller* poller, IErrorReporter* reporter,
                           IEnumFormatter* formatter)
{
    failureReason_.clear();
    HRESULT hr = CIoSession::Open(resourceName, poller, reporter, formatter);
    if (hr != S_OK) {
        return cards_.empty() ? kHrUnknownResource : hr;
    }
    ReleaseCards(true);
    hr = OpenCards(resourceName);
    // OpenCards treats a refused device as the end of the list, so a resource without cards comes
    // back as success and is turned into a failure here.
    if (SUCCEEDED(hr) && cards_.empty()) {
        hr = kHrUnknownResource;
    }
    // OpenCards leaves the cards it opened before the failure in cards_, and they are closed here.
    // No stop is sent to them.
    if (FAILED(hr)) {
        // A failed identification read keeps its own result.
        ReleaseCards(false);
        (void)CIoSession::Close();
    }
    return hr;
}

HRESULT CMyIoSession::OpenCards(const WString& resourceName)
{
    carrierIndex_ = -1;
    std::string name = ToAnsi(resourceName);
    // Cuts the name at an embedded null character. When there is none, find gives npos and min
    // keeps the full size.
    name.resize(std::min(name.size(), name.find('\0')));
    if (name.size() >= kResourceNameSize) {
        return Refuse(Format("Resource name too long: %d characters, at most %d.", static_cast<int>(name.size()),
                             static_cast<int>(kResourceNameSize - 1)));
    }
    const ResourceTarget target = ParseResource(name);
    // The loop needs no upper bound: it ends at the first refused device, after one card for a
    // single-card host, or at the third card, which CardSetProblem rejects.
    for (unsigned n = 0;; ++n) {
        const std::string device = DeviceName(target, n);
        if (device.empty()) {
            return Refuse(Format("Device name of card %u too long: at most %d characters.", n,
                                 static_cast<int>(kDeviceNameSize - 1)));
        }
        // Owned from the start, so each early return below closes it.
        CardHandle handle(static_cast<std::int32_t>(vcrd_hOpen(device.c_str())));
        if (!handle) {
            // The end of the cards; without any, the card library says why.
            if (cards_.empty()) {
                failureReason_ = OpenRefusal();
            }
            break;
        }
        CardRecord card;
        // Reads through the raw handle and gives the record its ownership only after success, so
        // cards_ never holds a record without a handle.
        KVX_RETURN_IF_FAILED(ReadCardRecord(handle.get(), static_cast<std::int32_t>(n), card));
        card.handle = std::move(handle);
        cards_.push_back(std::move(card));
        // The offending card is already in cards_ at this point; Open's cleanup closes it with the
        // others.
        if (const std::string problem = CardSetProblem(cards_); !problem.empty()) {
            return Refuse(problem);
        }
        if (target.singleCard) {
            break;
        }
    }
    // Done after the loop, when all the cards are open and the carrier's index is known.
    if (carrierIndex_ != -1) {
        triLink_.Reset(static_cast<std::int32_t>(vcrd_hOpen(VCRD_DEVICE_TRILINK)));
        if (!triLink_) {
            // The card error holds the fixed text, the reason also the card library's.
            const std::string refusal = OpenRefusal();
            (void)Refuse(kTriLinkNotOpened);
            // Refuse has just set the reason to the fixed text, so this completes it to "Could not
            // open Tri-Link." or to "Could not open Tri-Link: " plus the library's words.
            failureReason_ += refusal.empty() ? "." : ": " + refusal;
            return kHrUnknownResource;
        }
    }
    return S_OK;
}

// Only the text of the shared card error changes; its value remains that of the last fetched
// error.
HRESULT CMyIoSession::Refuse(const std::string& reason)
{
    SetCardErrorText(reason);
    failureReason_ = reason;
    return kHrUnknownResource;
}

// Unlike the free function CardFailure, this also records the text as the session's failure
// reason.
HRESULT CMyIoSession::CardFailed(std::int32_t handle)
{
    failureReason_ = FetchCardError(handle).text;
    return kHrCardFailure;
}

// Fills type and channel count only; the caller sets the handle. It also notes the Tri-Link
// carrier in the session.
HRESULT CMyIoSession::ReadCardRecord(std::int32_t handle, std::int32_t cardIndex, CardRecord& card)
{
    std::int32_t features = 0;
    std::int32_t channelsPerModule = 0;
    std::int32_t modules = 0;
    if (!ReadRegister(handle, VCRD_REG_CARD_TYPE, card.cardType) ||
        !ReadRegister(handle, VCRD_REG_FEATURES, features)) {
        return CardFailed(handle);
    }
    if ((features & kTriLinkCarrierMask) != 0) {
        // The device number equals the position in cards_, because each device opened so far was
        // also added. If several cards have the feature, the last one wins.
        carrierIndex_ = cardIndex;
    }
    if (!ReadRegister(handle, VCRD_REG_CHANNELS_PER_MODULE, channelsPerModule) ||
        !ReadRegister(handle, VCRD_REG_MODULES, modules)) {
        return CardFailed(handle);
    }
    // Multiplied in 64 bits: 65536 modules of 65536 channels would wrap to 0 in 32 bits and pass
    // the limits. Clamped to 2147483647 instead, the count is refused by CardSetProblem, as is a
    // negative one.
    const std::int64_t channels = static_cast<std::int64_t>(modules) * channelsPerModule;
    card.channelCount =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(channels, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
    return S_OK;
}

HRESULT CMyIoSession::Close()
{
    (void)CIoSession::Close();
    ReleaseCards(true);
    return S_OK;
}

// Can be called repeatedly or with nothing open, since it then works on empty containers.
void CMyIoSession::ReleaseCards(bool stop)
{
    triLink_.Reset();
    for (CardRecord& card : cards_) {
        transferBuffers_.erase(card.handle.get());
        // Has to come before the handle is reset, as the command needs the open handle. Its result
        // is ignored so that the remaining cards are still closed.
        if (stop) {
            (void)vcrd_dwSetParam_i32(Handle(card.handle.get()), VCRD_REG_COMMAND, VCRD_CMD_STOP);
        }
        card.handle.Reset();
    }
    // Buffers stored under handles of no open card.
    transferBuffers_.clear();
    // Keyed by handle value, so a card opened later under the same number must not find the
    // searches of the old one.
    rateSearches_.clear();
    cards_.clear();
    carrierIndex_ = -1;
}

// ---- cards and host buffers -----------------------------------------------------------------

std::uint32_t CMyIoSession::GetCardCount() { return static_cast<std::uint32_t>(cards_.size()); }

// An open Tri-Link implies that OpenCards found a carrier, so the -1 of carrierIndex_ never
// reaches the cast.
std::uint32_t CMyIoSession::GetMasterCardIndex() { return triLink_ ? static_cast<std::uint32_t>(carrierIndex_) : 0; }

// With no card open the index is 0 and GetCardHandle answers 0.
std::int32_t CMyIoSession::GetMasterCardHandle() { return GetCardHandle(GetMasterCardIndex()); }

std::int32_t CMyIoSession::GetTriLinkHandle() { return triLink_.get(); }

std::int32_t CMyIoSession::GetCardHandle(std::uint32_t cardIndex)
{
    return cardIndex < cards_.size() ? cards_[cardIndex].handle.get() : 0;
}

std::int32_t CMyIoSession::GetCardType(std::uint32_t cardIndex)
{
    return cardIndex < cards_.size() ? cards_[cardIndex].cardType : 0;
}

std::int32_t CMyIoSession::GetCardChannelCount(std::uint32_t cardIndex)
{
    return cardIndex < cards_.size() ? cards_[cardIndex].channelCount : 0;
}

RateSearchMemo* CMyIoSession::RateSearchesOf(std::int32_t cardHandle)
{
    // Checked before the map is touched, because operator[] would create an entry for any number.
    // The pointer returned stays valid while other cards add entries, until ReleaseCards clears
    // the map.
    const bool open = std::any_of(cards_.begin(), cards_.end(),
                                  [cardHandle](const CardRecord& card) { return card.handle.get() == cardHandle; });
    return open ? &rateSearches_[cardHandle] : nullptr;
}

// Creates three empty buffers on first use, even when only reading. The handle is not checked
// against the open cards, so entries may exist for unknown handles until ReleaseCards clears them.
CMyIoSession::BufferRecords& CMyIoSession::BuffersOf(std::int32_t cardHandle) { return transferBuffers_[cardHandle]; }

// Takes the buffer by value, so returning early on a bad record number frees it.
void CMyIoSession::SetTransferBuffer(std::int32_t cardHandle, std::int32_t record, TransferBuffer buffer)
{
    if (record < 0 || record >= kTransferBufferRecords) {
        return;
    }
    // The move assignment frees the buffer stored before, so pointers obtained for this record
    // earlier are no longer valid.
    BuffersOf(cardHandle)[static_cast<size_t>(record)] = std::move(buffer);
}

void* CMyIoSession::GetTransferBufferPointer(std::int32_t cardHandle, std::int32_t record)
{
    if (record < 0 || record >= kTransferBufferRecords) {
        return nullptr;
    }
    // The session keeps ownership; the pointer lasts until the record is replaced or the cards are
    // released.
    return BuffersOf(cardHandle)[static_cast<size_t>(record)].data();
}

std::uint64_t CMyIoSession::GetTransferBufferSize(std::int32_t cardHandle, std::int32_t record)
{
    if (record < 0 || record >= kTransferBufferRecords) {
        return 0;
    }
    return BuffersOf(cardHandle)[static_cast<size_t>(record)].size();
}

// ---- emulated commands ------------------------------------------------------------------------

HRESULT CMyIoSession::QueryString(const WString& command, WString* response, LONG)
{
    if (!Equals(command, kCommandIdentity)) {
        return S_OK;
    }
    failureReason_.clear();
    // Tested before the response pointer, so a closed session is reported first when both are
    // wrong.
    if (cards_.empty()) {
        return RequireOpen();
    }
    if (!response) {
        return E_POINTER;
    }
    std::string reply;
    // The reply is built in a local, so a failed read leaves the caller's response unchanged.
    KVX_RETURN_IF_FAILED(ReadIdentity(reply));
    *response = FromAnsi(reply);
    return S_OK;
}

// A nonzero box type means that the master card sits in a box, whose model, serial number and
// firmware are then reported. Zero means that the card describes itself.
HRESULT CMyIoSession::ReadIdentity(std::string& reply)
{
    const std::int32_t master = GetMasterCardHandle();
    std::int32_t box = 0;
    if (!ReadRegister(master, VCRD_REG_BOX_TYPE, box)) {
        return CardFailed(master);
    }
    if (box != 0) {
        // Unsigned so that the right shifts bring in zeros, not copies of the sign bit.
        const auto type = static_cast<std::uint32_t>(box);
        // The digits are printed in hexadecimal and the last x is literal: parts 0x6 and 0x22 give
        // "Rk6.22x".
        const std::string model = Format("Rk%x.%xx", static_cast<unsigned>(type >> VCRD_BOX_MODEL_SHIFT),
                                         static_cast<unsigned>((type >> VCRD_BOX_CARD_MODEL_SHIFT) & VCRD_MODEL_MASK));
        std::int32_t serial = 0;
        std::int32_t firmware = 0;
        if (!ReadRegister(master, VCRD_REG_BOX_SERIAL, serial) ||
            !ReadRegister(master, VCRD_REG_BOX_FIRMWARE, firmware)) {
            return CardFailed(master);
        }
        // The serial number is padded to five digits, so 123 appears as 00123; longer ones are not
        // cut.
        reply = Format("Keltrava GmbH,%s,%05d,%d", model.c_str(), static_cast<int>(serial), static_cast<int>(firmware));
        return S_OK;
    }
    std::int32_t cardType = 0;
    if (!ReadRegister(master, VCRD_REG_CARD_TYPE, cardType)) {
        return CardFailed(master);
    }
    const vcrd::CardFamily& family = vcrd::FamilyOf(cardType);
    std::int32_t serial = 0;
    if (!ReadRegister(master, VCRD_REG_SERIAL, serial)) {
        return CardFailed(master);
    }
    // The "xx" after the hexadecimal digits is literal, so digits 0x22 print as "22xx". The last
    // field is a fixed 0, as no firmware register is read on this path.
    reply = Format("Keltrava GmbH,%s%xxx%s Series,%05d,0", family.modelPrefix,
                   static_cast<unsigned>(vcrd::ModelDigits(cardType)), family.modelSuffix, static_cast<int>(serial));
    return S_OK;
}

HRESULT CMyIoSession::QueryNumber(const WString& command, LONG* value, bool flushToEnd, LONG timeout)
{
    if (!Equals(command, kCommandReset488)) {
        return CIoSession::QueryNumber(command, value, flushToEnd, timeout);
    }
    if (cards_.empty()) {
        return RequireOpen();
    }
    if (!value) {
        return E_POINTER;
    }
    // Stops at the first card that fails; the cards before it have already been reset, and *value
    // is already 0 if there was one.
    for (const CardRecord& card : cards_) {
        if (vcrd_dwSetParam_i32(Handle(card.handle.get()), VCRD_REG_COMMAND, VCRD_CMD_RESET) != 0) {
            // Sets the shared card error only; failureReason_ keeps what the last Open or identity
            // query left.
            return CardFailure(card.handle.get());
        }
        *value = 0;
    }
    return S_OK;
}

HRESULT CMyIoSession::WriteString(const OLECHAR* text, bool sendEnd, LONG timeout)
{
    if (!Equals(OleView(text), kCommandClearStatus)) {
        HRESULT hr = WriteStringUnchecked(text, sendEnd, timeout);
        // Without sendEnd, or after a failed write, the status check is skipped and the write's
        // own result returned.
        if (SUCCEEDED(hr) && sendEnd) {
            hr = CheckInstrumentStatus();
        }
        return hr;
    }
    if (cards_.empty()) {
        return RequireOpen();
    }
    // Reading the error is what clears it in the library, so no outputs are requested. The
    // process-wide card error is not changed.
    for (const CardRecord& card : cards_) {
        (void)vcrd_dwGetErrorInfo_i32(Handle(card.handle.get()), nullptr, nullptr, nullptr);
    }
    return S_OK;
}

// ---- controls and byte transport ------------------------------------------------------------------

HRESULT CMyIoSession::ReadStatusByte(SHORT*) { return S_OK; }
// The controls here do not call the base class. Output arguments such as the one of GetTimeout
// keep the caller's value, so callers must initialise them.
HRESULT CMyIoSession::DeviceClear() { return S_OK; }
HRESULT CMyIoSession::SetTimeout(LONG) { return S_OK; }
HRESULT CMyIoSession::GetTimeout(LONG*) { return S_OK; }
HRESULT CMyIoSession::AssertTrigger(LONG) { return S_OK; }
HRESULT CMyIoSession::EnableEvent(LONG) { return S_OK; }
HRESULT CMyIoSession::DisableEvent(LONG) { return S_OK; }
HRESULT CMyIoSession::DiscardEvents(LONG) { return S_OK; }
HRESULT CMyIoSession::Lock(LONG, LONG, const WString&, WString*) { return S_OK; }
HRESULT CMyIoSession::Unlock() { return S_OK; }

HRESULT CMyIoSession::SetTermCharEnabled(bool) { return S_OK; }
HRESULT CMyIoSession::GetTermCharEnabled(bool*) { return S_OK; }
HRESULT CMyIoSession::SetSendEndEnabled(bool) { return S_OK; }
HRESULT CMyIoSession::GetSendEndEnabled(bool*) { return S_OK; }
HRESULT CMyIoSession::ReadToFile(const OLECHAR*, LONG, LONG) { return S_OK; }
// The transfer calls succeed without writing the actual or sent counts, so S_OK does not mean that
// bytes were moved.
HRESULT CMyIoSession::Read(BYTE*, LONG, LONG*, LONG) { return S_OK; }
HRESULT CMyIoSession::ReadToBstr(BSTR*, LONG, LONG) { return S_OK; }
HRESULT CMyIoSession::ReadToText(char*, LONG, LONG) { return S_OK; }
HRESULT CMyIoSession::WriteFromFile(const OLECHAR*, LONG, LONG*, LONG) { return S_OK; }
HRESULT CMyIoSession::Write(const BYTE*, LONG, LONG*, LONG) { return S_OK; }
HRESULT CMyIoSession::WriteBstr(BSTR, LONG*, LONG) { return S_OK; }
HRESULT CMyIoSession::WriteText(const char*, LONG*, LONG) { return S_OK; }

}  // namespace kvx
