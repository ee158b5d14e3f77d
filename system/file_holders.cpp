#include "system/file_holders.h"

#include <windows.h>
#include <restartmanager.h>

#include "base/logger.h"
#include "base/text.h"
#include "system/file_system.h"

namespace corvane {

namespace {

// Files below the folder, depth first, until there are enough; a link is never entered.
void CollectFiles(const std::wstring& folder, size_t maxFiles, std::vector<std::wstring>* files) {
    std::vector<FoundEntry> entries;
    if (ActiveFileSystem().FindEntries(JoinPath(folder, L"*"), &entries) != ERROR_SUCCESS) return;
    for (const FoundEntry& entry : entries) {
        if (files->size() >= maxFiles) return;
        if (entry.name == L"." || entry.name == L".." || entry.link) continue;
        const std::wstring path = JoinPath(folder, entry.name);
        if (entry.folder) {
            CollectFiles(path, maxFiles, files);
        } else {
            files->push_back(path);
        }
    }
}

// One Restart Manager session, ended with its owner.
class RestartManagerSession {
  public:
    RestartManagerSession() {
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        error_ = RmStartSession(&handle_, 0, key);
    }
    ~RestartManagerSession() {
        if (error_ == ERROR_SUCCESS) RmEndSession(handle_);
    }
    RestartManagerSession(const RestartManagerSession&) = delete;
    RestartManagerSession& operator=(const RestartManagerSession&) = delete;

    DWORD Error() const { return error_; }
    DWORD Handle() const { return handle_; }

  private:
    DWORD handle_ = 0;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

std::vector<std::wstring> ProgramsHoldingFiles(const std::wstring& folder, size_t maxFiles) {
    std::vector<std::wstring> files;
    CollectFiles(folder, maxFiles, &files);
    if (files.empty()) return {};
    const RestartManagerSession session;
    if (session.Error() != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Cannot ask which programs hold " + folder + L": " + ErrorText(session.Error()));
        return {};
    }
    std::vector<LPCWSTR> names;
    names.reserve(files.size());
    for (const std::wstring& file : files) names.push_back(file.c_str());
    DWORD error =
        RmRegisterResources(session.Handle(), static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr);
    std::vector<RM_PROCESS_INFO> found;
    UINT count = 0;
    if (error == ERROR_SUCCESS) {
        UINT needed = 0;
        DWORD reasons = 0;
        error = RmGetList(session.Handle(), &needed, &count, nullptr, &reasons);
        // Asked again while the list grows between the two calls.
        for (int attempt = 0; error == ERROR_MORE_DATA && attempt < 4; ++attempt) {
            found.resize(needed);
            count = needed;
            error = RmGetList(session.Handle(), &needed, &count, found.data(), &reasons);
        }
    }
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Cannot ask which programs hold " + folder + L": " + ErrorText(error));
        return {};
    }
    std::vector<std::wstring> programs;
    for (UINT i = 0; i < count && i < found.size(); ++i) {
        programs.push_back(FormatString(L"%s (process %lu)", found[i].strAppName,
                                        static_cast<unsigned long>(found[i].Process.dwProcessId)));
    }
    return programs;
}

}  // namespace corvane
