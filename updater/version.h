// Program versions as four 16-bit numbers, as a version resource holds them.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>

namespace corvane {

struct Version {
    std::array<unsigned, 4> parts{};

    auto operator<=>(const Version&) const = default;
};

// "5", "5.1", "5.0.7" or "5.0.7.0" (surrounding white space allowed; missing parts are 0). None for anything
// else: a part that is not decimal digits or exceeds 65535, more than four parts, an empty part.
std::optional<Version> ParseVersion(const std::wstring& text);

// All four parts, "5.0.7.0".
std::wstring FormatVersion(const Version& version);

// What the host program says of itself in its version resource.
struct HostIdentity {
    std::optional<Version> version;  // the fixed product version; none when the resource cannot be read
    std::wstring productName;        // the ProductName string of its first translation; may be empty
};

// The identity of the executable file of the given module (the process's program for none).
HostIdentity ReadHostIdentity(HMODULE module = nullptr);

}  // namespace corvane
