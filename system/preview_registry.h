#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "system/registry.h"

namespace corvane {

// A key as the overlay names it: its predefined root, its registry view and its path below the root (the caller's
// spelling kept).
struct RegistryPlace {
    HKEY root = nullptr;
    bool use32BitView = false;
    std::wstring path;
};

// One change a preview recorded instead of making it, in the order the code asked for it.
struct RegistryChange {
    enum class Kind { KeyCreated, ValueSet, ValueDeleted, TreeCopied, TreeDeleted, ContentsDeleted, KeyDeleted };
    Kind kind;
    RegistryPlace key;      // the key changed (a copy's destination)
    RegistryPlace source;   // TreeCopied: the key copied from
    std::wstring value;     // ValueSet, ValueDeleted: the value's name
    DWORD type = REG_NONE;  // ValueSet: the new type and data
    std::vector<BYTE> data;
    bool hadOld = false;  // ValueSet, ValueDeleted: whether a value stood there before, and what
    DWORD oldType = REG_NONE;
    std::vector<BYTE> oldData;
};

// Reads through to the machine's registry and changes nothing of it: every change is recorded and answered from
// the record by later calls, as the registry would answer once the changes were made. The machine is asked only
// to open keys for reading (KEY_READ and the view flag), to query and to enumerate.
//
// Every key handed out is a genuine registry handle the caller closes: a read-only handle of the machine's key at
// the same place, or of HKLM\SOFTWARE for a key that exists only in the record; the overlay knows each by its value.
// What it does not model: the two views are told apart only by KEY_WOW64_32KEY (a 64-bit path through Wow6432Node,
// or a key that Windows shares between the views, such as most of HKEY_CURRENT_USER, is a place of its own in each
// view); HKEY_CLASSES_ROOT is a root of its own, not the merge of the machine's and the user's classes; a handle
// names its key by place, so one left open on a key that is deleted and made again reads the new key; a string set
// without its terminator is kept as given (the platform counts one that follows it in the caller's memory).
// Not thread-safe: one preview on one thread.
class PreviewRegistry final : public Registry {
  public:
    // Reads through machine, which must outlive the preview.
    explicit PreviewRegistry(Registry& machine);
    ~PreviewRegistry() override;
    PreviewRegistry(const PreviewRegistry&) = delete;
    PreviewRegistry& operator=(const PreviewRegistry&) = delete;

    // Every change recorded so far, oldest first.
    const std::vector<RegistryChange>& Changes() const;

    LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override;
    LSTATUS CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override;
    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override;
    LSTATUS EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                      DWORD* size) override;
    LSTATUS EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) override;
    LSTATUS QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) override;
    LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) override;
    LSTATUS DeleteValue(HKEY key, const wchar_t* name) override;
    LSTATUS DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) override;
    LSTATUS CopyTree(HKEY source, HKEY destination) override;
    LSTATUS DeleteTree(HKEY parent, const wchar_t* name) override;

  private:
    class State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
