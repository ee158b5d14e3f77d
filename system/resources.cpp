#include "system/resources.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "base/product.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "placeholder/placeholder_mark.h"
#include "resources/resource_ids.h"
#include "system/data_folder.h"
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

// A copy of the executable at path, under a name of its own in the data folder, which nobody but administrators
// can reach; the source is read through a handle that refuses a link. False, with a log line, when no copy is made.
bool MakePrivateCopy(const std::wstring& path, std::wstring* copy) {
    const std::wstring dataFolder = DataFolderPath();
    const DataFolderCheck check = PrepareDataFolder(dataFolder);
    for (const std::wstring& repair : check.repairs) Logger::Log(LogLevel::Warn, L"", repair);
    if (!check.failure.empty()) {
        Logger::Log(
            LogLevel::Warn, L"",
            L"Cannot patch " + path + L": the data folder " + dataFolder + L" cannot be used: " + check.failure);
        return false;
    }
    static LONG counter = 0;
    for (int attempt = 0;; ++attempt) {
        *copy = JoinPath(dataFolder,
                         FormatString(L"fsx-patch-%lx-%lx.exe", static_cast<unsigned long>(GetCurrentProcessId()),
                                      static_cast<unsigned long>(InterlockedIncrement(&counter))));
        // Without overwriting: a leftover of an earlier run at the name is never patched as if it were the copy.
        const DWORD error = ActiveFileSystem().CopyFile(path, *copy, false);
        if (error == ERROR_SUCCESS) return true;
        if (error == ERROR_FILE_EXISTS && attempt < 16) continue;
        if (error == kLinkSourceError) {
            Logger::Log(LogLevel::Warn, L"", L"Refusing to patch through a link " + path);
        } else {
            Logger::Log(LogLevel::Trace, L"", L"Could not open file for writing");
        }
        return false;
    }
}

// Replaces the English version resource of the executable at path, which nobody else can reach.
bool UpdateVersion(const std::wstring& path, const ResourceBytes& block) {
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

// The patched copy replaces what stands at the path (a link there as itself); a failure leaves the path as it was.
bool PutInPlace(const std::wstring& copy, const std::wstring& path) {
    if (ActiveFileSystem().CopyFile(copy, path, true) == ERROR_SUCCESS) return true;
    Logger::Log(LogLevel::Trace, L"", L"Could not write changes to file");
    return false;
}

// The bytes of a wide string as an executable stores it (UTF-16, little-endian), without its terminator.
std::string_view WideBytes(std::wstring_view text) {
    return std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The file's bytes when it is a plain file of at most limit bytes, read through a handle that is the file itself:
// a link planted at the name would hand over someone else's file, which is never the placeholder. False otherwise,
// and for any error (logged, unless the file is simply not there).
bool ReadSmallFile(const std::wstring& path, DWORD limit, std::string* bytes) {
    bool link = false;
    const DWORD linkError = ActiveFileSystem().IsLink(path, &link);
    if (linkError != ERROR_SUCCESS || link) return false;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            Logger::Log(LogLevel::Trace, L"", L"Could not read " + path + L", reason: " + ErrorText(error));
        }
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    LARGE_INTEGER size{};
    if (!GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
        !GetFileSizeEx(file.Get(), &size)) {
        const DWORD error = GetLastError();
        Logger::Log(LogLevel::Trace, L"", L"Could not read " + path + L", reason: " + ErrorText(error));
        return false;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(tag.ReparseTag)) return false;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    if (size.QuadPart > static_cast<LONGLONG>(limit)) return false;
    // Read to the limit and one byte beyond, whatever the size said: a file that grew meanwhile is still bounded.
    bytes->resize(static_cast<size_t>(limit) + 1);
    size_t done = 0;
    while (done < bytes->size()) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), bytes->data() + done, static_cast<DWORD>(bytes->size() - done), &read, nullptr)) {
            const DWORD error = GetLastError();
            Logger::Log(LogLevel::Trace, L"", L"Could not read " + path + L", reason: " + ErrorText(error));
            return false;
        }
        if (read == 0) break;
        done += read;
    }
    bytes->resize(done);
    return done <= limit;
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
    ResourceBytes block;
    if (!LoadOwnResource(IDV_FSX_VERSION, RT_VERSION, &block)) return false;
    // The update functions take only a path and open it again at each step: at a name in a folder that users can
    // write, a link swapped in between two of them would have another executable patched. So the update goes into
    // a copy in the program's own data folder, where only administrators write, and the patched copy then replaces
    // whatever stands at the path as itself.
    std::wstring copy;
    if (!MakePrivateCopy(path, &copy)) return false;
    const bool patched = UpdateVersion(copy, block) && PutInPlace(copy, path);
    const DWORD removed = ActiveFileSystem().Remove(copy);
    if (removed != ERROR_SUCCESS) {
        Logger::Log(LogLevel::Warn, L"",
                    L"Could not remove " + copy + L", reason: " + ErrorText(removed) + L"; it stays");
    }
    return patched;
}

bool IsPlaceholder(const std::wstring& path) {
    if (!IsAbsolutePath(path)) return false;
    ResourceBytes own;
    if (!LoadOwnResource(IDR_PLACEHOLDER, RT_RCDATA, &own)) return false;
    std::string bytes;
    if (!ReadSmallFile(path, std::max(own.size, kPlaceholderSizeLimit), &bytes)) return false;
    if (bytes.size() == own.size && memcmp(bytes.data(), own.data, own.size) == 0) return true;
    if (bytes.size() > kPlaceholderSizeLimit || bytes.compare(0, 2, "MZ") != 0) return false;
    // Earlier placeholders carry no mark of their own, and their exact bytes cannot be rebuilt (each build stamps
    // its time), but every one of them holds the two parts of its message around the simulator's name. Corvane
    // itself holds them too, in the placeholder it carries, which is why the size is bounded.
    const std::string_view held(bytes);
    const auto holds = [&held](std::wstring_view text) { return held.find(WideBytes(text)) != held.npos; };
    return holds(CORVANE_PLACEHOLDER_MARK) ||
           (holds(L"Corvane has disabled ") && holds(L" to prevent corruption of configuration files."));
}

}  // namespace corvane
