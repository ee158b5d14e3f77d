#include "tests/support/kill_point.h"

#include <utility>

#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_system.h"

namespace corvane::test {

namespace {

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the entry at the path itself (a link not followed) is gone.
bool Gone(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Cuts a file to the first half of its bytes; nothing when it cannot be opened (it is then as its writer left it).
void KeepFirstHalf(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.Get(), &size)) return;
    LARGE_INTEGER half{};
    half.QuadPart = size.QuadPart / 2;
    if (SetFilePointerEx(file.Get(), half, nullptr, FILE_BEGIN)) SetEndOfFile(file.Get());
}

}  // namespace

int KillPoint::Step(int places) {
    if (form_ == KillForm::BeforeCall) {
        if (++calls_ == killAt_) KillThisProcess();
        return 0;
    }
    if (killAt_ > calls_ && killAt_ <= calls_ + static_cast<uint64_t>(places)) {
        return static_cast<int>(killAt_ - calls_);
    }
    calls_ += static_cast<uint64_t>(places);
    return 0;
}

void KillThisProcess(DWORD exitCode) {
    TerminateProcess(GetCurrentProcess(), exitCode);
    // TerminateProcess on the process itself does not return; should it ever, nothing after the point may run.
    for (;;) Sleep(INFINITE);
}

void KillInsideNextWrite() {
    // The Win32 file system opens the source first, then makes the new file under a fresh name (ending in
    // ".corvane-new") beside the destination, writes it and opens the destination's name to rename it over it.
    SetSwapHook([fresh = std::wstring()](const std::wstring& folder, const std::wstring& name) mutable {
        if (EndsWith(name, L".corvane-new")) {
            fresh = JoinPath(folder, name);
            return;
        }
        if (fresh.empty()) return;
        KeepFirstHalf(fresh);
        KillThisProcess();
    });
}

void KillInsideNextTreeRemoval() {
    // The walk opens each entry just after the swap point for it, and removes a file or link before it comes to
    // the next: the first point after which the entry before is gone follows the first removal.
    SetSwapHook([previous = std::wstring()](const std::wstring& folder, const std::wstring& name) mutable {
        if (!previous.empty() && Gone(previous)) KillThisProcess();
        previous = JoinPath(folder, name);
    });
}

DWORD KillingFileSystem::CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) {
    if (kill_.Step(1) == 0) return inner_.CopyFile(from, to, overwrite);
    KillInsideNextWrite();
    inner_.CopyFile(from, to, overwrite);
    KillThisProcess(kKilledAfterCallExitCode);
}

DWORD KillingFileSystem::CopyFiles(const std::wstring& fromFolder, const FolderChain& toFolder,
                                   const std::vector<std::wstring>& names, bool overwrite,
                                   const CopyProgress& progress) {
    Step();
    // Inside a name's copy, as CopyFile: its new file half written when the process ends.
    bool armed = false;
    CopyProgress counted{[&](size_t i) {
                             if (progress.starting) progress.starting(i);
                             if (kill_.Step(1) == 0) return;
                             KillInsideNextWrite();
                             armed = true;
                         },
                         [&](size_t i, DWORD error) {
                             if (progress.done) progress.done(i, error);
                             if (armed) KillThisProcess(kKilledAfterCallExitCode);
                         }};
    return inner_.CopyFiles(fromFolder, toFolder, names, overwrite, counted);
}

DWORD KillingFileSystem::WriteNewFile(const std::wstring& path, const std::string& bytes) {
    if (kill_.Step(1) == 0) return inner_.WriteNewFile(path, bytes);
    KillInsideNextWrite();
    inner_.WriteNewFile(path, bytes);
    KillThisProcess(kKilledAfterCallExitCode);
}

DWORD KillingFileSystem::RemoveTree(const std::wstring& path) {
    const int place = kill_.Step(2);
    if (place == 0) return inner_.RemoveTree(path);
    if (place == 1) {
        KillInsideNextTreeRemoval();
        inner_.RemoveTree(path);
        KillThisProcess(kKilledAfterCallExitCode);
    }
    // Everything inside the folder removed, each entry as the walk removes it; the folder itself not yet.
    bool folder = false;
    bool link = false;
    std::vector<std::wstring> names;
    if (inner_.IsLink(path, &link) != ERROR_SUCCESS || link || inner_.IsFolder(path, &folder) != ERROR_SUCCESS ||
        !folder || inner_.FindFiles(JoinPath(path, L"*"), &names) != ERROR_SUCCESS) {
        inner_.RemoveTree(path);
        KillThisProcess(kKilledAfterCallExitCode);
    }
    bool removed = false;
    for (const std::wstring& name : names) {
        if (name == L"." || name == L"..") continue;
        inner_.RemoveTree(JoinPath(path, name));
        removed = true;
    }
    if (!removed) {
        inner_.RemoveTree(path);
        KillThisProcess(kKilledAfterCallExitCode);
    }
    KillThisProcess();
}

DWORD KillingFileSystem::CreateFolders(const std::wstring& path) {
    if (kill_.Step(1) == 0) return inner_.CreateFolders(path);
    // The missing folders are made from the top down: all but the last made.
    const std::wstring parent = ParentPath(path);
    bool exists = true;
    if (!parent.empty() && parent != path && inner_.Exists(parent, &exists) == ERROR_SUCCESS && !exists &&
        inner_.CreateFolders(parent) == ERROR_SUCCESS) {
        KillThisProcess();
    }
    inner_.CreateFolders(path);
    KillThisProcess(kKilledAfterCallExitCode);
}

DWORD KillingFileSystem::CreateFolderChain(const FolderChain& chain) {
    if (kill_.Step(1) == 0) return inner_.CreateFolderChain(chain);
    // The missing levels are made from the top down: all but the last made.
    if (!chain.levels.empty()) {
        const FolderChain parent(chain.base, {chain.levels.begin(), chain.levels.end() - 1});
        bool exists = true;
        if (inner_.Exists(parent.Path(), &exists) == ERROR_SUCCESS && !exists &&
            inner_.CreateFolderChain(parent) == ERROR_SUCCESS) {
            KillThisProcess();
        }
    }
    inner_.CreateFolderChain(chain);
    KillThisProcess(kKilledAfterCallExitCode);
}

LSTATUS KillingRegistry::CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
    if (kill_.Step(1) == 0) return inner_.CreateKey(parent, path, access, key);
    const std::wstring text = path != nullptr ? path : L"";
    const size_t split = text.find_last_of(L'\\');
    if (split == std::wstring::npos || split == 0) {
        // One key to make: one step.
        HKEY made = nullptr;
        if (inner_.CreateKey(parent, path, access, &made) == ERROR_SUCCESS) RegCloseKey(made);
        KillThisProcess(kKilledAfterCallExitCode);
    }
    CreateKeyPart(parent, path, access);
    KillThisProcess();
}

LSTATUS KillingRegistry::CopyTree(HKEY source, HKEY destination) {
    if (kill_.Step(1) == 0) return inner_.CopyTree(source, destination);
    CopyTreePart(source, destination);
    KillThisProcess();
}

LSTATUS KillingRegistry::DeleteTree(HKEY parent, const wchar_t* name) {
    if (kill_.Step(1) == 0) return inner_.DeleteTree(parent, name);
    DeleteTreePart(parent, name);
    KillThisProcess();
}

std::vector<uint64_t> SpreadPoints(uint64_t calls, uint64_t points) {
    std::vector<uint64_t> chosen;
    if (calls == 0 || points == 0) return chosen;
    if (points >= calls) {
        for (uint64_t k = 1; k <= calls; ++k) chosen.push_back(k);
        return chosen;
    }
    if (points == 1) return {1};
    for (uint64_t i = 0; i < points; ++i) {
        const uint64_t k = 1 + i * (calls - 1) / (points - 1);
        if (chosen.empty() || chosen.back() != k) chosen.push_back(k);
    }
    return chosen;
}

}  // namespace corvane::test
