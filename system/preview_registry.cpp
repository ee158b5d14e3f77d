#include "system/preview_registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/unique_resource.h"

namespace corvane {

namespace {

REGSAM ViewFlag(bool use32BitView) { return use32BitView ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

bool IsPredefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT || key == HKEY_USERS;
}

FILETIME Now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// Names compare as the registry compares them, without case.
std::wstring Folded(const std::wstring& text) {
    std::wstring folded = text;
    bool ascii = true;
    for (wchar_t& c : folded) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (c >= 0x80) {
            ascii = false;
        }
    }
    if (ascii) return folded;
    std::wstring mapped(text.size(), L'\0');
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                      mapped.data(), static_cast<int>(mapped.size()), nullptr, nullptr, 0);
    if (length <= 0) return folded;
    mapped.resize(static_cast<size_t>(length));
    return mapped;
}

// A path below a root or a tree's top, as the code spelled it and as it compares; no empty parts.
struct Path {
    std::wstring spelled;
    std::wstring folded;
    bool IsTop() const { return folded.empty(); }
};

Path Child(const Path& parent, const std::wstring& spelledName) {
    const std::wstring foldedName = Folded(spelledName);
    if (parent.IsTop()) return {spelledName, foldedName};
    return {parent.spelled + L"\\" + spelledName, parent.folded + L"\\" + foldedName};
}

// The path a relative one names below base; a null or empty one names base itself.
Path Below(Path base, const wchar_t* relative) {
    if (relative == nullptr) return base;
    std::wstring part;
    for (const wchar_t* c = relative;; ++c) {
        if (*c == L'\\' || *c == L'\0') {
            if (!part.empty()) base = Child(base, part);
            part.clear();
            if (*c == L'\0') break;
        } else {
            part.push_back(*c);
        }
    }
    return base;
}

Path ParentOf(const Path& path) {
    const size_t spelled = path.spelled.find_last_of(L'\\');
    const size_t folded = path.folded.find_last_of(L'\\');
    if (spelled == std::wstring::npos || folded == std::wstring::npos) return {};
    return {path.spelled.substr(0, spelled), path.folded.substr(0, folded)};
}

std::wstring LastName(const Path& path) {
    const size_t split = path.spelled.find_last_of(L'\\');
    return split == std::wstring::npos ? path.spelled : path.spelled.substr(split + 1);
}

std::vector<std::wstring> Parts(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::wstring JoinFolded(const std::wstring& parent, const std::wstring& name) {
    return parent.empty() ? name : parent + L"\\" + name;
}

// The records strictly below a path, found by one range: every one starts with the path and a backslash, and
// ']' is the character after the backslash.
template <typename Map>
auto RangeBelow(Map& records, const std::wstring& folded) {
    if (folded.empty()) return std::make_pair(records.upper_bound(std::wstring()), records.end());
    return std::make_pair(records.lower_bound(folded + L"\\"), records.lower_bound(folded + L"]"));
}

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct NamedValue {
    std::wstring name;
    std::wstring folded;
    Value value;
};

struct NamedKey {
    std::wstring name;
    std::wstring folded;
};

// What one key holds, as the registry would list it.
struct Listing {
    LSTATUS status = ERROR_SUCCESS;
    std::vector<NamedKey> subKeys;
    DWORD longestSubKey = 0;
    std::vector<NamedValue> values;
    std::unordered_map<std::wstring, size_t> valueIndex;  // by folded name
    FILETIME lastWrite{};

    void Index() {
        valueIndex.clear();
        for (size_t i = 0; i < values.size(); ++i) valueIndex.emplace(values[i].folded, i);
        longestSubKey = 0;
        for (const NamedKey& key : subKeys)
            longestSubKey = std::max(longestSubKey, static_cast<DWORD>(key.name.size()));
    }
    const NamedValue* Find(const std::wstring& folded) const {
        const auto found = valueIndex.find(folded);
        return found == valueIndex.end() ? nullptr : &values[found->second];
    }
};

struct Tree;

// Where a key's content comes from before the edits recorded at it: the machine's key at a place, or the key at a
// path of a tree taken as it stood when it was copied. Later layers win.
struct Layer {
    uint64_t seq = 0;
    FILETIME time{};                   // when it was copied in
    bool machineBase = false;          // the machine below a root, where no copy brought it
    std::shared_ptr<const Tree> tree;  // null: the machine
    HKEY root = nullptr;
    bool use32BitView = false;
    Path path;  // below the root, or below the tree's top
};

struct ValueEdit {
    std::wstring name;
    uint64_t seq = 0;
    std::optional<Value> value;  // none: deleted
    bool added = false;          // set where no value stood, so listed after the others
};

// What was recorded at one key.
struct Record {
    std::wstring name;        // as spelled when the key was made
    uint64_t clearedSeq = 0;  // layers older than this are gone here and below: the key was deleted or emptied
    bool made = false;        // exists whatever its layers hold
    std::map<std::wstring, ValueEdit> values;  // by folded name
    std::vector<Layer> copies;                 // trees copied into the key, oldest first
    bool touched = false;
    FILETIME lastWrite{};
};

// A registry tree as layers under records. The overlay keeps one for each root and view; a copy takes one of the
// source, which never changes afterwards, so that later changes to the source do not reach the copy.
struct Tree {
    std::vector<Layer> bases;
    std::map<std::wstring, Record> records;  // by folded path below the top; "" is the top
};

// A key of the overlay: root, view and path.
struct Place {
    HKEY root = nullptr;
    bool use32BitView = false;
    Path path;
};

using PlaceKey = std::tuple<uintptr_t, bool, std::wstring>;

PlaceKey KeyOf(HKEY root, bool use32BitView, const std::wstring& folded) {
    return {reinterpret_cast<uintptr_t>(root), use32BitView, folded};
}
PlaceKey KeyOf(const Place& place) { return KeyOf(place.root, place.use32BitView, place.path.folded); }

RegistryPlace Named(const Place& place) { return {place.root, place.use32BitView, place.path.spelled}; }

// A machine's key, opened once for reading and listed when first asked.
struct MachineKey {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    UniqueRegistryKey handle;  // none for a root itself, which is its own handle
    std::optional<Listing> listing;
};

// What the overlay knows of one of its keys until a change reaches it.
struct Known {
    bool resolved = false;
    bool exists = false;
    LSTATUS error = ERROR_SUCCESS;
    std::optional<Listing> listing;
};

// The layers that hold one key, oldest first, and the record at it.
struct Resolved {
    bool exists = false;
    LSTATUS error = ERROR_SUCCESS;  // a machine key that could not be opened for a reason other than its absence
    std::vector<Layer> layers;
    const Record* record = nullptr;
};

LSTATUS CopyData(const Value& value, DWORD* type, BYTE* data, DWORD* size) {
    const DWORD needed = static_cast<DWORD>(value.data.size());
    if (type != nullptr) *type = value.type;
    if (data == nullptr) {
        if (size != nullptr) *size = needed;
        return ERROR_SUCCESS;
    }
    if (needed > *size) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed != 0) std::memcpy(data, value.data.data(), needed);
    // The platform ends a string without its terminator with one where the buffer has room for it.
    if (IsStringType(value.type) && needed >= sizeof(wchar_t) && *size >= needed + sizeof(wchar_t)) {
        wchar_t last = 0;
        std::memcpy(&last, value.data.data() + needed - sizeof(wchar_t), sizeof(wchar_t));
        if (last != 0) std::memset(data + needed, 0, sizeof(wchar_t));
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// A value as a tree copy writes it. The platform's copy sets each value it enumerated, the enumeration ends a string
// stored without its terminator with one in the buffer, and the set counts a terminator that follows the string
// (measured on Wine), so a copied string always ends in one.
Value Copied(const Value& value) {
    const size_t size = value.data.size();
    if (!IsStringType(value.type) || size < sizeof(wchar_t) || size % sizeof(wchar_t) != 0) return value;
    if (value.data[size - 1] == 0 && value.data[size - 2] == 0) return value;
    Value copied = value;
    copied.data.resize(size + sizeof(wchar_t), 0);
    return copied;
}

bool Later(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) > 0; }

}  // namespace

class PreviewRegistry::State {
  public:
    explicit State(Registry& machine) : machine_(machine) {}

    std::vector<RegistryChange> changes;

    LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
        if (key == nullptr) return ERROR_INVALID_PARAMETER;
        Place place;
        LSTATUS status = PlaceBelow(parent, path, (access & KEY_WOW64_32KEY) != 0, &place);
        if (status != ERROR_SUCCESS) return status;
        LSTATUS error = ERROR_SUCCESS;
        if (!Exists(place, &error)) return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
        return HandOut(place, key);
    }

    LSTATUS CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
        if (key == nullptr) return ERROR_INVALID_PARAMETER;
        Place place;
        LSTATUS status = PlaceBelow(parent, path, (access & KEY_WOW64_32KEY) != 0, &place);
        if (status != ERROR_SUCCESS) return status;
        // RegCreateKeyExW makes every missing key on the way, top down.
        Place level{place.root, place.use32BitView, {}};
        const std::vector<std::wstring> parts = Parts(place.path.spelled);
        for (const std::wstring& part : parts) {
            level.path = Child(level.path, part);
            LSTATUS error = ERROR_SUCCESS;
            if (Exists(level, &error)) continue;
            if (error != ERROR_SUCCESS) return error;
            Record& record = RecordAt(level);
            record.made = true;
            record.name = part;
            Touch(record);
            Touch(RecordAt(Place{level.root, level.use32BitView, ParentOf(level.path)}));
            Forget(level, true);
            RegistryChange change{};
            change.kind = RegistryChange::Kind::KeyCreated;
            change.key = Named(level);
            changes.push_back(std::move(change));
        }
        return HandOut(place, key);
    }

    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) {
        if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
        const Listing* listing = nullptr;
        const LSTATUS status = ListingOfHandle(key, nullptr, &listing);
        if (status != ERROR_SUCCESS) return status;
        const NamedValue* value = listing->Find(Folded(name != nullptr ? name : L""));
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        return CopyData(value->value, type, data, size);
    }

    LSTATUS EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data, DWORD* size) {
        if ((data != nullptr && size == nullptr) || name == nullptr || nameLength == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        const Listing* listing = nullptr;
        const LSTATUS status = ListingOfHandle(key, nullptr, &listing);
        if (status != ERROR_SUCCESS) return status;
        if (index >= listing->values.size()) return ERROR_NO_MORE_ITEMS;
        const NamedValue& value = listing->values[index];
        // As the platform: a short name buffer leaves the name unwritten and still tells the type and data size.
        if (value.name.size() >= *nameLength) {
            if (type != nullptr) *type = value.value.type;
            if (size != nullptr) *size = static_cast<DWORD>(value.value.data.size());
            return ERROR_MORE_DATA;
        }
        std::memcpy(name, value.name.c_str(), (value.name.size() + 1) * sizeof(wchar_t));
        *nameLength = static_cast<DWORD>(value.name.size());
        return CopyData(value.value, type, data, size);
    }

    LSTATUS EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) {
        if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
        const Listing* listing = nullptr;
        const LSTATUS status = ListingOfHandle(key, nullptr, &listing);
        if (status != ERROR_SUCCESS) return status;
        if (index >= listing->subKeys.size()) return ERROR_NO_MORE_ITEMS;
        const std::wstring& subKey = listing->subKeys[index].name;
        if (subKey.size() >= *nameLength) return ERROR_MORE_DATA;
        std::memcpy(name, subKey.c_str(), (subKey.size() + 1) * sizeof(wchar_t));
        *nameLength = static_cast<DWORD>(subKey.size());
        return ERROR_SUCCESS;
    }

    LSTATUS QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) {
        const Listing* listing = nullptr;
        const LSTATUS status = ListingOfHandle(key, nullptr, &listing);
        if (status != ERROR_SUCCESS) return status;
        if (subKeys != nullptr) *subKeys = static_cast<DWORD>(listing->subKeys.size());
        if (longestSubKey != nullptr) *longestSubKey = listing->longestSubKey;
        if (values != nullptr) *values = static_cast<DWORD>(listing->values.size());
        if (lastWrite != nullptr) *lastWrite = listing->lastWrite;
        return ERROR_SUCCESS;
    }

    LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
        if (data == nullptr && size != 0) return ERROR_NOACCESS;
        Place place;
        const Listing* listing = nullptr;
        const LSTATUS status = ListingOfHandle(key, &place, &listing);
        if (status != ERROR_SUCCESS) return status;
        const std::wstring valueName = name != nullptr ? name : L"";
        const std::wstring folded = Folded(valueName);
        RegistryChange change{};
        change.kind = RegistryChange::Kind::ValueSet;
        change.key = Named(place);
        change.value = valueName;
        change.type = type;
        if (size != 0) change.data.assign(data, data + size);
        const NamedValue* old = listing->Find(folded);
        if (old != nullptr) {
            change.hadOld = true;
            change.oldType = old->value.type;
            change.oldData = old->value.data;
        }
        Record& record = RecordAt(place);
        ValueEdit& edit = record.values[folded];
        // A value set again keeps the name it stands under.
        edit.name = old != nullptr ? old->name : valueName;
        edit.seq = ++seq_;
        edit.value = Value{type, change.data};
        edit.added = old == nullptr;
        Touch(record);
        Forget(place, false);
        changes.push_back(std::move(change));
        return ERROR_SUCCESS;
    }

    LSTATUS DeleteValue(HKEY key, const wchar_t* name) {
        Place place;
        const Listing* listing = nullptr;
        const LSTATUS status = ListingOfHandle(key, &place, &listing);
        if (status != ERROR_SUCCESS) return status;
        const std::wstring valueName = name != nullptr ? name : L"";
        const std::wstring folded = Folded(valueName);
        const NamedValue* old = listing->Find(folded);
        if (old == nullptr) return ERROR_FILE_NOT_FOUND;
        RegistryChange change{};
        change.kind = RegistryChange::Kind::ValueDeleted;
        change.key = Named(place);
        change.value = valueName;
        change.hadOld = true;
        change.oldType = old->value.type;
        change.oldData = old->value.data;
        Record& record = RecordAt(place);
        ValueEdit& edit = record.values[folded];
        edit.name = old->name;
        edit.seq = ++seq_;
        edit.value.reset();
        edit.added = false;
        Touch(record);
        Forget(place, false);
        changes.push_back(std::move(change));
        return ERROR_SUCCESS;
    }

    LSTATUS DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) {
        if (path == nullptr) return ERROR_INVALID_PARAMETER;
        Place place;
        LSTATUS status = PlaceBelow(parent, path, (view & KEY_WOW64_32KEY) != 0, &place);
        if (status != ERROR_SUCCESS) return status;
        if (place.path.IsTop()) return ERROR_ACCESS_DENIED;
        const Listing* listing = nullptr;
        status = ListingOf(place, &listing);
        if (status == ERROR_KEY_DELETED) return ERROR_FILE_NOT_FOUND;
        if (status != ERROR_SUCCESS) return status;
        // The platform deletes only a key without sub-keys.
        if (!listing->subKeys.empty()) return ERROR_ACCESS_DENIED;
        Remove(place);
        RegistryChange change{};
        change.kind = RegistryChange::Kind::KeyDeleted;
        change.key = Named(place);
        changes.push_back(std::move(change));
        return ERROR_SUCCESS;
    }

    LSTATUS CopyTree(HKEY source, HKEY destination) {
        Place from;
        Place to;
        LSTATUS status = PlaceOfHandle(source, &from);
        if (status == ERROR_SUCCESS) status = PlaceOfHandle(destination, &to);
        if (status != ERROR_SUCCESS) return status;
        LSTATUS error = ERROR_SUCCESS;
        if (!Exists(from, &error) || !Exists(to, &error)) return error != ERROR_SUCCESS ? error : ERROR_KEY_DELETED;
        Layer copy = Snapshot(from);
        copy.seq = ++seq_;
        copy.time = Now();
        copy.machineBase = false;
        Record& record = RecordAt(to);
        record.copies.push_back(std::move(copy));
        Touch(record);
        Forget(to, true);
        RegistryChange change{};
        change.kind = RegistryChange::Kind::TreeCopied;
        change.key = Named(to);
        change.source = Named(from);
        changes.push_back(std::move(change));
        return ERROR_SUCCESS;
    }

    LSTATUS DeleteTree(HKEY parent, const wchar_t* name) {
        Place place;
        LSTATUS status = PlaceOfHandle(parent, &place);
        if (status != ERROR_SUCCESS) return status;
        LSTATUS error = ERROR_SUCCESS;
        // An empty name, as a null one, empties the key and keeps it (measured on Wine).
        if (name != nullptr && name[0] != L'\0') {
            if (!IsPredefined(parent) && !Exists(place, &error)) {
                return error != ERROR_SUCCESS ? error : ERROR_KEY_DELETED;
            }
            place.path = Below(place.path, name);
            if (place.path.IsTop()) return ERROR_ACCESS_DENIED;
            if (!Exists(place, &error)) return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
            Remove(place);
            RegistryChange change{};
            change.kind = RegistryChange::Kind::TreeDeleted;
            change.key = Named(place);
            changes.push_back(std::move(change));
            return ERROR_SUCCESS;
        }
        const Listing* listing = nullptr;
        status = ListingOf(place, &listing);
        if (status != ERROR_SUCCESS) return status;
        // Emptying an empty key changes nothing worth showing.
        if (listing->subKeys.empty() && listing->values.empty()) return ERROR_SUCCESS;
        Record& record = Cleared(place, true);
        Touch(record);
        Forget(place, true);
        RegistryChange change{};
        change.kind = RegistryChange::Kind::ContentsDeleted;
        change.key = Named(place);
        changes.push_back(std::move(change));
        return ERROR_SUCCESS;
    }

  private:
    // The place of a key handed to a call: a predefined root (in the 64-bit view) or a handle this overlay gave.
    LSTATUS PlaceOfHandle(HKEY key, Place* place) {
        if (IsPredefined(key)) {
            *place = Place{key, false, {}};
            return ERROR_SUCCESS;
        }
        const auto found = handles_.find(key);
        if (found == handles_.end()) return ERROR_INVALID_HANDLE;
        *place = found->second;
        return ERROR_SUCCESS;
    }

    // The place a path names below a parent: below a root in the view asked for, below a handle in its view.
    LSTATUS PlaceBelow(HKEY parent, const wchar_t* path, bool use32BitView, Place* place) {
        if (IsPredefined(parent)) {
            *place = Place{parent, use32BitView, Below({}, path)};
            return ERROR_SUCCESS;
        }
        const LSTATUS status = PlaceOfHandle(parent, place);
        if (status != ERROR_SUCCESS) return status;
        LSTATUS error = ERROR_SUCCESS;
        if (!Exists(*place, &error)) return error != ERROR_SUCCESS ? error : ERROR_KEY_DELETED;
        place->path = Below(place->path, path);
        return ERROR_SUCCESS;
    }

    // A fresh read-only handle for the place, owned by the caller: the machine's key there, or for a key that exists
    // only in the record one of a key that surely exists.
    LSTATUS HandOut(const Place& place, HKEY* key) {
        HKEY handle = nullptr;
        LSTATUS status;
        MachineKey* machine = place.path.IsTop() ? nullptr : &Machine(place.root, place.use32BitView, place.path);
        if (machine != nullptr && machine->status == ERROR_SUCCESS) {
            status = machine_.OpenKey(machine->handle.Get(), L"", KEY_READ | ViewFlag(place.use32BitView), &handle);
        } else {
            if (!anchor_) {
                HKEY anchor = nullptr;
                status = machine_.OpenKey(HKEY_LOCAL_MACHINE, L"SOFTWARE", KEY_READ | KEY_WOW64_64KEY, &anchor);
                if (status != ERROR_SUCCESS) return status;
                anchor_.Reset(anchor);
            }
            status = machine_.OpenKey(anchor_.Get(), L"", KEY_READ | KEY_WOW64_64KEY, &handle);
        }
        if (status != ERROR_SUCCESS) return status;
        // A value the caller closed and the system gave out again takes its new identity here.
        handles_[handle] = place;
        *key = handle;
        return ERROR_SUCCESS;
    }

    MachineKey& Machine(HKEY root, bool use32BitView, const Path& path) {
        const PlaceKey id = KeyOf(root, use32BitView, path.folded);
        const auto found = machineKeys_.find(id);
        if (found != machineKeys_.end()) return found->second;
        MachineKey key;
        if (path.IsTop()) {
            key.status = ERROR_SUCCESS;
        } else {
            // Opened below the open parent when there is one: an open by full path costs several times as much.
            HKEY parent = root;
            std::wstring relative = path.spelled;
            const auto parentKey = machineKeys_.find(KeyOf(root, use32BitView, ParentOf(path).folded));
            if (parentKey != machineKeys_.end() && parentKey->second.status == ERROR_SUCCESS &&
                parentKey->second.handle) {
                parent = parentKey->second.handle.Get();
                relative = LastName(path);
            }
            HKEY handle = nullptr;
            key.status = machine_.OpenKey(parent, relative.c_str(), KEY_READ | ViewFlag(use32BitView), &handle);
            if (key.status == ERROR_SUCCESS) key.handle.Reset(handle);
        }
        return machineKeys_.emplace(id, std::move(key)).first->second;
    }

    const Listing& MachineListing(HKEY root, MachineKey& key) {
        if (key.listing) return *key.listing;
        Listing& listing = key.listing.emplace();
        const HKEY handle = key.handle ? key.handle.Get() : root;
        listing.status = machine_.QueryInfo(handle, nullptr, nullptr, nullptr, &listing.lastWrite);
        // A key's name has at most 255 characters, a value's at most 16,383.
        std::wstring name(16384, L'\0');
        for (DWORD index = 0; listing.status == ERROR_SUCCESS; ++index) {
            DWORD length = static_cast<DWORD>(name.size());
            const LSTATUS status = machine_.EnumKey(handle, index, name.data(), &length);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) {
                listing.status = status;
                break;
            }
            const std::wstring subKey(name.data(), length);
            listing.subKeys.push_back({subKey, Folded(subKey)});
        }
        std::vector<BYTE> data(1024);
        for (DWORD index = 0; listing.status == ERROR_SUCCESS; ++index) {
            DWORD length = static_cast<DWORD>(name.size());
            DWORD size = static_cast<DWORD>(data.size());
            DWORD type = REG_NONE;
            LSTATUS status = machine_.EnumValue(handle, index, name.data(), &length, &type, data.data(), &size);
            if (status == ERROR_MORE_DATA) {
                data.resize(static_cast<size_t>(size) + sizeof(wchar_t));
                length = static_cast<DWORD>(name.size());
                size = static_cast<DWORD>(data.size());
                status = machine_.EnumValue(handle, index, name.data(), &length, &type, data.data(), &size);
            }
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) {
                listing.status = status;
                break;
            }
            const std::wstring valueName(name.data(), length);
            listing.values.push_back({valueName, Folded(valueName), Value{type, {data.begin(), data.begin() + size}}});
        }
        listing.Index();
        return listing;
    }

    // Whether the layer holds its key; a machine key that cannot be opened for another reason than its absence
    // gives the reason in error.
    bool Holds(const Layer& layer, LSTATUS* error) {
        if (layer.tree) return Resolve(*layer.tree, layer.path).exists;
        const MachineKey& key = Machine(layer.root, layer.use32BitView, layer.path);
        if (key.status != ERROR_SUCCESS && key.status != ERROR_FILE_NOT_FOUND) *error = key.status;
        return key.status == ERROR_SUCCESS;
    }

    // The layer's listing of its key: the machine's, kept, or one computed into scratch.
    const Listing& ListingOfLayer(const Layer& layer, Listing& scratch) {
        if (!layer.tree) return MachineListing(layer.root, Machine(layer.root, layer.use32BitView, layer.path));
        const Resolved resolved = Resolve(*layer.tree, layer.path);
        scratch = Compute(*layer.tree, layer.path, resolved, false);
        return scratch;
    }

    Resolved Resolve(const Tree& tree, const Path& path) {
        const std::vector<std::wstring> spelled = Parts(path.spelled);
        const std::vector<std::wstring> folded = Parts(path.folded);
        struct Pending {
            const Layer* layer;
            size_t depth;  // where it lies: that many parts below the top
        };
        std::vector<Pending> pending;
        for (const Layer& base : tree.bases) pending.push_back({&base, 0});
        Resolved resolved;
        std::wstring prefix;
        for (size_t depth = 0; depth <= folded.size(); ++depth) {
            if (depth > 0) prefix = JoinFolded(prefix, folded[depth - 1]);
            const auto found = tree.records.find(prefix);
            if (found == tree.records.end()) continue;
            const Record& record = found->second;
            if (record.clearedSeq != 0) {
                pending.erase(std::remove_if(pending.begin(), pending.end(),
                                             [&](const Pending& p) { return p.layer->seq < record.clearedSeq; }),
                              pending.end());
            }
            for (const Layer& copy : record.copies) pending.push_back({&copy, depth});
            if (depth == folded.size()) resolved.record = &record;
        }
        for (const Pending& p : pending) {
            Layer layer = *p.layer;
            for (size_t i = p.depth; i < spelled.size(); ++i) layer.path = Child(layer.path, spelled[i]);
            if (Holds(layer, &resolved.error)) resolved.layers.push_back(std::move(layer));
        }
        std::stable_sort(resolved.layers.begin(), resolved.layers.end(),
                         [](const Layer& a, const Layer& b) { return a.seq < b.seq; });
        resolved.exists = (resolved.record != nullptr && resolved.record->made) || !resolved.layers.empty();
        return resolved;
    }

    // The key's listing from its layers and records. Sub-keys: those of the layers that the sub-key's own deletion
    // does not hide, then those made or copied into; values: every layer and edit in the order they came, a later one
    // replacing an earlier one in its place, a deletion taking it out.
    Listing Compute(const Tree& tree, const Path& path, const Resolved& resolved, bool timed) {
        Listing listing;
        std::unordered_set<std::wstring> seen;
        std::vector<std::tuple<uint64_t, const Listing*, bool>> layerListings;
        std::vector<Listing> scratch(resolved.layers.size());
        bool changed = false;
        FILETIME lastWrite{};
        if (resolved.record != nullptr && resolved.record->touched) {
            changed = true;
            lastWrite = resolved.record->lastWrite;
        }
        std::optional<FILETIME> machineTime;
        for (size_t i = 0; i < resolved.layers.size(); ++i) {
            const Layer& layer = resolved.layers[i];
            const Listing& held = ListingOfLayer(layer, scratch[i]);
            if (held.status != ERROR_SUCCESS) {
                listing.status = held.status;
                return listing;
            }
            layerListings.emplace_back(layer.seq, &held, !layer.machineBase);
            if (layer.machineBase) {
                machineTime = held.lastWrite;
            } else if (!changed || Later(layer.time, lastWrite)) {
                changed = true;
                lastWrite = layer.time;
            }
            for (const NamedKey& subKey : held.subKeys) {
                if (seen.count(subKey.folded) != 0) continue;
                const auto record = tree.records.find(JoinFolded(path.folded, subKey.folded));
                const bool hidden = record != tree.records.end() && layer.seq < record->second.clearedSeq &&
                                    !record->second.made && record->second.copies.empty();
                if (hidden) continue;
                seen.insert(subKey.folded);
                listing.subKeys.push_back(subKey);
            }
        }
        const auto below = RangeBelow(tree.records, path.folded);
        const size_t skip = path.folded.empty() ? 0 : path.folded.size() + 1;
        for (auto it = below.first; it != below.second; ++it) {
            const std::wstring name = it->first.substr(skip);
            if (name.find(L'\\') != std::wstring::npos) continue;
            const Record& record = it->second;
            if ((!record.made && record.copies.empty()) || seen.count(name) != 0) continue;
            seen.insert(name);
            listing.subKeys.push_back({record.name, name});
        }

        struct Slot {
            NamedValue value;
            bool alive;
        };
        std::vector<Slot> slots;
        std::unordered_map<std::wstring, size_t> slotOf;
        const auto put = [&](const std::wstring& name, const std::wstring& folded, const Value& value, bool toEnd) {
            const auto found = slotOf.find(folded);
            if (found != slotOf.end() && !toEnd) {
                slots[found->second].value.value = value;
                return;
            }
            if (found != slotOf.end()) slots[found->second].alive = false;
            slotOf[folded] = slots.size();
            slots.push_back({{name, folded, value}, true});
        };
        std::vector<std::pair<uint64_t, const std::pair<const std::wstring, ValueEdit>*>> edits;
        if (resolved.record != nullptr) {
            for (const auto& edit : resolved.record->values) edits.emplace_back(edit.second.seq, &edit);
        }
        std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t nextEdit = 0;
        const auto applyEditsBefore = [&](uint64_t seq) {
            for (; nextEdit < edits.size() && edits[nextEdit].first < seq; ++nextEdit) {
                const std::wstring& folded = edits[nextEdit].second->first;
                const ValueEdit& edit = edits[nextEdit].second->second;
                if (edit.value) {
                    put(edit.name, folded, *edit.value, edit.added);
                } else if (const auto found = slotOf.find(folded); found != slotOf.end()) {
                    slots[found->second].alive = false;
                    slotOf.erase(found);
                }
            }
        };
        for (const auto& [seq, held, copied] : layerListings) {
            applyEditsBefore(seq);
            for (const NamedValue& value : held->values) {
                put(value.name, value.folded, copied ? Copied(value.value) : value.value, false);
            }
        }
        applyEditsBefore(UINT64_MAX);
        for (Slot& slot : slots) {
            if (slot.alive) listing.values.push_back(std::move(slot.value));
        }
        listing.Index();
        if (timed) {
            if (changed) {
                listing.lastWrite = lastWrite;
            } else if (machineTime) {
                listing.lastWrite = *machineTime;
            }
        }
        return listing;
    }

    Tree& TreeOf(HKEY root, bool use32BitView) {
        const auto id = std::make_pair(reinterpret_cast<uintptr_t>(root), use32BitView);
        const auto found = trees_.find(id);
        if (found != trees_.end()) return found->second;
        Tree tree;
        Layer machine;
        machine.machineBase = true;
        machine.root = root;
        machine.use32BitView = use32BitView;
        tree.bases.push_back(std::move(machine));
        return trees_.emplace(id, std::move(tree)).first->second;
    }
    Tree& TreeOf(const Place& place) { return TreeOf(place.root, place.use32BitView); }

    Record& RecordAt(const Place& place) {
        Record& record = TreeOf(place).records[place.path.folded];
        if (record.name.empty()) record.name = LastName(place.path);
        return record;
    }

    static void Touch(Record& record) {
        record.touched = true;
        record.lastWrite = Now();
    }

    Known& KnownAt(const Place& place) {
        Known& known = known_[KeyOf(place)];
        if (!known.resolved) {
            const Resolved resolved = Resolve(TreeOf(place), place.path);
            known.resolved = true;
            known.exists = resolved.exists;
            known.error = resolved.error;
        }
        return known;
    }

    bool Exists(const Place& place, LSTATUS* error) {
        const Known& known = KnownAt(place);
        if (!known.exists) *error = known.error;
        return known.exists;
    }

    // The listing of an existing key; ERROR_KEY_DELETED for one that does not exist.
    LSTATUS ListingOf(const Place& place, const Listing** listing) {
        Known& known = KnownAt(place);
        if (!known.exists) return known.error != ERROR_SUCCESS ? known.error : ERROR_KEY_DELETED;
        if (!known.listing) {
            const Tree& tree = TreeOf(place);
            known.listing = Compute(tree, place.path, Resolve(tree, place.path), true);
        }
        if (known.listing->status != ERROR_SUCCESS) return known.listing->status;
        *listing = &*known.listing;
        return ERROR_SUCCESS;
    }

    LSTATUS ListingOfHandle(HKEY key, Place* place, const Listing** listing) {
        Place own;
        if (place == nullptr) place = &own;
        const LSTATUS status = PlaceOfHandle(key, place);
        if (status != ERROR_SUCCESS) return status;
        return ListingOf(*place, listing);
    }

    // Drops what is known of the key after a change to it; after a change to its tree also of everything below it
    // and of its parent, whose listing names it.
    void Forget(const Place& place, bool tree) {
        known_.erase(KeyOf(place));
        if (!tree) return;
        const std::wstring& folded = place.path.folded;
        const uintptr_t root = reinterpret_cast<uintptr_t>(place.root);
        const std::wstring end = folded + L"]";
        auto it = known_.lower_bound(KeyOf(place.root, place.use32BitView, folded.empty() ? folded : folded + L"\\"));
        while (it != known_.end() && std::get<0>(it->first) == root && std::get<1>(it->first) == place.use32BitView &&
               (folded.empty() || std::get<2>(it->first) < end)) {
            it = known_.erase(it);
        }
        if (!place.path.IsTop()) known_.erase(KeyOf(place.root, place.use32BitView, ParentOf(place.path).folded));
    }

    // The key's record with everything recorded at and below it dropped and what the machine held there hidden from
    // now on; made says whether the key itself still stands (emptied) or is gone.
    Record& Cleared(const Place& place, bool made) {
        Tree& tree = TreeOf(place);
        const auto below = RangeBelow(tree.records, place.path.folded);
        tree.records.erase(below.first, below.second);
        Record& record = RecordAt(place);
        record.clearedSeq = ++seq_;
        record.made = made;
        record.values.clear();
        record.copies.clear();
        return record;
    }

    // Deletes the key and everything below it.
    void Remove(const Place& place) {
        Record& record = Cleared(place, false);
        record.touched = false;
        Touch(RecordAt(Place{place.root, place.use32BitView, ParentOf(place.path)}));
        Forget(place, true);
    }

    // The source as it stands now, as one layer that later changes to the source leave alone: the machine's key or
    // an earlier copy when nothing is recorded there, else a tree of its layers and of the records at and below it.
    // Nothing below the source is read.
    Layer Snapshot(const Place& source) {
        const Tree& tree = TreeOf(source);
        Resolved resolved = Resolve(tree, source.path);
        const auto below = RangeBelow(tree.records, source.path.folded);
        const bool recordedHere = resolved.record != nullptr && !resolved.record->values.empty();
        if (below.first == below.second && !recordedHere && resolved.layers.size() == 1) {
            return resolved.layers.front();
        }
        auto snapshot = std::make_shared<Tree>();
        snapshot->bases = std::move(resolved.layers);
        if (resolved.record != nullptr) {
            Record top = *resolved.record;
            // Its copies and its clearing are in the bases already.
            top.copies.clear();
            top.clearedSeq = 0;
            snapshot->records.emplace(std::wstring(), std::move(top));
        }
        const size_t skip = source.path.folded.empty() ? 0 : source.path.folded.size() + 1;
        for (auto it = below.first; it != below.second; ++it)
            snapshot->records.emplace(it->first.substr(skip), it->second);
        Layer layer;
        layer.tree = std::move(snapshot);
        return layer;
    }

    Registry& machine_;
    uint64_t seq_ = 0;
    std::map<std::pair<uintptr_t, bool>, Tree> trees_;
    std::map<PlaceKey, MachineKey> machineKeys_;
    std::map<PlaceKey, Known> known_;
    std::unordered_map<HKEY, Place> handles_;
    UniqueRegistryKey anchor_;
};

PreviewRegistry::PreviewRegistry(Registry& machine) : state_(std::make_unique<State>(machine)) {}

PreviewRegistry::~PreviewRegistry() = default;

const std::vector<RegistryChange>& PreviewRegistry::Changes() const { return state_->changes; }

LSTATUS PreviewRegistry::OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
    return state_->OpenKey(parent, path, access, key);
}
LSTATUS PreviewRegistry::CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
    return state_->CreateKey(parent, path, access, key);
}
LSTATUS PreviewRegistry::QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) {
    return state_->QueryValue(key, name, type, data, size);
}
LSTATUS PreviewRegistry::EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                                   DWORD* size) {
    return state_->EnumValue(key, index, name, nameLength, type, data, size);
}
LSTATUS PreviewRegistry::EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) {
    return state_->EnumKey(key, index, name, nameLength);
}
LSTATUS PreviewRegistry::QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) {
    return state_->QueryInfo(key, subKeys, longestSubKey, values, lastWrite);
}
LSTATUS PreviewRegistry::SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    return state_->SetValue(key, name, type, data, size);
}
LSTATUS PreviewRegistry::DeleteValue(HKEY key, const wchar_t* name) { return state_->DeleteValue(key, name); }
LSTATUS PreviewRegistry::DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) {
    return state_->DeleteKey(parent, path, view);
}
LSTATUS PreviewRegistry::CopyTree(HKEY source, HKEY destination) { return state_->CopyTree(source, destination); }
LSTATUS PreviewRegistry::DeleteTree(HKEY parent, const wchar_t* name) { return state_->DeleteTree(parent, name); }

}  // namespace corvane
