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

constexpr std::int64_t kMi = 1024 * 1024;

// clang-format off
constexpr std::array<FamilyInfo, 9> kFamilies = {{
    // code          name       model channels dac    fs mV minRate maxRate      memMin memMax       quantum
    {kFamilyQh,     "Qh",      0x31, 2,       8192,  3000, 1000, 125000000,  32, 64 * kMi,   16},
    {kFamilyQj,     "Qj",      0x44, 2,       8192,  3000, 1000, 250000000,  32, 256 * kMi,  16},
    {kFamilyQk,     "Qk",      0x46, 2,       32768, 6000, 1000, 60000000,   32, 64 * kMi,   16},
    {kFamilyQv2,    "Qv2",     0x52, 4,       32768, 3000, 1000, 500000000,  16, 512 * kMi,  8},
    {kFamilyQv2Ext, "Qv2-Ext", 0x52, 4,       32768, 6000, 1000, 500000000,  16, 512 * kMi,  8},
    {kFamilyQv3,    "Qv3",     0x55, 4,       32768, 3000, 1000, 1250000000, 16, 1024 * kMi, 8},
    {kFamilyQv3Ext, "Qv3-Ext", 0x55, 4,       32768, 6000, 1000, 1250000000, 16, 1024 * kMi, 8},
    {kFamilyQv4x8,  "Qv4-x8",  0x57, 8,       32768, 2500, 1000, 1250000000, 16, 4096 * kMi, 8},
    {kFamilyQw4x4,  "Qw4-x4",  0x57, 4,       32768, 2500, 1000, 1250000000, 16, 2048 * kMi, 8},
}};
// clang-format on

struct ErrorText {
    std::uint32_t code;
    const char* text;  // {reg}, {value} and {detail} are filled in
};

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

constexpr std::int32_t kChannelBase = 30000;
constexpr std::int32_t kChannelStep = 100;
constexpr std::int32_t kAmplitude = 10;
constexpr std::int32_t kOutput = 91;

void ReplaceAll(std::string& text, std::string_view place, std::string_view with)
{
    for (auto at = text.find(place); at != std::string::npos; at = text.find(place, at + with.size()))
        text.replace(at, place.size(), with);
}

std::string Hex(std::int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::span<const FamilyInfo> Families() { return kFamilies; }

const FamilyInfo* FindFamily(std::uint32_t code)
{
    for (const auto& f : kFamilies)
        if (f.code == code) return &f;
    return nullptr;
}

const FamilyInfo* FindFamily(std::string_view name)
{
    for (const auto& f : kFamilies)
        if (SameText(f.name, name)) return &f;
    return nullptr;
}

bool SameText(std::string_view a, std::string_view b)
{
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
    ReplaceAll(s.text, "{detail}", detail);
    return s;
}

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
    return SameText(a.substr(0, 7), "TCPIP::") ? SameText(a, b) : a == b;
}

Card Card::Make(const CardSpec& spec, const BoxSpec* box, std::string device, std::string& error)
{
    Card card;
    card.device_ = std::move(device);
    const FamilyInfo* family = FindFamily(spec.family);
    if (!family) {
        error = card.device_ + ": " + Hex(spec.family) + " is not a card family";
        return card;
    }
    const std::uint32_t channels = spec.channels ? spec.channels : family->channels;
    if (channels > 16) {
        error = card.device_ + ": a card has 1 to 16 channels, not " + std::to_string(channels);
        return card;
    }
    const std::int64_t model = spec.model < 0 ? family->model : spec.model;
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

    const std::int64_t modules = channels >= 4 && channels % 2 == 0 ? 2 : 1;
    const std::int64_t type = family->code | (model << 8) | channels;
    const std::int64_t box400000 = box ? (static_cast<std::int64_t>(box->model) << 24) | (model << 16) : 0;
    const std::int64_t startRate = std::clamp<std::int64_t>(1000000, family->minRate, family->maxRate);
    using enum Access;

    // clang-format off
    card.Add(100,    {Write, Rule::Command, 0});
    card.Add(1100,   {Read, Rule::Any, channels / modules});    // channels per module
    card.Add(1110,   {Read, Rule::Any, modules});               // modules
    card.Add(1126,   {Read, Rule::Any, family->dacCodes});      // DAC codes: full scale + 1
    card.Add(1130,   {Read, Rule::Any, family->minRate});
    card.Add(1140,   {Read, Rule::Any, family->maxRate});
    card.Add(2000,   {Read, Rule::Any, type});                  // card type
    card.Add(2030,   {Read, Rule::Any, spec.serial});
    card.Add(2120,   {Read, Rule::Any, spec.triLinkCarrier ? 0x20 : 0});  // features
    card.Add(9110,   {Read, Rule::Any, family->fullScaleMv});
    card.Add(9500,   {ReadWrite, Rule::Choice, 1, 0, 0, {1, 2, 4, 0x4000}});  // replay mode
    card.Add(10000,  {ReadWrite, Rule::MemoryLength, family->memoryMin});
    card.Add(10201,  {Read, Rule::Any, family->memoryMin});
    card.Add(10202,  {Read, Rule::Any, family->memoryMax});
    card.Add(10203,  {Read, Rule::Any, family->memoryQuantum});
    card.Add(11000,  {ReadWrite, Rule::ChannelMask, 1});        // enabled channels
    card.Add(20000,  {ReadWrite, Rule::Rate, startRate});       // sample rate
    card.Add(20200,  {ReadWrite, Rule::Choice, 1, 0, 0, {1, 32}});  // clock: internal, external
    card.Add(40410,  {ReadWrite, Rule::Range, 0, 0, 7});        // trigger mask
    card.Add(295130, {ReadWrite, Rule::Range, 0, 0, std::numeric_limits<std::int32_t>::max()});  // ms
    card.Add(400000, {Read, Rule::Any, box400000});             // box type, 0 for a local card
    // clang-format on
    if (box) {
        card.Add(400001, {Read, Rule::Any, box->serial});
        card.Add(400004, {Read, Rule::Any, box->firmware});
    }
    for (std::int32_t j = 0; j < static_cast<std::int32_t>(channels); ++j) {
        const std::int32_t b = kChannelBase + kChannelStep * j;
        card.Add(b, {ReadWrite, Rule::Offset, 0});
        card.Add(b + kAmplitude, {ReadWrite, Rule::Amplitude, std::min<std::int64_t>(1000, family->fullScaleMv)});
        card.Add(b + kOutput, {ReadWrite, Rule::Choice, 0, 0, 0, {0, 1}});
    }
    for (const auto& [reg, value] : spec.registers) {
        Register* r = card.Find(reg);
        if (!r) {
            error = card.device_ + ": register " + std::to_string(reg) + " is not a register of this card";
            return card;
        }
        r->initial = r->value = value;
    }
    return card;
}

Card Card::MakeTriLink(std::uint32_t serial)
{
    Card card;
    card.device_ = kTriLinkDevice;
    card.Add(2030, {Access::Read, Rule::Any, serial});
    return card;
}

Register* Card::Find(std::int32_t reg)
{
    auto it = registers_.find(reg);
    return it == registers_.end() ? nullptr : &it->second;
}

std::int64_t Card::Value(std::int32_t reg) const
{
    auto it = registers_.find(reg);
    return it == registers_.end() ? 0 : it->second.value;
}

std::uint64_t Card::MemoryCapacity() const
{
    const std::int64_t samples = Value(10202);
    if (samples <= 0 || channels_ == 0) return 0;
    const std::uint64_t perSample = 2ULL * channels_;
    const auto limit = std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples) > limit / perSample ? limit
                                                                  : static_cast<std::uint64_t>(samples) * perSample;
}

Status Card::Read(std::int32_t reg, std::int64_t& value) const
{
    auto it = registers_.find(reg);
    if (it == registers_.end()) return Failure(VCRD_ERR_REGISTER, reg);
    if (it->second.access == Access::Write) return Failure(VCRD_ERR_WRITEONLY, reg);
    value = it->second.value;
    return {};
}

Status Card::Write(std::int32_t reg, std::int64_t value, std::optional<TransferDefinition>& transfer)
{
    auto it = registers_.find(reg);
    if (it == registers_.end()) return Failure(VCRD_ERR_REGISTER, reg);
    Register& r = it->second;
    if (r.access == Access::Read) return Failure(VCRD_ERR_READONLY, reg);
    if (r.rule == Rule::Command) return Command(value, transfer);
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
        return range(0, Value(9110));
    case Rule::Offset:
        return range(-Value(9110), Value(9110));
    case Rule::Choice: {
        if (std::find(r.choices.begin(), r.choices.end(), value) != r.choices.end()) return {};
        std::string allowed = "one of";
        for (std::size_t i = 0; i < r.choices.size(); ++i)
            allowed += (i ? ", " : " ") + std::to_string(r.choices[i]);
        return Failure(VCRD_ERR_VALUE, reg, value, allowed);
    }
    case Rule::ChannelMask: {
        const std::int64_t all = (std::int64_t{1} << channels_) - 1;
        if (value != 0 && (value & ~all) == 0) return {};
        return Failure(VCRD_ERR_VALUE, reg, value, "a mask of channels within " + Hex(all));
    }
    case Rule::MemoryLength: {
        const std::int64_t quantum = Value(10203);
        if (value >= Value(10201) && value <= Value(10202) && quantum > 0 && value % quantum == 0) return {};
        return Failure(VCRD_ERR_VALUE, reg, value,
                       std::to_string(Value(10201)) + " to " + std::to_string(Value(10202)) + " in steps of " +
                           std::to_string(quantum));
    }
    case Rule::Rate: {
        const std::int64_t lo = Value(1130), hi = Value(1140);
        if (Status s = range(lo, hi); !s.ok()) return s;
        if (rounding_ == Rounding::Exact) return {};
        // The nearest rate clock / d of an integer divider d that keeps the
        // rate within the limits.
        const std::int64_t clock = clock_ > 0 ? clock_ : hi;
        if (clock <= 0) return {};
        const std::int64_t dMin = hi > 0 ? std::max<std::int64_t>(1, clock / hi + (clock % hi != 0)) : 1;
        const std::int64_t dMax = lo > 0 ? clock / lo : std::numeric_limits<std::int64_t>::max();
        if (dMin > dMax)
            return Failure(VCRD_ERR_VALUE, reg, value, "no divider of the clock " + std::to_string(clock) + " fits");
        if (value <= 0) {
            value = clock / dMax;
            return {};
        }
        const std::int64_t below = std::clamp<std::int64_t>(clock / value, dMin, dMax);
        const std::int64_t above = std::clamp<std::int64_t>(below + 1, dMin, dMax);
        const std::int64_t a = clock / below, b = clock / above;
        value = std::llabs(a - value) <= std::llabs(b - value) ? a : b;
        return {};
    }
    }
    return {};
}

Status Card::Command(std::int64_t command, std::optional<TransferDefinition>& transfer)
{
    switch (command) {
    case kCommandReset:
        for (auto& [reg, r] : registers_)
            if (r.access != Access::Read) r.value = r.initial;
        running_ = false;
        return {};
    case kCommandStart:
        running_ = true;
        return {};
    case kCommandStop:
        running_ = false;
        return {};
    case kCommandTransfer: {
        if (!transfer) return Failure(VCRD_ERR_NOBUFFER, 100);
        const TransferDefinition t = *transfer;
        if (Status s = CheckTransfer(t.offset, t.length); !s.ok()) return s;
        if (memory_.size() < t.offset + t.length) memory_.resize(t.offset + t.length);
        std::memcpy(memory_.data() + t.offset, t.data, t.length);
        // The transfer has run: the host buffer is no longer the card's.
        transfer.reset();
        return {};
    }
    default:
        return Failure(VCRD_ERR_COMMAND, 100, command);
    }
}

Status Card::CheckTransfer(std::uint64_t offset, std::uint64_t length) const
{
    const std::uint64_t capacity = MemoryCapacity();
    if (length <= capacity && offset <= capacity - length) return {};
    return Failure(VCRD_ERR_MEMORY, 0, 0,
                   std::to_string(length) + " bytes at offset " + std::to_string(offset) + " of " +
                       std::to_string(capacity) + " bytes");
}

}  // namespace vcrd_sim::detail
