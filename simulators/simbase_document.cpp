#include "simulators/simbase_document.h"

#include <windows.h>

#include <algorithm>
#include <new>

#include <pugixml.hpp>

#include "base/logger.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "system/file_system.h"
#include "system/resources.h"

namespace corvane {

namespace {

void Log(LogLevel level, const std::wstring& text) { Logger::Log(level, L"", text); }

// The user's entries must survive a replaced document: its bytes go to <name>.broken first. The copy replaces a
// stale .broken (or a link planted there) as itself, never writing through it; a document that is itself a link is
// not read through.
bool KeepBrokenDocument(const std::wstring& path) {
    if (!PathExists(path) && !IsSymbolicLink(path)) return true;
    const std::wstring kept = path + L".broken";
    const DWORD error = ActiveFileSystem().CopyFile(path, kept, true);
    if (error == kLinkSourceError) {
        Log(LogLevel::Warn, L"Not keeping " + path + L" as " + kept + L": it is a link");
        return true;
    }
    if (error != ERROR_SUCCESS) {
        Log(LogLevel::Warn, L"Failed to keep " + path + L" as " + kept + L", reason: " + ErrorText(error));
        return false;
    }
    Log(LogLevel::Info, L"Kept unreadable SimBase document as " + kept);
    return true;
}

struct RenderTooLarge {};

// Collects pugixml's output, refusing more than a bound: indentation grows with the square of the nesting depth, so
// a deeply nested document would otherwise be rendered into gigabytes. Throwing stops the rendering at once; the
// output code holds nothing that needs releasing.
class BoundedWriter : public pugi::xml_writer {
public:
    BoundedWriter(std::string* text, size_t limit) : text_(text), limit_(limit) {}
    void write(const void* data, size_t size) override {
        if (text_->size() + size > limit_) throw RenderTooLarge();
        text_->append(static_cast<const char*>(data), size);
    }

private:
    std::string* text_;
    size_t limit_;
};

ULONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The repaired document as pugixml saves it (one tab of indentation, default flags, UTF-8); false when it would
// be far larger than the original.
bool Render(const pugi::xml_document& document, ULONGLONG originalSize, std::string* text) {
    const size_t limit = static_cast<size_t>(std::min<ULONGLONG>(originalSize * 8 + (16u << 20), 1ull << 30));
    BoundedWriter writer(text, limit);
    try {
        document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    } catch (const RenderTooLarge&) {
        text->clear();
        return false;
    }
    return true;
}

// Writes the repaired bytes to a new file beside the document and only then puts it in the document's place, so a
// failed or short write leaves the user's document as it was.
bool ReplaceWith(const std::wstring& path, const std::string& bytes) {
    return ActiveFileSystem().WriteNewFile(path, bytes) == ERROR_SUCCESS;
}

}  // namespace

bool VerifySimBaseDocument(std::wstring path) {
    Log(LogLevel::Trace, L"VerifySimBaseDocument " + path);
    if (!PathExists(path)) {
        Log(LogLevel::Trace, L"Config file does not exist " + path);
        return false;
    }
    pugi::xml_document document;
    std::string repaired;
    try {
        const pugi::xml_parse_result loaded =
            document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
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
        if (!Render(document, FileSize(path), &repaired)) {
            Log(LogLevel::Warn, L"Failed to save " + path);
            return true;
        }
    } catch (const std::bad_alloc&) {
        // A document too large or too deep to hold is no document the simulator could read either.
        Log(LogLevel::Warn, L"Failed to load " + path);
        return false;
    }
    if (!ReplaceWith(path, repaired)) Log(LogLevel::Warn, L"Failed to save " + path);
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
