#include "ui/shell_open.h"

#include <shellapi.h>
#include <shlobj.h>

#include <utility>

#include "base/logger.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "system/file_system.h"

namespace corvane {

namespace {

constexpr wchar_t kChannel[] = L"SHELL";
constexpr wchar_t kCaption[] = L"Corvane";

ShellRequests* g_live = nullptr;

// An item list the shell made; ILFree releases it.
struct ItemListTraits {
    using Handle = PIDLIST_ABSOLUTE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::ILFree(h); }
};
using UniqueItemList = UniqueResource<ItemListTraits>;

enum class Ask { Open, Select };

// The system error inside an HRESULT where it carries one, so the user reads the system's words for it.
DWORD ErrorOf(HRESULT result) {
    return HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<DWORD>(result);
}

// ShellExecuteW answers above 32 for success and otherwise with an old code; file and path not found, access
// denied, no memory and bad format share their numbers with the system errors, the others are translated.
DWORD ShellExecuteError(HINSTANCE answer) {
    const auto code = reinterpret_cast<INT_PTR>(answer);
    if (code > 32) return ERROR_SUCCESS;
    switch (code) {
        case 0:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SE_ERR_NOASSOC:
        case SE_ERR_ASSOCINCOMPLETE:
            return ERROR_NO_ASSOCIATION;
        case SE_ERR_SHARE:
            return ERROR_SHARING_VIOLATION;
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDEBUSY:
            return ERROR_DDE_FAIL;
        case SE_ERR_DLLNOTFOUND:
            return ERROR_DLL_NOT_FOUND;
        default:
            return static_cast<DWORD>(code);
    }
}

DWORD OpenInShell(HWND owner, const std::wstring& path) {
    return ShellExecuteError(ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

DWORD SelectInExplorer(const std::wstring& path) {
    PIDLIST_ABSOLUTE parsed = nullptr;
    const HRESULT parse = SHParseDisplayName(path.c_str(), nullptr, &parsed, 0, nullptr);
    const UniqueItemList item(parsed);
    if (FAILED(parse)) return ErrorOf(parse);
    // With no child items given, the list names the one item to select and its folder is the one opened.
    const HRESULT shown = SHOpenFolderAndSelectItems(item.Get(), 0, nullptr, 0);
    return FAILED(shown) ? ErrorOf(shown) : ERROR_SUCCESS;
}

// System errors in decimal, as the system's documentation lists them; HRESULTs in hexadecimal.
std::wstring ErrorNumber(DWORD error) {
    return error <= 0xFFFF ? std::to_wstring(error) : FormatString(L"0x%08X", static_cast<unsigned>(error));
}

void Tell(HWND owner, const std::wstring& text) {
    if (MessageBoxW(owner, text.c_str(), kCaption, MB_OK | MB_ICONWARNING) == 0) {
        const DWORD error = GetLastError();
        Logger::Log(LogLevel::Error, kChannel,
                    L"The box could not be shown (error " + std::to_wstring(error) + L"); it said: " + text);
    }
}

bool Request(HWND owner, const std::wstring& path, Ask ask) {
    const bool open = ask == Ask::Open;
    const std::wstring action = open ? L"open " + path : L"show " + path + L" in Explorer";
    if (!IsAbsolutePath(path)) {
        // Elevated, a relative path would be resolved against whatever the working folder is.
        Logger::Log(LogLevel::Error, kChannel, L"Refused to " + action + L": the path is not absolute");
        return false;
    }

    bool exists = false;
    DWORD error = ActiveFileSystem().Exists(path, &exists);
    if (error == ERROR_SUCCESS && !exists) {
        Logger::Log(LogLevel::Warn, kChannel, L"Could not " + action + L": it does not exist");
        Tell(owner, (open ? L"Corvane cannot open this file, because it does not exist:\n\n"
                          : L"Corvane cannot show this file in Explorer, because it does not exist:\n\n") +
                        path + L"\n\nIt may have been moved or deleted. Look for it in Explorer.");
        return false;
    }
    if (error == ERROR_SUCCESS) {
        if (g_live != nullptr) {
            error = g_live->Receive({open ? L"open" : L"select", path, owner});
        } else {
            error = open ? OpenInShell(owner, path) : SelectInExplorer(path);
        }
    }
    if (error != ERROR_SUCCESS) {
        Logger::Log(LogLevel::Warn, kChannel,
                    L"Could not " + action + L": " + ErrorText(error) + L" (error " + ErrorNumber(error) + L")");
        Tell(owner, (open ? L"Windows could not open this file:\n\n" : L"Explorer could not show this file:\n\n") +
                        path + L"\n\n" + ErrorText(error) +
                        (open ? L"\n\nOpen it from Explorer with a program of your choice."
                              : L"\n\nOpen its folder in Explorer by hand."));
        return false;
    }
    return true;
}

}  // namespace

bool OpenWithShell(HWND owner, const std::wstring& path) { return Request(owner, path, Ask::Open); }

bool ShowInExplorer(HWND owner, const std::wstring& path) { return Request(owner, path, Ask::Select); }

ShellRequests::ShellRequests() : outer_(g_live) { g_live = this; }

ShellRequests::~ShellRequests() {
    if (g_live == this) g_live = outer_;
}

DWORD ShellRequests::Receive(Request request) {
    requests_.push_back(std::move(request));
    return error_;
}

}  // namespace corvane
