#include "simulators/simbase_document.h"

#include <windows.h>

#include <pugixml.hpp>

#include "base/logger.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "system/file_system.h"
#include "system/resources.h"

namespace corvane {

namespace {

void Log(LogLevel level, const std::wstring& text) { Logger::Log(level, L"", text); }

// The user's entries must survive a replaced document: its bytes go to <name>.broken first. A stale
// .broken (or a link planted there) is removed as itself, never written through.
bool KeepBrokenDocument(const std::wstring& path) {
    if (!PathExists(path) && !IsSymbolicLink(path)) return true;
    const std::wstring kept = path + L".broken";
    FileSystem& fs = ActiveFileSystem();
    DWORD error = fs.Remove(kept);
    if (error == ERROR_SUCCESS) error = fs.CopyFile(path, kept, false);
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to keep " + path + L" as " + kept + L", reason: " + ErrorText(error));
        return false;
    }
    Log(LogLevel::Info, L"Kept unreadable SimBase document as " + kept);
    return true;
}

}  // namespace

bool VerifySimBaseDocument(std::wstring path) {
    Log(LogLevel::Trace, L"VerifySimBaseDocument " + path);
    if (!PathExists(path)) {
        Log(LogLevel::Trace, L"Config file does not exist " + path);
        return false;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result loaded = document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
    if (loaded.status != pugi::status_ok) {
        Log(LogLevel::Warn, L"Failed to load " + path);
        return false;
    }
    if (document.select_node("//SimBase.Document/Launch.Addon")) return true;
    const pugi::xpath_node root = document.select_node("//SimBase.Document");
    if (!root) {
        Log(LogLevel::Warn, L"Config file is corrupt and cannot be repaired " + path);
        return false;
    }
    pugi::xml_node addon = root.node().append_child("Launch.Addon");
    addon.append_child(pugi::node_comment).set_value("Dummy Launch.Addon entry created by Corvane");
    if (!document.save_file(path.c_str(), "\t", pugi::format_default, pugi::encoding_auto)) {
        Log(LogLevel::Warn, L"Failed to save " + path);
    }
    return true;
}

bool CreateSimBaseDocument(std::wstring path, std::wstring kind, int family) {
    WORD resource = 0;
    if (family == 1 && kind == L"dll") resource = IDR_SIMBASE_DLL_V1;
    if (family == 1 && kind == L"exe") resource = IDR_SIMBASE_EXE_V1;
    if (family == 3 && kind == L"dll") resource = IDR_SIMBASE_DLL_V3;
    if (family == 3 && kind == L"exe") resource = IDR_SIMBASE_EXE_V3;
    if (resource == 0) {
        Log(LogLevel::Error, L"Invalid SimBase document version or type");
        return false;
    }
    if (!KeepBrokenDocument(path)) return false;
    return ExtractResource(resource, path, RT_RCDATA);
}

}  // namespace corvane
