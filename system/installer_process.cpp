#include "system/installer_process.h"

#include "base/logger.h"
#include "base/text.h"
#include "system/file_system.h"

namespace corvane {

namespace {

bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && EqualsIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

}  // namespace

bool InstallerCommand(const std::wstring& installer, const std::wstring& arguments, std::wstring* program,
                      std::wstring* commandLine) {
    const std::wstring tail = arguments.empty() ? std::wstring() : L" " + arguments;
    if (!EndsWithIgnoringCase(installer, L".msi")) {
        *program = installer;
        *commandLine = L"\"" + installer + L"\"" + tail;
        return true;
    }
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    *program = JoinPath(std::wstring(system, length), L"msiexec.exe");
    *commandLine = L"\"" + *program + L"\" /i \"" + installer + L"\"" + tail;
    return true;
}

DWORD InstallerProcess::Start(const std::wstring& installer, const std::wstring& arguments) {
    std::wstring program;
    if (!InstallerCommand(installer, arguments, &program, &commandLine_)) {
        const DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : error;
    }
    UniqueFile file(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return GetLastError();
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &info, sizeof(info))) return GetLastError();
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(info.ReparseTag)) {
        return kLinkSourceError;
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kNotPlainFolderError;
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return GetLastError();
    // No kill-on-close: Corvane closing or failing must not end the user's installer. Breakaway is allowed, so a
    // stage that asks for it still starts (it then runs outside the wait); every other child stays in the job.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        return GetLastError();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    std::wstring line = commandLine_;
    const std::wstring folder = ParentPath(installer);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
        return GetLastError();
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    // Assigned before its first instruction: nothing it starts can escape the wait.
    if (!AssignProcessToJobObject(job.Get(), process.Get())) {
        const DWORD error = GetLastError();
        TerminateProcess(process.Get(), 1);
        return error;
    }
    if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.Get(), 1);
        return error;
    }
    installerFile_ = std::move(file);
    job_ = std::move(job);
    process_ = std::move(process);
    Log(LogLevel::Info,
        FormatString(L"Started the installer (process %lu): %s", started.dwProcessId, commandLine_.c_str()));
    return ERROR_SUCCESS;
}

bool InstallerProcess::Running() const {
    if (!job_) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job_.Get(), JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                   nullptr)) {
        const DWORD error = GetLastError();
        Log(LogLevel::Warn, L"Cannot ask the installer's job what runs: " + ErrorText(error));
        return false;
    }
    return accounting.ActiveProcesses != 0;
}

InstallerProcess::WaitEnd InstallerProcess::Wait(HANDLE cancel, DWORD pollMs) const {
    if (!job_) return WaitEnd::Failed;
    // The job's count of active processes is polled: it is what Wine 8 and Windows both keep, and a second stage
    // started as the first exits is counted before the first leaves.
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job_.Get(), JobObjectBasicAccountingInformation, &accounting, sizeof(accounting),
                                       nullptr)) {
            const DWORD error = GetLastError();
            Log(LogLevel::Warn, L"Cannot ask the installer's job what runs: " + ErrorText(error));
            return WaitEnd::Failed;
        }
        if (accounting.ActiveProcesses == 0) return WaitEnd::Ended;
        if (cancel != nullptr) {
            const DWORD waited = WaitForSingleObject(cancel, pollMs);
            if (waited == WAIT_OBJECT_0) return WaitEnd::Cancelled;
            if (waited == WAIT_FAILED) {
                const DWORD error = GetLastError();
                Log(LogLevel::Warn, L"Cannot wait for the cancel event: " + ErrorText(error));
                return WaitEnd::Failed;
            }
        } else {
            Sleep(pollMs);
        }
    }
}

DWORD InstallerProcess::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    if (process_ && !GetExitCodeProcess(process_.Get(), &code)) code = STILL_ACTIVE;
    return code;
}

}  // namespace corvane
