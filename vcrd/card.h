// Inside of the simulated card library: the error texts and the register
// model of one card. Used by the library's own sources only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vcrd/families.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace vcrd_sim::detail {

// The family of a card-set description's name, without regard to case; null
// when no family has it.
const vcrd::CardFamily* FindFamily(std::string_view name);

// Equal without regard to case.
bool SameText(std::string_view a, std::string_view b);
// Why a box host name cannot be used, or "".
std::string HostProblem(std::string_view host);
// Device names compare exactly, network ones without regard to case.
bool SameDevice(std::string_view a, std::string_view b);

// Outcome of one card operation: code 0, or an error value with its text.
struct Status {
    std::uint32_t code = VCRD_ERR_OK;
    std::int32_t reg = 0;
    std::string text;
    bool ok() const { return code == VCRD_ERR_OK; }
};
// The error `code` with its text, filled with the register, the value and a
// detail where the text has places for them.
Status Failure(std::uint32_t code, std::int32_t reg = 0, std::int64_t value = 0, std::string_view detail = {});

// The host buffer defined for the next transfer command.
struct TransferDefinition {
    const std::uint8_t* data;
    std::uint64_t offset;  // in the card memory, bytes
    std::uint64_t length;  // bytes
};

enum class Access { Read, Write, ReadWrite };
enum class Rule {
    Any,           // every value
    Range,         // lo to hi
    Choice,        // one of `choices`
    Command,       // VCRD_REG_COMMAND
    Rate,          // between registers 1130 and 1140, then rounded by the card
    MemoryLength,  // between registers 10201 and 10202, a multiple of 10203
    ChannelMask,   // not 0, no bit above the card's channels
    Amplitude,     // 0 to VCRD_REG_FULL_SCALE (millivolts)
    Offset,        // -VCRD_REG_FULL_SCALE to VCRD_REG_FULL_SCALE (millivolts)
};

struct Register {
    Access access;
    Rule rule;
    std::int64_t initial;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::vector<std::int64_t> choices = {};
    std::int64_t value = initial;
};

class Card {
public:
    // A card of the set; `box` is null for a local card. Empty `error` on
    // success.
    static Card Make(const CardSpec& spec, const BoxSpec* box, std::string device, std::string& error);
    // The Tri-Link module.
    static Card MakeTriLink(std::uint32_t serial);

    const std::string& Device() const { return device_; }
    bool Running() const { return running_; }
    const std::vector<std::uint8_t>& Memory() const { return memory_; }

    Status Read(std::int32_t reg, std::int64_t& value) const;
    // VCRD_CMD_DATATRANSFER runs `transfer` and clears it.
    Status Write(std::int32_t reg, std::int64_t value, std::optional<TransferDefinition>& transfer);
    // Whether a transfer of this size fits the card memory.
    Status CheckTransfer(std::uint64_t offset, std::uint64_t length) const;

    // Test access past the rules.
    Register* Find(std::int32_t reg);

private:
    Card() = default;
    void Add(std::int32_t reg, Register r) { registers_.emplace(reg, std::move(r)); }
    Status Command(std::int64_t command, std::optional<TransferDefinition>& transfer);
    Status Check(std::int32_t reg, const Register& r, std::int64_t& value) const;
    std::int64_t Value(std::int32_t reg) const;
    std::uint64_t MemoryCapacity() const;

    std::string device_;
    std::map<std::int32_t, Register> registers_;
    std::vector<std::uint8_t> memory_;
    std::uint32_t channels_ = 0;
    Rounding rounding_ = Rounding::Exact;
    std::int64_t clock_ = 0;
    bool running_ = false;
};

}  // namespace vcrd_sim::detail
