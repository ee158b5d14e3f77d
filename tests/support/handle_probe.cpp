// Tries, on each kind of entry, the handle calls that the file system's safe deletes, copies and moves rest on, and
// prints what the platform did. Run by hand: its findings are kept in docs/test-platform.md.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_system.h"
#include "system/open_relative.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane::test {
namespace {

// The headers give these only to programs that target later Windows releases than the project does.
constexpr auto FileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
#ifndef FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
// The guard keeps a header that already supplies this flag from clashing with a second definition.
// The constant above needs none, because a name in this namespace hides a global enumerator of the
// same name.
#define FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE 0x00000010
#endif

// Backup semantics are what let CreateFileW open a folder, and the reparse flag makes a link open
// as itself. Sharing everything, delete included, leaves room for the later opens with DELETE
// access while this handle is held.
UniqueFile OpenOwn(const std::wstring& path, DWORD access) {
    return UniqueFile(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The reparse tag the handle itself carries (0 for none); false when it cannot be read.
bool HandleTag(HANDLE handle, DWORD* tag) {
    // The handle needs FILE_READ_ATTRIBUTES for this query. ReparseTag means something only when
    // the reparse attribute is set, so a plain entry is reported as 0, matching the tag the entry
    // table gives it.
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info))) return false;
    *tag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
    return true;
}

struct Entry {
    const wchar_t* name;
    const char* kind;
    DWORD tag;  // what the entry itself is
};

class Probe {
  public:
    explicit Probe(std::wstring top) : top_(std::move(top)) {}

    // A fresh set in a folder of its own: a file, a folder, a link of each kind the platform makes to a victim beside
    // them. What earlier sets left stays until the end.
    bool Lay() {
        root_ = JoinPath(top_, FormatString(L"%i", ++sets_));
        if (Win32FileSystem().CreateFolders(JoinPath(root_, L"set\\folder")) != ERROR_SUCCESS) return false;
        WriteBytes(JoinPath(root_, L"set\\file.txt"), "file");
        WriteBytes(JoinPath(root_, L"set\\folder\\inside.txt"), "inside");
        WriteBytes(JoinPath(root_, L"victim\\keep.txt"), "victim");
        WriteBytes(JoinPath(root_, L"victim.txt"), "victim");
        FileSystem& fs = Win32FileSystem();
        const PlatformAbilities& platform = ProbePlatform();
        return (!platform.symbolicLinks || (fs.CreateFileLink(JoinPath(root_, L"set\\file-link"),
                                                              JoinPath(root_, L"victim.txt")) == ERROR_SUCCESS &&
                                            fs.CreateDirectoryLink(JoinPath(root_, L"set\\dir-link"),
                                                                   JoinPath(root_, L"victim")) == ERROR_SUCCESS)) &&
               (!platform.junctions ||
                CreateJunction(JoinPath(root_, L"set\\junction"), JoinPath(root_, L"victim")) == ERROR_SUCCESS);
    }

    // Both victims are read because the file link points at one and the directory link and
    // junction at the folder holding the other. Comparing contents catches an overwritten victim
    // as well as a deleted one.
    bool VictimIntact() const {
        return ReadBytes(JoinPath(root_, L"victim\\keep.txt")) == "victim" &&
               ReadBytes(JoinPath(root_, L"victim.txt")) == "victim";
    }

    std::wstring Set() const { return JoinPath(root_, L"set"); }

    const std::wstring top_;
    std::wstring root_;
    int sets_ = 0;
};

// The order here is the order of the table's columns, and the names must match what Lay creates
// under "set". The tag is what a handle to the entry itself should report, 0 for a plain file or
// folder.
const Entry kEntries[] = {
    {L"file.txt", "file", 0},
    {L"folder", "folder", 0},
    {L"file-link", "file link", IO_REPARSE_TAG_SYMLINK},
    {L"dir-link", "directory link", IO_REPARSE_TAG_SYMLINK},
    {L"junction", "junction", IO_REPARSE_TAG_MOUNT_POINT},
};

// The entries of kEntries that the platform can make.
std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    for (const Entry& entry : kEntries) {
        const bool made = entry.tag == 0                            ? true
                          : entry.tag == IO_REPARSE_TAG_MOUNT_POINT ? ProbePlatform().junctions
                                                                    : ProbePlatform().symbolicLinks;
        if (made) entries.push_back(entry);
    }
    return entries;
}

// Each cell brings its own leading space and closing bar, so a row adds only the call's name and
// the bars around it.
void Row(const char* call, const std::string& cells) { std::printf("| %s |%s\n", call, cells.c_str()); }

int Run() {
    Probe probe(JoinPath(TestRoot(),
                         FormatString(L"handle-probe-%i-%u", static_cast<int>(GetCurrentProcessId()), GetTickCount())));
    if (!probe.Lay()) {
        std::printf("could not lay the probe's entries (%s)\n", DescribePlatform().c_str());
        return 1;
    }
    const std::vector<Entry> entries = Entries();
    std::printf("%s\n\n| call |", DescribePlatform().c_str());
    for (const Entry& entry : entries) std::printf(" %s |", entry.kind);
    std::printf("\n|---|");
    for (size_t i = 0; i < entries.size(); ++i) std::printf("---|");
    std::printf("\n");

    // 1. Relative opens that do not follow: the handle is the entry itself, for reading and for writing attributes.
    for (const ACCESS_MASK access : {static_cast<ACCESS_MASK>(DELETE | FILE_READ_ATTRIBUTES),
                                     static_cast<ACCESS_MASK>(DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES),
                                     static_cast<ACCESS_MASK>(FILE_READ_DATA | FILE_READ_ATTRIBUTES)}) {
        std::string cells;
        UniqueFile parent = OpenOwn(probe.Set(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
        for (const Entry& entry : entries) {
            UniqueFile child;
            const NTSTATUS status = OpenRelativeStatus(parent.Get(), entry.name, access, FILE_OPEN, 0, &child);
            DWORD tag = 0;
            if (status < 0) {
                char text[64];
                std::snprintf(text, sizeof(text), " fails (0x%08lx) |", static_cast<unsigned long>(status));
                cells += text;
            } else if (!HandleTag(child.Get(), &tag)) {
                cells += " opens, tag unreadable |";
            } else {
                cells += tag == entry.tag ? " the entry itself |" : " **its target** |";
            }
        }
        Row(access & FILE_WRITE_ATTRIBUTES ? "`NtCreateFile` relative, `FILE_OPEN_REPARSE_POINT`, with write attributes"
            : access & FILE_READ_DATA      ? "`NtCreateFile` relative, `FILE_OPEN_REPARSE_POINT`, to read data"
                                           : "`NtCreateFile` relative, `FILE_OPEN_REPARSE_POINT`, delete access",
            cells);
    }

    // 2. Listing through the folder handle: each entry with its attributes and its tag (in EaSize).
    {
        UniqueFile parent = OpenOwn(probe.Set(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
        std::vector<BYTE> buffer(64 * 1024);
        std::string cells;
        std::vector<std::pair<std::wstring, DWORD>> seen;
        bool first = true;
        while (GetFileInformationByHandleEx(parent.Get(),
                                            first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                            buffer.data(), static_cast<DWORD>(buffer.size()))) {
            first = false;
            for (BYTE* at = buffer.data();;) {
                const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
                const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
                // Listed without the reparse attribute: no tag at all, which no link may show.
                const DWORD tag = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info->EaSize : 1;
                seen.emplace_back(name, tag);
                if (info->NextEntryOffset == 0) break;
                at += info->NextEntryOffset;
            }
        }
        const DWORD end = GetLastError();
        for (const Entry& entry : entries) {
            bool listed = false;
            bool tagged = false;
            for (const auto& [name, tag] : seen) {
                if (name == entry.name) {
                    listed = true;
                    tagged = tag == entry.tag;
                }
            }
            DWORD shown = 0;
            for (const auto& [name, tag] : seen) {
                if (name == entry.name) shown = tag;
            }
            char text[64];
            std::snprintf(text, sizeof(text), " listed as a reparse point, tag %lu in `EaSize` |",
                          static_cast<unsigned long>(shown));
            if (entry.tag == 0) tagged = shown == 1;
            cells += !listed      ? " not listed |"
                     : tagged     ? " listed, tag right |"
                     : shown == 1 ? " listed, **no reparse attribute** |"
                                  : text;
        }
        char text[96];
        std::snprintf(text, sizeof(text), "`GetFileInformationByHandleEx` `FileIdBothDirectoryInfo` (end: %lu)",
                      static_cast<unsigned long>(end));
        Row(text, cells);
    }

    // 3. Deleting by handle, and what is left of the entry and of the victim.
    struct Disposition {
        const char* what;
        FILE_INFO_BY_HANDLE_CLASS kind;
        DWORD flags;
    };
    const Disposition dispositions[] = {
        {"`SetFileInformationByHandle` `FileDispositionInfo`", FileDispositionInfo, 0},
        {"`SetFileInformationByHandle` `FileDispositionInfoEx` (delete, POSIX)", FileDispositionInfoEx,
         FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS},
        {"`SetFileInformationByHandle` `FileDispositionInfoEx` (delete, ignore read-only)", FileDispositionInfoEx,
         FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE},
    };
    for (const Disposition& disposition : dispositions) {
        std::string cells;
        for (const Entry& entry : entries) {
            if (!probe.Lay()) {
                std::printf("could not lay the probe's entries again\n");
                return 1;
            }
            const std::wstring path = JoinPath(probe.Set(), entry.name);
            if (std::wstring(entry.name) == L"folder") Win32FileSystem().Remove(JoinPath(path, L"inside.txt"));
            SetFileAttributesW(path.c_str(),
                               FILE_ATTRIBUTE_READONLY | (GetFileAttributesW(path.c_str()) & ~FILE_ATTRIBUTE_NORMAL));
            UniqueFile parent = OpenOwn(probe.Set(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
            UniqueFile child;
            BOOL done = FALSE;
            DWORD error = ERROR_SUCCESS;
            if (OpenRelativeStatus(parent.Get(), entry.name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &child) >=
                0) {
                if (disposition.kind == FileDispositionInfo) {
                    // A read-only entry refuses the plain form: clear the flag on the same entry first.
                    SetFileAttributesW(path.c_str(), GetFileAttributesW(path.c_str()) & ~FILE_ATTRIBUTE_READONLY);
                    FILE_DISPOSITION_INFO info{TRUE};
                    done = SetFileInformationByHandle(child.Get(), FileDispositionInfo, &info, sizeof(info));
                } else {
                    FILE_DISPOSITION_INFO_EX info{disposition.flags};
                    done = SetFileInformationByHandle(child.Get(), FileDispositionInfoEx, &info, sizeof(info));
                }
                if (!done) error = GetLastError();
            } else {
                error = ERROR_OPEN_FAILED;
            }
            child.Reset();
            const bool gone = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
            char text[96];
            if (!done) {
                std::snprintf(text, sizeof(text), " refused (%lu) |", static_cast<unsigned long>(error));
            } else {
                std::snprintf(text, sizeof(text), " %s%s |", gone ? "removed" : "**stays**",
                              probe.VictimIntact() ? ", victim kept" : ", **victim harmed**");
            }
            cells += text;
        }
        Row(disposition.what, cells);
    }

    // 4. Renaming by handle, the new name given relative to the folder's handle or as a full NT path, and a new
    // file renamed onto the entry's name (it must replace a file or a link itself, never what a link points at).
    struct Rename {
        const char* what;
        bool relative;
        bool onto;
    };
    const Rename renames[] = {
        {"`SetFileInformationByHandle` `FileRenameInfo`, name relative to the folder's handle", true, false},
        {"`SetFileInformationByHandle` `FileRenameInfo`, full NT path (`\\??\\C:\\...`)", false, false},
        {"the same, a new file renamed onto the entry's name", false, true},
    };
    for (const Rename& rename : renames) {
        std::string cells;
        for (const Entry& entry : entries) {
            if (!probe.Lay()) {
                std::printf("could not lay the probe's entries again\n");
                return 1;
            }
            const std::wstring fresh = JoinPath(probe.Set(), L"fresh.tmp");
            WriteBytes(fresh, "fresh");
            UniqueFile parent = OpenOwn(probe.Set(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
            const std::wstring from = rename.onto ? L"fresh.tmp" : entry.name;
            const std::wstring to = rename.onto ? std::wstring(entry.name) : std::wstring(L"renamed");
            const std::wstring name = rename.relative ? to : L"\\??\\" + JoinPath(probe.Set(), to);
            std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
            auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
            info->ReplaceIfExists = TRUE;
            info->RootDirectory = rename.relative ? parent.Get() : nullptr;
            info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
            memcpy(info->FileName, name.c_str(), info->FileNameLength);
            UniqueFile child;
            BOOL done = FALSE;
            DWORD error = ERROR_OPEN_FAILED;
            if (OpenRelativeStatus(parent.Get(), from, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &child) >= 0) {
                done = SetFileInformationByHandle(child.Get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
                if (!done) error = GetLastError();
            }
            child.Reset();
            char text[96];
            const std::wstring landed = JoinPath(probe.Set(), to);
            std::wstring linkTarget;
            const bool isLink = Win32FileSystem().ReadLink(landed, &linkTarget) == ERROR_SUCCESS;
            if (!done) {
                std::snprintf(text, sizeof(text), " refused (%lu) |", static_cast<unsigned long>(error));
            } else if (rename.onto) {
                const bool replaced = !isLink && ReadBytes(landed) == "fresh";
                std::snprintf(text, sizeof(text), " %s%s |", replaced ? "replaced" : "**not replaced**",
                              probe.VictimIntact() ? ", victim kept" : ", **victim harmed**");
            } else {
                const bool itself = (entry.tag != 0) == isLink;
                std::snprintf(text, sizeof(text), " %s%s |", itself ? "moved as itself" : "**not itself**",
                              probe.VictimIntact() ? ", victim kept" : ", **victim harmed**");
            }
            cells += text;
        }
        Row(rename.what, cells);
    }
    Win32FileSystem().RemoveTree(probe.top_);
    return 0;
}

}  // namespace
}  // namespace corvane::test

int wmain() { return corvane::test::Run(); }
