/*
 * Wraps the card library's parameter and transfer calls so that callers get a bool or a value
 * instead of a result code. The Set, Get and Transfer calls go through Checked, which fetches the
 * card error on failure; the last three functions bypass it, so their failures leave no error
 * fetched.
 */
#include "generator/card_registers.h"

#include "generator/my_io_session.h"
#include "vcrd/vcrd.h"

namespace kvx::card {

namespace {

drv_handle Handle(std::int32_t handle) { return static_cast<drv_handle>(handle); }

bool Checked(std::int32_t handle, uint32 result)
{
    if (result == VCRD_ERR_OK) {
        return true;
    }
    FetchCardError(handle);
    return false;
}

}  // namespace

bool Set32(std::int32_t handle, std::int32_t reg, std::int32_t value)
{
    return Checked(handle, vcrd_dwSetParam_i32(Handle(handle), reg, value));
}

bool Set64(std::int32_t handle, std::int32_t reg, std::int64_t value)
{
    return Checked(handle, vcrd_dwSetParam_i64(Handle(handle), reg, value));
}

bool Get32(std::int32_t handle, std::int32_t reg, std::int32_t& value)
{
    // Zeroed before the call, so a default the caller put in value does not outlast a failed read,
    // unlike in Read64Into.
    value = 0;
    return Checked(handle, vcrd_dwGetParam_i32(Handle(handle), reg, &value));
}

bool Get64(std::int32_t handle, std::int32_t reg, std::int64_t& value)
{
    value = 0;
    return Checked(handle, vcrd_dwGetParam_i64(Handle(handle), reg, &value));
}

bool Transfer(std::int32_t handle, void* buffer, std::uint64_t size)
{
    // The && chain stops at the first failing step, so the transfer command goes out only after
    // the buffer is defined, and one failure fetches one error.
    return Set32(handle, VCRD_REG_TRANSFER_TIMEOUT, kTransferTimeoutMs) &&
           Checked(handle, vcrd_dwInvalidateBuf(Handle(handle), VCRD_BUF_DATA)) &&
           Checked(handle,
                   vcrd_dwDefTransfer_i64(Handle(handle), VCRD_BUF_DATA, VCRD_DIR_PCTOCARD, 0, buffer, 0, size)) &&
           Set32(handle, VCRD_REG_COMMAND, VCRD_CMD_DATATRANSFER);
}

std::int32_t Read32(std::int32_t handle, std::int32_t reg)
{
    // A result of 0 can also be the register's real content, so callers cannot detect failure from
    // it.
    std::int32_t value = 0;
    (void)vcrd_dwGetParam_i32(Handle(handle), reg, &value);
    return value;
}

bool Write64(std::int32_t handle, std::int32_t reg, std::int64_t value)
{
    return vcrd_dwSetParam_i64(Handle(handle), reg, value) == VCRD_ERR_OK;
}

bool Read64Into(std::int32_t handle, std::int32_t reg, std::int64_t& value)
{
    std::int64_t read = 0;
    if (vcrd_dwGetParam_i64(Handle(handle), reg, &read) != VCRD_ERR_OK) {
        return false;
    }
    value = read;
    return true;
}

}  // namespace kvx::card
