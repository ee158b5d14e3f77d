#include "system/resources.h"

#include <cstring>
#include <string>

#include "base/logger.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "system/file_system.h"

namespace corvane {

namespace {

struct ResourceBytes {
    const void* data = nullptr;
    DWORD size = 0;
};

// Finds, loads and locks one of the program's own resources; logs and gives false at the step that fails.
bool LoadOwnResource(WORD resourceId, LPCWSTR resourceType, ResourceBytes* bytes) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), resourceType);
    if (found == nullptr) {
        Logger::Log(LogLevel::Trace, L"", L"Could not locate resource");
        return false;
    }
    // A loaded resource belongs to its module and is never freed.
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (loaded == nullptr) {
        Logger::Log(LogLevel::Trace, L"", L"Could not load resource");
        return false;
    }
    bytes->data = LockResource(loaded);
    if (bytes->data == nullptr) {
        Logger::Log(LogLevel::Trace, L"", L"Could not lock resource");
        return false;
    }
    bytes->size = SizeofResource(nullptr, found);
    return true;
}

// Errors of the write itself, as against those of making the file or putting it in place.
bool IsWriteFailure(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_WRITE_FAULT:
        case ERROR_NOT_ENOUGH_QUOTA:
        case ERROR_LOCK_VIOLATION:
        case ERROR_IO_DEVICE:
        case ERROR_CRC:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ExtractResource(WORD resourceId, const std::wstring& path, LPCWSTR resourceType) {
    Logger::Log(LogLevel::Trace, L"", L"ExtractResource " + path);
    // Someone else's link at the name stays theirs. The write itself could not go through one: the bytes go to a
    // new file beside the path, which then replaces whatever stands at the name as itself.
    bool link = false;
    if (ActiveFileSystem().IsLink(path, &link) == ERROR_SUCCESS && link) {
        Logger::Log(LogLevel::Warn, L"", L"Refusing to write through a link " + path);
        return false;
    }
    ResourceBytes bytes;
    if (!LoadOwnResource(resourceId, resourceType, &bytes)) return false;
    // A short or failed write would leave a damaged executable or template behind as if it were sound, so it is
    // reported, and the file at the path stays as it was.
    const DWORD error =
        ActiveFileSystem().WriteNewFile(path, std::string(static_cast<const char*>(bytes.data), bytes.size));
    if (error == ERROR_SUCCESS) return true;
    if (IsWriteFailure(error)) {
        Logger::Log(LogLevel::Warn, L"", L"Could not write file " + path + L", reason: " + ErrorText(error));
    } else {
        Logger::Log(LogLevel::Trace, L"", L"Could not open file for writing");
    }
    return false;
}

bool PatchToFSX(const std::wstring& path) {
    Logger::Log(LogLevel::Trace, L"", L"PatchToFSX " + path);
    // The update is written to whatever the path names: a link planted there would have another executable patched.
    bool link = false;
    if (ActiveFileSystem().IsLink(path, &link) != ERROR_SUCCESS || link) {
        Logger::Log(LogLevel::Warn, L"", L"Refusing to patch through a link " + path);
        return false;
    }
    ResourceBytes block;
    if (!LoadOwnResource(IDV_FSX_VERSION, RT_VERSION, &block)) return false;

    UniqueResourceUpdate update(BeginUpdateResourceW(path.c_str(), FALSE));
    if (!update) {
        Logger::Log(LogLevel::Trace, L"", L"Could not open file for writing");
        return false;
    }
    if (!UpdateResourceW(update.Get(), RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         const_cast<void*>(block.data), block.size)) {
        Logger::Log(LogLevel::Trace, L"", L"Could not add resource");
        return false;  // the owner discards the pending update: the file stays as it was
    }
    if (!EndUpdateResourceW(update.Release(), FALSE)) {
        Logger::Log(LogLevel::Trace, L"", L"Could not write changes to file");
        return false;
    }
    return true;
}

bool FileHoldsResource(WORD resourceId, const std::wstring& path, LPCWSTR resourceType) {
    ResourceBytes resource;
    if (!LoadOwnResource(resourceId, resourceType, &resource)) return false;
    const DWORD size = resource.size;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER fileSize{};
    if (!file || !GetFileSizeEx(file.Get(), &fileSize) || fileSize.QuadPart != static_cast<LONGLONG>(size))
        return false;
    std::string bytes(size, '\0');
    DWORD read = 0;
    if (size > 0 && (!ReadFile(file.Get(), bytes.data(), size, &read, nullptr) || read != size)) return false;
    return memcmp(bytes.data(), resource.data, size) == 0;
}

}  // namespace corvane
