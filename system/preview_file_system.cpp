#include "system/preview_file_system.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "system/path_names.h"

namespace corvane {

namespace {

bool IsAsciiName(const std::wstring& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x80 && c != L'~'; });
}

// As many links on one path as the system follows before it gives up.
constexpr int kMaxLinkDepth = 31;

std::wstring Lower(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Every key below a folder's key starts with this and sorts before the same with its last character, the separator,
// raised by one.
std::wstring ChildPrefix(const std::wstring& key) { return !key.empty() && key.back() == L'\\' ? key : key + L'\\'; }

std::wstring RangeEnd(std::wstring prefix) {
    prefix.back() = static_cast<wchar_t>(L'\\' + 1);
    return prefix;
}

// A name against a wildcard pattern, both already lowered: "*" any run of characters, "?" any one.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
    // "*.*" is every name, an extension or not, as the system reads it.
    if (pattern == L"*.*") pattern = L"*";
    size_t p = 0;
    size_t n = 0;
    size_t star = std::wstring_view::npos;
    size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// The checks the Win32 implementation makes of a path before it opens the folder that holds it.
bool HasFolderAndName(const std::wstring& path) {
    const std::wstring parent = ParentPath(path);
    const std::wstring name = FileName(path);
    return !parent.empty() && !name.empty() && name != L"." && name != L".." && parent != path;
}

bool IsLinkTargetPath(const std::wstring& target) {
    if (target.compare(0, 4, L"\\\\?\\") == 0) return true;
    return target.compare(0, 4, L"\\\\.\\") != 0 && IsAbsolutePath(target);
}

}  // namespace

PreviewFileSystem::PreviewFileSystem(FileSystem& machine) : machine_(machine) {}

// --- Paths and the record ------------------------------------------------------------------------------------------

PreviewFileSystem::Spelled PreviewFileSystem::Tidy(const std::wstring& path) {
    std::wstring given = path;
    for (wchar_t& c : given) {
        if (c == L'/') c = L'\\';
    }
    // A link's target may be written in the long form ("\\?\C:\...", "\\?\UNC\server\..."): the same place.
    if (given.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        given = L"\\\\" + given.substr(8);
    } else if (given.compare(0, 4, L"\\\\?\\") == 0 && given.size() >= 6 && given[5] == L':') {
        given = given.substr(4);
    }
    size_t root = 0;
    if (given.size() >= 2 && given[1] == L':') {
        root = given.size() >= 3 && given[2] == L'\\' ? 3 : 2;
    } else if (given.compare(0, 2, L"\\\\") == 0) {
        root = 2;
    } else if (!given.empty() && given[0] == L'\\') {
        root = 1;
    }
    std::wstring tidy = given.substr(0, root);
    std::vector<size_t> starts;  // the tidy length before each component was added
    for (size_t at = root; at <= given.size();) {
        size_t end = given.find(L'\\', at);
        if (end == std::wstring::npos) end = given.size();
        const std::wstring_view part(given.data() + at, end - at);
        if (part == L"..") {
            if (!starts.empty()) {
                tidy.resize(starts.back());
                starts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            starts.push_back(tidy.size());
            if (tidy.size() > root) tidy += L'\\';
            tidy.append(part);
        }
        at = end + 1;
    }
    Spelled spelled{tidy, Lower(tidy)};
    return spelled;
}

PreviewFileSystem::Spelled PreviewFileSystem::Prefix(const Spelled& path, size_t length) {
    return {path.path.substr(0, length), path.key.substr(0, length)};
}

size_t PreviewFileSystem::ParentLength(const std::wstring& path) {
    const size_t split = path.find_last_of(L'\\');
    if (split == std::wstring::npos || split + 1 >= path.size()) return 0;  // a bare name, or a root
    if (split == 2 && path[1] == L':') return 3;
    if (split == 0) return 1;
    if (split == 1 && path[0] == L'\\') return 0;  // "\\server"
    return split;
}

size_t PreviewFileSystem::RootLength(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 ? 3 : 2;
    if (path.compare(0, 2, L"\\\\") == 0) {
        // "\\server\share" is the root of a share.
        const size_t server = path.find(L'\\', 2);
        if (server == std::wstring::npos) return path.size();
        const size_t share = path.find(L'\\', server + 1);
        return share == std::wstring::npos ? path.size() : share;
    }
    return !path.empty() && path[0] == L'\\' ? 1 : 0;
}

DWORD PreviewFileSystem::MachineFact(const std::wstring& path, Fact fact, bool* answer) const {
    // The machine is never changed, so each answer about one of its paths is asked for once: a preview asks again and
    // again of the folders everything lies in.
    Facts& known = machineFacts_[Lower(path)];
    signed char& slot = known.answers[static_cast<int>(fact)];
    const int link = static_cast<int>(Fact::Link);
    if (slot < 0 && known.answers[link] < 0 && IsAsciiName(FileName(path)) &&
        wholeListings_.count(Lower(ParentPath(path))) != 0) {
        // Not among the names of its folder's whole listing, which answered for each name it found: nothing there.
        // A name beyond ASCII, or one that may be a short name, is still asked for: the file system's rules for those
        // are not the ones compared here.
        for (signed char& answer : known.answers) answer = 0;
    }
    if (slot < 0) {
        bool read = false;
        DWORD error = ERROR_SUCCESS;
        switch (fact) {
            case Fact::Exists:
                error = machine_.Exists(path, &read);
                break;
            case Fact::Folder:
                error = machine_.IsFolder(path, &read);
                break;
            case Fact::Link:
                error = machine_.IsLink(path, &read);
                break;
        }
        *answer = false;
        if (error != ERROR_SUCCESS) return error;
        slot = read ? 1 : 0;
    }
    *answer = slot == 1;
    return ERROR_SUCCESS;
}

bool PreviewFileSystem::MachineLink(const std::wstring& path, std::wstring* target) const {
    auto [known, fresh] = machineLinks_.try_emplace(Lower(path));
    if (fresh) {
        bool link = false;
        std::wstring read;
        if (MachineFact(path, Fact::Link, &link) == ERROR_SUCCESS && link &&
            machine_.ReadLink(path, &read) == ERROR_SUCCESS) {
            known->second = std::move(read);
        }
    }
    *target = known->second;
    return !target->empty();
}

bool PreviewFileSystem::FirstLink(const Spelled& path, bool follow, size_t* length, std::wstring* target) const {
    const size_t root = RootLength(path.path);
    const Node* mirror = nullptr;  // the nearest moved entry above, whose machine path the rest lies below
    size_t mirrorLength = 0;
    bool onMachine = true;  // no record above says the machine's entries are gone or replaced here
    for (size_t from = 0;;) {
        const size_t split = path.path.find(L'\\', from + 1);
        const bool last = split == std::wstring::npos;
        const size_t prefix = last ? path.path.size() : split;
        if (last && !follow) return false;
        if (prefix > root) {
            const auto found = nodes_.find(std::wstring_view(path.key).substr(0, prefix));
            if (found != nodes_.end()) {
                const Node& node = found->second;
                if (node.kind == Node::Kind::Link) {
                    *length = prefix;
                    *target = node.source;
                    return true;
                }
                onMachine = node.kind == Node::Kind::Mirror;
                if (onMachine) {
                    mirror = &node;
                    mirrorLength = prefix;
                }
            }
            if (onMachine) {
                const std::wstring machinePath =
                    mirror == nullptr ? path.path.substr(0, prefix)
                    : prefix == mirrorLength
                        ? mirror->source
                        : JoinPath(mirror->source, path.path.substr(mirrorLength + 1, prefix - mirrorLength - 1));
                if (MachineLink(machinePath, target)) {
                    *length = prefix;
                    return true;
                }
            }
        }
        if (last) return false;
        from = split;
    }
}

bool PreviewFileSystem::Resolve(const std::wstring& path, bool follow, Spelled* resolved) const {
    Spelled current = Tidy(path);
    for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
        size_t length = 0;
        std::wstring target;
        if (!FirstLink(current, follow, &length, &target)) {
            *resolved = std::move(current);
            return true;
        }
        if (!IsAbsolutePath(target)) {
            target = JoinPath(current.path.substr(0, ParentLength(current.path.substr(0, length))), target);
        }
        current = Tidy(target + current.path.substr(length));
    }
    return false;
}

PreviewFileSystem::Entry PreviewFileSystem::Locate(const Spelled& path) const {
    Entry entry;
    entry.at = path;
    const auto found = nodes_.find(path.key);
    if (found != nodes_.end()) {
        entry.node = &found->second;
        entry.recordedAbove = true;
        if (found->second.kind == Node::Kind::Mirror) {
            entry.machine = true;
            entry.machinePath = found->second.source;
        }
        return entry;
    }
    if (!nodes_.empty()) {
        for (size_t length = ParentLength(path.path); length > 0; length = ParentLength(path.path.substr(0, length))) {
            const auto above = nodes_.find(std::wstring_view(path.key).substr(0, length));
            if (above == nodes_.end()) continue;
            entry.recordedAbove = true;
            // Below a moved folder stands what stood below it at its old place; below anything else only what the
            // record holds, which is nothing at this path.
            if (above->second.kind == Node::Kind::Mirror) {
                entry.machine = true;
                const size_t rest = path.path[length] == L'\\' ? length + 1 : length;
                entry.machinePath = JoinPath(above->second.source, path.path.substr(rest));
            }
            return entry;
        }
    }
    entry.machine = true;
    entry.machinePath = path.path;
    return entry;
}

PreviewFileSystem::Entry PreviewFileSystem::LocateResolved(const std::wstring& path, bool follow, DWORD* error) const {
    Spelled resolved;
    if (!Resolve(path, follow, &resolved)) {
        *error = ERROR_CANT_RESOLVE_FILENAME;
        return Entry();
    }
    *error = ERROR_SUCCESS;
    return Locate(resolved);
}

void PreviewFileSystem::ForEachChild(const std::wstring& folderKey,
                                     const std::function<void(const Node&)>& visit) const {
    const std::wstring prefix = ChildPrefix(folderKey);
    const auto stop = nodes_.lower_bound(RangeEnd(prefix));
    for (auto it = nodes_.lower_bound(prefix); it != stop;) {
        const std::wstring_view rest = std::wstring_view(it->first).substr(prefix.size());
        const size_t split = rest.find(L'\\');
        if (split == std::wstring_view::npos) {
            visit(it->second);
            ++it;
            continue;
        }
        // A record deeper down: on to this folder's next entry.
        std::wstring next = prefix;
        next.append(rest.substr(0, split));
        next += static_cast<wchar_t>(L'\\' + 1);
        it = nodes_.lower_bound(next);
    }
}

bool PreviewFileSystem::HasChildren(const std::wstring& folderKey) const {
    const std::wstring prefix = ChildPrefix(folderKey);
    return nodes_.lower_bound(prefix) != nodes_.lower_bound(RangeEnd(prefix));
}

void PreviewFileSystem::Put(const std::wstring& key, Node node) { nodes_[key] = std::move(node); }

void PreviewFileSystem::EraseAtAndBelow(const std::wstring& key) {
    const std::wstring prefix = ChildPrefix(key);
    nodes_.erase(nodes_.lower_bound(prefix), nodes_.lower_bound(RangeEnd(prefix)));
    nodes_.erase(key);
}

// --- Answers on located entries ------------------------------------------------------------------------------------

DWORD PreviewFileSystem::Stands(const Entry& entry, bool* stands) {
    *stands = false;
    if (entry.node != nullptr && entry.node->kind != Node::Kind::Mirror) {
        *stands = entry.node->kind != Node::Kind::Absent;
        return ERROR_SUCCESS;
    }
    if (!entry.machine) return ERROR_SUCCESS;
    const DWORD error = MachineFact(entry.machinePath, Fact::Exists, stands);
    if (error != ERROR_SUCCESS || *stands) return error;
    // A link leading nowhere still holds its name.
    return MachineFact(entry.machinePath, Fact::Link, stands);
}

DWORD PreviewFileSystem::ExistsAt(const Entry& entry, bool* exists) {
    *exists = false;
    if (entry.node != nullptr && entry.node->kind == Node::Kind::Link) {
        DWORD error;
        const Entry target = LocateResolved(entry.at.path, true, &error);
        return error != ERROR_SUCCESS ? error : ExistsAt(target, exists);
    }
    if (entry.node != nullptr && entry.node->kind != Node::Kind::Mirror) {
        *exists = entry.node->kind != Node::Kind::Absent;
        return ERROR_SUCCESS;
    }
    return entry.machine ? MachineFact(entry.machinePath, Fact::Exists, exists) : ERROR_SUCCESS;
}

DWORD PreviewFileSystem::FolderAt(const Entry& entry, bool* folder) {
    *folder = false;
    if (entry.node != nullptr && entry.node->kind == Node::Kind::Link) {
        if (!entry.node->directory) return ERROR_SUCCESS;
        DWORD error;
        const Entry target = LocateResolved(entry.at.path, true, &error);
        return error != ERROR_SUCCESS ? error : FolderAt(target, folder);
    }
    if (entry.node != nullptr && entry.node->kind != Node::Kind::Mirror) {
        *folder = entry.node->kind == Node::Kind::Folder;
        return ERROR_SUCCESS;
    }
    return entry.machine ? MachineFact(entry.machinePath, Fact::Folder, folder) : ERROR_SUCCESS;
}

DWORD PreviewFileSystem::LinkAt(const Entry& entry, bool* link) {
    *link = false;
    if (entry.node != nullptr && entry.node->kind != Node::Kind::Mirror) {
        *link = entry.node->kind == Node::Kind::Link;
        return ERROR_SUCCESS;
    }
    return entry.machine ? MachineFact(entry.machinePath, Fact::Link, link) : ERROR_SUCCESS;
}

DWORD PreviewFileSystem::HoldsAsFolder(const Entry& entry, bool* folder) {
    // A file, or a file link, is replaced as itself; a folder, or a directory link even one leading nowhere, holds
    // its name.
    if (entry.node != nullptr && entry.node->kind == Node::Kind::Link) {
        *folder = entry.node->directory;
        return ERROR_SUCCESS;
    }
    return FolderAt(entry, folder);
}

DWORD PreviewFileSystem::EmptyAt(const Entry& entry, bool* empty) {
    *empty = false;
    if (entry.node != nullptr) {
        switch (entry.node->kind) {
            case Node::Kind::Absent:
                return MissingError(entry.at);
            case Node::Kind::File:
                if (entry.node->source.empty()) {
                    *empty = entry.node->empty;
                    return ERROR_SUCCESS;
                }
                return machine_.IsEmpty(entry.node->source, empty);
            case Node::Kind::Folder: {
                bool standing = false;
                ForEachChild(entry.at.key, [&](const Node& child) { standing |= child.kind != Node::Kind::Absent; });
                *empty = !standing;
                return ERROR_SUCCESS;
            }
            case Node::Kind::Link: {
                DWORD error;
                const Entry target = LocateResolved(entry.at.path, true, &error);
                return error != ERROR_SUCCESS ? error : EmptyAt(target, empty);
            }
            case Node::Kind::Mirror:
                break;
        }
    }
    if (!entry.machine) return MissingError(entry.at);
    if (!HasChildren(entry.at.key)) return machine_.IsEmpty(entry.machinePath, empty);
    bool standing = false;
    std::unordered_map<std::wstring, bool> gone;
    ForEachChild(entry.at.key, [&](const Node& child) {
        if (child.kind == Node::Kind::Absent) {
            gone[Lower(child.name)] = true;
        } else {
            standing = true;
        }
    });
    if (standing) return ERROR_SUCCESS;
    // Only removals are recorded inside: empty when they took everything the machine lists.
    std::vector<std::wstring> names;
    const DWORD error = machine_.FindFiles(JoinPath(entry.machinePath, L"*"), &names);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
    for (const std::wstring& name : names) {
        if (name != L"." && name != L".." && gone.count(Lower(name)) == 0) return ERROR_SUCCESS;
    }
    *empty = true;
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::MissingError(const Spelled& path) {
    const size_t parent = ParentLength(path.path);
    if (parent == 0) return ERROR_PATH_NOT_FOUND;
    bool folder = false;
    const DWORD error = FolderAt(Locate(Prefix(path, parent)), &folder);
    if (error != ERROR_SUCCESS) return error;
    return folder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD PreviewFileSystem::FolderOpenError(const Spelled& folder) {
    const Entry entry = Locate(folder);
    bool isFolder = false;
    DWORD error = FolderAt(entry, &isFolder);
    if (error != ERROR_SUCCESS || isFolder) return error;
    bool exists = false;
    error = ExistsAt(entry, &exists);
    if (error != ERROR_SUCCESS) return error;
    // The system opens a file by its path as it would a folder; what is then opened in it is not found.
    return exists ? ERROR_PATH_NOT_FOUND : MissingError(folder);
}

DWORD PreviewFileSystem::OpenChain(const FolderChain& chain, Spelled* folder) {
    if (chain.base.empty()) return ERROR_PATH_NOT_FOUND;
    if (!chain.LevelsAreNames()) return ERROR_INVALID_NAME;
    if (!Resolve(chain.base, true, folder)) return ERROR_CANT_RESOLVE_FILENAME;
    const Entry base = Locate(*folder);
    bool isFolder = false;
    DWORD error = FolderAt(base, &isFolder);
    if (error != ERROR_SUCCESS) return error;
    if (!isFolder) {
        bool exists = false;
        if ((error = ExistsAt(base, &exists)) != ERROR_SUCCESS) return error;
        return exists ? kNotPlainFolderError : MissingError(*folder);
    }
    for (const std::wstring& level : chain.levels) {
        *folder = {JoinPath(folder->path, level), JoinPath(folder->key, Lower(level))};
        const Entry entry = Locate(*folder);
        bool stands = false;
        if ((error = Stands(entry, &stands)) != ERROR_SUCCESS) return error;
        if (!stands) return ERROR_FILE_NOT_FOUND;
        bool link = false;
        if ((error = LinkAt(entry, &link)) != ERROR_SUCCESS) return error;
        if (link) return kNotPlainFolderError;
        if ((error = FolderAt(entry, &isFolder)) != ERROR_SUCCESS) return error;
        if (!isFolder) return kNotPlainFolderError;
    }
    return ERROR_SUCCESS;
}

// --- Reading primitives --------------------------------------------------------------------------------------------

DWORD PreviewFileSystem::Exists(const std::wstring& path, bool* exists) {
    *exists = false;
    DWORD error;
    const Entry entry = LocateResolved(path, true, &error);
    return error != ERROR_SUCCESS ? error : ExistsAt(entry, exists);
}

DWORD PreviewFileSystem::IsFolder(const std::wstring& path, bool* folder) {
    *folder = false;
    DWORD error;
    const Entry entry = LocateResolved(path, true, &error);
    return error != ERROR_SUCCESS ? error : FolderAt(entry, folder);
}

DWORD PreviewFileSystem::IsLink(const std::wstring& path, bool* link) {
    *link = false;
    DWORD error;
    const Entry entry = LocateResolved(path, false, &error);
    return error != ERROR_SUCCESS ? error : LinkAt(entry, link);
}

DWORD PreviewFileSystem::ReadLink(const std::wstring& path, std::wstring* target) {
    target->clear();
    DWORD error;
    const Entry entry = LocateResolved(path, false, &error);
    if (error != ERROR_SUCCESS) return error;
    if (entry.node != nullptr && entry.node->kind != Node::Kind::Mirror) {
        switch (entry.node->kind) {
            case Node::Kind::Link:
                *target = entry.node->source;
                return ERROR_SUCCESS;
            case Node::Kind::Absent:
                return MissingError(entry.at);
            default:
                return ERROR_NOT_A_REPARSE_POINT;
        }
    }
    return entry.machine ? machine_.ReadLink(entry.machinePath, target) : MissingError(entry.at);
}

DWORD PreviewFileSystem::IsEmpty(const std::wstring& path, bool* empty) {
    *empty = false;
    DWORD error;
    const Entry entry = LocateResolved(path, true, &error);
    return error != ERROR_SUCCESS ? error : EmptyAt(entry, empty);
}

DWORD PreviewFileSystem::FindOnMachine(const std::wstring& folder, const std::wstring& namePattern,
                                       std::vector<std::wstring>* names) const {
    names->clear();
    std::vector<FoundEntry> entries;
    const DWORD error = machine_.FindEntries(JoinPath(folder, namePattern), &entries);
    // A whole listing also says what is not there: in a folder of ten thousand entries each name asked for that is
    // not there costs about as much as the listing.
    if (namePattern == L"*" && error == ERROR_SUCCESS) wholeListings_.insert(Lower(folder));
    for (FoundEntry& entry : entries) {
        // What the listing says of each entry is what the machine would answer when asked of it: the settings files
        // a preview copies are listed just before, and asking of each again would cost as much as the rest of it.
        if (entry.name != L"." && entry.name != L"..") {
            Facts& known = machineFacts_[Lower(JoinPath(folder, entry.name))];
            known.answers[static_cast<int>(Fact::Link)] = entry.link ? 1 : 0;
            if (!entry.link) {
                known.answers[static_cast<int>(Fact::Exists)] = 1;
                known.answers[static_cast<int>(Fact::Folder)] = entry.folder ? 1 : 0;
            }
        }
        names->push_back(std::move(entry.name));
    }
    return error;
}

DWORD PreviewFileSystem::FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) {
    names->clear();
    Spelled folder;
    if (!Resolve(ParentPath(pattern), true, &folder)) return ERROR_CANT_RESOLVE_FILENAME;
    const std::wstring namePattern = FileName(pattern);
    const std::wstring lowerPattern = Lower(namePattern);
    const Entry entry = Locate(folder);
    if (entry.machine) {
        const DWORD error = FindOnMachine(entry.machinePath, namePattern, names);
        if (!HasChildren(folder.key)) return error;
        if (error == ERROR_FILE_NOT_FOUND) {
            names->clear();
        } else if (error != ERROR_SUCCESS) {
            return error;
        }
    } else if (entry.node != nullptr && entry.node->kind == Node::Kind::Folder) {
        for (const wchar_t* own : {L".", L".."}) {
            if (Matches(lowerPattern, own)) names->push_back(own);
        }
    } else {
        bool exists = false;
        const DWORD error = ExistsAt(entry, &exists);
        if (error != ERROR_SUCCESS) return error;
        // The system refuses a pattern below a file as an invalid name.
        return exists ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND;
    }
    // The record's entries over the machine's: a removed one dropped, a new one added where the pattern takes it, one
    // that replaced the machine's under the name it was given.
    std::unordered_map<std::wstring, size_t> listed;
    for (size_t i = 0; i < names->size(); ++i) listed.emplace(Lower((*names)[i]), i);
    std::vector<bool> dropped(names->size(), false);
    ForEachChild(folder.key, [&](const Node& child) {
        const std::wstring name = Lower(child.name);
        const auto found = listed.find(name);
        if (child.kind == Node::Kind::Absent) {
            if (found != listed.end() && found->second < dropped.size()) dropped[found->second] = true;
        } else if (found != listed.end()) {
            (*names)[found->second] = child.name;
        } else if (Matches(lowerPattern, name)) {
            listed.emplace(name, names->size());
            names->push_back(child.name);
        }
    });
    size_t kept = 0;
    for (size_t i = 0; i < names->size(); ++i) {
        if (i < dropped.size() && dropped[i]) continue;
        if (kept != i) (*names)[kept] = std::move((*names)[i]);
        ++kept;
    }
    names->resize(kept);
    return names->empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// --- Changing primitives, recorded ---------------------------------------------------------------------------------

DWORD PreviewFileSystem::MoveEntry(const Spelled& from, const Spelled& to) {
    const Entry source = Locate(from);
    bool stands = false;
    DWORD error = Stands(source, &stands);
    if (error != ERROR_SUCCESS) return error;
    if (!stands) return ERROR_FILE_NOT_FOUND;
    const std::wstring inside = ChildPrefix(from.key);
    // A folder is not moved into itself.
    if (to.key.compare(0, inside.size(), inside) == 0) return ERROR_INVALID_PARAMETER;
    const Entry destination = Locate(to);
    if ((error = Stands(destination, &stands)) != ERROR_SUCCESS) return error;
    if (stands) {
        bool folder = false;
        if ((error = HoldsAsFolder(destination, &folder)) != ERROR_SUCCESS) return error;
        if (folder) return ERROR_ACCESS_DENIED;
    }
    Node moved = source.node != nullptr ? *source.node : Node::Of(Node::Kind::Mirror, L"", source.machinePath);
    moved.name = FileName(to.path);
    // What lies below goes with it, under its new name.
    std::vector<std::pair<std::wstring, Node>> below;
    const auto stop = nodes_.lower_bound(RangeEnd(inside));
    for (auto it = nodes_.lower_bound(inside); it != stop; ++it) {
        below.emplace_back(it->first.substr(from.key.size()), it->second);
    }
    EraseAtAndBelow(from.key);
    Put(from.key, Node::Of(Node::Kind::Absent, FileName(from.path)));
    EraseAtAndBelow(to.key);
    Put(to.key, std::move(moved));
    for (auto& [rest, node] : below) Put(to.key + rest, std::move(node));
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::Move(const std::wstring& from, const std::wstring& to) {
    if (!HasFolderAndName(from) || !HasFolderAndName(to)) return ERROR_INVALID_PARAMETER;
    Spelled source;
    Spelled destination;
    if (!Resolve(from, false, &source) || !Resolve(to, false, &destination)) return ERROR_CANT_RESOLVE_FILENAME;
    DWORD error = FolderOpenError(Prefix(source, ParentLength(source.path)));
    if (error == ERROR_SUCCESS) error = FolderOpenError(Prefix(destination, ParentLength(destination.path)));
    if (error != ERROR_SUCCESS) return error;
    if (source.key == destination.key) {
        const Entry entry = Locate(source);
        // Only the machine knows whether its own entry is in use; one the record placed there is free.
        if (!entry.recordedAbove) return machine_.Move(source.path, source.path);
        bool stands = false;
        error = Stands(entry, &stands);
        return error != ERROR_SUCCESS ? error : stands ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    error = MoveEntry(source, destination);
    if (error == ERROR_SUCCESS) changes_.push_back({FileChange::Kind::Moved, to, from});
    return error;
}

DWORD PreviewFileSystem::MoveInChain(const FolderChain& chain, const std::wstring& name, const std::wstring& newName) {
    if (!IsOneName(name) || !IsOneName(newName)) return ERROR_INVALID_NAME;
    Spelled folder;
    DWORD error = OpenChain(chain, &folder);
    if (error != ERROR_SUCCESS) return error;
    const Spelled source{JoinPath(folder.path, name), JoinPath(folder.key, Lower(name))};
    const Spelled destination{JoinPath(folder.path, newName), JoinPath(folder.key, Lower(newName))};
    if (source.key == destination.key) {
        const Entry entry = Locate(source);
        if (!entry.recordedAbove) return machine_.Move(source.path, source.path);
        bool stands = false;
        error = Stands(entry, &stands);
        return error != ERROR_SUCCESS ? error : stands ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    error = MoveEntry(source, destination);
    if (error == ERROR_SUCCESS) {
        const std::wstring path = chain.Path();
        changes_.push_back({FileChange::Kind::Moved, JoinPath(path, newName), JoinPath(path, name)});
    }
    return error;
}

DWORD PreviewFileSystem::RemoveEntry(const std::wstring& path, bool tree, bool emptyFolder) {
    if (!HasFolderAndName(path)) return ERROR_INVALID_PARAMETER;
    Spelled at;
    if (!Resolve(path, false, &at)) return ERROR_CANT_RESOLVE_FILENAME;
    DWORD error = FolderOpenError(Prefix(at, ParentLength(at.path)));
    if (error != ERROR_SUCCESS) return IsAbsence(error) ? ERROR_SUCCESS : error;
    const Entry entry = Locate(at);
    bool stands = false;
    if ((error = Stands(entry, &stands)) != ERROR_SUCCESS) return error;
    if (!stands) return ERROR_SUCCESS;
    if (!tree) {
        bool link = false;
        bool folder = false;
        if ((error = LinkAt(entry, &link)) != ERROR_SUCCESS) return error;
        if (!link && (error = FolderAt(entry, &folder)) != ERROR_SUCCESS) return error;
        if (emptyFolder && !folder) return kNotPlainFolderError;
        if (folder) {
            bool empty = false;
            if ((error = EmptyAt(entry, &empty)) != ERROR_SUCCESS) return error;
            if (!empty) return ERROR_DIR_NOT_EMPTY;
        }
    }
    EraseAtAndBelow(at.key);
    Put(at.key, Node::Of(Node::Kind::Absent, FileName(at.path)));
    changes_.push_back({tree ? FileChange::Kind::RemovedTree : FileChange::Kind::Removed, path, L""});
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::Remove(const std::wstring& path) { return RemoveEntry(path, false, false); }

DWORD PreviewFileSystem::RemoveEmptyFolder(const std::wstring& path) { return RemoveEntry(path, false, true); }

DWORD PreviewFileSystem::RemoveTree(const std::wstring& path) { return RemoveEntry(path, true, false); }

DWORD PreviewFileSystem::PlanFolders(const std::wstring& path, std::vector<std::wstring>* missing) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    DWORD error;
    const Entry followed = LocateResolved(path, true, &error);
    if (error != ERROR_SUCCESS) return error;
    bool exists = false;
    if ((error = ExistsAt(followed, &exists)) != ERROR_SUCCESS) return error;
    if (exists) {
        bool folder = false;
        if ((error = FolderAt(followed, &folder)) != ERROR_SUCCESS) return error;
        return folder ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
    }
    if (IsRootLike(path)) return ERROR_PATH_NOT_FOUND;
    const std::wstring parent = ParentPath(path);
    if (!parent.empty() && parent != path) {
        if ((error = PlanFolders(parent, missing)) != ERROR_SUCCESS) return error;
    }
    if (missing->empty()) {
        // The folder above stands, so the name may be held by a link that leads nowhere.
        const Entry own = LocateResolved(path, false, &error);
        if (error != ERROR_SUCCESS) return error;
        bool stands = false;
        if ((error = Stands(own, &stands)) != ERROR_SUCCESS) return error;
        if (stands) return ERROR_ALREADY_EXISTS;
    }
    missing->push_back(path);
    return ERROR_SUCCESS;
}

void PreviewFileSystem::RecordFolders(const std::vector<std::wstring>& missing) {
    for (const std::wstring& path : missing) {
        Spelled at;
        if (!Resolve(path, false, &at)) continue;
        EraseAtAndBelow(at.key);
        Put(at.key, Node::Of(Node::Kind::Folder, FileName(at.path)));
        changes_.push_back({FileChange::Kind::FolderCreated, path, L""});
    }
}

DWORD PreviewFileSystem::CreateFolders(const std::wstring& path) {
    std::vector<std::wstring> missing;
    const DWORD error = PlanFolders(path, &missing);
    if (error == ERROR_SUCCESS) RecordFolders(missing);
    return error;
}

DWORD PreviewFileSystem::CreateFolderChain(const FolderChain& chain) {
    if (!chain.LevelsAreNames()) return ERROR_INVALID_NAME;
    std::vector<std::wstring> missing;
    DWORD error = PlanFolders(chain.base, &missing);
    if (error != ERROR_SUCCESS) return error;
    Spelled folder;
    if (!Resolve(chain.base, true, &folder)) return ERROR_CANT_RESOLVE_FILENAME;
    std::wstring spelled = chain.base;
    // Below the first level that is missing, every level is.
    bool making = !missing.empty();
    for (const std::wstring& level : chain.levels) {
        spelled = JoinPath(spelled, level);
        folder = {JoinPath(folder.path, level), JoinPath(folder.key, Lower(level))};
        if (!making) {
            const Entry entry = Locate(folder);
            bool stands = false;
            if ((error = Stands(entry, &stands)) != ERROR_SUCCESS) return error;
            if (stands) {
                bool link = false;
                bool isFolder = false;
                if ((error = LinkAt(entry, &link)) != ERROR_SUCCESS) return error;
                if (!link && (error = FolderAt(entry, &isFolder)) != ERROR_SUCCESS) return error;
                if (link || !isFolder) return kNotPlainFolderError;
                continue;
            }
            making = true;
        }
        missing.push_back(spelled);
    }
    RecordFolders(missing);
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::MakeLink(const std::wstring& link, const std::wstring& target, bool directory) {
    Spelled at;
    if (!Resolve(link, false, &at)) return ERROR_CANT_RESOLVE_FILENAME;
    bool stands = false;
    DWORD error = Stands(Locate(at), &stands);
    if (error != ERROR_SUCCESS) return error;
    if (stands) return ERROR_ALREADY_EXISTS;
    const size_t parent = ParentLength(at.path);
    if (parent == 0 || FolderOpenError(Prefix(at, parent)) != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
    EraseAtAndBelow(at.key);
    Put(at.key, Node::Of(Node::Kind::Link, FileName(at.path), target, directory));
    changes_.push_back({directory ? FileChange::Kind::DirectoryLinked : FileChange::Kind::FileLinked, link, target});
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::CreateDirectoryLink(const std::wstring& link, const std::wstring& target) {
    return MakeLink(link, target, true);
}

DWORD PreviewFileSystem::CreateFileLink(const std::wstring& link, const std::wstring& target) {
    return MakeLink(link, target, false);
}

DWORD PreviewFileSystem::CreateDirectoryLinkInChain(const FolderChain& chain, const std::wstring& name,
                                                    const std::wstring& target) {
    if (!IsOneName(name)) return ERROR_INVALID_NAME;
    if (!IsLinkTargetPath(target)) return ERROR_BAD_PATHNAME;
    Spelled folder;
    DWORD error = OpenChain(chain, &folder);
    if (error != ERROR_SUCCESS) return error;
    const Spelled at{JoinPath(folder.path, name), JoinPath(folder.key, Lower(name))};
    bool stands = false;
    if ((error = Stands(Locate(at), &stands)) != ERROR_SUCCESS) return error;
    if (stands) return ERROR_ALREADY_EXISTS;
    EraseAtAndBelow(at.key);
    Put(at.key, Node::Of(Node::Kind::Link, name, target, true));
    changes_.push_back({FileChange::Kind::DirectoryLinked, JoinPath(chain.Path(), name), target});
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::CheckCopySource(const Spelled& source, Node* copy) {
    const Entry entry = Locate(source);
    bool stands = false;
    DWORD error = Stands(entry, &stands);
    if (error != ERROR_SUCCESS) return error;
    if (!stands) return ERROR_FILE_NOT_FOUND;
    bool link = false;
    if ((error = LinkAt(entry, &link)) != ERROR_SUCCESS) return error;
    if (link) return kLinkSourceError;
    bool folder = false;
    if ((error = FolderAt(entry, &folder)) != ERROR_SUCCESS) return error;
    if (folder) return ERROR_ACCESS_DENIED;
    if (entry.node != nullptr && entry.node->kind == Node::Kind::File) {
        *copy = *entry.node;
    } else {
        *copy = Node::Of(Node::Kind::File, L"", entry.machinePath);
    }
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::CheckFileDestination(const Spelled& destination, bool overwrite) {
    const Entry entry = Locate(destination);
    bool stands = false;
    DWORD error = Stands(entry, &stands);
    if (error != ERROR_SUCCESS || !stands) return error;
    if (!overwrite) return ERROR_FILE_EXISTS;
    bool folder = false;
    if ((error = HoldsAsFolder(entry, &folder)) != ERROR_SUCCESS) return error;
    return folder ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD PreviewFileSystem::CopyInto(const Spelled& source, const Spelled& destination, bool overwrite) {
    Node copy;
    DWORD error = CheckCopySource(source, &copy);
    if (error == ERROR_SUCCESS) error = CheckFileDestination(destination, overwrite);
    if (error != ERROR_SUCCESS) return error;
    copy.name = FileName(destination.path);
    EraseAtAndBelow(destination.key);
    Put(destination.key, std::move(copy));
    return ERROR_SUCCESS;
}

DWORD PreviewFileSystem::CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) {
    if (!HasFolderAndName(from)) return ERROR_INVALID_PARAMETER;
    Spelled source;
    if (!Resolve(from, false, &source)) return ERROR_CANT_RESOLVE_FILENAME;
    DWORD error = FolderOpenError(Prefix(source, ParentLength(source.path)));
    if (error != ERROR_SUCCESS) return error;
    Node copy;
    if ((error = CheckCopySource(source, &copy)) != ERROR_SUCCESS) return error;
    if (!HasFolderAndName(to)) return ERROR_INVALID_PARAMETER;
    Spelled destination;
    if (!Resolve(to, false, &destination)) return ERROR_CANT_RESOLVE_FILENAME;
    if ((error = FolderOpenError(Prefix(destination, ParentLength(destination.path)))) != ERROR_SUCCESS) return error;
    error = CopyInto(source, destination, overwrite);
    if (error == ERROR_SUCCESS) changes_.push_back({FileChange::Kind::Copied, to, from});
    return error;
}

DWORD PreviewFileSystem::CopyFiles(const std::wstring& fromFolder, const FolderChain& toChain,
                                   const std::vector<std::wstring>& names, bool overwrite,
                                   const CopyProgress& progress) {
    // The source folder as itself, then the destination down its chain, as the Win32 implementation opens them.
    Spelled from;
    Spelled to;
    DWORD error = ERROR_SUCCESS;
    if (fromFolder.empty()) {
        error = ERROR_PATH_NOT_FOUND;
    } else if (!Resolve(fromFolder, false, &from)) {
        error = ERROR_CANT_RESOLVE_FILENAME;
    } else {
        const Entry entry = Locate(from);
        bool stands = false;
        bool link = false;
        bool folder = false;
        if ((error = Stands(entry, &stands)) == ERROR_SUCCESS && !stands) {
            error = MissingError(from);
        } else if (error == ERROR_SUCCESS && (error = LinkAt(entry, &link)) == ERROR_SUCCESS &&
                   (link || ((error = FolderAt(entry, &folder)) == ERROR_SUCCESS && !folder))) {
            error = kNotPlainFolderError;
        }
    }
    if (error == ERROR_SUCCESS) error = OpenChain(toChain, &to);
    const std::wstring toPath = toChain.Path();
    for (size_t i = 0; i < names.size(); ++i) {
        if (progress.starting) progress.starting(i);
        DWORD outcome = error;
        const std::wstring& name = names[i];
        if (outcome == ERROR_SUCCESS) {
            if (!IsOneName(name)) {
                outcome = ERROR_INVALID_NAME;
            } else {
                outcome = CopyInto({JoinPath(from.path, name), JoinPath(from.key, Lower(name))},
                                   {JoinPath(to.path, name), JoinPath(to.key, Lower(name))}, overwrite);
                if (outcome == ERROR_SUCCESS) {
                    changes_.push_back({FileChange::Kind::Copied, JoinPath(toPath, name), JoinPath(fromFolder, name)});
                }
            }
        }
        if (progress.done) progress.done(i, outcome);
    }
    return error;
}

DWORD PreviewFileSystem::WriteNewFile(const std::wstring& path, const std::string& bytes) {
    if (!HasFolderAndName(path)) return ERROR_INVALID_PARAMETER;
    Spelled at;
    if (!Resolve(path, false, &at)) return ERROR_CANT_RESOLVE_FILENAME;
    DWORD error = FolderOpenError(Prefix(at, ParentLength(at.path)));
    if (error == ERROR_SUCCESS) error = CheckFileDestination(at, true);
    if (error != ERROR_SUCCESS) return error;
    EraseAtAndBelow(at.key);
    Node written = Node::Of(Node::Kind::File, FileName(at.path));
    written.empty = bytes.empty();
    Put(at.key, std::move(written));
    changes_.push_back({FileChange::Kind::Written, path, L""});
    return ERROR_SUCCESS;
}

}  // namespace corvane
