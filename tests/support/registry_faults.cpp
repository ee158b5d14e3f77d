/*
 * Makes registry calls fail on demand, cleanly or with part of their work done. TestRegistry
 * passes each call through Fault(), which counts it, may run an armed action and decides whether
 * it fails; a call that does not fail goes on to inner_. The Part functions carry out the first
 * portion of a call directly on Windows, so their own work is not counted. ScopedRegistryTreeCalls
 * is the simpler tool: while it lives, it replaces just the tree copy and the tree deletion of the
 * active registry.
 */
#include "tests/support/registry_faults.h"

#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "system/registry_key.h"

namespace corvane::test {

namespace {

// Names of the values, or of the sub-keys, of an open key, read on the platform itself.
std::vector<std::wstring> Names(HKEY key, bool subKeys) {
    // The whole list is gathered before the caller changes the key, since deleting during an
    // enumeration by index would shift the entries and skip some.
    std::vector<std::wstring> names;
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0;; ++index) {
        // The call replaces the capacity with the name's length, so it is set again on each pass.
        DWORD length = static_cast<DWORD>(name.size());
        const LSTATUS status =
            subKeys ? RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr)
                    : RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), length);
    }
    return names;
}

}  // namespace

// Copies the first half of the values, rounded up, and then the first sub-key with everything
// below it. With 3 values and 2 sub-keys, 2 values and 1 sub-key arrive. Errors are not reported;
// the copy just ends up with less in it.
void CopyTreePart(HKEY source, HKEY destination) {
    const std::vector<std::wstring> values = Names(source, false);
    std::vector<BYTE> data(1 << 20);
    // Rounded up so that a single value is still copied: (1 + 1) / 2 is 1, and 5 values give 3.
    for (size_t i = 0; i < (values.size() + 1) / 2; ++i) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        if (RegQueryValueExW(source, values[i].c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            RegSetValueExW(destination, values[i].c_str(), 0, type, data.data(), size);
        }
    }
    const std::vector<std::wstring> children = Names(source, true);
    if (children.empty()) return;
    HKEY from = nullptr;
    HKEY to = nullptr;
    if (RegOpenKeyExW(source, children.front().c_str(), 0, KEY_READ, &from) != ERROR_SUCCESS) return;
    const UniqueRegistryKey fromKey(from);
    if (RegCreateKeyExW(destination, children.front().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &to, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const UniqueRegistryKey toKey(to);
    // A null sub-key name copies the contents of the opened key itself.
    RegCopyTreeW(from, nullptr, to);
}

// Removes the first sub-key with all below it or, when there are none, the first half of the
// values. The key itself stays in both cases. A null name means the parent key's own contents.
void DeleteTreePart(HKEY parent, const wchar_t* name) {
    HKEY opened = nullptr;
    if (name != nullptr) {
        if (RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) return;
    }
    // Owns only a key opened here; with a null name it holds nothing, and the parent handle stays
    // the caller's.
    const UniqueRegistryKey owned(opened);
    const HKEY key = name != nullptr ? opened : parent;
    const std::vector<std::wstring> children = Names(key, true);
    if (!children.empty()) {
        RegDeleteTreeW(key, children.front().c_str());
        // The values stay untouched as long as there was a sub-key to remove.
        return;
    }
    const std::vector<std::wstring> values = Names(key, false);
    for (size_t i = 0; i < (values.size() + 1) / 2; ++i) RegDeleteValueW(key, values[i].c_str());
}

// Creates the levels above the last one: for "A\B\C" it makes "A\B" and leaves "C" out.
void CreateKeyPart(HKEY parent, const wchar_t* path, REGSAM access) {
    const std::wstring text = path != nullptr ? path : L"";
    const size_t split = text.find_last_of(L'\\');
    // With a single level, or a backslash only at the start, there is no parent level to make.
    if (split == std::wstring::npos || split == 0) return;
    HKEY created = nullptr;
    if (RegCreateKeyExW(parent, text.substr(0, split).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        &created, nullptr) == ERROR_SUCCESS) {
        // The caller is told that the call failed and gets no handle, so this one is closed here.
        RegCloseKey(created);
    }
}

LSTATUS CopyValuesThenFail(HKEY source, HKEY destination) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD nameLength = 16384;
        BYTE data[65536];
        DWORD dataSize = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(source, index, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        RegSetValueExW(destination, name, 0, type, data, dataSize);
    }
    return ERROR_NO_SYSTEM_RESOURCES;
}

LSTATUS DeleteFirstChildThenFail(HKEY parent, const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, &opened) == ERROR_SUCCESS) {
        const UniqueRegistryKey key(opened);
        wchar_t child[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key.Get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            RegDeleteTreeW(key.Get(), child);
        }
    }
    return ERROR_ACCESS_DENIED;
}

// Fails with the same error as DeleteFirstChildThenFail but leaves the tree whole, so a test can
// tell the two situations apart.
LSTATUS DeleteNothing(HKEY, const wchar_t*) { return ERROR_ACCESS_DENIED; }

// The base is initialized before previous_, so ActiveRegistry() is read while the old registry is
// still in place. The other way round, this object would forward to itself. Nested objects must go
// in reverse order of creation, because each puts back the one it found.
ScopedRegistryTreeCalls::ScopedRegistryTreeCalls(RegistryTreeCalls calls)
    : ForwardingRegistry(ActiveRegistry()), calls_(calls), previous_(SetRegistry(this)) {}

ScopedRegistryTreeCalls::~ScopedRegistryTreeCalls() { SetRegistry(previous_); }

LSTATUS ScopedRegistryTreeCalls::CopyTree(HKEY source, HKEY destination) {
    // A null function pointer leaves that call to the wrapped registry, so a test can replace just
    // one of the two.
    return calls_.copyTree != nullptr ? calls_.copyTree(source, destination) : inner_.CopyTree(source, destination);
}

LSTATUS ScopedRegistryTreeCalls::DeleteTree(HKEY parent, const wchar_t* name) {
    return calls_.deleteTree != nullptr ? calls_.deleteTree(parent, name) : inner_.DeleteTree(parent, name);
}

// Must match the methods that act on the partial flag: a call listed here without such a branch
// would fail with nothing done.
bool TestRegistry::HasPartialForm(Call call) {
    return call == Call::CreateKey || call == Call::CopyTree || call == Call::DeleteTree;
}

// Resets only the running totals. An armed failure or action has its own counter and keeps its
// position.
void TestRegistry::ResetCallCount() {
    calls_ = 0;
    partialFormCalls_ = 0;
}

// Counting starts at this call, not at the object's creation: with number 3, the next two calls
// that qualify pass and the third fails. 0 disarms. An earlier failure still waiting is replaced.
void TestRegistry::FailCall(uint64_t number, LSTATUS error, FaultForm form) {
    failAt_ = number;
    failCounter_ = 0;
    failError_ = error;
    failForm_ = form;
    failOfOneKind_ = false;
}

void TestRegistry::FailCallOf(Call call, uint64_t number, LSTATUS error, FaultForm form) {
    // Has to come first, because FailCall() clears the restriction to one kind that is set next.
    FailCall(number, error, form);
    failOfOneKind_ = true;
    failKind_ = call;
}

// Keeps its own count of all calls from here on, whatever their kind; 0 means no action runs.
void TestRegistry::RunAtCall(uint64_t number, std::function<void(Call)> action) {
    actionAt_ = number;
    actionCounter_ = 0;
    action_ = std::move(action);
}

// Returns true when the call must fail, and only then fills in error and partial. The action comes
// before the failure check, so it can arm a failure that hits this very call.
bool TestRegistry::Fault(Call call, LSTATUS* error, bool* partial) {
    ++calls_;
    const bool partialForm = HasPartialForm(call);
    if (partialForm) ++partialFormCalls_;
    if (actionAt_ != 0 && ++actionCounter_ == actionAt_) {
        // Disarmed before the action runs, so registry calls the action makes through this object
        // do not start it again.
        actionAt_ = 0;
        // Moved out first: the action may arm another.
        const std::function<void(Call)> action = std::move(action_);
        action(call);
    }
    if (failAt_ == 0) return false;
    // Calls that do not qualify leave the counter alone. With a partial failure at number 2, the
    // series OpenKey, CreateKey, SetValue, CopyTree fails at CopyTree.
    if (failForm_ == FaultForm::Partial && !partialForm) return false;
    if (failOfOneKind_ && call != failKind_) return false;
    if (++failCounter_ != failAt_) return false;
    // A failure happens once; later calls go through until another is armed.
    failAt_ = 0;
    *error = failError_;
    *partial = failForm_ == FaultForm::Partial;
    return true;
}

LSTATUS TestRegistry::OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
    // Both stay unset unless Fault() returns true, so they must not be read on the other path. The
    // same holds in the methods below.
    LSTATUS error;
    bool partial;
    // The partial flag needs no check here: Fault() never sets it to true for a call without a
    // partial form.
    if (Fault(Call::OpenKey, &error, &partial)) return error;
    return inner_.OpenKey(parent, path, access, key);
}

LSTATUS TestRegistry::CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::CreateKey, &error, &partial)) {
        // The parent levels are really made before the error is returned, so the caller finds them
        // in the registry after a failed call.
        if (partial) CreateKeyPart(parent, path, access);
        return error;
    }
    return inner_.CreateKey(parent, path, access, key);
}

LSTATUS TestRegistry::QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::QueryValue, &error, &partial)) return error;
    return inner_.QueryValue(key, name, type, data, size);
}

LSTATUS TestRegistry::EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                                DWORD* size) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::EnumValue, &error, &partial)) return error;
    return inner_.EnumValue(key, index, name, nameLength, type, data, size);
}

LSTATUS TestRegistry::EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::EnumKey, &error, &partial)) return error;
    return inner_.EnumKey(key, index, name, nameLength);
}

LSTATUS TestRegistry::QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::QueryInfo, &error, &partial)) return error;
    return inner_.QueryInfo(key, subKeys, longestSubKey, values, lastWrite);
}

LSTATUS TestRegistry::SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::SetValue, &error, &partial)) return error;
    return inner_.SetValue(key, name, type, data, size);
}

LSTATUS TestRegistry::DeleteValue(HKEY key, const wchar_t* name) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::DeleteValue, &error, &partial)) return error;
    return inner_.DeleteValue(key, name);
}

LSTATUS TestRegistry::DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::DeleteKey, &error, &partial)) return error;
    return inner_.DeleteKey(parent, path, view);
}

LSTATUS TestRegistry::CopyTree(HKEY source, HKEY destination) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::CopyTree, &error, &partial)) {
        // Leaves a half-filled destination behind the error, so a caller's clean-up has something
        // to undo.
        if (partial) CopyTreePart(source, destination);
        return error;
    }
    return inner_.CopyTree(source, destination);
}

LSTATUS TestRegistry::DeleteTree(HKEY parent, const wchar_t* name) {
    LSTATUS error;
    bool partial;
    if (Fault(Call::DeleteTree, &error, &partial)) {
        // What was removed is really gone although the call reports failure; a retry meets a
        // smaller tree.
        if (partial) DeleteTreePart(parent, name);
        return error;
    }
    return inner_.DeleteTree(parent, name);
}

}  // namespace corvane::test
