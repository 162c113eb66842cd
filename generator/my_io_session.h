// The card session: the driver's instrument session over the generator cards
// and the Tri-Link module, reached through the card library (vcrd/vcrd.h).
//
// The framework talks to it as to a message-based instrument. Open finds and
// opens the cards of the resource, Close stops and closes them, the three
// commands the framework sends ("*IDN?", "*RST;*OPC?", "*CLS") are answered
// from the card registers, and the byte transport moves nothing. The
// generator code reaches the open cards and their host sample buffers through
// IMyIoSession.
//
// Also here: the process-wide card error that ErrorQuery returns, and the
// owners of host sample buffers and card-library handles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generator/synthesis.h"
#include "io/session.h"
#include "platform/owners.h"
#include "resources/message_table.h"

namespace kvx {

// ---- results ----------------------------------------------------------------

// A card-library call failed; the card error holds what the card said
// (message 3, "Use ErrorQuery() to determine error(s).").
inline constexpr HRESULT kHrCardFailure = resources::HResultOf(resources::MessageId::InstrumentError);
// No card found, the Tri-Link not opened, or a resource the driver cannot
// serve; the framework reports it as an unknown resource (message 29).
inline constexpr HRESULT kHrUnknownResource = resources::HResultOf(resources::MessageId::UnknownResource);

// ---- card set limits ----------------------------------------------------------

// What the generator state has room for. Open refuses any other card set.
inline constexpr std::size_t kMaxCards = 2;
inline constexpr std::int32_t kMaxChannels = 8;
// The limit of each card when two cards are open.
inline constexpr std::int32_t kMaxChannelsBesideAnotherCard = 4;

// ---- process-wide card error ----------------------------------------------------

// Size of the card error text, terminator included.
inline constexpr std::size_t kCardErrorTextSize = 256;

struct CardErrorInfo {
    std::int32_t value = 0;
    std::string text;
};

// Fetches the last error of a card-library handle into the card error and
// answers it. Call it after a failed set, get, invalidate or transfer call,
// with the handle of that call, before reporting.
CardErrorInfo FetchCardError(std::int32_t handle);
// Replaces the card error text (cut to 255 characters); the value stays.
void SetCardErrorText(std::string_view text);
// The value and the text, read together. Nothing clears them: (0, "") until
// the first failure, then the latest one.
CardErrorInfo ReadCardError();

// ---- host sample buffers ----------------------------------------------------------

// One host sample buffer: zero-filled and aligned to 4096 bytes, fresh pages
// from the system for 4096 bytes or more, heap memory below. It frees its
// memory when it goes; it moves from the driver that makes it to the card
// session that keeps it, and is never copied. An empty buffer has no memory
// and size 0.
class TransferBuffer {
public:
    TransferBuffer() = default;

    void* data() const { return memory_.get(); }
    std::uint64_t size() const { return memory_ ? memory_.get_deleter().size : 0; }
    explicit operator bool() const { return memory_ != nullptr; }

private:
    friend TransferBuffer AllocateTransferBuffer(std::uint64_t size);

    // Frees memory of the size it was made with.
    struct Free {
        std::uint64_t size;
        void operator()(void* memory) const;
    };

    TransferBuffer(void* memory, std::uint64_t size) : memory_(memory, Free{size}) {}

    std::unique_ptr<void, Free> memory_{nullptr, Free{0}};
};

// A buffer of `size` bytes; empty when the system refuses or the size does
// not fit 32 bits.
TransferBuffer AllocateTransferBuffer(std::uint64_t size);

// ---- card handles ----------------------------------------------------------------

// Closes a handle of the card library; the close of CardHandle.
void CloseCardHandle(std::int32_t handle);
// An open handle of the card library (a card or the Tri-Link), closed once
// when it goes or is replaced; 0 is no handle.
using CardHandle = UniqueHandle<std::int32_t, &CloseCardHandle>;

// ---- the session ----------------------------------------------------------------------

// One open card, in the order the cards were opened (the card index).
struct CardRecord {
    CardHandle handle;              // never empty while the card is kept
    std::int32_t cardType = 0;      // VCRD_REG_CARD_TYPE: family and model digits
    std::int32_t channelCount = 0;  // VCRD_REG_MODULES x VCRD_REG_CHANNELS_PER_MODULE
};

// Host sample buffers kept per card handle. The driver uses record 0: the
// buffer that the next generation start transfers to the card.
inline constexpr std::int32_t kTransferBufferRecords = 3;

// The sample-rate searches made on one open card, by the highest frequency
// each was made for.
using RateSearchMemo = std::map<double, SampleRateChoice>;

// The card operations of the session. Card indices are not checked by the
// callers; an index without a card gives 0.
class IMyIoSession : public CIoSession {
public:
    // Number of open cards.
    virtual std::uint32_t GetCardCount() = 0;
    // The card that carries the Tri-Link while it is open, else card 0. Start,
    // stop, reference clock and identity go to this card only.
    virtual std::uint32_t GetMasterCardIndex() = 0;
    virtual std::int32_t GetMasterCardHandle() = 0;
    // 0 while the Tri-Link is not open.
    virtual std::int32_t GetTriLinkHandle() = 0;
    virtual std::int32_t GetCardHandle(std::uint32_t cardIndex) = 0;
    virtual std::int32_t GetCardType(std::uint32_t cardIndex) = 0;
    virtual std::int32_t GetCardChannelCount(std::uint32_t cardIndex) = 0;
    // Keeps the buffer in the record until Close or until another buffer (an
    // empty one too) replaces it; the buffer replaced is freed then. A buffer
    // for a record number outside 0 to 2 is freed at once.
    virtual void SetTransferBuffer(std::int32_t cardHandle, std::int32_t record, TransferBuffer buffer) = 0;
    // The stored buffer; null and 0 when there is none.
    virtual void* GetTransferBufferPointer(std::int32_t cardHandle, std::int32_t record) = 0;
    virtual std::uint64_t GetTransferBufferSize(std::int32_t cardHandle, std::int32_t record) = 0;
    // The sample-rate searches kept for an open card; empty after the card was
    // opened, forgotten when it is closed. Null for a handle of no open card.
    virtual RateSearchMemo* RateSearchesOf(std::int32_t cardHandle) = 0;
};

class CMyIoSession final : public IMyIoSession {
public:
    CMyIoSession();
    // Stops and closes the cards and the Tri-Link and releases the host
    // buffers, as Close does.
    ~CMyIoSession() override;

    std::uint32_t GetCardCount() override;
    std::uint32_t GetMasterCardIndex() override;
    std::int32_t GetMasterCardHandle() override;
    std::int32_t GetTriLinkHandle() override;
    std::int32_t GetCardHandle(std::uint32_t cardIndex) override;
    std::int32_t GetCardType(std::uint32_t cardIndex) override;
    std::int32_t GetCardChannelCount(std::uint32_t cardIndex) override;
    void SetTransferBuffer(std::int32_t cardHandle, std::int32_t record, TransferBuffer buffer) override;
    void* GetTransferBufferPointer(std::int32_t cardHandle, std::int32_t record) override;
    std::uint64_t GetTransferBufferSize(std::int32_t cardHandle, std::int32_t record) override;
    RateSearchMemo* RateSearchesOf(std::int32_t cardHandle) override;

    // Opens the cards of the resource: a name beginning with "TCPIP" names a
    // network box ("TCPIP::host::INSTR", cards inst0, inst1, ...; a host
    // beginning with "localhost" means the local cards), any other name the
    // local cards /dev/vcrd0, /dev/vcrd1, ... A card that carries the Tri-Link
    // makes the session open the Tri-Link too. Cards of an earlier Open are
    // stopped and closed first. On failure every handle opened is closed
    // again, no card is kept and the session is closed; the card error tells
    // why. Results: S_OK; kHrCardFailure when an identification read failed;
    // kHrUnknownResource when no card was found, the Tri-Link could not be
    // opened, a name is too long or the card set does not fit the limits
    // above. A failure of CIoSession::Open is returned as it is while cards
    // of an earlier Open stay, else as kHrUnknownResource.
    HRESULT Open(const WString& resourceName, IInstrErrorPoller* poller, IErrorReporter* reporter,
                 IEnumFormatter* formatter) override;
    // Closes the Tri-Link, then per card: releases its host buffers, stops it
    // and closes it. Always S_OK.
    HRESULT Close() override;
    // Why the last Open or identity query failed, in the words of the card
    // library or of the card-set check: the card error it fetched, the text
    // it set, or the card library's reason for refusing the first card or
    // the Tri-Link. Empty after a success and when nothing said why.
    const std::string& FailureReason() const { return failureReason_; }

    // "*IDN?": the identity of the master card (or of its network box).
    // Any other command: S_OK, the response untouched.
    using IMyIoSession::QueryString;
    HRESULT QueryString(const WString& command, WString* response, LONG timeout) override;
    // "*RST;*OPC?": resets every card, *value 0. Other commands: CIoSession.
    using IMyIoSession::QueryNumber;
    HRESULT QueryNumber(const WString& command, LONG* value, bool flushToEnd, LONG timeout) override;
    // "*CLS": clears the error of every card. Other texts: written unchecked,
    // then the status check when sendEnd is set.
    using IMyIoSession::WriteString;
    HRESULT WriteString(const OLECHAR* text, bool sendEnd, LONG timeout) override;

    // The controls and the byte transport: S_OK, touching no argument.
    HRESULT ReadStatusByte(SHORT* statusByte) override;
    HRESULT DeviceClear() override;
    HRESULT SetTimeout(LONG timeout) override;
    HRESULT GetTimeout(LONG* timeout) override;
    HRESULT AssertTrigger(LONG protocol) override;
    HRESULT EnableEvent(LONG eventType) override;
    HRESULT DisableEvent(LONG eventType) override;
    HRESULT DiscardEvents(LONG eventType) override;
    HRESULT Lock(LONG lockType, LONG timeout, const WString& requestedKey, WString* accessKey) override;
    HRESULT Unlock() override;

    HRESULT SetTermCharEnabled(bool enabled) override;
    HRESULT GetTermCharEnabled(bool* enabled) override;
    HRESULT SetSendEndEnabled(bool enabled) override;
    HRESULT GetSendEndEnabled(bool* enabled) override;
    HRESULT ReadToFile(const OLECHAR* fileName, LONG count, LONG timeout) override;
    HRESULT Read(BYTE* buffer, LONG count, LONG* actual, LONG timeout) override;
    HRESULT ReadToBstr(BSTR* text, LONG maxCount, LONG timeout) override;
    HRESULT ReadToText(char* text, LONG maxCount, LONG timeout) override;
    HRESULT WriteFromFile(const OLECHAR* fileName, LONG count, LONG* sent, LONG timeout) override;
    HRESULT Write(const BYTE* buffer, LONG count, LONG* sent, LONG timeout) override;
    HRESULT WriteBstr(BSTR text, LONG* sent, LONG timeout) override;
    HRESULT WriteText(const char* text, LONG* sent, LONG timeout) override;

private:
    using BufferRecords = std::array<TransferBuffer, kTransferBufferRecords>;

    HRESULT OpenCards(const WString& resourceName);
    // Sets the card error text and the failure reason to `reason`; the
    // result that makes the framework report an unknown resource.
    HRESULT Refuse(const std::string& reason);
    // Fetches the card error of the handle, which becomes the failure reason.
    HRESULT CardFailed(std::int32_t handle);
    HRESULT ReadCardRecord(std::int32_t handle, std::int32_t cardIndex, CardRecord& card);
    HRESULT ReadIdentity(std::string& reply);
    // Closes the Tri-Link and the cards (stopping them first when `stop`) and
    // frees every host buffer.
    void ReleaseCards(bool stop);
    BufferRecords& BuffersOf(std::int32_t cardHandle);

    std::vector<CardRecord> cards_;
    std::map<std::int32_t, BufferRecords> transferBuffers_;
    std::map<std::int32_t, RateSearchMemo> rateSearches_;
    CardHandle triLink_;
    std::int32_t carrierIndex_ = -1;
    std::string failureReason_;
};

}  // namespace kvx
