#pragma once

#include <windows.h>

#include <string>

#include "base/unique_resource.h"

namespace corvane {

// An add-on's installer run in a job object of its own, so that the wait covers every process it starts: an
// installer that hands over to a second stage and exits is still running. Closing the job does not end them.
class InstallerProcess {
  public:
    InstallerProcess() = default;
    InstallerProcess(const InstallerProcess&) = delete;
    InstallerProcess& operator=(const InstallerProcess&) = delete;

    // Starts the installer (a full path; an .msi through the system folder's msiexec.exe /i) with the arguments
    // appended, suspended until it is in the job, its own folder as the working folder. ERROR_SUCCESS or the system's
    // error code; on failure nothing of it runs. The installer is opened as itself first and held, writes and deletes
    // shared with no one, until this object goes: a link there is refused (kLinkSourceError), a folder too
    // (kNotPlainFolderError), and the file started is the one checked.
    DWORD Start(const std::wstring& installer, const std::wstring& arguments);

    enum class WaitEnd { Ended, Cancelled, Failed };
    // Waits until no process of the job runs any more, or until the cancel event (may be null) is signalled; checks
    // every pollMs. Failed when the job cannot be asked (the error is logged).
    WaitEnd Wait(HANDLE cancel, DWORD pollMs = 100) const;
    // True while a process of the job runs; false also when the job cannot be asked.
    bool Running() const;
    // The started process's exit code, STILL_ACTIVE while it runs.
    DWORD ExitCode() const;
    // The command line it was started with, for the log.
    const std::wstring& CommandLine() const { return commandLine_; }

  private:
    UniqueFile installerFile_;
    UniqueHandle job_;
    UniqueHandle process_;
    std::wstring commandLine_;
};

// The program and command line that start an installer: the .exe itself, or the system folder's msiexec.exe /i for
// an .msi (an elevated program never runs a bare name). False when the system folder cannot be found.
bool InstallerCommand(const std::wstring& installer, const std::wstring& arguments, std::wstring* program,
                      std::wstring* commandLine);

}  // namespace corvane
