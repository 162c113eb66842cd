// Card-set descriptions: one line per item, a keyword and key=value pairs,
// '#' to the end of a line is a comment.
//
//   card    [family=Qv2] [channels=N] [serial=N] [model=0x52] [rounding=exact|divider] [clock=Hz]
//   trilink carrier=<index of a local card> [serial=N]
//   box     host=<name> cards=N [model=Rk2] [serial=N] [firmware=N]
//           [family= channels= cardserial=<serial of its first card> rounding= clock=]
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "vcrd/card.h"
#include "vcrd/vcrd_sim.h"

namespace vcrd_sim {
namespace {

using Pairs = std::map<std::string, std::string>;

// ParseLine checks each line against its entry, so a new key has to be listed here before the code
// that reads it can ever see it.
struct Keyword {
    const char* name;
    std::vector<std::string_view> keys;
    std::vector<std::string_view> required;
};

const Keyword kKeywords[] = {
    {"card", {"family", "channels", "serial", "model", "rounding", "clock"}, {}},
    {"trilink", {"carrier", "serial"}, {"carrier"}},
    {"box",
     {"host", "cards", "model", "serial", "firmware", "family", "channels", "cardserial", "rounding", "clock"},
     {"host", "cards"}},
};

// Limits the local cards and the cards of one box separately, and also bounds the carrier index to
// 0 to 15.
constexpr std::uint32_t kMaxCards = 16;
// Identification registers are read as signed 32-bit numbers.
constexpr std::uint64_t kMaxSerial = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMaxBoxModel = 0x7F;

// Thrown by the helpers below without a position; ParseCards catches it and puts the line number
// in front.
struct LineError {
    std::string text;
};

// The tokens are views into `line`, so its text must outlive them. A carriage return counts as a
// blank, which makes lines ending in CRLF work.
std::vector<std::string_view> Split(std::string_view line)
{
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        std::size_t end = at;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        // Trailing blanks leave an empty stretch here, which must not become a token.
        if (end > at) tokens.push_back(line.substr(at, end - at));
        at = end;
    }
    return tokens;
}

// A decimal or 0x-prefixed number from lo to hi.
std::uint64_t Number(const Pairs& pairs, const std::string& key, std::uint64_t lo, std::uint64_t hi)
{
    // Throws std::out_of_range for a missing key, which the LineError handlers do not catch, so
    // callers test for optional keys first.
    std::string_view text = pairs.at(key);
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal and then fails as a decimal number, because
    // parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    // The whole text has to be used up, so "12k" fails, as does "-1", since an unsigned parse
    // takes no sign. A number too large for 64 bits gets the same message.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size())
        throw LineError{key + "=" + pairs.at(key) + " is not a number"};
    if (value < lo || value > hi)
        throw LineError{key + " must be " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                        pairs.at(key)};
    return value;
}

// The card keys of a card line, or of a box line for its cards.
CardSpec CardFrom(const Pairs& pairs)
{
    CardSpec card;
    if (pairs.contains("family")) {
        const std::string& name = pairs.at("family");
        const vcrd::CardFamily* family = detail::FindFamily(name);
        // The name is tried first, and a number only if it starts with a digit. Reading name[0]
        // relies on ParseLine having refused empty values.
        if (!family && std::isdigit(static_cast<unsigned char>(name[0])))
            family = vcrd::FindCardFamily(static_cast<std::uint32_t>(Number(pairs, "family", 0, VCRD_FAMILY_MASK)));
        if (!family) {
            std::string known;
            for (const auto& f : vcrd::kCardFamilies) known += std::string(known.empty() ? "" : ", ") + f.name;
            throw LineError{"family=" + name + " is not a card family (" + known + ")"};
        }
        card.family = family->code;
    }
    // Keys that are left out keep the CardSpec defaults. A written count has to be at least 1,
    // although Card::Make also accepts 0 for the family's count.
    if (pairs.contains("channels")) card.channels = static_cast<std::uint32_t>(Number(pairs, "channels", 1, 16));
    if (pairs.contains("serial")) card.serial = static_cast<std::uint32_t>(Number(pairs, "serial", 0, kMaxSerial));
    if (pairs.contains("model")) card.model = static_cast<int>(Number(pairs, "model", 0, 0xFF));
    if (pairs.contains("rounding")) {
        const std::string& r = pairs.at("rounding");
        if (r == "exact")
            card.rounding = Rounding::Exact;
        else if (r == "divider")
            card.rounding = Rounding::Divider;
        else
            throw LineError{"rounding=" + r + " is neither exact nor divider"};
    }
    if (pairs.contains("clock"))
        card.clock = static_cast<std::int64_t>(Number(pairs, "clock", 1, std::numeric_limits<std::int64_t>::max()));
    return card;
}

// `set` holds the boxes of earlier lines and serves only to refuse a host given twice, in whatever
// case it is written.
BoxSpec BoxFrom(const Pairs& pairs, const CardSet& set)
{
    BoxSpec box;
    box.host = pairs.at("host");
    if (std::string problem = detail::HostProblem(box.host); !problem.empty()) throw LineError{problem};
    for (const BoxSpec& other : set.boxes)
        if (detail::SameText(other.host, box.host)) throw LineError{"the host " + box.host + " is given twice"};
    if (pairs.contains("model")) {
        // A number, or "Rk" and the model in hexadecimal as the box's identity shows it.
        const std::string& text = pairs.at("model");
        Pairs model{{"model", text}};
        // "Rk10" becomes "0x10", which is 16, while a plain "10" stays decimal. The rewritten text
        // goes into a map of its own because Number reads its input from one.
        if (text.size() > 2 && (text[0] == 'R' || text[0] == 'r') && (text[1] == 'k' || text[1] == 'K'))
            model["model"] = "0x" + text.substr(2);
        try {
            box.model = static_cast<std::uint32_t>(Number(model, "model", 0, kMaxBoxModel));
        } catch (const LineError&) {
            // Replaces the message from Number, which could quote the rewritten 0x text instead of
            // what the line says.
            throw LineError{"model=" + text + " is not a box model (0 to 127, or Rk0 to Rk7F)"};
        }
    }
    if (pairs.contains("serial")) box.serial = static_cast<std::uint32_t>(Number(pairs, "serial", 0, kMaxSerial));
    if (pairs.contains("firmware")) box.firmware = static_cast<std::uint32_t>(Number(pairs, "firmware", 0, kMaxSerial));
    Pairs cardPairs = pairs;
    // On a box line these two keys describe the box itself. Left in, they would be applied to its
    // cards, and a model such as "Rk2" would fail as a number.
    cardPairs.erase("serial");
    cardPairs.erase("model");
    const CardSpec card = CardFrom(cardPairs);
    const auto count = static_cast<std::uint32_t>(Number(pairs, "cards", 1, kMaxCards));
    // The upper bound leaves room for the whole run of serials: with 4 cards the first may be at
    // most 2147483644, so the last is 2147483647.
    const std::uint64_t first = pairs.contains("cardserial") ? Number(pairs, "cardserial", 0, kMaxSerial - count + 1)
                                                             : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        box.cards.push_back(card);
        // Cards are numbered upwards from the first serial: cardserial=100 with 3 cards gives 100,
        // 101 and 102. Without the key the run starts at 0.
        box.cards.back().serial = static_cast<std::uint32_t>(first + i);
    }
    return box;
}

// Adds one line's item to `set`, or throws LineError. The carrier index is handed back unchecked,
// because the card it names may stand on a later line.
void ParseLine(std::string_view line, CardSet& set, std::optional<std::uint64_t>& carrier)
{
    const std::vector<std::string_view> tokens = Split(line);
    if (tokens.empty()) return;
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords)
        if (tokens[0] == k.name) keyword = &k;
    if (!keyword) throw LineError{"unknown item '" + std::string(tokens[0]) + "' (card, trilink or box)"};

    Pairs pairs;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        const std::size_t eq = token.find('=');
        // Refuses "key", "=value" and "key=", so stored values are never empty. Only the first '='
        // splits, and a later one belongs to the value.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == token.size())
            throw LineError{"'" + std::string(token) + "' is not of the form key=value"};
        const std::string key(token.substr(0, eq));
        if (std::find(keyword->keys.begin(), keyword->keys.end(), key) == keyword->keys.end())
            throw LineError{"unknown key '" + key + "' for " + keyword->name};
        // emplace does not overwrite, so its false result reveals a repeated key.
        if (!pairs.emplace(key, token.substr(eq + 1)).second) throw LineError{"key '" + key + "' given twice"};
    }
    for (std::string_view key : keyword->required)
        if (!pairs.contains(std::string(key)))
            throw LineError{std::string(keyword->name) + " needs " + std::string(key) + "="};

    if (tokens[0] == "card") {
        if (set.cards.size() >= kMaxCards) throw LineError{"more than 16 local cards"};
        set.cards.push_back(CardFrom(pairs));
    } else if (tokens[0] == "trilink") {
        if (set.triLink) throw LineError{"a second trilink"};
        set.triLink = true;
        carrier = Number(pairs, "carrier", 0, kMaxCards - 1);
        if (pairs.contains("serial"))
            set.triLinkSerial = static_cast<std::uint32_t>(Number(pairs, "serial", 0, kMaxSerial));
    } else {
        set.boxes.push_back(BoxFrom(pairs, set));
    }
}

std::string AtLine(std::size_t line, const std::string& text) { return "line " + std::to_string(line) + ": " + text; }

}  // namespace

ParseResult ParseCards(std::string_view text)
{
    ParseResult result;
    std::optional<std::uint64_t> carrier;
    std::size_t carrierLine = 0;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line break uses up the rest of the text; otherwise the break is
        // removed too, so each pass shortens the text and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A '#' starts a comment even inside a value: "host=a#b" is read as "host=a".
        line = line.substr(0, line.find('#'));
        try {
            const bool hadCarrier = carrier.has_value();
            ParseLine(line, result.cards, carrier);
            // Remembers the line of the trilink item, since its carrier can only be checked after
            // the loop.
            if (!hadCarrier && carrier) carrierLine = number;
        } catch (const LineError& e) {
            // One bad line discards everything read so far, so an error never comes with a partial
            // card set.
            return {{}, AtLine(number, e.text)};
        }
    }
    if (carrier) {
        // The index counts card lines from 0 and leaves out the cards of boxes: carrier=1 needs at
        // least two card lines.
        if (*carrier >= result.cards.cards.size())
            return {{},
                    AtLine(carrierLine, "carrier=" + std::to_string(*carrier) + " names no local card (there are " +
                                            std::to_string(result.cards.cards.size()) + ")")};
        result.cards.cards[*carrier].triLinkCarrier = true;
    }
    return result;
}

ParseResult ReadCardsFile(const std::string& path)
{
    std::error_code code;
    // With the error code argument, a failed status query does not throw; failures other than a
    // missing file go on to the open test below.
    const auto status = std::filesystem::status(path, code);
    if (status.type() == std::filesystem::file_type::not_found) return {{}, path + " does not exist"};
    // Has to be tested before opening, because on some systems a directory opens as a stream
    // without an error.
    if (status.type() == std::filesystem::file_type::directory)
        return {{}, path + " is a directory, not a card-set file"};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {{}, path + " cannot be read"};
    std::ostringstream text;
    text << file.rdbuf();
    // Catches files that are blank throughout. One holding only comments gets past this and is
    // reported below as describing no card.
    if (text.str().find_first_not_of(" \t\r\n") == std::string::npos) return {{}, path + " is empty"};
    ParseResult result = ParseCards(text.str());
    // ParseCards accepts a text without any card; the demand for at least one card or box is made
    // only here, for files.
    if (!result.error.empty())
        result.error = path + ": " + result.error;
    else if (result.cards.cards.empty() && result.cards.boxes.empty())
        result.error = path + " describes no card";
    return result;
}

}  // namespace vcrd_sim
