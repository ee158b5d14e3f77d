#pragma once

#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/registry_faults.h"
#include "tests/support/test_file_system.h"

namespace corvane::test {

// The exit code of a process that a kill point ended.
inline constexpr DWORD kKilledExitCode = 0x4B494C4C;

// Numbers the calls of one or more seams in one series and ends the process at the chosen one, before that call
// does anything and without any clean-up (no destructor, no flush, no handler runs), as a crash, Task Manager or a
// forced shutdown would. Any seam may count into it: call Step() before each of its primitive calls.
class KillPoint {
  public:
    // Ends the process at the killAt-th call (1 = the first); 0 never ends it and only counts.
    explicit KillPoint(uint64_t killAt) : killAt_(killAt) {}
    KillPoint(const KillPoint&) = delete;
    KillPoint& operator=(const KillPoint&) = delete;

    // Counts one call; returns only when it is not the chosen one.
    void Step();
    uint64_t Calls() const { return calls_; }

  private:
    uint64_t killAt_;
    uint64_t calls_ = 0;
};

// Ends the calling process at once with kKilledExitCode.
[[noreturn]] void KillThisProcess();

// Hands every primitive to another file system, each counted by a kill point first.
class KillingFileSystem final : public ForwardingFileSystem {
  public:
    KillingFileSystem(FileSystem& inner, KillPoint& kill) : ForwardingFileSystem(inner), kill_(kill) {}

    DWORD Exists(const std::wstring& p, bool* b) override { return Step(), inner_.Exists(p, b); }
    DWORD IsFolder(const std::wstring& p, bool* b) override { return Step(), inner_.IsFolder(p, b); }
    DWORD IsLink(const std::wstring& p, bool* b) override { return Step(), inner_.IsLink(p, b); }
    DWORD ReadLink(const std::wstring& p, std::wstring* t) override { return Step(), inner_.ReadLink(p, t); }
    DWORD Move(const std::wstring& from, const std::wstring& to) override { return Step(), inner_.Move(from, to); }
    DWORD Remove(const std::wstring& p) override { return Step(), inner_.Remove(p); }
    DWORD RemoveTree(const std::wstring& p) override { return Step(), inner_.RemoveTree(p); }
    DWORD CreateFolders(const std::wstring& p) override { return Step(), inner_.CreateFolders(p); }
    DWORD IsEmpty(const std::wstring& p, bool* b) override { return Step(), inner_.IsEmpty(p, b); }
    DWORD CreateDirectoryLink(const std::wstring& l, const std::wstring& t) override {
        return Step(), inner_.CreateDirectoryLink(l, t);
    }
    DWORD CreateFileLink(const std::wstring& l, const std::wstring& t) override {
        return Step(), inner_.CreateFileLink(l, t);
    }
    DWORD CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite) override {
        return Step(), inner_.CopyFile(from, to, overwrite);
    }
    // One call for the folders and one for each name, counted before that name's copy begins.
    DWORD CopyFiles(const std::wstring& fromFolder, const std::wstring& toFolder,
                    const std::vector<std::wstring>& names, bool overwrite, const CopyProgress& progress) override {
        Step();
        CopyProgress counted{[&](size_t i) {
                                 if (progress.starting) progress.starting(i);
                                 Step();
                             },
                             progress.done};
        return inner_.CopyFiles(fromFolder, toFolder, names, overwrite, counted);
    }
    DWORD FindFiles(const std::wstring& pattern, std::vector<std::wstring>* names) override {
        return Step(), inner_.FindFiles(pattern, names);
    }
    DWORD WriteNewFile(const std::wstring& path, const std::string& bytes) override {
        return Step(), inner_.WriteNewFile(path, bytes);
    }

  private:
    void Step() { kill_.Step(); }

    KillPoint& kill_;
};

// Hands every registry call to another registry, each counted by a kill point first.
class KillingRegistry final : public ForwardingRegistry {
  public:
    KillingRegistry(Registry& inner, KillPoint& kill) : ForwardingRegistry(inner), kill_(kill) {}

    LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        return Step(), inner_.OpenKey(parent, path, access, key);
    }
    LSTATUS CreateKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        return Step(), inner_.CreateKey(parent, path, access, key);
    }
    LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) override {
        return Step(), inner_.QueryValue(key, name, type, data, size);
    }
    LSTATUS EnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                      DWORD* size) override {
        return Step(), inner_.EnumValue(key, index, name, nameLength, type, data, size);
    }
    LSTATUS EnumKey(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) override {
        return Step(), inner_.EnumKey(key, index, name, nameLength);
    }
    LSTATUS QueryInfo(HKEY key, DWORD* subKeys, DWORD* longestSubKey, DWORD* values, FILETIME* lastWrite) override {
        return Step(), inner_.QueryInfo(key, subKeys, longestSubKey, values, lastWrite);
    }
    LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) override {
        return Step(), inner_.SetValue(key, name, type, data, size);
    }
    LSTATUS DeleteValue(HKEY key, const wchar_t* name) override { return Step(), inner_.DeleteValue(key, name); }
    LSTATUS DeleteKey(HKEY parent, const wchar_t* path, REGSAM view) override {
        return Step(), inner_.DeleteKey(parent, path, view);
    }
    LSTATUS CopyTree(HKEY source, HKEY destination) override { return Step(), inner_.CopyTree(source, destination); }
    LSTATUS DeleteTree(HKEY parent, const wchar_t* name) override { return Step(), inner_.DeleteTree(parent, name); }

  private:
    void Step() { kill_.Step(); }

    KillPoint& kill_;
};

// The points to try among calls numbered 1 to calls: every one when points is at least calls, otherwise points of
// them spread evenly from the first call to the last (both included).
std::vector<uint64_t> SpreadPoints(uint64_t calls, uint64_t points);

}  // namespace corvane::test
