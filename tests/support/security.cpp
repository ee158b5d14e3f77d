/*
 * Reads the owner and access list of a file or folder into plain values that tests can compare and
 * print, and creates folders with a chosen security descriptor. Memory that Windows allocates goes
 * into an owner object at once, and SIDs leave as strings, so no result points into freed memory.
 */
#include "tests/support/security.h"

#include <aclapi.h>
#include <sddl.h>

#include "base/text.h"
#include "base/unique_resource.h"

namespace corvane::test {

namespace {

std::string SidString(PSID sid) {
    LPWSTR text = nullptr;
    // A missing SID and one that can't be converted both read as "(none)".
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "(none)";
    UniqueLocalMemory owned(text);
    return ToNarrow(text);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Security& security) {
    out << "owner " << security.owner << (security.dacl ? "" : ", no access list")
        << (security.protectedDacl ? ", protected" : ", not protected");
    for (const AccessEntry& entry : security.entries) {
        char mask[16];
        snprintf(mask, sizeof(mask), "0x%lx", static_cast<unsigned long>(entry.mask));
        // The int casts print type and flags as numbers; a byte-sized field would otherwise come
        // out as a character.
        out << " (type " << int(entry.type) << " flags " << int(entry.flags) << " " << mask << " " << entry.sid << ")";
    }
    return out;
}

Security ReadSecurity(const std::wstring& path) {
    Security security;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor);
    // owner and dacl point into this one block, so it has to live until the last entry is read.
    UniqueLocalMemory owned(descriptor);
    if (status != ERROR_SUCCESS) {
        // The error takes the owner's place, for example "error 2" for a missing file, so it shows
        // up in a failed comparison.
        security.owner = "error " + std::to_string(status);
        return security;
    }
    security.owner = SidString(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    security.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
    // No list at all and an empty list both give zero entries but mean opposites: the first grants
    // everyone full access, the second grants none. This flag tells them apart.
    security.dacl = dacl != nullptr;
    for (DWORD index = 0; dacl != nullptr && index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) break;
        AccessEntry entry;
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        // These two entry types have the same layout, so one cast serves both, with the SID
        // starting in place at SidStart. Other types record only their type and flags.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            entry.mask = ace->Mask;
            entry.sid = SidString(&ace->SidStart);
        }
        security.entries.push_back(entry);
    }
    return security;
}

DWORD CreateFolderWithSecurity(const std::wstring& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return GetLastError();
    }
    UniqueLocalMemory owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    if (CreateDirectoryW(path.c_str(), &attributes)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // CreateDirectoryW applies the descriptor only to a folder it makes. One that already exists
    // is opened below and gets the owner and access list set on it.
    if (error != ERROR_ALREADY_EXISTS) return error;
    // Backup semantics are needed to open a folder at all; the reparse flag makes a link be opened
    // as itself, so its target keeps its security.
    UniqueFile folder(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return GetLastError();
    if (!SetKernelObjectSecurity(folder.Get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    UniqueHandle owned(token);
    // Receives the TOKEN_USER and, behind it, the SID that its pointer refers to, hence more room
    // than the structure alone and its alignment.
    alignas(TOKEN_USER) BYTE buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return L"";
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return L"";
    UniqueLocalMemory ownedText(text);
    // The returned string is a copy, made before ownedText releases the buffer. An empty result
    // means that a step above failed.
    return text;
}

}  // namespace corvane::test
