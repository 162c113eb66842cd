/*
 * Answers which instrument models are known and which family each belongs to, and translates
 * enumeration values to and from the texts exchanged with the instrument. The tables are built on
 * first use and only read afterwards. The node's checks pass the current model to the model table.
 * FormatEnumValue and ParseEnumValue find a converter by the enumeration's name; the converter
 * picks the entry for the current model, and that entry does the lookup. The lower layers answer
 * just false or null, and the driver's methods turn that into an error report.
 */
#include "framework/model_table.h"

#include <algorithm>
#include <limits>

#include "framework/driver.h"
#include "framework/error_reporter.h"

namespace kvx {

// A fixed list, so the answer does not depend on the locale as that of iswspace does.
bool IsWideSpace(OLECHAR c)
{
    switch (c) {
    case OLESTR('\t'):
    case OLESTR('\n'):
    case OLESTR('\v'):
    case OLESTR('\f'):
    case OLESTR('\r'):
    case OLESTR(' '):
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // The range ends at U+200A, so the zero width space U+200B is not counted as white space.
        return c >= 0x2000 && c <= 0x200A;
    }
}

WString TrimWideSpace(WStringView text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWideSpace(text[begin])) {
        ++begin;
    }
    // The bound is begin, not 0: for a text of white space alone the first loop has moved begin to
    // the end, this loop does nothing, and the result is empty.
    while (end > begin && IsWideSpace(text[end - 1])) {
        --end;
    }
    return WString(text.substr(begin, end - begin));
}

// ---- model table --------------------------------------------------------------

CModelFamilyTable::CModelFamilyTable(std::initializer_list<Pair> pairs)
{
    for (const Pair& pair : pairs) {
        const WStringView model = OleView(pair.model);
        const WStringView family = OleView(pair.family);
        // A model without a family is still entered as a known model below; it is just in no
        // family's list.
        if (!family.empty()) {
            std::vector<WString>* models = families_.Lookup(family);
            if (!models) {
                families_.SetAt(family, {});
                models = families_.Lookup(family);
            }
            models->emplace_back(model);
        }
        // Has to come before the SetAt on models_: after it the model would always be found and
        // modelOrder_ would stay empty. The test also keeps a model listed under several families
        // from appearing twice in the order.
        if (!models_.Lookup(model)) {
            modelOrder_.emplace_back(model);
        }
        models_.SetAt(model, ModelEntry{WString(model), WString(family)});
        lowerModels_.SetAt(ToLower(model), WString(model));
    }
}

// Tries the exact spelling first, then the lower-case one, and returns the name as the table
// spells it: "rk2.52X" is looked up as "rk2.52x" and gives "Rk2.52x". The pointer leads into the
// table and is null for an unknown model.
const WString* CModelFamilyTable::FindModel(WStringView name) const
{
    if (const ModelEntry* entry = models_.Lookup(name)) {
        return &entry->name;
    }
    return lowerModels_.Lookup(ToLower(name));
}

bool CModelFamilyTable::IsModelInFamily(WStringView model, WStringView family) const
{
    const std::vector<WString>* models = ModelsOf(family);
    const WString* known = FindModel(model);
    if (!models || !known) {
        return false;
    }
    // Compares with the table's own spelling and not with the argument, so a model given in other
    // letter case still matches.
    for (const WString& m : *models) {
        if (m == *known) {
            return true;
        }
    }
    return false;
}

const CModelFamilyTable& GetModelFamilyTable()
{
    // The supported models and their families, in the order of the driver's
    // supported-model list.
    static const CModelFamilyTable table{
        {OLESTR("Qv2.52xx Series"), OLESTR("Qv2")},
        {OLESTR("Qv2.52xx-ext Series"), OLESTR("Qv2")},
        {OLESTR("Qv4.57xx-x8 Series"), OLESTR("Qv4")},
        {OLESTR("Rk2.52x"), OLESTR("Rk2")},
        {OLESTR("Rk2.57x"), OLESTR("Rk2")},
        {OLESTR("Qw4.57xx-x4 Series"), OLESTR("Qw4")},
        {OLESTR("Rk6.52x"), OLESTR("Rk6")},
        {OLESTR("Rk6.57x"), OLESTR("Rk6")},
    };
    return table;
}

// ---- enumeration commands -------------------------------------------------------

CEnumCommandEntry::CEnumCommandEntry(SHORT value, std::initializer_list<const OLECHAR*> texts) : value_(value)
{
    for (const OLECHAR* text : texts) {
        texts_.emplace_back(OleView(text));
    }
}

// The array must end with a null pointer; a null array gives an entry without texts.
CEnumCommandEntry::CEnumCommandEntry(SHORT value, const OLECHAR* const* texts) : value_(value)
{
    for (const OLECHAR* const* p = texts; p && *p; ++p) {
        texts_.emplace_back(OleView(*p));
    }
}

CEnumCommand<short>::CEnumCommand(WString modelOrFamily, std::vector<CEnumCommandEntry> entries)
    : CModelBasedType(std::move(modelOrFamily))
{
    for (const CEnumCommandEntry& entry : entries) {
        // The first text is the one used for formatting, while each of the texts is accepted when
        // parsing. A value without texts is still known and formats as an empty string.
        valueToText_[entry.Value()] = entry.Texts().empty() ? WString() : entry.Texts().front();
        for (const WString& text : entry.Texts()) {
            textToValue_.SetAt(text, entry.Value());
            maxLength_ = std::max(maxLength_, static_cast<LONG>(text.size()));
        }
    }
}

bool CEnumCommand<short>::ValueToCommand(short value, WString& text) const
{
    const auto it = valueToText_.find(value);
    if (it == valueToText_.end()) {
        return false;
    }
    text = it->second;
    return true;
}

bool CEnumCommand<short>::CommandToValue(WStringView text, short& value) const
{
    const short* found = textToValue_.Lookup(text);
    if (!found) {
        return false;
    }
    value = *found;
    return true;
}

CEnumCommandConverter<short>::CEnumCommandConverter(std::vector<std::unique_ptr<CEnumCommand<short>>> items)
{
    // The items are moved away here, so the loop below has to go through map_.
    map_.Add(std::move(items));
    for (const auto& item : map_.Items()) {
        maxLength_ = std::max(maxLength_, item->GetMaxCommandLength());
    }
}

bool CEnumCommandConverter<short>::ValueToCommand(WStringView model, LONG value, WString& text) const
{
    // Without this check the cast below could turn an invalid value into a valid one: 65537 would
    // become 1.
    if (value < std::numeric_limits<short>::min() || value > std::numeric_limits<short>::max()) {
        return false;
    }
    const CEnumCommand<short>* item = map_.Lookup(model);
    return item && item->ValueToCommand(static_cast<short>(value), text);
}

bool CEnumCommandConverter<short>::CommandToValue(WStringView model, WStringView text, SHORT& value) const
{
    // The line end or padding of a reply would otherwise make the lookup fail.
    const WString trimmed = TrimWideSpace(text);
    const CEnumCommand<short>* item = map_.Lookup(model);
    return item && item->CommandToValue(trimmed, value);
}

namespace {

struct EnumConverterEntry {
    const OLECHAR* name;
    // A function instead of a reference, so the table can be constexpr and a converter is built
    // only when first asked for.
    const IEnumCommandConverter& (*get)();
};

// The enumerations that have a converter.
constexpr EnumConverterEntry kEnumConverters[] = {
    {OLESTR("VARIANT_BOOL"), &GetVariantBoolConverter},
};

}  // namespace

const IEnumCommandConverter& GetVariantBoolConverter()
{
    static const CEnumCommandConverter<short> converter = [] {
        // Both 1 and -1 are entered, so a plain 1 finds a text just as VARIANT_TRUE does.
        std::vector<CEnumCommandEntry> entries{
            CEnumCommandEntry(1, {OLESTR("1, ON")}),
            CEnumCommandEntry(-1, {OLESTR("1, ON")}),
            CEnumCommandEntry(0, {OLESTR("0, OFF")}),
        };
        std::vector<std::unique_ptr<CEnumCommand<short>>> items;
        // Added with push_back because unique_ptr cannot be copied out of an initializer list.
        items.push_back(std::make_unique<CEnumCommand<short>>(WString(), std::move(entries)));
        return CEnumCommandConverter<short>(std::move(items));
    }();
    return converter;
}

// Ignores letter case. The result is a static object the caller must not delete, or null for a
// name without a converter.
const IEnumCommandConverter* FindEnumConverter(WStringView enumName)
{
    for (const EnumConverterEntry& entry : kEnumConverters) {
        if (EqualsNoCase(enumName, OleView(entry.name))) {
            return &entry.get();
        }
    }
    return nullptr;
}

// ---- model checks of the node ----------------------------------------------------

bool CNode::IsModelSupported() { return IsInitialized() && GetModelFamilyTable().FindModel(GetCurrentModel()); }

// Before initialization the answer is false for every family.
bool CNode::IsModelInFamily(WStringView family)
{
    return IsInitialized() && GetModelFamilyTable().IsModelInFamily(GetCurrentModel(), family);
}

// Compares the names directly, without the model table, so the given model need not be listed
// there.
bool CNode::IsCurrentModel(WStringView model) { return IsInitialized() && EqualsNoCase(GetCurrentModel(), model); }

// Takes the model from the caller, so it also works before initialization.
bool CNode::IsModelInFamily(WStringView model, WStringView family)
{
    return GetModelFamilyTable().IsModelInFamily(model, family);
}

// ---- enumeration formatting of the driver -------------------------------------------

namespace {

HRESULT ReportUnknownEnum(IErrorReporter& reporter, WStringView enumName)
{
    WString detail = OLESTR("Unrecognized enum name '");
    detail += enumName;
    detail += OLESTR("'.");
    return reporter.ReportUnrecoverableFailure(detail);
}

}  // namespace

HRESULT CDriver::FormatEnumValue(WStringView enumName, LONG value, WString& text)
{
    const IEnumCommandConverter* converter = FindEnumConverter(enumName);
    if (!converter) {
        return ReportUnknownEnum(*GetErrorReporter(), enumName);
    }
    // The value came from the caller, so a value without a text is reported as an invalid
    // argument; ParseEnumValue reports an unknown text as an unexpected response.
    if (!converter->ValueToCommand(GetCurrentModel(), value, text)) {
        return GetErrorReporter()->ReportInvalidValue(kCurrentMethod, OLESTR("nVal"), value, "%d");
    }
    return S_OK;
}

HRESULT CDriver::ParseEnumValue(WStringView enumName, WStringView text, SHORT& value)
{
    const IEnumCommandConverter* converter = FindEnumConverter(enumName);
    if (!converter) {
        return ReportUnknownEnum(*GetErrorReporter(), enumName);
    }
    if (!converter->CommandToValue(GetCurrentModel(), text, value)) {
        WString detail = OLESTR("Unexpected value '");
        detail += text;
        detail += OLESTR("' for enum '");
        detail += enumName;
        detail += OLESTR("'.");
        return GetErrorReporter()->ReportUnexpectedResponse(detail);
    }
    return S_OK;
}

LONG CDriver::GetMaxEnumTextLength(WStringView enumName)
{
    const IEnumCommandConverter* converter = FindEnumConverter(enumName);
    // An unknown enumeration gives 0 without a report, and a negative length is raised to 0.
    return converter ? std::max<LONG>(converter->GetMaxCommandLength(), 0) : 0;
}

}  // namespace kvx
