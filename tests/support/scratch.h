#pragma once

#include <windows.h>
#include <string>

namespace corvane::test {

// A registry key deleted, with everything below it, when the object is made and again when it goes.
class ScratchRegistryKey {
public:
    ScratchRegistryKey(HKEY root, std::wstring path, bool use32BitView = false);
    ~ScratchRegistryKey();
    ScratchRegistryKey(const ScratchRegistryKey&) = delete;
    ScratchRegistryKey& operator=(const ScratchRegistryKey&) = delete;

    const std::wstring& Path() const { return path_; }

private:
    HKEY root_;
    std::wstring path_;
    bool use32BitView_;
};

// Deletes a registry key and its whole tree in one view; true when it is gone.
bool DeleteRegistryTree(HKEY root, const std::wstring& path, bool use32BitView);

// A folder made empty when the object is made and removed, with its contents, when it goes.
// Removal uses the Win32 primitives directly, whatever file system a test installed.
class ScratchFolder {
public:
    explicit ScratchFolder(std::wstring path);
    // A fresh folder below the test root, named after the running test.
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    // The path of an entry inside the folder.
    std::wstring operator/(const std::wstring& name) const;

private:
    std::wstring path_;
};

// The folder that holds the tests' scratch folders (C:\corvane-tests).
std::wstring TestRoot();

// Creates the file (and its missing folders) with exactly these bytes.
void WriteBytes(const std::wstring& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);

// Narrow UTF-8 form of a wide text, for assertions and messages.
std::string Utf8(const std::wstring& text);

}  // namespace corvane::test
