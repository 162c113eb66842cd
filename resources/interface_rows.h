// The method and interface tables of interface_methods.h as rows of plain
// values, for the programs that write texts from them (the type library, the
// IDL, the reference). Only the standard library and the identifiers: the
// resource generator of the Windows build compiles this for the build machine.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "resources/identifiers.h"
#include "resources/interface_methods.h"

namespace kvx::resources {

struct ParameterRow {
    std::string_view type;  // as the line writes it: "BSTR", "IIviFgenAM**", ...
    std::string_view name;
};

inline constexpr std::size_t kMaxParameters = 8;  // what KVX_PP_FOR_EACH takes

struct MethodRow {
    std::string_view itf;  // the declaring interface
    std::string_view name;
    bool supported;  // implementation Driver: neither NotSupported nor DriverNotSupported
    std::array<ParameterRow, kMaxParameters> parameterSlots;
    std::size_t parameterCount;

    constexpr std::span<const ParameterRow> Parameters() const { return {parameterSlots.data(), parameterCount}; }
};

struct InterfaceRow {
    std::string_view name;
    std::string_view base;
    const IID* iid;
};

#define KVX_ROW_PARAMETER_(p) KVX_ROW_PARAMETER__ p
#define KVX_ROW_PARAMETER__(type, name) \
    ParameterRow { #type, #name }
#define KVX_METHOD_ROW(itf, method, initialisation, implementation, ...) \
    MethodRow{#itf, \
              #method, \
              std::string_view(#implementation) == "Driver", \
              {{KVX_PP_FOR_EACH(KVX_ROW_PARAMETER_, KVX_PP_COMMA, __VA_ARGS__)}}, \
              KVX_PP_COUNT(__VA_ARGS__)},
inline constexpr MethodRow kMethodRows[] = {KVX_ALL_METHODS(KVX_METHOD_ROW)};
#undef KVX_METHOD_ROW
#undef KVX_ROW_PARAMETER__
#undef KVX_ROW_PARAMETER_

#define KVX_INTERFACE_ROW(name, base) InterfaceRow{#name, #base, &IID_##name},
inline constexpr InterfaceRow kInterfaceRows[] = {KVX_INTERFACES(KVX_INTERFACE_ROW)};
#undef KVX_INTERFACE_ROW

// Whether a method the driver supports takes a value of the type (an
// enumeration, as an in-parameter): whether any setter of its attributes is
// supported.
constexpr bool HasSupportedSetter(std::string_view type)
{
    for (const MethodRow& method : kMethodRows) {
        for (const ParameterRow& parameter : method.Parameters()) {
            if (parameter.type == type && method.supported) {
                return true;
            }
        }
    }
    return false;
}

// The interfaces in their order, each moved after its base when the base is
// one of them.
inline std::vector<const InterfaceRow*> BasesFirst(std::span<const InterfaceRow* const> interfaces)
{
    std::vector<const InterfaceRow*> ordered;
    auto contains = [](std::span<const InterfaceRow* const> list, std::string_view name) {
        for (const InterfaceRow* itf : list) {
            if (itf->name == name) {
                return true;
            }
        }
        return false;
    };
    while (ordered.size() < interfaces.size()) {
        for (const InterfaceRow* itf : interfaces) {
            if (!contains(ordered, itf->name) && (!contains(interfaces, itf->base) || contains(ordered, itf->base))) {
                ordered.push_back(itf);
            }
        }
    }
    return ordered;
}

// An identifier as text, upper-case hex without braces:
// "6FD501F0-DEB7-46C0-A79F-32FB6CA65DB3".
struct GuidChars {
    std::array<char, 36> chars;

    constexpr std::string_view View() const { return {chars.data(), chars.size()}; }
};

constexpr GuidChars UpperGuidText(const GUID& guid)
{
    GuidChars text{};
    std::size_t at = 0;
    auto put = [&](unsigned long value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            text.chars[at++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
        }
    };
    put(guid.Data1, 8);
    text.chars[at++] = '-';
    put(guid.Data2, 4);
    text.chars[at++] = '-';
    put(guid.Data3, 4);
    text.chars[at++] = '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) {
            text.chars[at++] = '-';
        }
        put(guid.Data4[i], 2);
    }
    return text;
}

}  // namespace kvx::resources
