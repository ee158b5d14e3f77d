#include "system/open_relative.h"

namespace corvane {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID

}  // namespace

NTSTATUS OpenRelativeStatus(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                            ULONG options, UniqueFile* entry) {
    // One name inside the folder, never a path that would reach past it.
    if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/") != std::wstring::npos) return kNameInvalid;
    UNICODE_STRING unicode;
    unicode.Buffer = const_cast<PWSTR>(name.c_str());
    unicode.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS result = NtCreateFile(
        &handle, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
        options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(result)) entry->Reset(handle);
    return result;
}

DWORD OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                   UniqueFile* entry) {
    const NTSTATUS result = OpenRelativeStatus(folder, name, access, disposition, options, entry);
    return NT_SUCCESS(result) ? ERROR_SUCCESS : RtlNtStatusToDosError(result);
}

}  // namespace corvane
