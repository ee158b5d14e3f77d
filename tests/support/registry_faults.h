#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "system/registry.h"

namespace corvane::test {

// The part of a tree call that Windows may have done when the call fails or the process ends part-way through it:
// a tree copy copies the first half (rounded up) of the top key's values and the first sub-key's whole tree; a tree
// delete deletes the first sub-key's tree, or without sub-keys the first half (rounded up) of the values; a create
// makes every missing key above the path's last one, in the view the access names.
void CopyTreePart(HKEY source, HKEY destination);
void DeleteTreePart(HKEY parent, const wchar_t* name);
void CreateKeyPart(HKEY parent, const wchar_t* path, REGSAM access);

// A copy that stops part-way: the top key's values arrive, none of its sub-keys.
LSTATUS CopyValuesThenFail(HKEY source, HKEY destination);
// A deletion that stops part-way: the first sub-key goes, the rest of the tree stays.
LSTATUS DeleteFirstChildThenFail(HKEY parent, const wchar_t* name);
// A deletion that deletes nothing.
LSTATUS DeleteNothing(HKEY parent, const wchar_t* name);

// Hands every call to another registry; a test double derives from it and overrides only what it changes.
class ForwardingRegistry : public Registry {
  public:
    explicit ForwardingRegistry(Registry& inner) : inner_(inner) {}
    LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        return inner_.OpenKey(parent, path, access, key);
    }
    LSTATUS CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        return inner_.CreateKey(parent, path, access, key);
    }
    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override {
        return inner_.QueryValue(key, name, type, data, size);
    }
    LSTATUS EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                      DWORD* size) override {
        return inner_.EnumValue(key, index, name, nameLength, type, data, size);
    }
    LSTATUS EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) override {
        return inner_.EnumKey(key, index, name, nameLength);
    }
    LSTATUS QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) override {
        return inner_.QueryInfo(key, subKeys, longestSubKey, values, lastWrite);
    }
    LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) override {
        return inner_.SetValue(key, name, type, data, size);
    }
    LSTATUS DeleteValue(HKEY key, const wchar_t* name) override { return inner_.DeleteValue(key, name); }
    LSTATUS DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) override {
        return inner_.DeleteKey(parent, path, view);
    }
    LSTATUS CopyTree(HKEY source, HKEY destination) override { return inner_.CopyTree(source, destination); }
    LSTATUS DeleteTree(HKEY parent, const wchar_t* name) override { return inner_.DeleteTree(parent, name); }

  protected:
    Registry& inner_;
};

// Installs a registry for the lifetime of the object and puts the previous one back afterwards.
class ScopedRegistry {
  public:
    explicit ScopedRegistry(Registry& registry) : previous_(SetRegistry(&registry)) {}
    ~ScopedRegistry() { SetRegistry(previous_); }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  private:
    Registry* previous_;
};

// Replacements for the two tree calls; a null one stays the platform's.
struct RegistryTreeCalls {
    LSTATUS (*copyTree)(HKEY source, HKEY destination);
    LSTATUS (*deleteTree)(HKEY parent, const wchar_t* name);
};

// Puts tree calls in place while the object lives; every other call goes to the registry that was in use.
class ScopedRegistryTreeCalls final : private ForwardingRegistry {
  public:
    explicit ScopedRegistryTreeCalls(RegistryTreeCalls calls);
    ~ScopedRegistryTreeCalls() override;
    ScopedRegistryTreeCalls(const ScopedRegistryTreeCalls&) = delete;
    ScopedRegistryTreeCalls& operator=(const ScopedRegistryTreeCalls&) = delete;

  private:
    LSTATUS CopyTree(HKEY source, HKEY destination) override;
    LSTATUS DeleteTree(HKEY parent, const wchar_t* name) override;

    RegistryTreeCalls calls_;
    Registry* previous_;
};

// The platform's registry with every call counted. A chosen call can fail, cleanly or after part of its work, and
// a test can run its own code at a chosen call (end the process there, say).
class TestRegistry final : public ForwardingRegistry {
  public:
    enum class Call {
        OpenKey,
        CreateKey,
        QueryValue,
        EnumValue,
        EnumKey,
        QueryInfo,
        SetValue,
        DeleteValue,
        DeleteKey,
        CopyTree,
        DeleteTree
    };
    // How a chosen call fails: doing nothing, or after part of its work, the way Windows fails part-way. Only three
    // calls do their work in steps there: a create makes the missing keys above the last one and fails on it; a
    // tree copy copies the first half of the top key's values and the first sub-key's whole tree; a tree delete
    // deletes the first sub-key's tree, or the first half of the values of a key without sub-keys. Every other call
    // is one step on Windows, and fails only cleanly.
    enum class FaultForm { Clean, Partial };
    static bool HasPartialForm(Call call);

    TestRegistry() : ForwardingRegistry(PlatformRegistry()) {}

    // Calls made so far, and of them those that have a partial form.
    uint64_t CallCount() const { return calls_; }
    uint64_t PartialFormCallCount() const { return partialFormCalls_; }
    void ResetCallCount();

    // Makes the number-th call from now (1 = the next one) fail with the error; in the partial form the number
    // counts only the calls that have one. 0 disarms. Only that one call fails.
    void FailCall(uint64_t number, LSTATUS error, FaultForm form = FaultForm::Clean);
    // The same, counting only the calls of one kind.
    void FailCallOf(Call call, uint64_t number, LSTATUS error, FaultForm form = FaultForm::Clean);
    // Runs the action just before the number-th call from now; the call then goes on as usual (unless the action
    // ended the process). 0 disarms.
    void RunAtCall(uint64_t number, std::function<void(Call)> action);
    // True while a chosen failure has not come yet.
    bool FaultPending() const { return failAt_ != 0; }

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
    // Counts the call and runs the action chosen for it; true when this call is the one chosen to fail, with the
    // error and whether it does part of its work first.
    bool Fault(Call call, LSTATUS* error, bool* partial);

    uint64_t calls_ = 0;
    uint64_t partialFormCalls_ = 0;
    uint64_t failAt_ = 0;
    uint64_t failCounter_ = 0;
    LSTATUS failError_ = ERROR_SUCCESS;
    FaultForm failForm_ = FaultForm::Clean;
    bool failOfOneKind_ = false;
    Call failKind_ = Call::OpenKey;
    uint64_t actionAt_ = 0;
    uint64_t actionCounter_ = 0;
    std::function<void(Call)> action_;
};

}  // namespace corvane::test
