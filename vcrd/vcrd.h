/* Card library interface: the nine calls that reach the generator cards and
 * the Tri-Link module.
 *
 * This header is C-compatible and stands on its own. Any library that
 * implements these calls under these names and signatures can be linked in
 * its place; the one in this folder simulates the cards (see vcrd_sim.h).
 *
 * Handles are 32-bit values; 0 is never a valid handle. Every call with a
 * result answers 0 on success and an error value (VCRD_ERR_...) on failure;
 * the handle then keeps the error's value and text for vcrd_dwGetErrorInfo_i32.
 */
#ifndef KVX_VCRD_VCRD_H
#define KVX_VCRD_VCRD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

/* A card or module opened with vcrd_hOpen; fits a 32-bit integer. */
typedef uint32 drv_handle;

/* Size of the text buffer of vcrd_dwGetErrorInfo_i32, terminator included. */
#define VCRD_ERROR_TEXT_SIZE 256

/* Buffer type of sample data; direction of a transfer from host to card. */
#define VCRD_BUF_DATA 1000
#define VCRD_DIR_PCTOCARD 0

/* Error values. */
#define VCRD_ERR_OK 0x000
#define VCRD_ERR_NODEVICE 0x100      /* no such device */
#define VCRD_ERR_INVALIDHANDLE 0x101 /* handle not open */
#define VCRD_ERR_REGISTER 0x102      /* register not available on this card */
#define VCRD_ERR_READONLY 0x103      /* register cannot be written */
#define VCRD_ERR_WRITEONLY 0x104     /* register cannot be read */
#define VCRD_ERR_VALUE 0x105         /* value not accepted by the register */
#define VCRD_ERR_WIDTH 0x106         /* value needs the 64-bit read */
#define VCRD_ERR_NULLPOINTER 0x107   /* null pointer argument */
#define VCRD_ERR_BUFTYPE 0x108       /* unsupported buffer type */
#define VCRD_ERR_TRANSFER 0x109      /* invalid transfer definition */
#define VCRD_ERR_BUFDEFINED 0x10A    /* a transfer buffer is already defined */
#define VCRD_ERR_NOBUFFER 0x10B      /* transfer command without a buffer */
#define VCRD_ERR_MEMORY 0x10C        /* transfer beyond the card memory */
#define VCRD_ERR_COMMAND 0x10D       /* unknown command */
#define VCRD_ERR_HOSTMEMORY 0x10E    /* host out of memory */
#define VCRD_ERR_INJECTED 0x1FF      /* failure injected by a test */

/* Opens a card ("/dev/vcrd0", "TCPIP::host::inst0::INSTR") or the Tri-Link
 * ("sync0"). Answers 0 when the device does not exist or cannot be opened. */
drv_handle vcrd_hOpen(const char* szDeviceName);

/* Closes a handle; unknown handles are ignored. */
void vcrd_vClose(drv_handle hDevice);

uint32 vcrd_dwSetParam_i32(drv_handle hDevice, int32 lRegister, int32 lValue);
uint32 vcrd_dwSetParam_i64(drv_handle hDevice, int32 lRegister, int64 llValue);

/* The result is written only on success. */
uint32 vcrd_dwGetParam_i32(drv_handle hDevice, int32 lRegister, int32* plValue);
uint32 vcrd_dwGetParam_i64(drv_handle hDevice, int32 lRegister, int64* pllValue);

/* Drops the transfer buffer defined for the buffer type. */
uint32 vcrd_dwInvalidateBuf(drv_handle hDevice, uint32 dwBufType);

/* Defines the host buffer of the next transfer command (register 100 :=
 * 0x30000). The buffer stays owned by the caller and must stay valid until the
 * transfer has run or the definition was invalidated. */
uint32 vcrd_dwDefTransfer_i64(drv_handle hDevice, uint32 dwBufType, uint32 dwDirection,
                              uint32 dwNotifySize, void* pvDataBuffer, uint64 qwBrdOffs,
                              uint64 qwTransferLen);

/* Fills the register number, the value and the text (VCRD_ERROR_TEXT_SIZE
 * characters with the terminator) of the handle's last error; each pointer may
 * be null. With all three null it clears the handle's error. Answers the error
 * value. An unknown handle (0 included) reports the last failure of a call that
 * had no valid handle, such as a refused open. */
uint32 vcrd_dwGetErrorInfo_i32(drv_handle hDevice, uint32* pdwErrorReg, int32* plErrorValue,
                               char* pszErrorTextBuffer);

#ifdef __cplusplus
}
#endif

#endif
