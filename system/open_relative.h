#pragma once

#include <windows.h>
#include <winternl.h>

#include <string>

#include "base/unique_resource.h"

namespace corvane {

// Opens or creates the entry called name inside the folder the handle holds, never following a reparse point at the
// name: a link is opened as itself. disposition and options are NtCreateFile's (FILE_OPEN, FILE_DIRECTORY_FILE...);
// SYNCHRONIZE, backup intent and synchronous input and output are always added. An empty name, one of more than
// 32,767 characters or one with a separator is refused. Gives the NT status.
NTSTATUS OpenRelativeStatus(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                            ULONG options, UniqueFile* entry);

// The same, with a Windows error code (ERROR_INVALID_NAME for a refused name).
DWORD OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                   UniqueFile* entry);

}  // namespace corvane
