// Start and stop of generation, and the restart after a setter changed the
// signal while it runs.
//
// Only the master card is started and stopped; every card is programmed and
// loaded with its remembered buffer.
#include "generator/card_registers.h"
#include "generator/korvanix.h"

namespace kvx {

bool Korvanix::TransferWaveformData()
{
    for (std::uint32_t i = 0; i < CardCount(); ++i) {
        const std::int32_t handle = cardSession_.GetCardHandle(i);
        void* buffer = cardSession_.GetTransferBufferPointer(handle, 0);
        if (!buffer) {
            continue;  // nothing prepared for this card
        }
        if (!card::Transfer(handle, buffer, cardSession_.GetTransferBufferSize(handle, 0))) {
            return false;
        }
    }
    return true;
}

HRESULT Korvanix::IIviFgen_InitiateGeneration()
{
    for (std::uint32_t i = 0; i < CardCount(); ++i) {
        const std::int32_t handle = cardSession_.GetCardHandle(i);
        const std::int32_t channels = cardSession_.GetCardChannelCount(i);
        const std::int32_t everyChannel = static_cast<std::int32_t>((std::uint32_t{1} << channels) - 1u);
        if (!card::Set32(handle, VCRD_REG_CHANNEL_MASK, everyChannel) ||
            !card::Set32(handle, VCRD_REG_REPLAY_MODE, VCRD_REPLAY_CONTINUOUS) ||
            !card::Set32(handle, VCRD_REG_TRIGGER_MASK, VCRD_TRIGGER_SOFTWARE)) {
            return ReportCardFailure();
        }
    }
    if (!TransferWaveformData()) {
        return ReportCardFailure();
    }
    if (CardCount() != 0 && !card::Set32(cardSession_.GetMasterCardHandle(), VCRD_REG_COMMAND, VCRD_CMD_START)) {
        return ReportCardFailure();
    }
    stopped_ = 0;
    return S_OK;
}

HRESULT Korvanix::IIviFgen_AbortGeneration()
{
    if (stopped_ != 0) {
        return S_OK;
    }
    if (CardCount() != 0 && !card::Set32(cardSession_.GetMasterCardHandle(), VCRD_REG_COMMAND, VCRD_CMD_STOP)) {
        return ReportCardFailure();
    }
    stopped_ = 1;
    return S_OK;
}

HRESULT Korvanix::RestartIfRunning()
{
    if (stopped_ != 0) {
        return S_OK;
    }
    KVX_RETURN_IF_FAILED(IIviFgen_AbortGeneration());
    return IIviFgen_InitiateGeneration();
}

}  // namespace kvx
