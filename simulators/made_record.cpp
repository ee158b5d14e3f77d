#include "simulators/made_record.h"

#include <windows.h>

#include <algorithm>

#include "base/logger.h"
#include "base/text.h"
#include "system/file_fingerprint.h"
#include "system/file_operations.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

constexpr wchar_t kLinkPrefix[] = L"link ";
constexpr wchar_t kCopy[] = L"copy";
constexpr wchar_t kStampedCopyPrefix[] = L"copy ";
constexpr wchar_t kFolderPrefix[] = L"folder ";

// Paths compare as the file system compares them: without regard to case or a trailing separator.
std::wstring Comparable(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    // The result serves as value name and for comparison: "C:\Sims\" and "c:\sims" both give
    // "c:\sims", while "C:\" keeps its separator because the loop stops at three characters.
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

}  // namespace

MadeRecord::MadeRecord(std::wstring storeKeyPath) : keyPath_(std::move(storeKeyPath) + L"\\Made") {}

void MadeRecord::Begin() {
    RegistryKey key(HKEY_LOCAL_MACHINE, keyPath_);
    if (!key.IsOpen())
        Logger::Log(LogLevel::Warn, L"", L"Failed to open the record of what activation makes " + keyPath_);
}

bool MadeRecord::Exists() const {
    // A record that cannot be opened is not known to be missing: taken for none, the earlier generation's rules would
    // remove files of the user's that this program never made.
    LSTATUS status = ERROR_SUCCESS;
    return OpenRegistryKey(HKEY_LOCAL_MACHINE, keyPath_, false, false, &status) || status != ERROR_FILE_NOT_FOUND;
}

bool MadeRecord::RecordLink(const std::wstring& path, const std::wstring& target) {
    Write(path, kLinkPrefix + target);
    // Read back: a write reported as failed may have landed, and one reported as done may not have.
    return NamesLink(path, target);
}

void MadeRecord::RecordCopy(const std::wstring& path) { Write(path, kCopy); }

void MadeRecord::StampCopy(const std::wstring& path, const std::wstring& fingerprint) {
    Write(path, kStampedCopyPrefix + fingerprint);
}

// The text repeats the path because the value's name is lower-cased and would lose the spelling
// that Folders returns.
void MadeRecord::RecordFolder(const std::wstring& path) { Write(path, kFolderPrefix + path); }

bool MadeRecord::RecordMissingFolders(const std::wstring& path) {
    bool recorded = true;
    for (const std::wstring& folder : MissingFolders(path)) {
        RecordFolder(folder);
        // RecordFolder returns no result, so the entry is read back to learn whether it was
        // written.
        recorded = recorded && NamesFolder(folder);
    }
    return recorded;
}

bool MadeRecord::NamesLink(const std::wstring& path, const std::wstring& target) const {
    const std::wstring what = Read(path);
    const std::wstring prefix = kLinkPrefix;
    // A path without an entry reads as empty text, which fails the prefix test.
    return what.rfind(prefix, 0) == 0 && Comparable(what.substr(prefix.size())) == Comparable(target);
}

bool MadeRecord::NamesCopy(const std::wstring& path) const {
    const std::wstring what = Read(path);
    return what == kCopy || what.rfind(kStampedCopyPrefix, 0) == 0;
}

bool MadeRecord::CopyStillAsMade(const std::wstring& path, const std::wstring& fingerprint) const {
    const std::wstring what = Read(path);
    if (what == kCopy) return true;
    return !fingerprint.empty() && what == kStampedCopyPrefix + fingerprint;
}

LSTATUS MadeRecord::ReadEntry(const std::wstring& path, std::wstring* what) const {
    what->clear();
    LSTATUS status = ERROR_SUCCESS;
    const UniqueRegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, keyPath_, false, false, &status);
    if (!key) return status;
    return QueryRegistryString(key.Get(), Comparable(path), what);
}

// A failed read is no answer: taken for "not named" or "changed", what activation made would stay for good as the
// user's.
MadeRecord::Copy MadeRecord::CopyAt(const std::wstring& path) const {
    std::wstring what;
    const LSTATUS status = ReadEntry(path, &what);
    if (status == ERROR_FILE_NOT_FOUND) return Copy::NotNamed;
    if (status != ERROR_SUCCESS) return Copy::Unreadable;
    if (what == kCopy) return Copy::AsMade;
    if (what.rfind(kStampedCopyPrefix, 0) != 0) return Copy::NotNamed;
    const std::wstring fingerprint = FileFingerprint(path);
    return !fingerprint.empty() && what == kStampedCopyPrefix + fingerprint ? Copy::AsMade : Copy::Changed;
}

MadeRecord::Naming MadeRecord::LinkAt(const std::wstring& path, const std::wstring& target) const {
    std::wstring what;
    const LSTATUS status = ReadEntry(path, &what);
    if (status == ERROR_FILE_NOT_FOUND) return Naming::No;
    if (status != ERROR_SUCCESS) return Naming::Unreadable;
    const std::wstring prefix = kLinkPrefix;
    return what.rfind(prefix, 0) == 0 && Comparable(what.substr(prefix.size())) == Comparable(target) ? Naming::Yes
                                                                                                      : Naming::No;
}

bool MadeRecord::NamesFolder(const std::wstring& path) const {
    const std::wstring what = Read(path);
    const std::wstring prefix = kFolderPrefix;
    return what.rfind(prefix, 0) == 0 && Comparable(what.substr(prefix.size())) == Comparable(path);
}

// Sorting by length suffices, as a nested path is longer than its parent: "C:\A\B" (6) comes
// before "C:\A" (4).
std::vector<std::wstring> MadeRecord::Folders() const {
    std::vector<std::wstring> folders;
    if (!Exists()) return folders;
    RegistryKey key(HKEY_LOCAL_MACHINE, keyPath_);
    const std::wstring prefix = kFolderPrefix;
    for (const std::wstring& name : key.ValueNames()) {
        const std::wstring what = key.ReadString(name, L"");
        if (what.rfind(prefix, 0) == 0) folders.push_back(what.substr(prefix.size()));
    }
    // A folder goes only once the folders inside it have gone.
    std::sort(folders.begin(), folders.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    return folders;
}

void MadeRecord::Forget(const std::wstring& path) {
    if (!Exists()) return;
    RegistryKey(HKEY_LOCAL_MACHINE, keyPath_).DeleteValue(Comparable(path));
}

void MadeRecord::RemoveFolders() {
    for (const std::wstring& folder : Folders()) {
        // Folders returned a copy, so deleting entries here does not disturb the loop; a folder
        // that gives false keeps its entry for a later run.
        if (RemoveMadeFolder(folder)) Forget(folder);
    }
}

std::wstring MadeRecord::Read(const std::wstring& path) const {
    if (!Exists()) return std::wstring();
    return RegistryKey(HKEY_LOCAL_MACHINE, keyPath_).ReadString(Comparable(path), L"");
}

void MadeRecord::Write(const std::wstring& path, const std::wstring& what) {
    RegistryKey key(HKEY_LOCAL_MACHINE, keyPath_);
    if (!key.WriteString(Comparable(path), what)) {
        Logger::Log(LogLevel::Warn, L"", L"Failed to record " + what + L" at " + path + L" in " + keyPath_);
    }
}

}  // namespace corvane
