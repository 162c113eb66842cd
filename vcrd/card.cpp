/*
 * Models one simulated card as a map of numbered registers, each with an access mode, a rule and a
 * value, plus a byte memory that transfers fill. Make builds the map from a card description, and
 * reads and writes then go through it. A write passes the access check and then the register's
 * rule, which may adjust the value before it is stored; the command register runs an action
 * instead. The rules take their limits from other registers of the same card, so changing one
 * register can change what another accepts. Failures come back as a Status with finished text, not
 * as exceptions.
 */
#include "vcrd/card.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vcrd_sim::detail {
namespace {

struct ErrorText {
    std::uint32_t code;
    const char* text;  // {reg}, {value} and {detail} are filled in
};

// Failure looks codes up here, and a code without an entry keeps the generic text set there.
// Callers may pass arguments that a text has no place for; they just do not show.
constexpr ErrorText kErrorTexts[] = {
    {VCRD_ERR_NODEVICE, "Device {detail} does not exist."},
    {VCRD_ERR_INVALIDHANDLE, "Handle {value} is not open."},
    {VCRD_ERR_REGISTER, "Register {reg} is not available on this card."},
    {VCRD_ERR_READONLY, "Register {reg} is read-only."},
    {VCRD_ERR_WRITEONLY, "Register {reg} is write-only."},
    {VCRD_ERR_VALUE, "Value {value} is not valid for register {reg} ({detail})."},
    {VCRD_ERR_WIDTH, "Register {reg} holds {value}, which needs the 64-bit read."},
    {VCRD_ERR_NULLPOINTER, "Null pointer passed for {detail}."},
    {VCRD_ERR_BUFTYPE, "Buffer type {value} is not supported."},
    {VCRD_ERR_TRANSFER, "Invalid transfer definition: {detail}."},
    {VCRD_ERR_BUFDEFINED, "A transfer buffer is already defined; invalidate it first."},
    {VCRD_ERR_NOBUFFER, "Transfer command without a defined transfer buffer."},
    {VCRD_ERR_MEMORY, "The transfer does not fit the card memory ({detail})."},
    {VCRD_ERR_COMMAND, "Command {value} is not supported."},
    {VCRD_ERR_HOSTMEMORY, "Out of host memory."},
};

void ReplaceAll(std::string& text, std::string_view place, std::string_view with)
{
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // cannot loop forever. An empty `place` would match at every position and never finish.
    for (auto at = text.find(place); at != std::string::npos; at = text.find(place, at + with.size()))
        text.replace(at, place.size(), with);
}

std::string Hex(std::int64_t value)
{
    char text[24];
    // The cast prints a negative number as its 64-bit pattern: -1 gives 0xFFFFFFFFFFFFFFFF, 18
    // characters, which fits the buffer with its terminator.
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

const vcrd::CardFamily* FindFamily(std::string_view name)
{
    for (const auto& f : vcrd::kCardFamilies)
        if (SameText(f.name, name)) return &f;
    return nullptr;
}

bool SameText(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, because std::equal gets no end for `b`. The casts matter
    // too: std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Status Failure(std::uint32_t code, std::int32_t reg, std::int64_t value, std::string_view detail)
{
    Status s{code, reg, "Error {value}."};
    for (const auto& e : kErrorTexts)
        if (e.code == code) s.text = e.text;
    ReplaceAll(s.text, "{reg}", std::to_string(reg));
    ReplaceAll(s.text, "{value}", std::to_string(value));
    // The detail goes in last because it can hold free text; a "{reg}" or "{value}" inside it is
    // then left as written.
    ReplaceAll(s.text, "{detail}", detail);
    return s;
}

// Returns the first problem found. The "::" test also refuses short IPv6 forms such as ::1, and
// the last test looks at the first nine characters only, so "LocalHost.lan" is refused as well.
std::string HostProblem(std::string_view host)
{
    if (host.empty()) return "a box needs a host name";
    if (host.find("::") != std::string_view::npos) return "the host name must not contain \"::\"";
    for (char c : host)
        if (std::isspace(static_cast<unsigned char>(c))) return "the host name must not contain blanks";
    if (SameText(host.substr(0, 9), "localhost"))
        return "the host name " + std::string(host) + " names the local cards";
    return {};
}

bool SameDevice(std::string_view a, std::string_view b)
{
    // Testing only `a` for the prefix is enough: if just one of the names has it, both comparisons
    // give false.
    return SameText(a.substr(0, 7), "TCPIP::") ? SameText(a, b) : a == b;
}

// On failure the returned card is only partly built and must not be used. Nothing here clears
// `error`, so the caller has to pass it in empty to tell the outcomes apart.
Card Card::Make(const CardSpec& spec, const BoxSpec* box, std::string device, std::string& error)
{
    Card card;
    card.device_ = std::move(device);
    const vcrd::CardFamily* family = vcrd::FindCardFamily(spec.family);
    if (!family) {
        error = card.device_ + ": " + Hex(spec.family) + " is not a card family";
        return card;
    }
    const vcrd::FamilyRegisters& start = family->registers;
    // Zero channels, like a negative model further down, selects the family's own value.
    const std::uint32_t channels = spec.channels ? spec.channels : start.channels;
    if (channels > 16) {
        error = card.device_ + ": a card has 1 to 16 channels, not " + std::to_string(channels);
        return card;
    }
    const std::int64_t model = spec.model < 0 ? start.model : spec.model;
    if (model > 0xFF) {
        error = card.device_ + ": the model number " + Hex(model) + " is not 0x00 to 0xFF";
        return card;
    }
    if (spec.serial > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        error = card.device_ + ": the serial number must be 0 to 2147483647";
        return card;
    }
    if (spec.clock < 0) {
        error = card.device_ + ": the clock must not be negative";
        return card;
    }
    card.channels_ = channels;
    card.rounding_ = spec.rounding;
    card.clock_ = spec.clock;

    // Only even counts from 4 up are split over two modules, so the division below leaves no
    // remainder: 8 channels give 2 modules of 4, while 2, 3 or 5 channels stay on one module.
    const std::int64_t modules = channels >= 4 && channels % 2 == 0 ? 2 : 1;
    // The parts are joined with OR and must not overlap; the checks above hold the model to eight
    // bits and the channel count to at most 16.
    const std::int64_t type = family->code | (model << VCRD_MODEL_SHIFT) | channels;
    const std::int64_t boxType = box ? (static_cast<std::int64_t>(box->model) << VCRD_BOX_MODEL_SHIFT) |
                                           (model << VCRD_BOX_CARD_MODEL_SHIFT)
                                     : 0;
    // Starts at 1000000 or the nearest limit of the family: with a minimum of 50000000 the card
    // starts at 50000000. std::clamp needs the minimum not to exceed the maximum.
    const std::int64_t startRate = std::clamp<std::int64_t>(1000000, start.minRate, start.maxRate);
    using enum Access;

    // clang-format off
    card.Add(VCRD_REG_COMMAND,             {Write, Rule::Command, 0});
    card.Add(VCRD_REG_CHANNELS_PER_MODULE, {Read, Rule::Any, channels / modules});
    card.Add(VCRD_REG_MODULES,             {Read, Rule::Any, modules});
    card.Add(VCRD_REG_DAC_CODES,           {Read, Rule::Any, start.dacCodes});
    card.Add(VCRD_REG_MIN_SAMPLE_RATE,     {Read, Rule::Any, start.minRate});
    card.Add(VCRD_REG_MAX_SAMPLE_RATE,     {Read, Rule::Any, start.maxRate});
    card.Add(VCRD_REG_CARD_TYPE,           {Read, Rule::Any, type});
    card.Add(VCRD_REG_SERIAL,              {Read, Rule::Any, spec.serial});
    card.Add(VCRD_REG_FEATURES,            {Read, Rule::Any, spec.triLinkCarrier ? VCRD_FEATURE_TRILINK : 0});
    card.Add(VCRD_REG_FULL_SCALE,          {Read, Rule::Any, start.fullScaleMv});
    card.Add(VCRD_REG_REPLAY_MODE,         {ReadWrite, Rule::Choice, VCRD_REPLAY_SINGLE, 0, 0,
                                            {VCRD_REPLAY_SINGLE, VCRD_REPLAY_MULTI, VCRD_REPLAY_GATE, VCRD_REPLAY_CONTINUOUS}});
    card.Add(VCRD_REG_MEMORY_LENGTH,       {ReadWrite, Rule::MemoryLength, start.memoryMin});
    card.Add(VCRD_REG_MEMORY_MIN,          {Read, Rule::Any, start.memoryMin});
    card.Add(VCRD_REG_MEMORY_MAX,          {Read, Rule::Any, start.memoryMax});
    card.Add(VCRD_REG_MEMORY_QUANTUM,      {Read, Rule::Any, start.memoryQuantum});
    card.Add(VCRD_REG_CHANNEL_MASK,        {ReadWrite, Rule::ChannelMask, 1});
    card.Add(VCRD_REG_SAMPLE_RATE,         {ReadWrite, Rule::Rate, startRate});
    card.Add(VCRD_REG_REFERENCE_CLOCK,     {ReadWrite, Rule::Choice, VCRD_CLOCK_INTERNAL, 0, 0,
                                            {VCRD_CLOCK_INTERNAL, VCRD_CLOCK_EXTERNAL}});
    card.Add(VCRD_REG_TRIGGER_MASK,        {ReadWrite, Rule::Range, 0, 0,
                                            VCRD_TRIGGER_SOFTWARE | VCRD_TRIGGER_EXT0 | VCRD_TRIGGER_EXT1});
    card.Add(VCRD_REG_TRANSFER_TIMEOUT,    {ReadWrite, Rule::Range, 0, 0, std::numeric_limits<std::int32_t>::max()});
    card.Add(VCRD_REG_BOX_TYPE,            {Read, Rule::Any, boxType});
    // clang-format on
    if (box) {
        card.Add(VCRD_REG_BOX_SERIAL, {Read, Rule::Any, box->serial});
        card.Add(VCRD_REG_BOX_FIRMWARE, {Read, Rule::Any, box->firmware});
    }
    // Registers exist only for channels the card has, so access to a higher channel fails as an
    // unknown register.
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(channels); ++j) {
        card.Add(VCRD_REG_CH_OFFSET(j), {ReadWrite, Rule::Offset, 0});
        card.Add(VCRD_REG_CH_AMPLITUDE(j),
                 {ReadWrite, Rule::Amplitude, std::min<std::int64_t>(1000, start.fullScaleMv)});
        card.Add(VCRD_REG_CH_OUTPUT(j), {ReadWrite, Rule::Choice, 0, 0, 0, {0, 1}});
    }
    // These settings come last because they can only change registers that already exist. They
    // skip access modes and rules, so read-only registers, including the limits Check uses, can be
    // set here too.
    for (const auto& [reg, value] : spec.registers) {
        Register* r = card.Find(reg);
        if (!r) {
            error = card.device_ + ": register " + std::to_string(reg) + " is not a register of this card";
            return card;
        }
        // Setting `initial` as well makes a reset return to the described value instead of the
        // family's.
        r->initial = r->value = value;
    }
    return card;
}

// This card has the serial register alone and no channels, so it has no command register and a
// memory capacity of 0.
Card Card::MakeTriLink(std::uint32_t serial)
{
    Card card;
    card.device_ = VCRD_DEVICE_TRILINK;
    card.Add(VCRD_REG_SERIAL, {Access::Read, Rule::Any, serial});
    return card;
}

// Returns null for an unknown register. A change through the pointer takes effect at once, also on
// the limits that Check and MemoryCapacity look up.
Register* Card::Find(std::int32_t reg)
{
    auto it = registers_.find(reg);
    return it == registers_.end() ? nullptr : &it->second;
}

// A missing register counts as 0, so callers that divide by the result have to test it first.
std::int64_t Card::Value(std::int32_t reg) const
{
    auto it = registers_.find(reg);
    return it == registers_.end() ? 0 : it->second.value;
}

// Counts two bytes per sample and channel: 1024 samples on 8 channels take 1024 * 16 = 16384
// bytes. The size follows the maximum memory register, not the memory length currently set.
std::uint64_t Card::MemoryCapacity() const
{
    const std::int64_t samples = Value(VCRD_REG_MEMORY_MAX);
    if (samples <= 0 || channels_ == 0) return 0;
    const std::uint64_t perSample = 2ULL * channels_;
    const auto limit = std::numeric_limits<std::uint64_t>::max();
    // Dividing the limit first detects an overflow before the multiplication could wrap; such a
    // size is capped at the largest value.
    return static_cast<std::uint64_t>(samples) > limit / perSample ? limit
                                                                   : static_cast<std::uint64_t>(samples) * perSample;
}

Status Card::Read(std::int32_t reg, std::int64_t& value) const
{
    auto it = registers_.find(reg);
    if (it == registers_.end()) return Failure(VCRD_ERR_REGISTER, reg);
    if (it->second.access == Access::Write) return Failure(VCRD_ERR_WRITEONLY, reg);
    // Reached only on success, so a failed read leaves the caller's variable untouched.
    value = it->second.value;
    return {};
}

Status Card::Write(std::int32_t reg, std::int64_t value, std::optional<TransferDefinition>& transfer)
{
    auto it = registers_.find(reg);
    if (it == registers_.end()) return Failure(VCRD_ERR_REGISTER, reg);
    Register& r = it->second;
    if (r.access == Access::Read) return Failure(VCRD_ERR_READONLY, reg);
    // Commands are carried out, not stored, and their errors come from Command instead of Check.
    if (r.rule == Rule::Command) return Command(value, transfer);
    // Check may change `value`, so what is stored and later read back can differ from what was
    // written, as with a rounded sample rate. A refused write keeps the old value.
    Status s = Check(reg, r, value);
    if (s.ok()) r.value = value;
    return s;
}

// Checks `value` against the register's rule and turns it into what the card
// keeps.
Status Card::Check(std::int32_t reg, const Register& r, std::int64_t& value) const
{
    auto range = [&](std::int64_t lo, std::int64_t hi) -> Status {
        if (value >= lo && value <= hi) return {};
        return Failure(VCRD_ERR_VALUE, reg, value, std::to_string(lo) + " to " + std::to_string(hi));
    };
    switch (r.rule) {
    case Rule::Any:
    case Rule::Command:
        return {};
    case Rule::Range:
        return range(r.lo, r.hi);
    case Rule::Amplitude:
        return range(0, Value(VCRD_REG_FULL_SCALE));
    case Rule::Offset:
        return range(-Value(VCRD_REG_FULL_SCALE), Value(VCRD_REG_FULL_SCALE));
    case Rule::Choice: {
        if (std::find(r.choices.begin(), r.choices.end(), value) != r.choices.end()) return {};
        std::string allowed = "one of";
        for (std::size_t i = 0; i < r.choices.size(); ++i) allowed += (i ? ", " : " ") + std::to_string(r.choices[i]);
        return Failure(VCRD_ERR_VALUE, reg, value, allowed);
    }
    case Rule::ChannelMask: {
        // Sets one bit per channel: 4 channels give 0xF, so mask 0x10 is refused.
        const std::int64_t all = (std::int64_t{1} << channels_) - 1;
        if (value != 0 && (value & ~all) == 0) return {};
        return Failure(VCRD_ERR_VALUE, reg, value, "a mask of channels within " + Hex(all));
    }
    case Rule::MemoryLength: {
        const std::int64_t quantum = Value(VCRD_REG_MEMORY_QUANTUM);
        // The quantum is tested before the remainder is taken, since a quantum of 0 would divide
        // by zero.
        if (value >= Value(VCRD_REG_MEMORY_MIN) && value <= Value(VCRD_REG_MEMORY_MAX) && quantum > 0 &&
            value % quantum == 0)
            return {};
        return Failure(VCRD_ERR_VALUE, reg, value,
                       std::to_string(Value(VCRD_REG_MEMORY_MIN)) + " to " +
                           std::to_string(Value(VCRD_REG_MEMORY_MAX)) + " in steps of " + std::to_string(quantum));
    }
    case Rule::Rate: {
        const std::int64_t lo = Value(VCRD_REG_MIN_SAMPLE_RATE), hi = Value(VCRD_REG_MAX_SAMPLE_RATE);
        if (Status s = range(lo, hi); !s.ok()) return s;
        if (rounding_ == Rounding::Exact) return {};
        // The nearest rate clock / d of an integer divider d that keeps the
        // rate within the limits.
        const std::int64_t clock = clock_ > 0 ? clock_ : hi;
        if (clock <= 0) return {};
        // Rounds up so that the fastest rate stays within the limit: clock 100 and limit 30 give
        // divider 4 and rate 25, as divider 3 would give 33.
        const std::int64_t dMin = hi > 0 ? std::max<std::int64_t>(1, clock / hi + (clock % hi != 0)) : 1;
        const std::int64_t dMax = lo > 0 ? clock / lo : std::numeric_limits<std::int64_t>::max();
        if (dMin > dMax)
            return Failure(VCRD_ERR_VALUE, reg, value, "no divider of the clock " + std::to_string(clock) + " fits");
        // Reached only when the lower limit is 0 or less; it keeps the division by `value` below
        // from hitting zero.
        if (value <= 0) {
            value = clock / dMax;
            return {};
        }
        // The wanted rate lies between the rates of these two neighbouring dividers. For clock
        // 100000000 and rate 30000000 they are 3 and 4, if the limits allow both, giving 33333333
        // and 25000000; the first is nearer and is kept.
        const std::int64_t below = std::clamp<std::int64_t>(clock / value, dMin, dMax);
        const std::int64_t above = std::clamp<std::int64_t>(below + 1, dMin, dMax);
        const std::int64_t a = clock / below, b = clock / above;
        // On a tie the smaller divider wins, which is the higher rate.
        value = std::llabs(a - value) <= std::llabs(b - value) ? a : b;
        return {};
    }
    }
    return {};
}

Status Card::Command(std::int64_t command, std::optional<TransferDefinition>& transfer)
{
    switch (command) {
    case VCRD_CMD_RESET:
        // Read-only registers keep their value, and so do the card memory and a defined transfer.
        for (auto& [reg, r] : registers_)
            if (r.access != Access::Read) r.value = r.initial;
        running_ = false;
        return {};
    case VCRD_CMD_START:
        running_ = true;
        return {};
    case VCRD_CMD_STOP:
        running_ = false;
        return {};
    case VCRD_CMD_DATATRANSFER: {
        if (!transfer) return Failure(VCRD_ERR_NOBUFFER, VCRD_REG_COMMAND);
        const TransferDefinition t = *transfer;
        // Returning here leaves the transfer defined, so the same command can be given again.
        if (Status s = CheckTransfer(t.offset, t.length); !s.ok()) return s;
        // The memory grows only as far as transfers reach and never shrinks; a gap before the
        // offset is filled with zeros. The check above has to come first, as it also rules out
        // that the sum wraps.
        if (memory_.size() < t.offset + t.length) memory_.resize(t.offset + t.length);
        std::memcpy(memory_.data() + t.offset, t.data, t.length);
        // The transfer has run: the host buffer is no longer the card's.
        transfer.reset();
        return {};
    }
    default:
        return Failure(VCRD_ERR_COMMAND, VCRD_REG_COMMAND, command);
    }
}

Status Card::CheckTransfer(std::uint64_t offset, std::uint64_t length) const
{
    const std::uint64_t capacity = MemoryCapacity();
    // Subtracting from the capacity avoids a sum that could wrap, and the length test first keeps
    // the subtraction from going below zero. With capacity 100 and length 40, offset 60 fits and
    // 61 does not.
    if (length <= capacity && offset <= capacity - length) return {};
    return Failure(VCRD_ERR_MEMORY, 0, 0,
                   std::to_string(length) + " bytes at offset " + std::to_string(offset) + " of " +
                       std::to_string(capacity) + " bytes");
}

}  // namespace vcrd_sim::detail
