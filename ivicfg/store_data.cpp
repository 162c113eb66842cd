/*
 * Converts configuration stores between an XML text or file and the in-memory StoreData, both
 * ways. Reading goes from libxml2's parser to a tree, from there through Reader into a fresh
 * StoreData, and then through ValidateStore, and the caller's data is replaced after all three
 * have succeeded. Writing runs the other way: ValidateStore comes first, then Writer builds a tree
 * that is dumped as indented UTF-8. Reader and Writer share the tables of component kinds and
 * session flags, so a change to the element or attribute names in one needs its match in the
 * other. Faults travel as an HRESULT with one line of text that names the source or the offending
 * item.
 */
#include "ivicfg/store_data.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "ivicfg/ivicfg.h"

namespace kvx::ivicfg {

namespace {

// ---- the tables of the file form ----------------------------------------------------

struct KindName {
    ComponentKind kind;
    const OLECHAR* name;
};
// The table serves both directions: NameOfKind turns a kind into its type text and
// DataComponent::Kind turns the text back. ComponentKind::Other has no row, since it stands for
// whatever type text matches none of these.
constexpr KindName kKindNames[] = {
    {ComponentKind::String, OLESTR("String")},       {ComponentKind::Integer, OLESTR("Integer")},
    {ComponentKind::Real, OLESTR("Real")},           {ComponentKind::Boolean, OLESTR("Boolean")},
    {ComponentKind::Structure, OLESTR("Structure")}, {ComponentKind::APIReference, OLESTR("APIReference")},
};

// Gives an empty text for a kind without a row, such as Other. The result points to a string
// literal, so it needs no owner.
const OLECHAR* NameOfKind(ComponentKind kind)
{
    for (const KindName& k : kKindNames) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return OLESTR("");
}

struct SessionFlag {
    const char* attribute;
    // Pointer to the bool member of DriverSession that the attribute fills, applied as
    // session.*member; it lets one loop read or write the whole set.
    bool DriverSession::*member;
};
// Reader::ReadSession and Writer::Session both loop over this table. A new flag also has to be
// added to the attribute list that ReadSession passes to Allow, or a store written with it would
// be refused as having an unknown attribute.
constexpr SessionFlag kSessionFlags[] = {
    {"cache", &DriverSession::cache},
    {"interchangeCheck", &DriverSession::interchangeCheck},
    {"queryInstrStatus", &DriverSession::queryInstrStatus},
    {"rangeCheck", &DriverSession::rangeCheck},
    {"recordCoercions", &DriverSession::recordCoercions},
    {"simulate", &DriverSession::simulate},
};

constexpr const char* kRoot = "IviConfigStore";
// Compared as text, not as a number: version "1.0" is refused just as "2" is. Writer::Store puts
// this value on the root element.
constexpr const char* kVersion = "1";

// ---- libxml2 owners ----------------------------------------------------------------

void InitLibxml()
{
    static std::once_flag once;
    // Parses may start on several threads at once; call_once lets one of them initialize libxml2
    // while the others wait until that is done.
    std::call_once(once, [] { xmlInitParser(); });
}

// Frees the document with every node linked into it, so node pointers and the views that Narrow
// makes of their names end with the DocPtr.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
// Strings that libxml2 hands out come from its own allocator and have to go back through xmlFree,
// not through delete or free.
struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
// A view of the node's own characters, not a copy; a null pointer becomes an empty view, so
// callers may compare or trim the result without a test.
std::string_view Narrow(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : ""; }

// ---- values as text ------------------------------------------------------------------

std::string Trimmed(std::string_view s)
{
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    // Text of nothing but blanks has to leave here: without a first character to keep, the length
    // computed below would make no sense.
    if (first == std::string_view::npos) {
        return std::string();
    }
    const size_t last = s.find_last_not_of(blanks);
    // Both positions are inclusive, hence the + 1: for "  a b " first is 2 and last is 4, so three
    // characters, "a b", are kept.
    return std::string(s.substr(first, last - first + 1));
}

// The whole text (blanks around it and a leading '+' allowed) as a number.
template <class T>
std::optional<T> ParseNumber(std::string_view text)
{
    std::string s = Trimmed(text);
    // std::from_chars accepts a leading minus but no plus, so the plus is taken off before the
    // call.
    if (!s.empty() && s[0] == '+') {
        s.erase(0, 1);
    }
    T value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Requiring end to be the end of the text refuses trailing characters: "12abc" stops after
    // "12" and gives nullopt rather than 12. A number too large for T is reported in ec.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Parses into the wider long long first, so that a value just outside the 32-bit range is seen and
// refused instead of wrapping: 2147483648 parses, exceeds INT32_MAX and gives nullopt.
std::optional<LONG> ParseLong(std::string_view text)
{
    const std::optional<long long> value = ParseNumber<long long>(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<LONG>(*value);
}

std::optional<double> ParseReal(std::string_view text) { return ParseNumber<double>(text); }

std::optional<bool> ParseBool(std::string_view text)
{
    // Trimming and lower-casing come first, so " TRUE " counts as true; other words, such as
    // "yes", give nullopt.
    const WString s = ToLower(ToWide(Trimmed(text)));
    if (s == OLESTR("true") || s == OLESTR("1")) {
        return true;
    }
    if (s == OLESTR("false") || s == OLESTR("0")) {
        return false;
    }
    return std::nullopt;
}

// "0x" and hexadecimal digits, or a decimal number.
std::optional<HRESULT> ParseResult(std::string_view text)
{
    const std::string s = Trimmed(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // Failure results have the top bit set and do not fit a positive 32-bit signed number, so
        // the digits are read as unsigned and cast afterwards: "0x80004005" becomes -2147467259.
        // More than eight significant digits overflow and give nullopt.
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), value, 16);
        if (ec != std::errc() || end != s.data() + s.size()) {
            return std::nullopt;
        }
        return static_cast<HRESULT>(value);
    }
    // The decimal form has to be the signed value: -2147467259 is accepted, while its unsigned
    // twin 2147500037 is beyond the range of ParseLong.
    const std::optional<LONG> value = ParseLong(s);
    return value ? std::optional<HRESULT>(*value) : std::nullopt;
}

std::string LongText(long long value) { return std::to_string(value); }

std::string RealText(double value)
{
    char buffer[64];
    // Without a precision, std::to_chars writes the shortest text that std::from_chars turns back
    // into the same double, so 0.1 is written as "0.1" and a store keeps its reals exactly through
    // writing and reading. It also ignores the locale, so the decimal sign is always a point.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string ResultText(HRESULT hr)
{
    char buffer[16];
    // Eight padded digits after "0x" make ten characters and the terminator, which fit the buffer.
    // ParseResult reads this form back to the same HRESULT.
    std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

// ---- reading ---------------------------------------------------------------------------

class Reader {
public:
    // The source is the name that begins each error text: the path of a store file, or a fixed
    // phrase for a store given as text.
    explicit Reader(std::string source) : source_(std::move(source)) {}

    const WString& Error() const { return error_; }

    bool Fail(const xmlNode* node, const std::string& fault)
    {
        std::ostringstream text;
        text << source_;
        if (node && node->line > 0) {
            text << ", line " << node->line;
        }
        text << ": " << fault;
        error_ = ToWide(text.str());
        return false;
    }

    // Fills data as it walks the tree and leaves it half filled on a fault, so Parse gives it a
    // temporary object. The children may come in any order: a session may precede the hardware
    // asset it names, because references are checked later, in ValidateStore.
    bool ReadStore(const xmlNode* root, StoreData& data)
    {
        if (!root || Narrow(root->name) != kRoot) {
            return Fail(root, std::string("the root element is not <") + kRoot + ">");
        }
        if (!Allow(root, {"version"})) {
            return false;
        }
        const std::optional<std::string> version = Attribute(root, "version");
        // A root element without a version is accepted; one that has a version must have exactly
        // the known one.
        if (version && *version != kVersion) {
            return Fail(root, "unknown store version \"" + *version + "\"");
        }
        return ForEachChild(root, [&](const xmlNode* child, std::string_view name) {
            if (name == "HardwareAsset") {
                // The new element is added first and then filled through the reference. That
                // reference holds because reading one child adds nothing to the vector the child
                // itself lives in; a reader that did so could leave it dangling.
                return ReadAsset(child, data.hardwareAssets.emplace_back());
            }
            if (name == "SoftwareModule") {
                return ReadModule(child, data.softwareModules.emplace_back());
            }
            if (name == "DriverSession") {
                return ReadSession(child, data.driverSessions.emplace_back());
            }
            if (name == "Fail") {
                return ReadFail(child, data.failures);
            }
            return Unknown(child);
        });
    }

private:
    // Calls f(child, name) for each element child; false at the first failure.
    // Text other than white space is a fault.
    template <class F>
    bool ForEachChild(const xmlNode* node, F&& f)
    {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                if (!f(child, Narrow(child->name))) {
                    return false;
                }
            } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
                // The indentation between elements arrives as text nodes of white space and has to
                // pass, since FormatStore writes such indentation itself. Comments are neither
                // elements nor text and are skipped.
                if (!Trimmed(Narrow(child->content)).empty()) {
                    return Fail(child, "unexpected text in <" + std::string(Narrow(node->name)) + ">");
                }
            }
        }
        return true;
    }

    bool Unknown(const xmlNode* node)
    {
        return Fail(node, "unknown element <" + std::string(Narrow(node->name)) + ">");
    }

    // A <Fail> child into failures; any other element is a fault.
    bool FailChild(const xmlNode* child, std::string_view name, Failures& failures)
    {
        return name == "Fail" ? ReadFail(child, failures) : Unknown(child);
    }
    // Children that may only be <Fail> elements.
    bool FailChildren(const xmlNode* node, Failures& failures)
    {
        return ForEachChild(node, [&](const xmlNode* child, std::string_view name) {
            return FailChild(child, name, failures);
        });
    }

    bool NoChildren(const xmlNode* node)
    {
        return ForEachChild(node, [&](const xmlNode* child, std::string_view name) {
            return name == "Fail" ? true : Unknown(child);
        });
    }

    // Refuses attributes that are not in names, so that a misspelt optional attribute is reported
    // instead of silently leaving its default in place. It does not ask for any of them to be
    // there; Required does that.
    bool Allow(const xmlNode* node, std::initializer_list<const char*> names)
    {
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            bool known = false;
            for (const char* n : names) {
                known = known || Narrow(a->name) == n;
            }
            if (!known) {
                return Fail(node, "unknown attribute \"" + std::string(Narrow(a->name)) + "\" of <" +
                                      std::string(Narrow(node->name)) + ">");
            }
        }
        return true;
    }

    // Keeps a missing attribute (nullopt) apart from one that is present but empty (an empty
    // string). Required, Optional and BoolAttribute rely on that difference.
    static std::optional<std::string> Attribute(const xmlNode* node, const char* name)
    {
        // xmlGetNoNsProp returns a newly allocated copy of the value, which the unique_ptr
        // releases after it has been copied into the std::string.
        std::unique_ptr<xmlChar, XmlFree> value(xmlGetNoNsProp(node, X(name)));
        if (!value) {
            return std::nullopt;
        }
        return std::string(Narrow(value.get()));
    }

    // Only the presence is tested: name="" passes here, and it is ValidateStore that refuses an
    // empty name. On failure out keeps its value.
    bool Required(const xmlNode* node, const char* name, std::string& out)
    {
        std::optional<std::string> value = Attribute(node, name);
        if (!value) {
            return Fail(node, "<" + std::string(Narrow(node->name)) + "> needs the attribute \"" + name + "\"");
        }
        out = std::move(*value);
        return true;
    }

    // The type of out selects the overload; this one goes through the narrow one and widens the
    // result.
    bool Required(const xmlNode* node, const char* name, WString& out)
    {
        std::string value;
        if (!Required(node, name, value)) {
            return false;
        }
        out = ToWide(value);
        return true;
    }

    // Leaves out as it was when the attribute is missing. It cannot fail and returns true so that
    // it can stand in the && chains next to Required.
    bool Optional(const xmlNode* node, const char* name, WString& out)
    {
        if (const std::optional<std::string> value = Attribute(node, name)) {
            out = ToWide(*value);
        }
        return true;
    }

    // The attribute is required, unlike that of BoolAttribute: an absent one is a fault, as is
    // text that ParseLong refuses.
    bool LongAttribute(const xmlNode* node, const char* name, LONG& out)
    {
        std::string text;
        if (!Required(node, name, text)) {
            return false;
        }
        const std::optional<LONG> value = ParseLong(text);
        if (!value) {
            return Fail(node, std::string("\"") + name + "\" is not a 32-bit integer: \"" + text + "\"");
        }
        out = *value;
        return true;
    }

    bool BoolAttribute(const xmlNode* node, const char* name, bool& out)
    {
        const std::optional<std::string> text = Attribute(node, name);
        if (!text) {
            return true;  // the default stays
        }
        const std::optional<bool> value = ParseBool(*text);
        if (!value) {
            return Fail(node, std::string("\"") + name + "\" is not true, false, 1 or 0: \"" + *text + "\"");
        }
        out = *value;
        return true;
    }

    bool ReadFail(const xmlNode* node, Failures& failures)
    {
        WString member;
        WString result;
        InjectedFailure failure;
        // The conditions run from left to right and stop at the first fault, so the text that Fail
        // recorded for it is the one reported.
        if (!Allow(node, {"member", "hresult", "text"}) || !Required(node, "member", member) ||
            !Required(node, "hresult", result) || !Optional(node, "text", failure.text) || !NoChildren(node)) {
            return false;
        }
        const std::optional<HRESULT> hr = ParseResult(ToNarrow(result));
        // An injected result has to be a failure: "0" or "0x00000001" would be a success code and
        // is refused, the same rule that CheckFailures applies to stores built in memory.
        if (!hr || SUCCEEDED(*hr)) {
            return Fail(node, "\"hresult\" is not a failure result: \"" + ToNarrow(result) + "\"");
        }
        failure.hr = *hr;
        // Entries are keyed by member, so when two <Fail> elements of one parent name the same
        // member, the later one replaces the earlier.
        failures[ToNarrow(member)] = std::move(failure);
        return true;
    }

    bool ReadAsset(const xmlNode* node, HardwareAsset& asset)
    {
        return Allow(node, {"name", "ioResourceDescriptor"}) && Required(node, "name", asset.name) &&
               Optional(node, "ioResourceDescriptor", asset.ioResourceDescriptor) && FailChildren(node, asset.failures);
    }

    // Physical names and data components may be mixed in any order; each kind keeps its own
    // document order in its vector.
    bool ReadModule(const xmlNode* node, SoftwareModule& module)
    {
        return Allow(node, {"name"}) && Required(node, "name", module.name) &&
               ForEachChild(node, [&](const xmlNode* child, std::string_view name) {
                   if (name == "PhysicalName") {
                       PhysicalName& physical = module.physicalNames.emplace_back();
                       return Allow(child, {"name", "rcName"}) && Required(child, "name", physical.name) &&
                              Optional(child, "rcName", physical.rcName) && FailChildren(child, physical.failures);
                   }
                   if (name == "DataComponent") {
                       return ReadComponent(child, module.dataComponents.emplace_back());
                   }
                   return FailChild(child, name, module.failures);
               });
    }

    bool ReadSession(const xmlNode* node, DriverSession& session)
    {
        if (!Allow(node, {"name", "hardwareAsset", "softwareModule", "driverSetup", "cache", "interchangeCheck",
                          "queryInstrStatus", "rangeCheck", "recordCoercions", "simulate"}) ||
            !Required(node, "name", session.name) || !Optional(node, "hardwareAsset", session.hardwareAsset) ||
            !Optional(node, "softwareModule", session.softwareModule) ||
            !Optional(node, "driverSetup", session.driverSetup)) {
            return false;
        }
        // The flags are optional one by one; a flag missing from the element keeps the value that
        // DriverSession starts with.
        for (const SessionFlag& flag : kSessionFlags) {
            if (!BoolAttribute(node, flag.attribute, session.*flag.member)) {
                return false;
            }
        }
        return ForEachChild(node, [&](const xmlNode* child, std::string_view name) {
            if (name == "VirtualName") {
                return ReadVirtualName(child, session.virtualNames.emplace_back());
            }
            if (name == "DataComponent") {
                return ReadComponent(child, session.dataComponents.emplace_back());
            }
            return FailChild(child, name, session.failures);
        });
    }

    bool ReadVirtualName(const xmlNode* node, VirtualName& virtualName)
    {
        return Allow(node, {"name", "mapTo"}) && Required(node, "name", virtualName.name) &&
               Optional(node, "mapTo", virtualName.mapTo) &&
               ForEachChild(node, [&](const xmlNode* child, std::string_view name) {
                   if (name == "VirtualRange") {
                       VirtualRange& range = virtualName.ranges.emplace_back();
                       // All three numbers are required. As with the other elements, the chain
                       // stops at the first bad attribute, and the <Fail> children are read last.
                       return Allow(child, {"min", "max", "startingPhysicalIndex"}) &&
                              LongAttribute(child, "min", range.min) && LongAttribute(child, "max", range.max) &&
                              LongAttribute(child, "startingPhysicalIndex", range.startingPhysicalIndex) &&
                              FailChildren(child, range.failures);
                   }
                   return FailChild(child, name, virtualName.failures);
               });
    }

    // Reads the type first, because the kind it names decides which member receives the value and
    // whether nested components are allowed. Calls itself for the children of a Structure, to any
    // depth the document has.
    bool ReadComponent(const xmlNode* node, DataComponent& component)
    {
        if (!Allow(node, {"name", "type", "value"}) || !Required(node, "name", component.name) ||
            !Required(node, "type", component.type)) {
            return false;
        }
        const ComponentKind kind = component.Kind();
        const std::optional<std::string> value = Attribute(node, "value");
        switch (kind) {
        case ComponentKind::Integer: {
            // A missing value and a malformed one both end as nullopt and share one message, so
            // "", "1.5" and no attribute at all are refused alike.
            const std::optional<LONG> v = value ? ParseLong(*value) : std::nullopt;
            if (!v) {
                return Fail(node, "an Integer component needs a 32-bit integer \"value\"");
            }
            component.integer = *v;
            break;
        }
        case ComponentKind::Real: {
            const std::optional<double> v = value ? ParseReal(*value) : std::nullopt;
            if (!v) {
                return Fail(node, "a Real component needs a number \"value\"");
            }
            component.real = *v;
            break;
        }
        case ComponentKind::Boolean: {
            const std::optional<bool> v = value ? ParseBool(*value) : std::nullopt;
            if (!v) {
                return Fail(node, "a Boolean component needs a \"value\" of true, false, 1 or 0");
            }
            component.boolean = *v;
            break;
        }
        case ComponentKind::Structure:
            // A Structure carries its contents in child components; a value would have no member
            // to go to, so even an empty one is refused.
            if (value) {
                return Fail(node, "a Structure component has no \"value\"");
            }
            break;
        default:
            // String, APIReference and types not in the kind table keep the value as plain text.
            // It may be missing here, which gives an empty text, and a type unknown to this code
            // survives reading and writing.
            component.text = value ? ToWide(*value) : WString();
            break;
        }
        return ForEachChild(node, [&](const xmlNode* child, std::string_view name) {
            // Under any other kind a nested <DataComponent> falls through to FailChild and is
            // reported as an unknown element.
            if (name == "DataComponent" && kind == ComponentKind::Structure) {
                return ReadComponent(child, component.components.emplace_back());
            }
            return FailChild(child, name, component.failures);
        });
    }

    std::string source_;
    WString error_;
};

// ---- writing ---------------------------------------------------------------------------

class Writer {
public:
    // The new node is linked under its parent at once and so belongs to the document; nothing here
    // frees it by itself. Children appear in the file in the order of these calls.
    xmlNode* Element(xmlNode* parent, const char* name) { return xmlNewChild(parent, nullptr, X(name), nullptr); }
    static void Set(xmlNode* node, const char* name, std::string_view value)
    {
        // A string_view need not end in a null character, which libxml2 needs, hence the temporary
        // std::string. It lives until the end of the statement, and xmlNewProp copies the value.
        // Characters such as & and < are escaped when the document is written out.
        xmlNewProp(node, X(name), X(std::string(value).c_str()));
    }
    static void Set(xmlNode* node, const char* name, WStringView value) { Set(node, name, ToNarrow(value)); }

    void Fails(xmlNode* node, const Failures& failures)
    {
        for (const auto& [member, failure] : failures) {
            xmlNode* e = Element(node, "Fail");
            Set(e, "member", std::string_view(member));
            Set(e, "hresult", std::string_view(ResultText(failure.hr)));
            // An empty text is left out, which reads back the same, since Optional then leaves the
            // text of a new InjectedFailure alone.
            if (!failure.text.empty()) {
                Set(e, "text", WStringView(failure.text));
            }
        }
    }

    // Mirror of Reader::ReadComponent: the kind selects which one of the members is written, and
    // values held in the others are not stored. The type is written as it was given, so "integer"
    // keeps its lower case although it is treated as Integer.
    void Component(xmlNode* parent, const DataComponent& c)
    {
        xmlNode* e = Element(parent, "DataComponent");
        Set(e, "name", WStringView(c.name));
        Set(e, "type", WStringView(c.type));
        switch (c.Kind()) {
        case ComponentKind::Integer:
            Set(e, "value", std::string_view(LongText(c.integer)));
            break;
        case ComponentKind::Real:
            Set(e, "value", std::string_view(RealText(c.real)));
            break;
        case ComponentKind::Boolean:
            Set(e, "value", std::string_view(c.boolean ? "true" : "false"));
            break;
        case ComponentKind::Structure:
            for (const DataComponent& child : c.components) {
                Component(e, child);
            }
            break;
        // Covers the same kinds as the default branch of ReadComponent, and writes the value even
        // when it is empty.
        default:
            Set(e, "value", WStringView(c.text));
            break;
        }
        Fails(e, c.failures);
    }

    void Store(xmlNode* root, const StoreData& data)
    {
        // The version goes on the root node that FormatStore has already created and linked; from
        // here on the nodes are added beneath it.
        Set(root, "version", std::string_view(kVersion));
        for (const HardwareAsset& asset : data.hardwareAssets) {
            xmlNode* e = Element(root, "HardwareAsset");
            Set(e, "name", WStringView(asset.name));
            Set(e, "ioResourceDescriptor", WStringView(asset.ioResourceDescriptor));
            Fails(e, asset.failures);
        }
        for (const SoftwareModule& module : data.softwareModules) {
            xmlNode* e = Element(root, "SoftwareModule");
            Set(e, "name", WStringView(module.name));
            for (const PhysicalName& physical : module.physicalNames) {
                xmlNode* p = Element(e, "PhysicalName");
                Set(p, "name", WStringView(physical.name));
                Set(p, "rcName", WStringView(physical.rcName));
                Fails(p, physical.failures);
            }
            for (const DataComponent& c : module.dataComponents) {
                Component(e, c);
            }
            Fails(e, module.failures);
        }
        for (const DriverSession& session : data.driverSessions) {
            Session(root, session);
        }
        Fails(root, data.failures);
    }

    void Session(xmlNode* root, const DriverSession& session)
    {
        xmlNode* e = Element(root, "DriverSession");
        Set(e, "name", WStringView(session.name));
        // An empty reference means that the session names no asset or module, so the attribute is
        // dropped; the reader then leaves the member empty.
        if (!session.hardwareAsset.empty()) {
            Set(e, "hardwareAsset", WStringView(session.hardwareAsset));
        }
        if (!session.softwareModule.empty()) {
            Set(e, "softwareModule", WStringView(session.softwareModule));
        }
        // Flags are written even when false, so what is read back does not depend on the default
        // that BoolAttribute would leave for a missing one.
        for (const SessionFlag& flag : kSessionFlags) {
            Set(e, flag.attribute, std::string_view(session.*flag.member ? "true" : "false"));
        }
        if (!session.driverSetup.empty()) {
            Set(e, "driverSetup", WStringView(session.driverSetup));
        }
        for (const VirtualName& v : session.virtualNames) {
            xmlNode* n = Element(e, "VirtualName");
            Set(n, "name", WStringView(v.name));
            Set(n, "mapTo", WStringView(v.mapTo));
            for (const VirtualRange& r : v.ranges) {
                xmlNode* r_ = Element(n, "VirtualRange");
                Set(r_, "min", std::string_view(LongText(r.min)));
                Set(r_, "max", std::string_view(LongText(r.max)));
                Set(r_, "startingPhysicalIndex", std::string_view(LongText(r.startingPhysicalIndex)));
                Fails(r_, r.failures);
            }
            Fails(n, v.failures);
        }
        for (const DataComponent& c : session.dataComponents) {
            Component(e, c);
        }
        Fails(e, session.failures);
    }
};

// ---- validation ------------------------------------------------------------------------

bool CheckFailures(const Failures& failures, const WString& owner, WString& error)
{
    for (const auto& [member, failure] : failures) {
        if (member.empty() || SUCCEEDED(failure.hr)) {
            error = OLESTR("An injected failure of ") + owner + OLESTR(" has no member or no failure result.");
            return false;
        }
    }
    return true;
}

// Walks the tree depth first and stops at the first fault. The phrase grows with the depth, so a
// fault reads like: the data component "B" of the data component "A" of the driver session "S".
// Equal names among components are allowed.
bool CheckComponents(const std::vector<DataComponent>& components, const WString& owner, WString& error)
{
    for (const DataComponent& c : components) {
        const WString where = OLESTR("the data component \"") + c.name + OLESTR("\" of ") + owner;
        if (c.name.empty() || c.type.empty()) {
            error = OLESTR("A data component of ") + owner + OLESTR(" has no name or no type.");
            return false;
        }
        // Writer::Component writes nested components for a Structure alone; under another kind
        // they would be lost without notice, so such a store is refused.
        if (!c.components.empty() && c.Kind() != ComponentKind::Structure) {
            error = where + OLESTR(" holds data components but is no Structure.");
            return false;
        }
        if (!CheckFailures(c.failures, where, error) || !CheckComponents(c.components, where, error)) {
            return false;
        }
    }
    return true;
}

// Works for any item type with a name and failures. The set compares names exactly, as FindByName
// does, so names that differ in case count as different. The kind is a singular noun, to which the
// message for duplicates adds an "s".
template <class T>
bool CheckUniqueNames(const std::vector<T>& items, const OLECHAR* kind, WString& error)
{
    std::set<WString> names;
    for (const T& item : items) {
        if (item.name.empty()) {
            error = WString(OLESTR("A ")) + kind + OLESTR(" has no name.");
            return false;
        }
        // insert reports false in second when the name was already in the set, which makes the
        // test and the recording one step.
        if (!names.insert(item.name).second) {
            error = WString(OLESTR("Two of the store's ")) + kind + OLESTR("s are named \"") + item.name +
                    OLESTR("\".");
            return false;
        }
        if (!CheckFailures(item.failures, WString(kind) + OLESTR(" \"") + item.name + OLESTR("\""), error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- DataComponent -----------------------------------------------------------------------

ComponentKind DataComponent::Kind() const
{
    for (const KindName& k : kKindNames) {
        // The case of the type text does not matter here: "string" and "STRING" are both String.
        // An empty or unknown type matches no row and ends as Other.
        if (EqualsNoCase(type, k.name)) {
            return k.kind;
        }
    }
    return ComponentKind::Other;
}

namespace {

// Common start of the factories below: sets name and type and leaves the value members at their
// defaults. The kind has to be one with a row in the table, because NameOfKind gives an empty type
// for others and CheckComponents refuses that.
DataComponent OfKind(WString name, ComponentKind kind)
{
    DataComponent c;
    c.name = std::move(name);
    c.type = NameOfKind(kind);
    return c;
}

}  // namespace

DataComponent DataComponent::String(WString name, WString value)
{
    DataComponent c = OfKind(std::move(name), ComponentKind::String);
    c.text = std::move(value);
    return c;
}

DataComponent DataComponent::Integer(WString name, LONG value)
{
    DataComponent c = OfKind(std::move(name), ComponentKind::Integer);
    c.integer = value;
    return c;
}

DataComponent DataComponent::Real(WString name, double value)
{
    DataComponent c = OfKind(std::move(name), ComponentKind::Real);
    c.real = value;
    return c;
}

DataComponent DataComponent::Boolean(WString name, bool value)
{
    DataComponent c = OfKind(std::move(name), ComponentKind::Boolean);
    c.boolean = value;
    return c;
}

DataComponent DataComponent::Structure(WString name, std::vector<DataComponent> components)
{
    DataComponent c = OfKind(std::move(name), ComponentKind::Structure);
    c.components = std::move(components);
    return c;
}

// Keeps the published API in text, the same member a String uses; the type alone tells the two
// apart.
DataComponent DataComponent::APIReference(WString name, WString publishedApi)
{
    DataComponent c = OfKind(std::move(name), ComponentKind::APIReference);
    c.text = std::move(publishedApi);
    return c;
}

DataComponent DataComponent::InitialSettings(std::vector<DataComponent> components)
{
    return Structure(OLESTR("Configurable Initial Settings"), std::move(components));
}

// ---- StoreData ------------------------------------------------------------------------------

namespace {

// Exact comparison from front to back, null when nothing matches. In a validated store names are
// unique, so the first match is the only one. The pointer refers into the vector and is lost when
// that vector grows or goes away.
template <class T>
const T* FindByName(const std::vector<T>& items, WStringView name)
{
    for (const T& item : items) {
        if (item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

const HardwareAsset* StoreData::FindHardwareAsset(WStringView name) const { return FindByName(hardwareAssets, name); }
const SoftwareModule* StoreData::FindSoftwareModule(WStringView name) const
{
    return FindByName(softwareModules, name);
}
const DriverSession* StoreData::FindDriverSession(WStringView name) const { return FindByName(driverSessions, name); }

// Makes one line per driver session, in store order: the name, then what stands behind it.
std::vector<std::string> LogicalNameLines(const StoreData& data)
{
    std::vector<std::string> lines;
    for (const DriverSession& session : data.driverSessions) {
        std::string line = ToNarrow(session.name);
        // Pads the name to 16 characters, or to two blanks past its end if it is longer, so that
        // the second column lines up for short names and never touches a long one: a name of 4
        // gets 12 blanks, a name of 20 gets 2.
        line.resize(std::max<std::size_t>(line.size() + 2, 16), ' ');
        const HardwareAsset* asset = data.FindHardwareAsset(session.hardwareAsset);
        // Simulation is asked first, so a simulated session is shown as such even when it names a
        // hardware asset.
        if (session.simulate) {
            line += "simulated instrument";
        } else if (asset) {
            line += ToNarrow(asset->ioResourceDescriptor) + " (hardware asset " + ToNarrow(asset->name) + ")";
        } else {
            line += "no hardware asset";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Run on both paths: by Parse after the reader and by FormatStore before the writer, so a rule
// added here binds what can be saved as well as what can be loaded. Stops at the first fault and
// describes it in error; on success error is left alone.
bool ValidateStore(const StoreData& data, WString& error)
{
    // Names are checked before the references further down, so that a lookup by name there can
    // have one answer at most.
    if (!CheckFailures(data.failures, OLESTR("the store"), error) ||
        !CheckUniqueNames(data.hardwareAssets, OLESTR("hardware asset"), error) ||
        !CheckUniqueNames(data.softwareModules, OLESTR("software module"), error) ||
        !CheckUniqueNames(data.driverSessions, OLESTR("driver session"), error)) {
        return false;
    }
    for (const SoftwareModule& module : data.softwareModules) {
        const WString owner = OLESTR("the software module \"") + module.name + OLESTR("\"");
        for (const PhysicalName& physical : module.physicalNames) {
            if (physical.name.empty()) {
                error = OLESTR("A physical name of ") + owner + OLESTR(" has no name.");
                return false;
            }
            if (!CheckFailures(physical.failures, owner, error)) {
                return false;
            }
        }
        if (!CheckComponents(module.dataComponents, owner, error)) {
            return false;
        }
    }
    for (const DriverSession& session : data.driverSessions) {
        const WString owner = OLESTR("the driver session \"") + session.name + OLESTR("\"");
        // An empty reference is allowed and means none; a name that is given has to belong to an
        // asset in this same store.
        if (!session.hardwareAsset.empty() && !data.FindHardwareAsset(session.hardwareAsset)) {
            error = owner + OLESTR(" names the hardware asset \"") + session.hardwareAsset +
                    OLESTR("\", which the store lacks.");
            return false;
        }
        if (!session.softwareModule.empty() && !data.FindSoftwareModule(session.softwareModule)) {
            error = owner + OLESTR(" names the software module \"") + session.softwareModule +
                    OLESTR("\", which the store lacks.");
            return false;
        }
        for (const VirtualName& v : session.virtualNames) {
            if (v.name.empty()) {
                error = OLESTR("A virtual name of ") + owner + OLESTR(" has no name.");
                return false;
            }
            if (!CheckFailures(v.failures, owner, error)) {
                return false;
            }
            for (const VirtualRange& r : v.ranges) {
                if (!CheckFailures(r.failures, owner, error)) {
                    return false;
                }
            }
        }
        if (!CheckComponents(session.dataComponents, owner, error)) {
            return false;
        }
    }
    return true;
}

// ---- file form ---------------------------------------------------------------------------------

namespace {

// The first error of a parse, kept by the context's structured error handler
// (the default handler would print to the standard error).
struct FirstError {
    // Says that an error has been kept; a flag of its own, since neither the message nor the line
    // has to be present.
    bool set = false;
    std::string message;
    // Stays 0 when the line is not known, and Parse then leaves it out of the message.
    int line = 0;
};

// userData is the parser context, as Parse arranges, and the context's _private leads on to the
// FirstError. Later errors are often mere consequences of the first and are dropped, as are
// warnings, whose level is below XML_ERR_ERROR.
void KeepFirstError(void* userData, xmlError* error)
{
    auto* context = static_cast<xmlParserCtxt*>(userData);
    auto* first = context ? static_cast<FirstError*>(context->_private) : nullptr;
    if (!first || !error || first->set || error->level < XML_ERR_ERROR) {
        return;
    }
    first->set = true;
    // libxml2 ends its messages with a line break, which would split the one-line error text.
    first->message = Trimmed(error->message ? error->message : "not well-formed XML");
    first->line = error->line;
}

// Shared by ParseStore and ReadStoreFile, which differ in the source name that begins the
// messages. A fault in the XML, in the store's form or in its contents gives IVICFG_E_UNREADABLE;
// data is touched only on success.
HRESULT Parse(std::string_view xml, const std::string& source, StoreData& data, WString& error)
{
    InitLibxml();
    std::unique_ptr<xmlParserCtxt, CtxtFree> context(xmlNewParserCtxt());
    if (!context || !context->sax) {
        error = ToWide(source) + OLESTR(": out of memory");
        return E_OUTOFMEMORY;
    }
    // xmlCtxtReadMemory takes the length as an int, so a longer text has to be refused before the
    // cast below.
    if (xml.size() > static_cast<size_t>(INT_MAX)) {
        error = ToWide(source) + OLESTR(": the store is too large");
        return IVICFG_E_UNREADABLE;
    }
    FirstError first;
    // The handler has to be in place before the parse starts. It gets a pointer to the local
    // variable, which outlives the xmlCtxtReadMemory call.
    context->_private = &first;
    context->userData = context.get();
    context->sax->serror = KeepFirstError;
    // The explicit "UTF-8" takes precedence over an encoding named in the XML declaration, and
    // XML_PARSE_NONET keeps the parser from fetching anything over the network. The returned tree
    // is not owned by the context and needs its own DocPtr.
    DocPtr doc(xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                 XML_PARSE_NONET));
    // Both tests are needed: libxml2 can report an error, for example about a namespace prefix,
    // and still return a document.
    if (!doc || first.set) {
        std::ostringstream text;
        text << source;
        if (first.line > 0) {
            text << ", line " << first.line;
        }
        text << ": " << (first.set ? first.message : std::string("not well-formed XML"));
        error = ToWide(text.str());
        return IVICFG_E_UNREADABLE;
    }
    Reader reader(source);
    StoreData parsed;
    if (!reader.ReadStore(xmlDocGetRootElement(doc.get()), parsed)) {
        error = reader.Error();
        return IVICFG_E_UNREADABLE;
    }
    WString fault;
    if (!ValidateStore(parsed, fault)) {
        error = ToWide(source) + OLESTR(": ") + fault;
        return IVICFG_E_UNREADABLE;
    }
    // Moved only after the checks, so a caller that reloads a store keeps its old contents when
    // the new text is faulty.
    data = std::move(parsed);
    return S_OK;
}

}  // namespace

HRESULT ParseStore(std::string_view xml, StoreData& data, WString& error)
{
    return Parse(xml, "store text", data, error);
}

HRESULT ReadStoreFile(const std::string& path, StoreData& data, WString& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is read right after the failed open, before other library calls can change it.
        error = ToWide(path) + OLESTR(": cannot open the file (") + ToWide(std::strerror(errno)) + OLESTR(")");
        return IVICFG_E_UNREADABLE;
    }
    std::ostringstream content;
    // Copies the whole file in one step. An empty file yields an empty text, which the parser then
    // refuses as a document without content.
    content << in.rdbuf();
    if (in.bad()) {
        error = ToWide(path) + OLESTR(": cannot read the file");
        return IVICFG_E_UNREADABLE;
    }
    return Parse(content.str(), path, data, error);
}

// Gives E_INVALIDARG for a store that breaks the rules of ValidateStore, so what it writes
// satisfies the same checks on reading. The caller's xml is assigned at the very end and stays as
// it was on failure.
HRESULT FormatStore(const StoreData& data, std::string& xml, WString& error)
{
    if (!ValidateStore(data, error)) {
        return E_INVALIDARG;
    }
    InitLibxml();
    DocPtr doc(xmlNewDoc(X("1.0")));
    xmlNode* root = doc ? xmlNewDocNode(doc.get(), nullptr, X(kRoot), nullptr) : nullptr;
    if (!root) {
        error = OLESTR("out of memory");
        return E_OUTOFMEMORY;
    }
    // xmlNewDocNode ties the node to the document but does not link it into the tree; after this
    // call the root, and what Writer adds to it, is freed with the document.
    xmlDocSetRootElement(doc.get(), root);
    Writer().Store(root, data);
    xmlChar* text = nullptr;
    int size = 0;
    // The final 1 asks for indentation. The text pointer stays null when the dump fails, which is
    // the only sign of failure here, as the function returns nothing.
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    std::unique_ptr<xmlChar, XmlFree> owned(text);
    if (!text) {
        error = OLESTR("out of memory");
        return E_OUTOFMEMORY;
    }
    // Uses the size that the dump reported rather than searching for the terminator; the buffer
    // itself is released by owned.
    xml.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
    return S_OK;
}

HRESULT WriteStoreFile(const StoreData& data, const std::string& path, WString& error)
{
    std::string xml;
    // Formatting comes before the file is opened, because opening truncates it: a store that is
    // refused leaves an existing file as it was.
    const HRESULT hr = FormatStore(data, xml, error);
    if (FAILED(hr)) {
        return hr;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = ToWide(path) + OLESTR(": cannot create the file (") + ToWide(std::strerror(errno)) + OLESTR(")");
        return IVICFG_E_UNWRITABLE;
    }
    out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
    // Closing flushes what the stream still buffers, so a full disk may show up only here; testing
    // the stream before the close would miss that.
    out.close();
    if (!out) {
        error = ToWide(path) + OLESTR(": cannot write the file");
        return IVICFG_E_UNWRITABLE;
    }
    return S_OK;
}

}  // namespace kvx::ivicfg
