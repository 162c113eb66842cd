// A dump of a registry tree, for comparing what a registration wrote.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kvx::test {

// One "key|value name|value" line per value (and "key" per key without
// values) of the tree under root\path, sorted; paths relative to root.
inline std::vector<std::string> DumpTree(HKEY root, const std::string& path)
{
    std::vector<std::string> lines;
    RegKey opened;
    if (RegOpenKeyExW(root, ToWide(path).c_str(), 0, KEY_READ, opened.Out()) != ERROR_SUCCESS) {
        return lines;
    }
    const HKEY key = opened.get();
    bool hasValues = false;
    for (DWORD i = 0;; ++i) {
        OLECHAR name[256];
        DWORD nameLength = 256;
        DWORD type = 0;
        BYTE data[4096];
        DWORD size = sizeof(data);
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            break;
        }
        hasValues = true;
        std::string value = "?";
        if (type == REG_SZ) {
            value = ToNarrow(WStringView(reinterpret_cast<const OLECHAR*>(data), size / sizeof(OLECHAR) - 1));
        }
        lines.push_back(path + "|" + ToNarrow(WStringView(name, nameLength)) + "|" + value);
    }
    std::vector<WString> subKeys;
    registry::SubKeyNames(key, nullptr, &subKeys);
    opened.Reset();
    if (!hasValues && subKeys.empty()) {
        lines.push_back(path);
    }
    for (const WString& sub : subKeys) {
        const std::vector<std::string> below = DumpTree(root, path + "\\" + ToNarrow(sub));
        lines.insert(lines.end(), below.begin(), below.end());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace kvx::test
