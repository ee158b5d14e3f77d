// What the target Prepar3D receives while it is active, and how it is taken away again.
#include <windows.h>

#include "base/logger.h"
#include "base/text.h"
#include "simulators/prepar3d.h"
#include "simulators/simbase_document.h"
#include "system/file_operations.h"
#include "system/file_system.h"
#include "system/resources.h"

namespace corvane {

namespace {

void Log(LogLevel level, const std::wstring& text) { Logger::Log(level, L"", text); }

}  // namespace

bool Prepar3D::QualifiesForConfigFileLinks() const {
    return (TypeId == 3 && GetVersionRevision(true) >= 12942) || TypeId > 3;
}

std::wstring Prepar3D::PlaceholderPath() const {
    return JoinPath(ParentPath(GetFolder(FolderKind::Executable)), L"fsx.exe");
}

bool Prepar3D::Activate() {
    Log(LogLevel::Trace, L"--- " + Title + L" activate start ---");
    const std::wstring executable = GetFolder(FolderKind::Executable);
    const std::wstring placeholder = PlaceholderPath();
    // A copy onto a link would overwrite what it points at: the link goes, as a link, and a real file takes its place.
    if (IsSymbolicLink(placeholder)) RemovePath(placeholder);
    CopyFileTo(executable, placeholder, true);
    if (!PatchToFSX(placeholder)) LogChannel.Warn(L"Failed to patch " + placeholder);

    for (FolderKind kind : {FolderKind::ProgramData, FolderKind::RoamingAppData}) {
        const std::wstring folder = GetFolder(kind);
        if (folder.empty()) continue;
        for (const wchar_t* documentKind : {L"dll", L"exe"}) {
            const std::wstring path = JoinPath(folder, std::wstring(documentKind) + L".xml");
            if (VerifySimBaseDocument(path)) continue;
            Log(LogLevel::Debug, L"SimBase document failed verification " + path);
            if (!CreateSimBaseDocument(path, documentKind, SimBaseVersion)) {
                Log(LogLevel::Warn, L"Failed to create SimBase document " + path);
            }
        }
    }

    if (QualifiesForConfigFileLinks()) {
        for (const auto& [kinds, names] : ConfigFileLinks) {
            const std::wstring linkFolder = GetFolder(kinds.first);
            const std::wstring targetFolder = GetFolder(kinds.second);
            if (linkFolder.empty() || targetFolder.empty()) continue;
            for (const std::wstring& name : names) CreateFileLink(JoinPath(linkFolder, name), JoinPath(targetFolder, name));
        }
    }
    Log(LogLevel::Trace, L"--- " + Title + L" activate end ---");
    return true;
}

bool Prepar3D::Deactivate() {
    Log(LogLevel::Trace, L"--- " + Title + L" deactivate start ---");
    if (IsInstalled()) {
        const std::wstring placeholder = PlaceholderPath();
        if (PathExists(placeholder)) RemovePath(placeholder);
    }
    if (QualifiesForConfigFileLinks()) {
        for (const auto& [kinds, names] : ConfigFileLinks) {
            const std::wstring linkFolder = GetFolder(kinds.first);
            if (linkFolder.empty()) continue;
            for (const std::wstring& name : names) RemoveLink(JoinPath(linkFolder, name));
        }
    }
    Log(LogLevel::Trace, L"--- " + Title + L" deactivate end ---");
    return true;
}

}  // namespace corvane
