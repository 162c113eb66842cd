// The instrument models the driver supports, their families, and the
// model-dependent conversion of enumeration values to command texts.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "framework/config_map.h"
#include "interfaces/enum_formatter.h"
#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

// White space as the wide-character classification defines it: the ASCII
// controls TAB to CR, the blank, and the Unicode space separators.
bool IsWideSpace(OLECHAR c);
// The text without white space at either end.
WString TrimWideSpace(WStringView text);

// ---- model table --------------------------------------------------------------

// Which models the driver supports and the family of each. Built once per
// process from a fixed table; never changed afterwards.
class CModelFamilyTable {
public:
    struct Pair {
        const OLECHAR* model;
        const OLECHAR* family;  // empty: the model belongs to no family
    };

    explicit CModelFamilyTable(std::initializer_list<Pair> pairs);

    // True when name is a model of the table (exact comparison).
    bool IsKnownModel(WStringView name) const { return models_.Lookup(name) != nullptr; }
    // True when name is a family of the table (exact comparison).
    bool IsKnownFamily(WStringView name) const { return families_.Lookup(name) != nullptr; }
    // The table's spelling of a model: the exact name, else the one model
    // whose name differs only in letter case; null when there is none.
    const WString* FindModel(WStringView name) const;
    // The family of a model of the table (exact name); null when unknown.
    const WString* FamilyOf(WStringView model) const
    {
        const ModelEntry* entry = models_.Lookup(model);
        return entry ? &entry->family : nullptr;
    }
    // The models of a family in the order of the table; null when unknown.
    const std::vector<WString>* ModelsOf(WStringView family) const { return families_.Lookup(family); }
    // Every model, in the order of the table.
    const std::vector<WString>& Models() const { return modelOrder_; }
    // True when the family is listed and the model (compared as FindModel
    // does) is one of its models.
    bool IsModelInFamily(WStringView model, WStringView family) const;

private:
    struct ModelEntry {
        WString name;
        WString family;
    };

    CConfigMap<std::vector<WString>> families_;  // family -> its models
    CConfigMap<ModelEntry> models_;              // model -> its family
    CConfigMap<WString> lowerModels_;            // lower-cased model -> model
    std::vector<WString> modelOrder_;
};

// The driver's model table, built on first use.
const CModelFamilyTable& GetModelFamilyTable();

// ---- model-based items ----------------------------------------------------------

// An item that belongs to one model, to one family, or (empty name) to every
// model.
class CModelBasedType {
public:
    explicit CModelBasedType(WString modelOrFamily) : name_(std::move(modelOrFamily)) {}
    virtual ~CModelBasedType() = default;
    CModelBasedType(const CModelBasedType&) = delete;
    CModelBasedType& operator=(const CModelBasedType&) = delete;

    // True when this family-wide item must not replace the item already
    // stored for a model: an item of the model itself is never displaced.
    virtual bool DefersTo(const CModelBasedType& /*stored*/) const { return true; }

    const WString& ModelName() const { return name_; }

private:
    WString name_;
};

// One enumeration value and its command texts; the first text is the one
// written to the instrument.
class CEnumCommandEntry {
public:
    CEnumCommandEntry(SHORT value, std::initializer_list<const OLECHAR*> texts);
    // texts: a list ended by a null pointer (may itself be null).
    CEnumCommandEntry(SHORT value, const OLECHAR* const* texts);

    SHORT Value() const { return value_; }
    const std::vector<WString>& Texts() const { return texts_; }

private:
    SHORT value_;
    std::vector<WString> texts_;
};

template <class T>
class CEnumCommand;

// The command texts of one enumeration for one model, family or every model.
template <>
class CEnumCommand<short> : public CModelBasedType {
public:
    CEnumCommand(WString modelOrFamily, std::vector<CEnumCommandEntry> entries);

    // The first text of value's entry; false when the value has no entry.
    bool ValueToCommand(short value, WString& text) const;
    // The value of an exact text; false when no entry has it.
    bool CommandToValue(WStringView text, short& value) const;
    // The length of the longest text (0 without texts).
    LONG GetMaxCommandLength() const { return maxLength_; }

private:
    std::map<short, WString> valueToText_;
    CConfigMap<short> textToValue_;
    LONG maxLength_ = 0;
};

// Items by model name: an item stored under a model serves it, an item under
// the empty name serves every model that has none of its own.
template <class T>
class CModelBasedMap {
public:
    CModelBasedMap() = default;
    virtual ~CModelBasedMap() = default;
    CModelBasedMap(const CModelBasedMap&) = delete;
    CModelBasedMap& operator=(const CModelBasedMap&) = delete;

    // Stores each item under its model, under every model of its family, or
    // (empty name) for every model. An item whose name is neither a model nor
    // a family of the model table is dropped.
    void Add(std::vector<std::unique_ptr<T>> items)
    {
        const CModelFamilyTable& table = GetModelFamilyTable();
        for (std::unique_ptr<T>& item : items) {
            if (!item) {
                continue;
            }
            const WString& name = item->ModelName();
            if (name.empty() || table.IsKnownModel(name)) {
                byModel_.SetAt(name, item.get());
            } else if (const std::vector<WString>* models = table.ModelsOf(name)) {
                for (const WString& model : *models) {
                    T** stored = byModel_.Lookup(model);
                    if (!stored || !*stored || !item->DefersTo(**stored)) {
                        byModel_.SetAt(model, item.get());
                    }
                }
            } else {
                continue;  // neither model nor family: the item is destroyed
            }
            owned_.push_back(std::move(item));
        }
    }

    // The item for model (the table's spelling of it, see FindModel), else the
    // item for every model, else null.
    const T* Lookup(WStringView model) const
    {
        const WString* known = GetModelFamilyTable().FindModel(model);
        if (T* const* item = byModel_.Lookup(known ? WStringView(*known) : model)) {
            return *item;
        }
        if (T* const* item = byModel_.Lookup(WStringView())) {
            return *item;
        }
        return nullptr;
    }

    // The owned items in the order they were kept.
    const std::vector<std::unique_ptr<T>>& Items() const { return owned_; }

private:
    CConfigMap<T*> byModel_;
    std::vector<std::unique_ptr<T>> owned_;
};

// ---- converters -------------------------------------------------------------------

// Converts the values of one enumeration to command texts and back, per model.
class IEnumCommandConverter {
public:
    virtual ~IEnumCommandConverter() = default;
    virtual bool ValueToCommand(WStringView model, LONG value, WString& text) const = 0;
    // The text is compared after trimming its white space.
    virtual bool CommandToValue(WStringView model, WStringView text, SHORT& value) const = 0;
    virtual LONG GetMaxCommandLength() const = 0;
};

template <class T>
class CEnumCommandConverter;

template <>
class CEnumCommandConverter<short> : public IEnumCommandConverter {
public:
    explicit CEnumCommandConverter(std::vector<std::unique_ptr<CEnumCommand<short>>> items);

    // A value outside the range of short has no text.
    bool ValueToCommand(WStringView model, LONG value, WString& text) const override;
    bool CommandToValue(WStringView model, WStringView text, SHORT& value) const override;
    LONG GetMaxCommandLength() const override { return maxLength_; }

private:
    LONG maxLength_ = 0;
    CModelBasedMap<CEnumCommand<short>> map_;
};

// The VARIANT_BOOL converter: 1 and -1 read "1, ON", 0 reads "0, OFF"; built
// on first use.
const IEnumCommandConverter& GetVariantBoolConverter();

// The converter of the enumeration named (compared without regard to case);
// null for an enumeration without one.
const IEnumCommandConverter* FindEnumConverter(WStringView enumName);

}  // namespace kvx
