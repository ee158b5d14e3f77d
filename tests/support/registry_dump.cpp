/*
 * Turns a registry tree into text that two runs can compare with ==. Dump() walks the tree depth
 * first and adds a line for each key and value, and DumpRegistryTree() sorts and joins them, so
 * the order of enumeration has no influence.
 */
#include "tests/support/registry_dump.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/unique_resource.h"
#include "system/registry_key.h"
#include "tests/support/scratch.h"

namespace corvane::test {

namespace {

std::string Hex(const BYTE* data, DWORD size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        // High half first, so the byte 0x0A becomes "0a".
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xF]);
    }
    return text;
}

void Dump(HKEY key, const std::string& relative, const std::wstring& skipValue, std::vector<std::string>* lines) {
    // Written even for a key without values or sub-keys, so an empty key still shows. The top's
    // path is empty, and a grandchild's looks like "\A\B".
    lines->push_back("key " + relative);
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        // Room for the longest value name Windows allows, 16383 characters, and its null. The call
        // overwrites the length and the size, so both are set anew for each value.
        DWORD nameLength = 16384;
        DWORD type = 0;
        std::vector<BYTE> data(65536);
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS) break;
        const std::wstring valueName(name, nameLength);
        // An empty skipValue skips nothing; otherwise it would drop a key's default value, whose
        // name is empty. The comparison is case-sensitive.
        if (!skipValue.empty() && valueName == skipValue) continue;
        lines->push_back("value " + relative + "|" + Utf8(valueName) + "|" + std::to_string(type) + "|" +
                         Hex(data.data(), size));
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        UniqueRegistryKey owned(child);
        Dump(owned.Get(), relative + "\\" + Utf8(std::wstring(name, nameLength)), skipValue, lines);
    }
}

}  // namespace

std::string DumpRegistryTree(HKEY root, const std::wstring& path, bool use32BitView, const std::wstring& skipValue) {
    UniqueRegistryKey key = OpenRegistryKey(root, path, use32BitView, false);
    // Differs from an existing but empty key, which gives one "key " line.
    if (!key) return "<missing>";
    std::vector<std::string> lines;
    Dump(key.Get(), "", skipValue, &lines);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace corvane::test
