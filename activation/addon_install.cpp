#include "activation/addon_install.h"

#include <algorithm>
#include <map>

#include "base/logger.h"
#include "base/text.h"
#include "simulators/generic_simulator.h"
#include "system/file_system.h"
#include "system/file_tree_listing.h"
#include "system/installer_process.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

constexpr wchar_t kUnderway[] = L"AddOnInstallUnderway";
constexpr wchar_t kWasActive[] = L"AddOnWasActive";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kCaption[] = L"Add-on installation";
// Deep enough for any simulator's add-on tree (SimObjects\Airplanes\<name>\model\<part> is five), shallow enough that a
// folder loop the listing cannot recognise ends.
constexpr int kMaxDepth = 24;

std::wstring WithoutTrailingBackslashes(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

bool LiesIn(const std::wstring& path, const std::wstring& folder) {
    return path.size() > folder.size() && path[folder.size()] == L'\\' &&
           EqualsIgnoringAsciiCase(path.substr(0, folder.size()), folder);
}

// The uninstall entries of both views, as "32\name" and "64\name", sorted.
std::vector<std::wstring> UninstallEntryNames() {
    std::vector<std::wstring> names;
    for (bool view32 : {true, false}) {
        if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey, view32)) continue;
        const RegistryKey key(HKEY_LOCAL_MACHINE, kUninstallKey, view32);
        for (const std::wstring& name : key.SubKeyNames()) names.push_back((view32 ? L"32\\" : L"64\\") + name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file of each folder under its full path, sorted; the folders that could not be listed are told as warnings.
std::vector<std::pair<std::wstring, TreeFile>> ListFolders(
    const std::vector<std::pair<std::wstring, std::wstring>>& folders, std::vector<std::wstring>* warnings) {
    std::vector<std::pair<std::wstring, TreeFile>> listed;
    for (const auto& [kind, folder] : folders) {
        std::vector<TreeFile> files;
        std::vector<std::wstring> unlisted;
        const DWORD error = ListFileTree(folder, kMaxDepth, &files, &unlisted);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
        if (error != ERROR_SUCCESS && unlisted.empty()) unlisted.push_back(folder);
        for (const std::wstring& place : unlisted) {
            if (warnings != nullptr) warnings->push_back(L"Could not look into " + place + L": " + ErrorText(error));
        }
        for (TreeFile& file : files) listed.emplace_back(JoinPath(folder, file.path), std::move(file));
    }
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return listed;
}

std::wstring SizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_wstring(bytes) + (bytes == 1 ? L" byte" : L" bytes");
    if (bytes < 1024 * 1024) return std::to_wstring((bytes + 1023) / 1024) + L" KB";
    const std::uint64_t tenths = (bytes * 10 + 1024 * 1024 - 1) / (1024 * 1024);
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) + L" MB";
}

// "3 new files, 1 changed, 120 KB", "1 new file, 2 KB", "2 changed files, 10 bytes".
std::wstring CountText(size_t added, size_t changed, std::uint64_t bytes) {
    std::wstring text;
    if (added > 0) {
        text = std::to_wstring(added) + (added == 1 ? L" new file" : L" new files");
        if (changed > 0) text += L", " + std::to_wstring(changed) + L" changed";
    } else {
        text = std::to_wstring(changed) + (changed == 1 ? L" changed file" : L" changed files");
    }
    return text + L", " + SizeText(bytes);
}

// Forwards a run's calls to the host's reporter, keeping what the activation's or deactivation's result says for
// the add-on's report instead of showing it between the installer's steps.
class RunRecorder : public ActivationReporter {
  public:
    explicit RunRecorder(ActivationReporter& host) : host_(host) {}
    void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT icon) override {
        host_.ShowMessage(text, caption, icon);
    }
    bool AskYesNo(const std::wstring& text, const std::wstring& caption) override {
        return host_.AskYesNo(text, caption);
    }
    void UpdateTargetControls(const std::wstring& title, bool active) override {
        host_.UpdateTargetControls(title, active);
    }
    void ShowProgress(const RunProgress& progress) override { host_.ShowProgress(progress); }
    void ShowResult(const RunResult& result) override {
        for (const std::wstring& warning : result.warnings) {
            warnings.push_back((result.activated ? L"Activation: " : L"Deactivation: ") + warning);
        }
    }
    std::vector<std::wstring> warnings;

  private:
    ActivationReporter& host_;
};

void ClearMark(RegistryKey& settings) {
    if (!settings.DeleteValue(kUnderway) || !settings.DeleteValue(kWasActive)) {
        Log(LogLevel::Warn, L"Failed to remove the add-on installation's mark from the settings");
    }
}

// Gives back an activation the add-on run made; false when the deactivation did not finish (the mark then stays).
bool GiveBack(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue, RegistryKey& settings, bool& active,
              ActivationReporter& reporter, const std::wstring& title) {
    ActivationController controller(catalogue, settings, active, reporter);
    if (controller.ChangeTargetState(title, false)) {
        ClearMark(settings);
        return true;
    }
    Log(LogLevel::Warn, L"The add-on installation's deactivation of " + title + L" did not finish; the mark stays");
    return false;
}

}  // namespace

std::wstring InstallerRefusal(const std::wstring& path) {
    if (!IsAbsolutePath(path)) return L"The installer \"" + path + L"\" is not a full path.";
    FileSystem& files = ActiveFileSystem();
    bool link = false;
    DWORD error = files.IsLink(path, &link);
    if (error == ERROR_SUCCESS && link) {
        return L"The installer " + path + L" is a link. Choose the installer itself, not a link to it.";
    }
    bool exists = false;
    if (error == ERROR_SUCCESS) error = files.Exists(path, &exists);
    bool folder = false;
    if (error == ERROR_SUCCESS && exists) error = files.IsFolder(path, &folder);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || (error == ERROR_SUCCESS && !exists)) {
        return L"The installer " + path + L" does not exist.";
    }
    if (error != ERROR_SUCCESS) return L"The installer " + path + L" cannot be examined: " + ErrorText(error);
    if (folder) return L"The installer " + path + L" is a folder. Choose the installer's .exe or .msi file in it.";
    const size_t dot = path.find_last_of(L".\\");
    const std::wstring extension = dot == std::wstring::npos || path[dot] != L'.' ? std::wstring() : path.substr(dot);
    if (!EqualsIgnoringAsciiCase(extension, L".exe") && !EqualsIgnoringAsciiCase(extension, L".msi")) {
        return L"The installer " + path + L" is not an .exe or .msi file.";
    }
    return std::wstring();
}

InstallSnapshot InstallSnapshot::Take(const GenericSimulator& target) {
    InstallSnapshot snapshot;
    snapshot.title_ = target.GetTitle();
    std::vector<std::pair<std::wstring, std::wstring>> candidates;
    candidates.emplace_back(GenericSimulator::GetFolderKey(FolderKind::Root), target.GetFolder(FolderKind::Root));
    for (FolderKind kind : target.FolderKinds) {
        candidates.emplace_back(GenericSimulator::GetFolderKey(kind), target.GetFolder(kind));
    }
    for (auto& candidate : candidates) {
        // References, not a structured binding: Clang 14 lets no lambda capture one.
        const std::wstring& kind = candidate.first;
        std::wstring& folder = candidate.second;
        folder = WithoutTrailingBackslashes(folder);
        if (!IsAbsolutePath(folder)) continue;
        // A folder inside another is listed with it, once.
        const bool covered = std::any_of(candidates.begin(), candidates.end(), [&](const auto& other) {
            const std::wstring outer = WithoutTrailingBackslashes(other.second);
            return IsAbsolutePath(outer) && LiesIn(folder, outer);
        });
        const bool repeated = std::any_of(snapshot.folders_.begin(), snapshot.folders_.end(), [&](const auto& kept) {
            return EqualsIgnoringAsciiCase(kept.second, folder);
        });
        if (!covered && !repeated) snapshot.folders_.emplace_back(kind, folder);
    }
    for (auto& [path, file] : ListFolders(snapshot.folders_, nullptr)) {
        snapshot.files_.emplace_back(std::move(path), Entry{file.size, file.written});
    }
    snapshot.uninstallEntries_ = UninstallEntryNames();
    Log(LogLevel::Info,
        FormatString(L"Listed %zu files in %zu folders of %s and %zu uninstall entries", snapshot.files_.size(),
                     snapshot.folders_.size(), snapshot.title_.c_str(), snapshot.uninstallEntries_.size()));
    return snapshot;
}

AddOnReport InstallSnapshot::Since() const {
    AddOnReport report;
    report.target = title_;
    if (!folders_.empty() && folders_.front().first == GenericSimulator::GetFolderKey(FolderKind::Root)) {
        report.installFolder = folders_.front().second;
    }
    for (const auto& [path, file] : ListFolders(folders_, &report.warnings)) {
        const auto before =
            std::lower_bound(files_.begin(), files_.end(), path,
                             [](const auto& entry, const std::wstring& key) { return entry.first < key; });
        const bool known = before != files_.end() && before->first == path;
        if (known && before->second.size == file.size && CompareFileTime(&before->second.written, &file.written) == 0) {
            continue;
        }
        for (const auto& [kind, folder] : folders_) {
            if (!LiesIn(path, folder)) continue;
            report.files.push_back({path.substr(folder.size() + 1), folder, file.size, known});
            break;
        }
    }
    for (const std::wstring& entry : UninstallEntryNames()) {
        if (std::binary_search(uninstallEntries_.begin(), uninstallEntries_.end(), entry)) continue;
        const bool view32 = entry.rfind(L"32\\", 0) == 0;
        const std::wstring name = entry.substr(3);
        const RegistryKey key(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"\\" + name, view32);
        report.uninstallEntries.push_back(key.ReadString(L"DisplayName", name));
    }
    return report;
}

ChangeList AddOnReportList(const AddOnReport& report) {
    ChangeList list;
    list.heading = L"What the installer added";
    list.notes = report.warnings;
    struct Group {
        size_t added = 0;
        size_t changed = 0;
        std::uint64_t bytes = 0;
        std::vector<std::wstring> files;
    };
    // Keyed by the title, in the order of the files (sorted by path within each folder).
    std::vector<std::pair<std::wstring, Group>> groups;
    for (const AddOnReport::File& file : report.files) {
        const std::vector<std::wstring> parts = SplitString(file.path, L'\\');
        std::wstring within;
        for (size_t i = 0; i + 1 < parts.size() && i < 3; ++i) within = JoinPath(within, parts[i]);
        // The install folder's paths read well alone (SimObjects\Airplanes\Cub); another folder's are named whole.
        std::wstring title = file.folder == report.installFolder ? within : JoinPath(file.folder, within);
        if (title.empty()) title = file.folder;
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == title; });
        if (found == groups.end()) {
            groups.emplace_back(title, Group{});
            found = std::prev(groups.end());
        }
        Group& group = found->second;
        (file.changed ? group.changed : group.added) += 1;
        group.bytes += file.size;
        group.files.push_back(file.changed ? file.path + L" (changed)" : file.path);
    }
    for (auto& [title, group] : groups) {
        ChangeItem item;
        item.text = CountText(group.added, group.changed, group.bytes);
        item.details = std::move(group.files);
        list.groups.push_back({title, {std::move(item)}});
    }
    if (!report.uninstallEntries.empty()) {
        ChangeGroup entries{L"Uninstall entries", {}};
        for (const std::wstring& name : report.uninstallEntries) entries.items.push_back({name, {}, {}});
        list.groups.push_back(std::move(entries));
    }
    if (list.groups.empty()) {
        const std::wstring text = L"The installer added nothing under " + report.target + L"'s folders.";
        list.groups.push_back({report.target, {{text, {}, {}}}});
    }
    return list;
}

bool AddOnInstallUnfinished(const RegistryKey& settings) { return !settings.ReadString(kUnderway, L"").empty(); }

void FinishUnfinishedAddOnInstall(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                                  RegistryKey& settings, bool& active, ActivationReporter& reporter) {
    const std::wstring title = settings.ReadString(kUnderway, L"");
    if (title.empty()) return;
    const bool wasActive = settings.ReadDword(kWasActive, 0) != 0;
    if (wasActive || !active) {
        Log(LogLevel::Warn, L"An add-on installation into " + title + L" was cut off; " +
                                (wasActive ? L"its target was active before and stays so" : L"nothing is active"));
        ClearMark(settings);
        return;
    }
    const std::wstring text = L"An add-on's installation into " + title +
                              L" was under way when Corvane stopped.\n\nCorvane will now deactivate.";
    Log(LogLevel::Warn, L"An add-on's installation into " + title + L" was under way when Corvane stopped");
    reporter.ShowMessage(text, L"Corvane", MB_ICONINFORMATION);
    GiveBack(catalogue, settings, active, reporter, title);
}

AddOnOutcome InstallAddOn(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue, RegistryKey& settings,
                          bool& active, ActivationReporter& reporter, AddOnHost& host, const std::wstring& title,
                          const std::wstring& installer, const std::wstring& arguments) {
    Log(LogLevel::Info, L"Installing an add-on into " + title + L": " + installer +
                            (arguments.empty() ? std::wstring() : L" " + arguments));
    const std::wstring refusal = InstallerRefusal(installer);
    if (!refusal.empty()) {
        Log(LogLevel::Error, refusal);
        reporter.ShowMessage(refusal, kCaption, MB_ICONERROR);
        return AddOnOutcome::Failed;
    }
    std::shared_ptr<GenericSimulator> target;
    for (const auto& simulator : catalogue) {
        if (simulator->GetTitle() == title) target = simulator;
    }
    if (!target) {
        Log(LogLevel::Error, L"Cannot install an add-on: no simulator is named " + title);
        reporter.ShowMessage(L"No simulator is called " + title + L".", kCaption, MB_ICONERROR);
        return AddOnOutcome::Failed;
    }
    const std::wstring activeTitle = settings.ReadString(L"TargetTitle", L"");
    if (active && activeTitle != title) {
        const std::wstring text = activeTitle +
                                  L" is the active target. Deactivate it first, then install the add-on "
                                  L"into " +
                                  title + L".";
        Log(LogLevel::Error, L"Cannot install an add-on into " + title + L": " + activeTitle + L" is active");
        reporter.ShowMessage(text, kCaption, MB_ICONERROR);
        return AddOnOutcome::Failed;
    }
    const bool wasActive = active;
    if (!settings.WriteString(kUnderway, title) || !settings.WriteDword(kWasActive, wasActive ? 1 : 0)) {
        Log(LogLevel::Warn, L"Failed to record the add-on installation under way in the settings");
    }
    RunRecorder run(reporter);
    if (!wasActive) {
        ActivationController controller(catalogue, settings, active, run);
        if (!controller.ChangeTargetState(title, true)) {
            ClearMark(settings);
            return AddOnOutcome::Failed;
        }
    }

    const InstallSnapshot snapshot = InstallSnapshot::Take(*target);
    InstallerProcess process;
    const DWORD started = process.Start(installer, arguments);
    if (started != ERROR_SUCCESS) {
        std::wstring reason = ErrorText(started);
        // Some of the system's messages name the program as an insert ("Bad EXE format for %1.").
        const size_t insert = reason.find(L"%1");
        if (insert != std::wstring::npos) reason.replace(insert, 2, FileName(installer));
        Log(LogLevel::Error, L"Cannot start the installer " + installer + L": " + reason);
        reporter.ShowMessage(L"The installer " + installer + L" could not be started: " + reason +
                                 (wasActive ? std::wstring() : L"\n\nCorvane now gives the activation back."),
                             kCaption, MB_ICONERROR);
        if (!wasActive) {
            GiveBack(catalogue, settings, active, run, title);
        } else {
            ClearMark(settings);
        }
        return AddOnOutcome::Failed;
    }

    const HANDLE cancel = host.CancelEvent();
    host.ShowWaiting(true);
    for (bool asked = false;; asked = true) {
        if (process.Running()) {
            if (process.Wait(cancel) == InstallerProcess::WaitEnd::Cancelled) ResetEvent(cancel);
        } else if (asked && cancel != nullptr) {
            // The user says it has not finished though none of its processes runs (it may work through a service
            // or a program it started outside the job): the user's Cancel says when.
            if (WaitForSingleObject(cancel, INFINITE) == WAIT_OBJECT_0) ResetEvent(cancel);
        }
        host.ShowWaiting(false);
        if (host.AskInstallerFinished()) break;
        host.ShowWaiting(true);
    }

    AddOnReport report = snapshot.Since();
    const DWORD exitCode = process.ExitCode();
    Log(LogLevel::Info, L"The installer is done; its exit code: " +
                            (exitCode == STILL_ACTIVE ? std::wstring(L"none yet") : std::to_wstring(exitCode)));
    if (exitCode != 0 && exitCode != STILL_ACTIVE) {
        report.warnings.push_back(L"The installer ended with exit code " + std::to_wstring(exitCode) + L".");
    }
    bool stayed = false;
    if (!wasActive) {
        stayed = !GiveBack(catalogue, settings, active, run, title);
    } else {
        ClearMark(settings);
    }
    report.warnings.insert(report.warnings.begin(), run.warnings.begin(), run.warnings.end());
    if (stayed) {
        report.warnings.push_back(L"The deactivation could not put everything back; " + title +
                                  L" stays active until it can.");
    }
    for (const std::wstring& warning : report.warnings) Log(LogLevel::Warn, warning);
    Log(LogLevel::Info, FormatString(L"The installer added %zu files and %zu uninstall entries to %s",
                                     report.files.size(), report.uninstallEntries.size(), title.c_str()));
    host.ShowReport(report, title, wasActive);
    return report.warnings.empty() ? AddOnOutcome::Done : AddOnOutcome::DoneWithWarnings;
}

}  // namespace corvane
