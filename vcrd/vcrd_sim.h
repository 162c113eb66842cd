// Simulated card library: the card set behind the calls of vcrd.h, and what
// tests use to build card sets, look inside the cards and inject failures.
//
// The card set comes from one of two places:
//   - the file named by the environment variable KORVANIX_CARDS, read on the
//     first call into the library (no variable: no cards, every open answers 0,
//     and the first refused open says on stderr and in its error text why no
//     card set was loaded);
//   - Configure() or Reset(), which replace it and stop the variable being read.
//
// Everything here and every call of vcrd.h is serialised by one lock, so any
// number of threads may use the library at once.
//
// Registers of a card (the VCRD_REG_... names of vcrd.h; the families' start
// values are in families.h):
//   VCRD_REG_COMMAND  VCRD_CMD_RESET (settings back to their start values,
//              stops), VCRD_CMD_START, VCRD_CMD_STOP, VCRD_CMD_DATATRANSFER
//              (copies the host buffer defined on the handle into the sample
//              memory and ends that definition)
//   read-only  the identification registers; VCRD_REG_FEATURES is
//              VCRD_FEATURE_TRILINK on a card that carries the Tri-Link; the
//              card type is family | model << 8 | channels; VCRD_REG_BOX_TYPE
//              is 0 on a local card, VCRD_REG_BOX_SERIAL and
//              VCRD_REG_BOX_FIRMWARE exist on network cards only
//   settings   replay mode (one of VCRD_REPLAY_...), memory length (between
//              the memory minimum and maximum, a multiple of the quantum),
//              channel mask (not 0, only the card's channels), sample rate
//              (between the limits, then rounded), reference clock (one of
//              VCRD_CLOCK_...), trigger mask (VCRD_TRIGGER_... ored), transfer
//              time-out (0 or more), and per channel: offset (mV, within
//              +-full scale), amplitude (mV, 0 to full scale), output (0, 1)
// Any other register fails with VCRD_ERR_REGISTER. The Tri-Link only has
// VCRD_REG_SERIAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcrd/vcrd.h"

namespace vcrd_sim {

inline constexpr const char* kCardsVariable = "KORVANIX_CARDS";

// How a card turns a requested sample rate (VCRD_REG_SAMPLE_RATE) into the one it
// runs at.
enum class Rounding {
    Exact,    // every rate between the limits as requested
    Divider,  // the nearest rate clock / d for an integer divider d
};

struct CardSpec {
    std::uint32_t family = VCRD_FAMILY_QV2;  // a code of families.h
    std::uint32_t channels = 0;              // 1 to 16; 0: the family's usual count
    std::uint32_t serial = 0;                // VCRD_REG_SERIAL, up to 2147483647
    int model = -1;                          // bits 8 to 15 of the card type; -1: the family's
    bool triLinkCarrier = false;             // VCRD_FEATURE_TRILINK
    Rounding rounding = Rounding::Exact;
    std::int64_t clock = 0;  // clock of Rounding::Divider; 0: the maximum rate
    // Start values that replace the family's (read-only registers included);
    // every register must be one the card has.
    std::map<std::int32_t, std::int64_t> registers;
};

// A network box "TCPIP::<host>::inst<n>::INSTR", n = 0, 1, ...
struct BoxSpec {
    std::string host;
    std::uint32_t model = 2;     // "Rk<model>": bits 24 to 31 of VCRD_REG_BOX_TYPE, up to 0x7F
    std::uint32_t serial = 0;    // VCRD_REG_BOX_SERIAL, up to 2147483647
    std::uint32_t firmware = 0;  // VCRD_REG_BOX_FIRMWARE, up to 2147483647
    std::vector<CardSpec> cards;
};

struct CardSet {
    std::vector<CardSpec> cards;  // local cards "/dev/vcrd<n>", n = 0, 1, ...
    std::vector<BoxSpec> boxes;
    bool triLink = false;  // whether "sync0" exists
    std::uint32_t triLinkSerial = 0;
};

// ---- card set -----------------------------------------------------------------

// Replaces the card set: every handle is dropped, the log (not its limit), the
// faults and all errors are cleared and handles count from 1 again. Returns "" or, for a set
// that is refused, the reason (the old set is then gone, no card exists).
std::string Configure(const CardSet& cards);

// Configure() with no cards.
void Reset();

// Parses a card-set description. `error` is empty on success, else it names
// the line and the fault. ReadCardsFile also refuses a file that does not
// exist, cannot be read, is a directory, is empty or describes no card; its
// errors begin with the file's path.
struct ParseResult {
    CardSet cards;
    std::string error;
};
ParseResult ParseCards(std::string_view text);
ParseResult ReadCardsFile(const std::string& path);

// Configures the set of the file named by KORVANIX_CARDS. Returns "" or, when
// no card set was loaded (then there are no cards), one sentence that names
// the variable, the file and why, e.g.
// "No card set is loaded: KORVANIX_CARDS is not set."
std::string LoadFromEnvironment();

// Device names of the configured cards, local ones first, and of the Tri-Link.
std::vector<std::string> Devices();
std::string LocalDevice(unsigned index);
std::string NetworkDevice(std::string_view host, unsigned index);

// ---- call log -------------------------------------------------------------------

enum class Op {
    Open,
    Close,
    SetParam32,
    SetParam64,
    GetParam32,
    GetParam64,
    InvalidateBuf,
    DefTransfer,
    GetErrorInfo,
};
const char* OpName(Op op);  // the library function's name, e.g. "vcrd_hOpen"

struct Call {
    Op op;
    std::uint32_t handle;  // handle used, or the one Open answered (0: refused)
    std::string device;    // device of the handle or opened; "" for an unknown handle
    std::int32_t reg;      // register; buffer type of InvalidateBuf and DefTransfer
    std::int64_t value;    // written, or read on success; DefTransfer: length
    std::uint32_t result;  // 0 or the error value (GetErrorInfo: the value it gave)
};

// The calls in order, at most the latest CallLimit() of them.
std::vector<Call> Calls();
void ClearCalls();
void SetCallLimit(std::size_t limit);  // 262144 at start
std::size_t CallLimit();

// Successful register writes (register, value) on one device, in order.
std::vector<std::pair<std::int32_t, std::int64_t>> Writes(std::string_view device);

// ---- inspection -------------------------------------------------------------------

// A register's present value; nothing when the device or register is unknown.
std::optional<std::int64_t> Register(std::string_view device, std::int32_t reg);
// Sets a register's present value past every access rule; false when the device
// or register is unknown. A card reset restores writable registers.
bool SetRegister(std::string_view device, std::int32_t reg, std::int64_t value);

// The card's sample memory as loaded by transfers so far (grows with them).
std::vector<std::uint8_t> MemoryBytes(std::string_view device);
std::vector<std::int16_t> MemorySamples(std::string_view device);  // little-endian pairs

// Whether the card was started (command 12) and not stopped or reset since.
bool IsRunning(std::string_view device);

struct OpenHandle {
    std::uint32_t handle;
    std::string device;
};
std::vector<OpenHandle> OpenHandles();

// ---- faults ---------------------------------------------------------------------------

// A failure the library reports in place of doing a call. Open, the register
// calls, InvalidateBuf and DefTransfer can fail; Close and GetErrorInfo are
// never matched. Empty filters match every call.
struct Fault {
    std::optional<Op> op;
    std::string device;               // device name as opened
    std::optional<std::int32_t> reg;  // register, or buffer type
    // 0: every matching call fails, until ClearFaults(); n: only the n-th
    // matching call from now on fails, once.
    std::uint64_t nth = 0;
    std::uint32_t error = 0x1FF;  // VCRD_ERR_INJECTED; 0 counts as that too
    std::string text = "Injected failure.";
};
void InjectFault(Fault fault);
void RefuseOpen(std::string device);  // vcrd_hOpen(device) answers 0
void ClearFaults();

}  // namespace vcrd_sim
