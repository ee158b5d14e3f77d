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
    Log(LogLevel::Info, L"Kept the unreadable launch document as " + kept);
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

// The document's bytes, read through a handle that is the document itself, never a link's target: a planted link
// would hand over someone else's file, and its repair would write that file back where the user can read it.
enum class OwnRead { Read, Link, Failed };

OwnRead ReadOwnBytes(const std::wstring& path, std::string* bytes) {
    bool link = false;
    if (ActiveFileSystem().IsLink(path, &link) != ERROR_SUCCESS) return OwnRead::Failed;
    if (link) return OwnRead::Link;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    LARGE_INTEGER size{};
    if (!file || !GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
        !GetFileSizeEx(file.Get(), &size)) {
        return OwnRead::Failed;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(tag.ReparseTag)) {
        return OwnRead::Link;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OwnRead::Failed;
    bytes->resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes->size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 20));
        DWORD read = 0;
        if (!ReadFile(file.Get(), bytes->data() + done, chunk, &read, nullptr)) return OwnRead::Failed;
        if (read == 0) break;
        done += read;
    }
    bytes->resize(done);
    return OwnRead::Read;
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

bool VerifySimBaseDocument(std::wstring path, bool* repairUnsaved) {
    Log(LogLevel::Trace, L"Verifying the launch document " + path);
    if (repairUnsaved != nullptr) *repairUnsaved = false;
    if (!PathExists(path)) {
        Log(LogLevel::Trace, L"Config file does not exist " + path);
        return false;
    }
    pugi::xml_document document;
    std::string repaired;
    std::string original;
    try {
        const OwnRead read = ReadOwnBytes(path, &original);
        if (read == OwnRead::Link) {
            Log(LogLevel::Warn, L"Not reading " + path + L": it is a link");
            return false;
        }
        const pugi::xml_parse_result loaded =
            read == OwnRead::Read ? document.load_buffer_inplace(original.data(), original.size(), pugi::parse_default,
                                                                 pugi::encoding_auto)
                                  : pugi::xml_parse_result();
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
        if (!Render(document, original.size(), &repaired)) {
            Log(LogLevel::Warn, L"Failed to save " + path);
            if (repairUnsaved != nullptr) *repairUnsaved = true;
            return true;
        }
    } catch (const std::bad_alloc&) {
        // A document too large or too deep to hold is no document the simulator could read either.
        Log(LogLevel::Warn, L"Failed to load " + path);
        return false;
    }
    if (!ReplaceWith(path, repaired)) {
        Log(LogLevel::Warn, L"Failed to save " + path);
        if (repairUnsaved != nullptr) *repairUnsaved = true;
    } else {
        Log(LogLevel::Info, L"Added a Launch.Addon entry to " + path);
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
        Log(LogLevel::Error, L"Invalid launch document version or type");
        return false;
    }
    if (!KeepBrokenDocument(path)) return false;
    return ExtractResource(resource, path, RT_RCDATA);
}

}  // namespace corvane
