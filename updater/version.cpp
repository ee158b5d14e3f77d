/*
 * Reads version numbers from text and from a module's version resource, and writes them back as
 * four dotted parts. ParseVersion is strict: text with an empty part, a non-digit or too many
 * parts gives no version at all. ReadHostIdentity is lenient instead and returns whatever it could
 * read, so callers must check for a missing version or an empty product name.
 */
#include "updater/version.h"

#include <cwctype>
#include <vector>

#include "base/text.h"

namespace corvane {

namespace {

std::wstring Trim(const std::wstring& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::iswspace(text[begin])) ++begin;
    while (end > begin && std::iswspace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<Version> ParseVersion(const std::wstring& text) {
    const std::wstring trimmed = Trim(text);
    if (trimmed.empty()) return std::nullopt;
    Version version;
    size_t part = 0;
    size_t start = 0;
    while (true) {
        // Reached with another part still to read, so "1.2.3.4.5" is refused, while "2.5" sets
        // just the first two parts.
        if (part == version.parts.size()) return std::nullopt;
        const size_t end = std::min(trimmed.find(L'.', start), trimmed.size());
        // Refuses empty parts, as in ".1", "1..2" and "1.".
        if (end == start) return std::nullopt;
        unsigned value = 0;
        for (size_t i = start; i < end; ++i) {
            const wchar_t c = trimmed[i];
            if (c < L'0' || c > L'9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - L'0');
            // Tested after each digit, so value cannot overflow: it is at most 65535 * 10 + 9
            // before the test. "70000" fails on its fifth digit. The limit matches the 16-bit
            // parts of a version resource.
            if (value > 0xFFFF) return std::nullopt;
        }
        version.parts[part++] = value;
        if (end == trimmed.size()) break;
        start = end + 1;
    }
    return version;
}

std::wstring FormatVersion(const Version& version) {
    return FormatString(L"%u.%u.%u.%u", version.parts[0], version.parts[1], version.parts[2], version.parts[3]);
}

HostIdentity ReadHostIdentity(HMODULE module) {
    HostIdentity identity;
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return identity;
        // A length equal to the buffer size means the path was cut off; the buffer then doubles,
        // from 260 to 520 and so on, and the call is repeated.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return identity;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return identity;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed != nullptr &&
        fixedSize >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == VS_FFI_SIGNATURE) {
        // Each DWORD packs two parts, the higher one first: 0x00020005 gives 2 and 5.
        identity.version = Version{{HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                                    HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)}};
    }

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT translationsSize = 0;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                       &translationsSize) &&
        translations != nullptr && translationsSize >= sizeof(Translation)) {
        // Strings are filed under language and code page in hexadecimal. Language 0x0409 with code
        // page 0x04b0 gives "040904b0". The first listed translation is used.
        const std::wstring query = FormatString(L"\\StringFileInfo\\%04x%04x\\ProductName", translations[0].language,
                                                translations[0].codePage);
        wchar_t* name = nullptr;
        UINT nameLength = 0;
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&name), &nameLength) &&
            name != nullptr && nameLength > 0) {
            // name points into block, so the text is copied before block is freed.
            identity.productName = name;
        }
    }
    return identity;
}

}  // namespace corvane
