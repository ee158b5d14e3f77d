#include "activation/activation_preview.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "activation/activation_controller.h"
#include "base/logger.h"
#include "base/product.h"
#include "base/text.h"
#include "simulators/generic_simulator.h"
#include "simulators/location.h"
#include "simulators/uninstall_rules.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/preview_file_system.h"
#include "system/preview_registry.h"
#include "system/registry.h"
#include "system/registry_key.h"

namespace corvane {

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

bool SamePath(const std::wstring& a, const std::wstring& b) {
    std::wstring left = a;
    std::wstring right = b;
    while (left.size() > 3 && left.back() == L'\\') left.pop_back();
    while (right.size() > 3 && right.back() == L'\\') right.pop_back();
    return EqualsIgnoringAsciiCase(left, right);
}

// The path is the folder or lies below it.
bool IsAtOrBelow(const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || path.size() < folder.size()) return false;
    if (!EqualsIgnoringAsciiCase(path.substr(0, folder.size()), folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\';
}

std::wstring RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
    if (root == HKEY_CURRENT_USER) return L"HKCU";
    if (root == HKEY_CLASSES_ROOT) return L"HKCR";
    if (root == HKEY_USERS) return L"HKU";
    return L"?";
}

// A registry place as the change list names it; only the machine's keys have two views.
std::wstring PlaceName(HKEY root, bool use32BitView, const std::wstring& path) {
    return RootName(root) + (use32BitView && root == HKEY_LOCAL_MACHINE ? L" (32-bit)" : L"") + L"\\" + path;
}

std::wstring PlaceName(const RegistryPlace& place) { return PlaceName(place.root, place.use32BitView, place.path); }

// Registry data as a user reads it.
std::wstring DataText(bool present, DWORD type, const std::vector<BYTE>& data) {
    if (!present) return L"absent";
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        const size_t end = text.find(L'\0');
        if (end != std::wstring::npos) text.resize(end);
        return L"\"" + text + L"\"";
    }
    if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&number));
        return std::to_wstring(number);
    }
    return FormatString(L"%u bytes of type %u", static_cast<unsigned>(data.size()), static_cast<unsigned>(type));
}

// What the run shows the user: messages become notes, a question is answered no (nothing is deactivated first
// within a preview) and noted.
class PreviewReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring&, UINT) override { messages.push_back(text); }
    bool AskYesNo(const std::wstring& text, const std::wstring&) override {
        messages.push_back(text);
        asked = true;
        return false;
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
    std::vector<std::wstring> messages;
    bool asked = false;
};

// Puts the machine's own seams back however the run ends.
class InstalledOverlays {
  public:
    InstalledOverlays(FileSystem& files, Registry& registry)
        : files_(SetFileSystem(&files)), registry_(SetRegistry(&registry)) {}
    ~InstalledOverlays() {
        SetFileSystem(files_);
        SetRegistry(registry_);
    }
    InstalledOverlays(const InstalledOverlays&) = delete;
    InstalledOverlays& operator=(const InstalledOverlays&) = delete;

  private:
    FileSystem* files_;
    Registry* registry_;
};

// Where each simulator's things are, read from the machine before the run.
struct SimulatorPlaces {
    std::wstring title;
    std::wstring storeKey;
    std::vector<std::wstring> folders;
    std::wstring installFolder;
    std::wstring executable;
    std::vector<LocationKey> locationKeys;
    bool view32 = false;
};

// Sorts the recorded changes into the groups of the list, one per simulator and one for the run's own.
class Sorter {
  public:
    Sorter(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue, const std::wstring& backupFolder)
        : backupFolder_(backupFolder), backupRoot_(ParentPath(backupFolder)) {
        for (const auto& simulator : catalogue) {
            SimulatorPlaces places;
            places.title = simulator->GetTitle();
            places.storeKey = simulator->GetStoreKeyPath();
            for (FolderKind kind : simulator->FolderKinds) {
                const std::wstring folder = simulator->GetFolder(kind);
                if (!folder.empty()) places.folders.push_back(folder);
            }
            places.installFolder = simulator->GetFolder(FolderKind::Root);
            if (!places.installFolder.empty()) {
                places.executable = JoinPath(places.installFolder, simulator->ExecutableName);
            }
            places.locationKeys = simulator->LocationKeys();
            places.view32 = simulator->Is32Bit();
            simulators_.push_back(std::move(places));
            groups_.push_back(ChangeGroup{simulator->GetTitle(), {}});
        }
    }

    void Sort(const std::vector<FileChange>& files, const std::vector<RegistryChange>& registry,
              const std::set<std::wstring>& made) {
        for (const RegistryChange& change : registry) SortRegistry(change);
        for (const FileChange& change : files) SortFile(change, made);
        SortEntries();
        for (auto& [index, copies] : safetyCopies_) {
            const std::wstring folder = JoinPath(backupFolder_, simulators_[index].title);
            Item(index).push_back({FormatString(copies == 1 ? L"A safety copy of %u settings file goes to %s"
                                                            : L"Safety copies of %u settings files go to %s",
                                                static_cast<unsigned>(copies), folder.c_str()),
                                   {},
                                   {folder}});
        }
    }

    std::vector<ChangeGroup> Groups() {
        std::vector<ChangeGroup> groups = std::move(groups_);
        if (!run_.items.empty()) groups.push_back(std::move(run_));
        if (!other_.items.empty()) groups.push_back(std::move(other_));
        return groups;
    }

  private:
    std::vector<ChangeItem>& Item(size_t index) { return groups_[index].items; }

    // The simulator one of whose folders or whose executable is the path, or -1.
    int OwnerOf(const std::wstring& path, bool below) const {
        for (size_t i = 0; i < simulators_.size(); ++i) {
            const SimulatorPlaces& places = simulators_[i];
            for (const std::wstring& folder : places.folders) {
                if (below ? IsAtOrBelow(path, folder) : SamePath(path, folder)) return static_cast<int>(i);
            }
            if (!places.executable.empty() && SamePath(path, places.executable)) return static_cast<int>(i);
            if (below && IsAtOrBelow(path, places.installFolder)) return static_cast<int>(i);
        }
        return -1;
    }

    void SortFile(const FileChange& change, const std::set<std::wstring>& made) {
        const std::wstring& path = change.path;
        // Made and removed again within the run (the patched copy in the data folder): nothing changes.
        if (made.count(Folded(path)) != 0) return;
        switch (change.kind) {
            case FileChange::Kind::Moved: {
                if (IsAtOrBelow(change.other, backupRoot_) && IsAtOrBelow(path, backupRoot_)) {
                    run_.items.push_back({L"Renames the earlier safety copies " + change.other + L" to " + path,
                                          {},
                                          {change.other, path}});
                    return;
                }
                if (FileName(ParentPath(change.other)) == kInstallShieldFolderName) {
                    installShield_.emplace_back(FileName(change.other), change);
                    return;
                }
                const int owner = OwnerOf(change.other, false);
                if (owner >= 0 && SamePath(change.other, simulators_[owner].executable)) {
                    Item(owner).push_back({L"Replaces " + change.other +
                                               L" with Corvane's placeholder; the program "
                                               L"is kept as " +
                                               path,
                                           {},
                                           {change.other, path}});
                } else if (owner >= 0) {
                    Item(owner).push_back({L"Moves " + change.other + L" aside to " + path, {}, {change.other, path}});
                    movedAside_[Folded(change.other)] = {static_cast<size_t>(owner), Item(owner).size() - 1};
                } else {
                    other_.items.push_back({L"Moves " + change.other + L" to " + path, {}, {change.other, path}});
                }
                return;
            }
            case FileChange::Kind::DirectoryLinked:
            case FileChange::Kind::FileLinked: {
                const auto moved = movedAside_.find(Folded(path));
                if (moved != movedAside_.end()) {
                    ChangeItem& item = Item(moved->second.first)[moved->second.second];
                    item.text += L", and a link to " + change.other + L" takes its place";
                    return;
                }
                Place(path, {L"Links " + path + L" to " + change.other, {}, {path}});
                return;
            }
            case FileChange::Kind::FolderCreated:
                if (IsAtOrBelow(backupFolder_, path)) {
                    run_.items.push_back({L"Creates the folder " + path + L" for the safety copies", {}, {path}});
                    return;
                }
                if (IsAtOrBelow(path, backupFolder_)) return;  // told with the safety copies
                Place(path, {L"Creates the folder " + path, {}, {path}});
                return;
            case FileChange::Kind::Copied:
                if (IsAtOrBelow(path, backupFolder_)) {
                    for (size_t i = 0; i < simulators_.size(); ++i) {
                        if (IsAtOrBelow(path, JoinPath(backupFolder_, simulators_[i].title))) {
                            ++safetyCopies_[i];
                            return;
                        }
                    }
                }
                if (path.size() > 7 && EqualsIgnoringAsciiCase(path.substr(path.size() - 7), L".broken")) {
                    Place(path, {L"Keeps the unreadable launch document " + change.other + L" as " + path, {}, {path}});
                } else if (EqualsIgnoringAsciiCase(FileName(path), L"fsx.exe")) {
                    Place(path,
                          {L"Makes " + path + L", a copy of " + change.other + L" with FSX's version", {}, {path}});
                } else {
                    Place(path, {L"Copies " + change.other + L" to " + path, {}, {path}});
                }
                return;
            case FileChange::Kind::Written: {
                const int owner = OwnerOf(path, false);
                if (owner >= 0) return;  // the placeholder, told with the executable it replaces
                const std::wstring name = FileName(path);
                if (EqualsIgnoringAsciiCase(name, L"dll.xml") || EqualsIgnoringAsciiCase(name, L"exe.xml")) {
                    bool exists = false;
                    ActiveFileSystem().Exists(path, &exists);
                    Place(path, {(exists ? L"Repairs the launch document " : L"Creates the launch document ") + path,
                                 {},
                                 {path}});
                } else {
                    Place(path, {L"Writes " + path, {}, {path}});
                }
                return;
            }
            case FileChange::Kind::Removed:
            case FileChange::Kind::RemovedTree:
                if (IsAtOrBelow(path, backupRoot_)) {
                    run_.items.push_back({L"Removes the oldest safety copies " + path, {}, {path}});
                } else {
                    Place(path, {L"Removes " + path, {}, {path}});
                }
                return;
        }
    }

    // Into the group of the simulator whose folder holds the path, or else one whose folder lies below it (a folder
    // made on the way to a link), else among the other changes.
    void Place(const std::wstring& path, ChangeItem item) {
        int owner = OwnerOf(path, true);
        for (size_t i = 0; owner < 0 && i < simulators_.size(); ++i) {
            for (const std::wstring& folder : simulators_[i].folders) {
                if (IsAtOrBelow(folder, path)) owner = static_cast<int>(i);
            }
        }
        (owner >= 0 ? Item(owner) : other_.items).push_back(std::move(item));
    }

    void SortRegistry(const RegistryChange& change) {
        const std::wstring key = change.key.path;
        // An uninstall entry copied into a simulator's store: moved aside.
        if (change.kind == RegistryChange::Kind::TreeCopied && IsAtOrBelow(change.source.path, kUninstallKey)) {
            for (size_t i = 0; i < simulators_.size(); ++i) {
                for (const wchar_t* view : {L"\\Uninstall32", L"\\Uninstall64"}) {
                    if (!IsAtOrBelow(key, simulators_[i].storeKey + view)) continue;
                    EntryMove& moves = entriesAside_[{i, change.source.use32BitView}];
                    moves.names.push_back(FileName(change.source.path));
                    moves.places.push_back(PlaceName(change.source));
                    moves.places.push_back(PlaceName(change.key));
                    moves.sources.push_back(change.source);
                    return;
                }
            }
        }
        // Corvane's own settings, records and store: its bookkeeping, not the user's.
        if (IsAtOrBelow(key, kSettingsKeyPath)) return;
        // The live entries' deletion is the second half of their move aside.
        if ((change.kind == RegistryChange::Kind::TreeDeleted || change.kind == RegistryChange::Kind::KeyDeleted) &&
            IsAtOrBelow(key, kUninstallKey)) {
            return;
        }
        for (size_t i = 0; i < simulators_.size(); ++i) {
            for (const LocationKey& location : simulators_[i].locationKeys) {
                if (location.Root != change.key.root || !SamePath(location.Path, key)) continue;
                const std::wstring place = PlaceName(change.key);
                if (change.kind == RegistryChange::Kind::ValueSet ||
                    change.kind == RegistryChange::Kind::ValueDeleted) {
                    const bool now = change.kind == RegistryChange::Kind::ValueSet;
                    // Written as it stood: nothing changes.
                    if (now == change.hadOld &&
                        (!now || (change.type == change.oldType && change.data == change.oldData))) {
                        return;
                    }
                    Item(i).push_back({L"Sets " + place + L"\\" + change.value + L" from " +
                                           DataText(change.hadOld, change.oldType, change.oldData) + L" to " +
                                           DataText(now, change.type, change.data),
                                       {},
                                       {place}});
                } else if (change.kind == RegistryChange::Kind::KeyCreated) {
                    Item(i).push_back({L"Creates the registry key " + place, {}, {place}});
                }
                return;
            }
        }
        const std::wstring place = PlaceName(change.key);
        // A key above a location key, made on the way to it.
        if (change.kind == RegistryChange::Kind::KeyCreated) {
            for (size_t i = 0; i < simulators_.size(); ++i) {
                for (const LocationKey& location : simulators_[i].locationKeys) {
                    if (location.Root == change.key.root && IsAtOrBelow(location.Path, key)) {
                        Item(i).push_back({L"Creates the registry key " + place, {}, {place}});
                        return;
                    }
                }
            }
        }
        other_.items.push_back(
            {L"Changes the registry key " + place + (change.value.empty() ? L"" : L" value " + change.value),
             {},
             {place}});
    }

    // The entries moved aside, counted per view, with their display names read from the machine, and the
    // InstallShield folders that go with them.
    void SortEntries() {
        for (auto& [where, moves] : entriesAside_) {
            const auto [index, view32] = where;
            ChangeItem item;
            const size_t count = moves.names.size();
            item.text = FormatString(count == 1 ? L"%u add-on uninstall entry moves aside (%s view)"
                                                : L"%u add-on uninstall entries move aside (%s view)",
                                     static_cast<unsigned>(count), view32 ? L"32-bit" : L"64-bit");
            for (size_t i = 0; i < moves.names.size(); ++i) {
                const RegistryPlace& source = moves.sources[i];
                std::wstring display;
                if (const UniqueRegistryKey entry =
                        OpenRegistryKey(source.root, source.path, source.use32BitView, false)) {
                    display = ReadRegistryString(entry.Get(), L"DisplayName");
                }
                item.details.push_back(display.empty() ? moves.names[i] : display + L" (" + moves.names[i] + L")");
            }
            item.places = moves.places;
            ChangeItem folders;
            for (const auto& [name, change] : installShield_) {
                if (std::find(moves.names.begin(), moves.names.end(), name) == moves.names.end()) continue;
                folders.details.push_back(change.other + L" -> " + change.path);
                folders.places.push_back(change.other);
                folders.places.push_back(change.path);
            }
            Item(index).push_back(std::move(item));
            if (!folders.details.empty()) {
                folders.text =
                    FormatString(folders.details.size() == 1 ? L"%u InstallShield folder moves aside with them"
                                                             : L"%u InstallShield folders move aside with them",
                                 static_cast<unsigned>(folders.details.size()));
                Item(index).push_back(std::move(folders));
            }
        }
        // A folder whose entry no simulator took along is told all the same.
        for (const auto& [name, change] : installShield_) {
            bool told = false;
            for (const auto& [where, moves] : entriesAside_) {
                told = told || std::find(moves.names.begin(), moves.names.end(), name) != moves.names.end();
            }
            if (!told) {
                other_.items.push_back(
                    {L"Moves " + change.other + L" aside to " + change.path, {}, {change.other, change.path}});
            }
        }
    }

    static std::wstring Folded(std::wstring path) {
        while (path.size() > 3 && path.back() == L'\\') path.pop_back();
        for (wchar_t& c : path) {
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        return path;
    }

    struct EntryMove {
        std::vector<std::wstring> names;
        std::vector<std::wstring> places;
        std::vector<RegistryPlace> sources;
    };

    std::wstring backupFolder_;
    std::wstring backupRoot_;
    std::vector<SimulatorPlaces> simulators_;
    std::vector<ChangeGroup> groups_;
    ChangeGroup run_{L"Corvane's safety copies", {}};
    ChangeGroup other_{L"Other changes", {}};
    std::map<size_t, size_t> safetyCopies_;
    std::map<std::wstring, std::pair<size_t, size_t>> movedAside_;
    std::map<std::pair<size_t, bool>, EntryMove> entriesAside_;
    std::vector<std::pair<std::wstring, FileChange>> installShield_;
};

// Paths the run made and removed again, which end as they began.
std::set<std::wstring> MadeAndRemoved(const std::vector<FileChange>& changes) {
    std::set<std::wstring> made;
    std::set<std::wstring> gone;
    const auto folded = [](std::wstring path) {
        for (wchar_t& c : path) {
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        return path;
    };
    for (const FileChange& change : changes) {
        if (change.kind == FileChange::Kind::Copied || change.kind == FileChange::Kind::Written) {
            made.insert(folded(change.path));
        } else if ((change.kind == FileChange::Kind::Removed || change.kind == FileChange::Kind::RemovedTree) &&
                   made.count(folded(change.path)) != 0) {
            bool exists = false;
            bool link = false;
            ActiveFileSystem().Exists(change.path, &exists);
            ActiveFileSystem().IsLink(change.path, &link);
            if (!exists && !link) gone.insert(folded(change.path));
        }
    }
    return gone;
}

// The backup folder the run would copy into, as the controller finds it.
std::wstring BackupFolderOf(const RegistryKey& settings) {
    std::wstring root = settings.ReadString(L"BackupRoot", L"");
    if (!IsAbsolutePath(root)) root = DataFolderPath();
    return JoinPath(root, L"backup");
}

}  // namespace

ChangeList PreviewActivation(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
                             const std::wstring& title) {
    ChangeList list;
    list.heading = kPreviewHeading;
    Log(LogLevel::Info, L"Previewing the activation of " + title);
    PreviewFileSystem files(ActiveFileSystem());
    PreviewRegistry registry(ActiveRegistry());
    PreviewReporter reporter;
    bool ran = false;
    std::vector<std::pair<LogLevel, std::wstring>> lines;
    std::optional<Sorter> sorter;
    {
        LogDiversion diversion;
        InstalledOverlays installed(files, registry);
        // Read on the overlays too: reading a simulator's store makes its key where it is missing.
        std::wstring backupFolder;
        {
            const RegistryKey settings(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
            backupFolder = BackupFolderOf(settings);
        }
        sorter.emplace(catalogue, backupFolder);
        try {
            RegistryKey settings(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
            bool active = false;
            ran = ActivationController(catalogue, settings, active, reporter).ChangeTargetState(title, true);
        } catch (const std::exception& error) {
            reporter.messages.push_back(L"Activation would stop part-way: " + ToWide(error.what()));
        }
        lines = diversion.Messages();
    }
    const std::set<std::wstring> made = MadeAndRemoved(files.Changes());
    sorter->Sort(files.Changes(), registry.Changes(), made);
    list.groups = sorter->Groups();
    list.refused = !ran;
    list.asks = reporter.asked;
    for (const std::wstring& message : reporter.messages) list.notes.push_back(message);
    // What the run would leave as it is. A line about a file the preview itself made is only the overlay's: it keeps
    // no bytes, so a step that reads them back (the version patch of fsx.exe) fails there and not in the run.
    std::set<std::wstring> written;
    for (const FileChange& change : files.Changes()) {
        if (change.kind == FileChange::Kind::Copied || change.kind == FileChange::Kind::Written) {
            written.insert(change.path);
        }
    }
    for (const auto& [level, text] : lines) {
        if (level < LogLevel::Warn) continue;
        const bool aboutOwn = std::any_of(written.begin(), written.end(), [&text = text](const std::wstring& path) {
            return text.find(path) != std::wstring::npos;
        });
        if (!aboutOwn && std::find(list.notes.begin(), list.notes.end(), text) == list.notes.end()) {
            list.notes.push_back(text);
        }
    }
    Log(LogLevel::Info, FormatString(L"Preview of %s: %u changes recorded", title.c_str(),
                                     static_cast<unsigned>(files.Changes().size() + registry.Changes().size())));
    return list;
}

}  // namespace corvane
