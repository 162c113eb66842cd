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

/* Device names: local card n, card n of a network box (host text, n), the
 * Tri-Link synchronisation module. */
#define VCRD_DEVICE_LOCAL "/dev/vcrd%u"
#define VCRD_DEVICE_NETWORK "TCPIP::%s::inst%u::INSTR"
#define VCRD_DEVICE_TRILINK "sync0"

/* ---- registers ------------------------------------------------------------
 * 32- or 64-bit calls alike; a 32-bit read of a value beyond 32 bits fails
 * with VCRD_ERR_WIDTH. */

#define VCRD_REG_COMMAND 100 /* write: one of VCRD_CMD_... */

/* Identification, read-only. */
#define VCRD_REG_CHANNELS_PER_MODULE 1100
#define VCRD_REG_MODULES 1110
#define VCRD_REG_DAC_CODES 1126       /* number of DAC codes: full scale + 1 */
#define VCRD_REG_MIN_SAMPLE_RATE 1130 /* 64-bit, samples per second */
#define VCRD_REG_MAX_SAMPLE_RATE 1140 /* 64-bit, samples per second */
#define VCRD_REG_CARD_TYPE 2000       /* VCRD_FAMILY_... | model << 8 | channels */
#define VCRD_REG_SERIAL 2030
#define VCRD_REG_FEATURES 2120        /* VCRD_FEATURE_... */
#define VCRD_REG_FULL_SCALE 9110      /* full-scale output, millivolts */
#define VCRD_REG_MEMORY_MIN 10201     /* samples per channel */
#define VCRD_REG_MEMORY_MAX 10202     /* 64-bit, samples per channel */
#define VCRD_REG_MEMORY_QUANTUM 10203 /* step of the memory length */
#define VCRD_REG_BOX_TYPE 400000      /* see VCRD_BOX_...; 0 on a local card */
#define VCRD_REG_BOX_SERIAL 400001    /* network cards only */
#define VCRD_REG_BOX_FIRMWARE 400004  /* network cards only */

/* Settings. */
#define VCRD_REG_REPLAY_MODE 9500        /* VCRD_REPLAY_... */
#define VCRD_REG_MEMORY_LENGTH 10000     /* 64-bit, samples per channel */
#define VCRD_REG_CHANNEL_MASK 11000      /* bit n: channel n replays */
#define VCRD_REG_SAMPLE_RATE 20000       /* 64-bit; reads back the rate the card runs at */
#define VCRD_REG_REFERENCE_CLOCK 20200   /* VCRD_CLOCK_... */
#define VCRD_REG_TRIGGER_MASK 40410      /* VCRD_TRIGGER_... ored */
#define VCRD_REG_TRANSFER_TIMEOUT 295130 /* milliseconds */

/* Per-channel registers of channel ch (0-based within the card). */
#define VCRD_REG_CH_BASE 30000
#define VCRD_REG_CH_STEP 100
#define VCRD_REG_CH_OFFSET(ch) (VCRD_REG_CH_BASE + VCRD_REG_CH_STEP * (ch)) /* millivolts */
#define VCRD_REG_CH_AMPLITUDE(ch) (VCRD_REG_CH_OFFSET(ch) + 10)             /* millivolts */
#define VCRD_REG_CH_OUTPUT(ch) (VCRD_REG_CH_OFFSET(ch) + 91)                /* 1 on, 0 off */

/* ---- register values --------------------------------------------------------- */

/* Commands of VCRD_REG_COMMAND. */
#define VCRD_CMD_RESET 1 /* settings back to their start values; stops */
#define VCRD_CMD_START 12
#define VCRD_CMD_STOP 64
#define VCRD_CMD_DATATRANSFER 0x30000 /* runs the transfer of vcrd_dwDefTransfer_i64 */

/* Card families: bits 16 to 23 of VCRD_REG_CARD_TYPE. */
#define VCRD_FAMILY_MASK 0xFF0000
#define VCRD_FAMILY_QH 0x00000
#define VCRD_FAMILY_QJ 0x10000
#define VCRD_FAMILY_QK 0x20000
#define VCRD_FAMILY_QV2 0x30000
#define VCRD_FAMILY_QV2_EXT 0x40000
#define VCRD_FAMILY_QV3 0x50000
#define VCRD_FAMILY_QV3_EXT 0x60000
#define VCRD_FAMILY_QV4_X8 0x70000
#define VCRD_FAMILY_QW4_X4 0x80000
/* Model number digits: bits 8 to 15 of VCRD_REG_CARD_TYPE. */
#define VCRD_MODEL_SHIFT 8
#define VCRD_MODEL_MASK 0xFF

/* Box type (VCRD_REG_BOX_TYPE): the box model in bits 24 to 31, the model
 * digits of its cards in bits 16 to 23. */
#define VCRD_BOX_MODEL_SHIFT 24
#define VCRD_BOX_CARD_MODEL_SHIFT 16

/* Features (VCRD_REG_FEATURES): the card carries the Tri-Link module. */
#define VCRD_FEATURE_TRILINK 0x20
#define VCRD_FEATURE_TRILINK_EXT 0x40

/* Replay modes (VCRD_REG_REPLAY_MODE). */
#define VCRD_REPLAY_SINGLE 1
#define VCRD_REPLAY_MULTI 2
#define VCRD_REPLAY_GATE 4
#define VCRD_REPLAY_CONTINUOUS 0x4000

/* Reference clocks (VCRD_REG_REFERENCE_CLOCK). */
#define VCRD_CLOCK_INTERNAL 1
#define VCRD_CLOCK_EXTERNAL 32

/* Trigger sources (VCRD_REG_TRIGGER_MASK). */
#define VCRD_TRIGGER_SOFTWARE 1
#define VCRD_TRIGGER_EXT0 2
#define VCRD_TRIGGER_EXT1 4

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

/* Defines the host buffer of the next transfer command
 * (VCRD_CMD_DATATRANSFER). The buffer stays owned by the caller and must stay valid until the
 * transfer has run or the definition was invalidated. */
uint32 vcrd_dwDefTransfer_i64(drv_handle hDevice, uint32 dwBufType, uint32 dwDirection, uint32 dwNotifySize,
                              void* pvDataBuffer, uint64 qwBrdOffs, uint64 qwTransferLen);

/* Fills the register number, the value and the text (VCRD_ERROR_TEXT_SIZE
 * characters with the terminator) of the handle's last error; each pointer may
 * be null. With all three null it clears the handle's error. Answers the error
 * value. An unknown handle (0 included) reports the last failure of a call that
 * had no valid handle, such as a refused open. */
uint32 vcrd_dwGetErrorInfo_i32(drv_handle hDevice, uint32* pdwErrorReg, int32* plErrorValue, char* pszErrorTextBuffer);

#ifdef __cplusplus
}
#endif

#endif
