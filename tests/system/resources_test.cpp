#include "system/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/product.h"
#include "base/text.h"
#include "base/unique_resource.h"
#include "resources/resource_ids.h"
#include "system/file_system.h"
#include "tests/support/launch_templates.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/test_file_system.h"

namespace corvane {
namespace {

using test::LogCapture;
using test::ScratchFolder;

// The value is 0x0409: sublanguage 1 shifted left by ten bits, plus primary language 9. The same
// digits begin the 040904b0 key that ReadVersionBlock looks under.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Resource memory belongs to the module, so the bytes are copied out and the result outlives an
// unload. A missing resource and one of zero length both give an empty string, so callers that
// must tell them apart have to check the size or look in ResourcesOf.
std::string ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    HRSRC found = FindResourceExW(module, type, name, language);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr) return {};
    // The size has to be passed explicitly, because resource data may hold zero bytes and has no
    // terminator.
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// A null module means the executable of the running process, so the test program itself has to be
// linked with the resources under test.
std::string OwnResource(LPCWSTR type, WORD id) {
    return ResourceBytes(nullptr, type, MAKEINTRESOURCEW(id), kEnglishUs);
}

// Mapping the file as data runs none of its code and resolves none of its imports, so an
// executable can be inspected this way. The handle suits the resource functions, not
// GetProcAddress.
UniqueModule LoadAsData(const std::wstring& path) {
    return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

// Win32 passes a numeric id inside the pointer itself, so it must be tested before it is read as
// text: id 16 becomes "#16", while a real name is copied because an enumeration's pointer need not
// outlive its callback.
std::wstring ResourceName(LPCWSTR name) {
    return IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : std::wstring(name);
}

// Every resource of an executable: (type, name, language) -> bytes.
using ResourceKey = std::tuple<std::wstring, std::wstring, WORD>;
// Three nested enumerations go from types to names to languages. The callbacks capture nothing, as
// a plain Win32 function pointer requires, so the address of the Walk travels through the LONG_PTR
// context instead. A file that cannot be loaded gives an empty map, just like one without
// resources.
std::map<ResourceKey, std::string> ResourcesOf(const std::wstring& path) {
    struct Walk {
        HMODULE module;
        std::map<ResourceKey, std::string> found;
        LPCWSTR type = nullptr;
        LPCWSTR name = nullptr;
    };
    UniqueModule module = LoadAsData(path);
    Walk walk{module.Get(), {}};
    if (!module) return {};
    EnumResourceTypesW(
        module.Get(),
        [](HMODULE m, LPWSTR type, LONG_PTR context) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(context);
            w->type = type;
            EnumResourceNamesW(
                m, type,
                [](HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR context) -> BOOL {
                    auto* w = reinterpret_cast<Walk*>(context);
                    w->name = name;
                    EnumResourceLanguagesW(
                        m, type, name,
                        [](HMODULE m, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR context) -> BOOL {
                            auto* w = reinterpret_cast<Walk*>(context);
                            // The language is part of the key, so an English and a German version
                            // block with the same type and id stay separate entries. The patch
                            // test depends on this.
                            w->found[{ResourceName(type), ResourceName(name), language}] =
                                ResourceBytes(m, type, name, language);
                            // Returning TRUE asks for the next item; FALSE would end the
                            // enumeration early and leave the map incomplete.
                            return TRUE;
                        },
                        context);
                    return TRUE;
                },
                context);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&walk));
    return walk.found;
}

// A version block's fixed part and strings, read the way file properties read them.
struct VersionReading {
    // The two version fields are built from the numbers in the fixed part. The FileVersion and
    // ProductVersion texts sit in the strings map and may differ from them, for example by a build
    // label.
    std::wstring fileVersion;
    std::wstring productVersion;
    VS_FIXEDFILEINFO fixed{};
    // A string the block lacks has no entry here. Reading it with at() throws, while reading it
    // with [] gives an empty text.
    std::map<std::wstring, std::wstring> strings;
    // The low word is the language and the high word the code page; it stays 0 when the block has
    // no translation entry.
    DWORD translation = 0;
};

// Each DWORD packs two parts, high word first. With ms 0x000A0000 and ls 0xF0C50000 the result is
// "10.0.61637.0", since 0xF0C5 is 61637.
std::wstring FourPart(DWORD ms, DWORD ls) {
    return FormatString(L"%i.%i.%i.%i", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
}

// VerQueryValueW hands back pointers into the block, so everything is copied into the reading
// before the block is destroyed on return. Parts that cannot be found keep their defaults, so a
// damaged block shows up as empty or zero fields.
VersionReading ReadVersionBlock(std::vector<BYTE> block) {
    VersionReading reading;
    void* value = nullptr;
    UINT length = 0;
    // The query for a single backslash asks for the root, which is the fixed part. Its length is
    // in bytes and is checked before the whole structure is copied.
    if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        reading.fixed = *static_cast<VS_FIXEDFILEINFO*>(value);
        reading.fileVersion = FourPart(reading.fixed.dwFileVersionMS, reading.fixed.dwFileVersionLS);
        reading.productVersion = FourPart(reading.fixed.dwProductVersionMS, reading.fixed.dwProductVersionLS);
    }
    // One translation takes four bytes, and the value may list several; this reads the first.
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
        reading.translation = *static_cast<DWORD*>(value);
    }
    for (const wchar_t* name : {L"FileDescription", L"CompanyName", L"LegalCopyright", L"LegalTrademarks",
                                L"ProductName", L"FileVersion", L"ProductVersion"}) {
        // The key joins language 0409 and code page 04b0, which is 1200 or UTF-16. Strings stored
        // under another language are not found, even if the translation entry names that language.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && length > 0) {
            reading.strings[name] = static_cast<const wchar_t*>(value);
        }
    }
    return reading;
}

VersionReading ReadFileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    // The size test comes first, so a file without version information returns an empty reading
    // before the empty buffer is used.
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    return ReadVersionBlock(std::move(block));
}

// Braces do not shield commas from the preprocessor, but the parentheses of a call do. This lets a
// list of several log lines stand inside EXPECT_EQ, and it gives the list a type to compare with.
std::vector<std::string> ExpectedEntries(std::initializer_list<std::string> lines) { return lines; }

using test::kDllV1;
using test::kDllV3;
using test::kExeV1;
using test::kExeV3;

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The language loop would pass on an empty map, so it is the table of required ids that catches a
// program whose resources cannot be read. The table demands presence; further resources are
// allowed as long as they are English.
TEST(ProgramResources, EveryResourceIsEnglishAndTheDataResourcesArePresent) {
    const std::map<ResourceKey, std::string> resources = ResourcesOf(OwnPath());
    for (const auto& [key, bytes] : resources) {
        const auto& [type, name, language] = key;
        EXPECT_EQ(language, kEnglishUs) << test::Utf8(type) << " " << test::Utf8(name);
    }
    struct Row {
        LPCWSTR type;
        WORD id;
    };
    const Row rows[] = {{RT_MANIFEST, 1}, {RT_VERSION, 1}, {RT_VERSION, 50}, {RT_GROUP_ICON, 1}, {RT_RCDATA, 20},
                        {RT_RCDATA, 21},  {RT_RCDATA, 22}, {RT_RCDATA, 23},  {RT_RCDATA, 60},    {RT_BITMAP, 10},
                        {RT_BITMAP, 16},  {RT_MENU, 100},  {RT_DIALOG, 600}};
    for (const Row& row : rows) {
        // The key goes through the same ResourceName as the enumeration, so RT_VERSION with id 50
        // is looked up as "#16" and "#50".
        const ResourceKey key{ResourceName(row.type), ResourceName(MAKEINTRESOURCEW(row.id)), kEnglishUs};
        EXPECT_EQ(resources.count(key), 1u) << test::Utf8(ResourceName(row.type)) << " " << row.id;
    }
}

// Each template is checked twice, in the resource and in the file written from it, so a failure
// shows whether the embedding or the extraction altered it.
TEST(ProgramResources, LaunchTemplatesAreStoredAndWrittenByteForByte) {
    struct Row {
        WORD id;
        const std::string& bytes;
    };
    const Row rows[] = {{IDR_SIMBASE_DLL_V1, kDllV1},
                        {IDR_SIMBASE_EXE_V1, kExeV1},
                        {IDR_SIMBASE_DLL_V3, kDllV3},
                        {IDR_SIMBASE_EXE_V3, kExeV3}};
    ScratchFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(OwnResource(RT_RCDATA, row.id), row.bytes);
        const std::wstring path = folder / FormatString(L"template%i.xml", row.id);
        ASSERT_TRUE(ExtractResource(row.id, path, RT_RCDATA));
        EXPECT_EQ(test::ReadBytes(path), row.bytes);
    }
}

TEST(ProgramResources, FsxVersionBlockIsCompleteAndExactly996Bytes) {
    const std::string block = OwnResource(RT_VERSION, IDV_FSX_VERSION);
    // A wrong size ends the test here, before the block is parsed and every later expectation
    // fails for the same reason.
    ASSERT_EQ(block.size(), 996u);
    VersionReading reading = ReadVersionBlock(std::vector<BYTE>(block.begin(), block.end()));
    EXPECT_EQ(reading.fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(reading.fileVersion, L"10.0.61637.0");
    EXPECT_EQ(reading.productVersion, L"10.0.61637.0");
    EXPECT_EQ(reading.fixed.dwFileFlagsMask, 0u);
    EXPECT_EQ(reading.fixed.dwFileFlags, 0u);
    EXPECT_EQ(reading.fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(reading.fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(reading.fixed.dwFileSubtype, 0u);
    EXPECT_EQ(reading.fixed.dwFileDateMS, 0u);
    EXPECT_EQ(reading.fixed.dwFileDateLS, 0u);
    // MAKELONG puts 0x0409 in the low word and 1200, or 0x04B0, in the high word, which gives
    // 0x04B00409.
    EXPECT_EQ(reading.translation, MAKELONG(0x0409, 1200));
    EXPECT_EQ(reading.strings.at(L"FileDescription"), L"Microsoft Flight Simulator\u00AE");
    EXPECT_EQ(reading.strings.at(L"CompanyName"), L"Microsoft Corp.");
    EXPECT_EQ(reading.strings.at(L"ProductName"), L"Flight Simulator X");
    EXPECT_EQ(reading.strings.at(L"FileVersion"), L"10.0.61637.0 (FSX-Xpack.20070926-1421)");
    EXPECT_EQ(reading.strings.at(L"ProductVersion"), L"10.0.61637.0 (FSX-Xpack.20070926-1421)");
    // These two texts only have to be present. The [] lookup turns a missing one into an empty
    // string, so it fails the expectation instead of throwing.
    EXPECT_FALSE(reading.strings[L"LegalCopyright"].empty());
    EXPECT_FALSE(reading.strings[L"LegalTrademarks"].empty());
}

TEST(ProgramResources, PlaceholderIsEmbeddedWholeAndCarriesTheFsxBlockAsItsVersion) {
    const std::wstring built = test::BuiltProgram(L"placeholder.exe");
    const std::string program = test::ReadBytes(built);
    ASSERT_FALSE(program.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole executables into the
    // test log.
    EXPECT_TRUE(OwnResource(RT_RCDATA, IDR_PLACEHOLDER) == program) << "RCDATA 60 differs from placeholder.exe";

    UniqueModule placeholder = LoadAsData(built);
    ASSERT_TRUE(placeholder);
    // The same block has id 1 in the placeholder and IDV_FSX_VERSION in this program. Two missing
    // blocks would compare equal as empty strings, so the version read from the file afterwards
    // proves that there is one.
    EXPECT_EQ(ResourceBytes(placeholder.Get(), RT_VERSION, MAKEINTRESOURCEW(1), kEnglishUs),
              OwnResource(RT_VERSION, IDV_FSX_VERSION));
    EXPECT_EQ(ReadFileVersion(built).fileVersion, L"10.0.61637.0");
}

#pragma pack(push, 2)
// The members add up to 14 bytes. With default packing the structure would be padded to 16, and
// each entry after the first would be read from the wrong offset.
struct GroupIconEntry {
    // One byte cannot hold 256, so that size is stored as 0, here and in the height.
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInResource;
    WORD id;
};
#pragma pack(pop)

struct IconImage {
    // This is -1, as is the depth, when the image could not be measured or contradicts its
    // directory entry.
    int size;  // pixels square
    int bits;  // per pixel
    WORD id;
};

// The images of an icon group, each measured from its own image data (a PNG or a bitmap header);
// -1 where the data is unreadable or disagrees with the group's directory.
std::vector<IconImage> IconGroup(HMODULE module, LPCWSTR name) {
    std::vector<IconImage> images;
    const std::string group = ResourceBytes(module, RT_GROUP_ICON, name, kEnglishUs);
    // The directory starts with three words, and the third, at offset 4, is the number of images.
    if (group.size() < 6) return images;
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    // The second condition stops at the end of the data if the count claims too much. Six images
    // need 6 + 6 * 14 = 90 bytes; with fewer the list comes out shorter and the comparison in the
    // test fails.
    for (WORD i = 0; i < count && 6 + (i + 1) * sizeof(GroupIconEntry) <= group.size(); ++i) {
        GroupIconEntry entry;
        memcpy(&entry, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof(entry));
        const std::string image = ResourceBytes(module, RT_ICON, MAKEINTRESOURCEW(entry.id), kEnglishUs);
        IconImage measured{-1, -1, entry.id};
        // Comparing the eight signature bytes is fine on a shorter image, which simply differs.
        // The 26 bytes are needed because the last one read is the colour type at offset 25.
        if (image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && image.size() >= 26) {
            // PNG stores numbers with the high byte first, so 00 00 01 00 is 256. The BYTE casts
            // matter because a signed char of 0x80 or more would otherwise spread its sign into
            // the higher bits.
            auto be32 = [&](size_t at) {
                return (BYTE(image[at]) << 24) | (BYTE(image[at + 1]) << 16) | (BYTE(image[at + 2]) << 8) |
                       BYTE(image[at + 3]);
            };
            const int colourType = BYTE(image[25]);
            const int depth = BYTE(image[24]);
            measured.size = be32(16) == be32(20) ? static_cast<int>(be32(16)) : -1;
            // Colour type 6 is red, green, blue and alpha, so a depth of 8 bits per channel makes
            // 32 bits per pixel. Other colour types count as unreadable.
            measured.bits = colourType == 6 ? depth * 4 : -1;
        } else if (image.size() >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER header;
            memcpy(&header, image.data(), sizeof(header));
            // An icon image's height counts the colour and the mask rows.
            measured.size = header.biWidth * 2 == header.biHeight ? header.biWidth : -1;
            measured.bits = header.biBitCount;
        }
        // The system picks an image by the group's directory, so it must describe the image truly.
        const int listedSize = entry.width == 0 ? 256 : entry.width;
        if (listedSize != measured.size || entry.height != entry.width || entry.bitCount != measured.bits) {
            measured.size = measured.bits = -1;
        }
        // A mismatched image is still added, so the positions of the others hold and the failure
        // shows which entry is wrong.
        images.push_back(measured);
    }
    return images;
}

bool operator==(const IconImage& a, const IconImage& b) { return a.size == b.size && a.bits == b.bits && a.id == b.id; }

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the images when
// a comparison fails.
void PrintTo(const IconImage& image, std::ostream* out) {
    *out << "{" << image.size << " px, " << image.bits << " bpp, id " << image.id << "}";
}

TEST(ProgramResources, IconGroupsHoldTheirSizesAndDepthsInOrder) {
    // The ids are compared as well as the sizes, so the order in the directory and the numbering
    // of the images are both fixed.
    EXPECT_EQ(IconGroup(nullptr, MAKEINTRESOURCEW(IDI_CORVANE)),
              (std::vector<IconImage>{{48, 8, 1}, {32, 8, 2}, {16, 8, 3}, {48, 32, 4}, {32, 32, 5}, {16, 32, 6}}));

    UniqueModule placeholder = LoadAsData(test::BuiltProgram(L"placeholder.exe"));
    ASSERT_TRUE(placeholder);
    // This group is stored under a text name rather than a number. Its image ids are dropped
    // below, so they may change while the sizes and depths may not.
    const std::vector<IconImage> images = IconGroup(placeholder.Get(), L"IDI_FSX");
    std::vector<std::pair<int, int>> sizes;
    for (const IconImage& image : images) sizes.emplace_back(image.size, image.bits);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{
                         {256, 32}, {64, 32}, {48, 32}, {40, 32}, {32, 32}, {24, 32}, {20, 32}, {16, 32}}));
}

TEST(ProgramResources, BitmapsAre32PixelsSquare24BitsBottomUp) {
    // The loop relies on the bitmap ids being consecutive: a gap between the first and the last
    // would fail at the size check.
    for (WORD id = IDB_AEROPLANE_1; id <= IDB_PREPAR3D_V5; ++id) {
        SCOPED_TRACE(id);
        const std::string bitmap = OwnResource(RT_BITMAP, id);
        ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        memcpy(&header, bitmap.data(), sizeof(header));
        EXPECT_EQ(header.biWidth, 32);
        EXPECT_EQ(header.biHeight, 32) << "a positive height is bottom-up";
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
        // A row takes 32 * 3 = 96 bytes, already a multiple of four, so there is no padding: 40
        // header bytes and 3072 pixel bytes make at least 3112.
        EXPECT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER) + 32 * 32 * 3);
        // The marks are told apart by their art: no two bitmaps are the same.
        for (WORD other = IDB_AEROPLANE_1; other < id; ++other) EXPECT_NE(bitmap, OwnResource(RT_BITMAP, other));
    }
}

// Each row gets a fresh folder and checks four things: the result, whether a file exists, its
// bytes and the exact log. Refusals must leave the path as it was, whether empty or holding a
// file.
TEST(ExtractResource, WritesOrRefusesAsTheCaseDemands) {
    struct Row {
        const char* what;
        WORD id;
        LPCWSTR type;
        std::wstring name;   // inside the scratch folder
        std::string before;  // bytes already at the path; empty for none
        bool result;
        std::string after;    // bytes at the path afterwards; empty for no file
        std::string failure;  // the log line after "ExtractResource <path>"; empty for none
    };
    const std::string larger(5000, 'x');
    const Row rows[] = {
        {"new file", IDR_SIMBASE_DLL_V3, RT_RCDATA, L"dll.xml", "", true, kDllV3, ""},
        {"larger file is truncated first", IDR_SIMBASE_EXE_V1, RT_RCDATA, L"exe.xml", larger, true, kExeV1, ""},
        {"id the program lacks", 61, RT_RCDATA, L"missing.bin", "", false, "", "TRACE Could not locate resource"},
        {"id of another type", IDR_SIMBASE_DLL_V1, RT_BITMAP, L"wrong-type.bin", "", false, "",
         "TRACE Could not locate resource"},
        {"id the program lacks leaves a file alone", 61, RT_RCDATA, L"kept.bin", "keep me", false, "keep me",
         "TRACE Could not locate resource"},
        {"folder that does not exist", IDR_SIMBASE_DLL_V3, RT_RCDATA, L"no such folder\\dll.xml", "", false, "",
         "TRACE Could not open file for writing"},
        {"folder in the way", IDR_SIMBASE_DLL_V3, RT_RCDATA, L"a folder", "", false, "",
         "TRACE Could not open file for writing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring path = folder / row.name;
        if (!row.before.empty()) test::WriteBytes(path, row.before);
        if (row.name == L"a folder") CreateDirectoryW(path.c_str(), nullptr);
        // Capture begins after the files are laid out, so the entries compared below are those of
        // the call itself.
        LogCapture log;
        EXPECT_EQ(ExtractResource(row.id, path, row.type), row.result);
        // In this row the path is a directory, so there are no file bytes to compare; the result
        // and the log carry the check.
        if (row.name != L"a folder") {
            EXPECT_EQ(test::FileExists(path), !row.after.empty());
            EXPECT_EQ(test::ReadBytes(path), row.after);
        }
        // The trace line with the path is expected on success and failure alike. The whole list is
        // compared, so an additional line fails the row too.
        std::vector<std::string> expected{"TRACE ExtractResource " + test::Utf8(path)};
        if (!row.failure.empty()) expected.push_back(row.failure);
        EXPECT_EQ(log.Entries(), expected);
    }
}

TEST(ExtractResource, WritesNamesInAnyScript) {
    ScratchFolder folder;
    // The names are Cyrillic, Japanese and a character beyond U+FFFF, which takes two UTF-16
    // units. A conversion to a narrow code page on the way to the file would lose some of them.
    for (const std::wstring name : {L"\u0434\u043b\u043b.xml", L"\u65e5\u672c\u8a9e.xml", L"plane \U0001F6E9.xml"}) {
        SCOPED_TRACE(test::Utf8(name));
        ASSERT_TRUE(ExtractResource(IDR_SIMBASE_EXE_V3, folder / name, RT_RCDATA));
        EXPECT_EQ(test::ReadBytes(folder / name), kExeV3);
    }
}

// Regression: a write that fails after the file was opened was reported as success, leaving a damaged
// executable or template in place as if it were sound. The bytes now go to a new file first, so a failed write also
// leaves the file at the path as it was.
TEST(ExtractResource, ReportsAFailedWriteAndLeavesTheFileAsItWas) {
    ScratchFolder folder;
    const std::wstring path = folder / L"dll.xml";
    test::WriteBytes(path, "the user's document");
    test::TestFileSystem fs;
    test::ScopedFileSystem installed(fs);
    // The first attempt to write the new file reports a full disk, which exercises the failure
    // path without filling one.
    fs.FailCall(1, ERROR_DISK_FULL, test::TestFileSystem::Primitive::WriteNewFile);
    LogCapture log;
    EXPECT_FALSE(ExtractResource(IDR_SIMBASE_DLL_V3, path, RT_RCDATA));
    const std::vector<std::string> entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    // Finding the text at position 0 makes this a prefix test, so the reason that follows may vary
    // with the system.
    EXPECT_EQ(entries[1].rfind("WARN Could not write file " + test::Utf8(path) + ", reason: ", 0), 0u) << entries[1];
    EXPECT_EQ(test::ReadBytes(path), "the user's document");
    std::vector<std::wstring> names;
    // Listing the folder shows whether the failed attempt left a temporary file beside the
    // document. The wildcard also matches the dot entries, which are taken out before the
    // comparison.
    Win32FileSystem().FindFiles(folder / L"*", &names);
    names.erase(
        std::remove_if(names.begin(), names.end(), [](const std::wstring& n) { return n == L"." || n == L".."; }),
        names.end());
    EXPECT_EQ(names, std::vector<std::wstring>{L"dll.xml"});
}

// The update is written into a copy in the program's data folder: each test starts and ends without that folder.
class PatchToFSXTest : public ::testing::Test {
  protected:
    // The parent is cleared with everything in it, so DataFolderPath() must lead to a place that
    // tests may empty. Clearing before as well as after covers a run that was killed before
    // TearDown.
    void SetUp() override { test::RemoveEverything(DataFolderParent()); }
    void TearDown() override { test::RemoveEverything(DataFolderParent()); }

    static std::wstring DataFolderParent() { return ParentPath(DataFolderPath()); }

    // The patch copies left in the data folder.
    static std::vector<std::wstring> Leftovers() {
        // The result of the search is ignored, so a missing data folder counts as having no
        // leftovers. The names come without their folder.
        std::vector<std::wstring> names;
        Win32FileSystem().FindFiles(JoinPath(DataFolderPath(), L"fsx-patch-*"), &names);
        return names;
    }

    static bool IsLinkAt(const std::wstring& path) {
        bool link = false;
        // A path that cannot be examined, such as a missing one, counts as no link.
        return Win32FileSystem().IsLink(path, &link) == ERROR_SUCCESS && link;
    }
};

TEST_F(PatchToFSXTest, ReplacesOnlyTheEnglishVersionOfARealExecutable) {
    ScratchFolder folder;
    const std::wstring path = folder / L"fsx.exe";
    ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"resource_fixture.exe").c_str(), path.c_str(), FALSE));
    const std::map<ResourceKey, std::string> before = ResourcesOf(path);
    // "#16" is how ResourceName writes RT_VERSION. Both version blocks share type and id and
    // differ in language alone, which is what the patch has to respect.
    const ResourceKey englishVersion{L"#16", L"#1", kEnglishUs};
    const ResourceKey germanVersion{L"#16", L"#1", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)};
    ASSERT_EQ(before.count(englishVersion), 1u);
    ASSERT_EQ(before.count(germanVersion), 1u);
    ASSERT_GE(before.size(), 6u) << "the fixture carries several kinds of resources";

    LogCapture log;
    ASSERT_TRUE(PatchToFSX(path));
    EXPECT_EQ(log.Entries(), ExpectedEntries({"TRACE PatchToFSX " + test::Utf8(path)}));
    EXPECT_TRUE(Leftovers().empty()) << "the patched copy stayed in the data folder";

    // The expectation is the old map with a single entry replaced, so a resource that was lost,
    // added or altered in any language makes the comparison fail.
    std::map<ResourceKey, std::string> expected = before;
    expected[englishVersion] = OwnResource(RT_VERSION, IDV_FSX_VERSION);
    EXPECT_TRUE(ResourcesOf(path) == expected) << "resources other than the English version changed";
    EXPECT_EQ(ReadFileVersion(path).fileVersion, L"10.0.61637.0");
    EXPECT_EQ(ReadFileVersion(path).strings[L"ProductName"], L"Flight Simulator X");

    test::ChildProcess patched(path);
    ASSERT_TRUE(patched.Started());
    // Correct resources do not prove that the file is still a valid program, so it is started and
    // has to end with the fixture's exit code.
    EXPECT_EQ(patched.Wait(10000), 42u) << "the patched executable no longer runs";
}

TEST_F(PatchToFSXTest, RefusesALinkAndLeavesWhatItPointsAt) {
    if (!test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "this platform makes no real links";
    ScratchFolder folder;
    const std::wstring victim = folder / L"someone else's.exe";
    ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"resource_fixture.exe").c_str(), victim.c_str(), FALSE));
    const std::string before = test::ReadBytes(victim);
    ASSERT_EQ(Win32FileSystem().CreateFileLink(folder / L"fsx.exe", victim), static_cast<DWORD>(ERROR_SUCCESS));
    LogCapture log;
    EXPECT_FALSE(PatchToFSX(folder / L"fsx.exe"));
    EXPECT_TRUE(log.HasText("Refusing to patch through a link " + test::Utf8(folder / L"fsx.exe")));
    EXPECT_TRUE(test::ReadBytes(victim) == before) << "the executable behind the link was changed";
    // The refusal must also leave the link in place, not replace it with a file.
    EXPECT_TRUE(IsLinkAt(folder / L"fsx.exe"));
    EXPECT_TRUE(Leftovers().empty());
}

// Regression: the link test and the update were two steps on the path, and the update functions open the path
// again themselves, so a link swapped in between had the executable behind it patched. Someone swaps the file at
// the name for a link to another executable while it is read, after it was read (as the copy is made), and as the
// patched copy is put in place.
TEST_F(PatchToFSXTest, ALinkSwappedInAtTheNameReachesNothingBehindIt) {
    if (!test::ProbePlatform().symbolicLinks) GTEST_SKIP() << "this platform makes no real links";
    struct Row {
        const char* what;
        bool atTheCopy;  // when the file system comes to the copy in the data folder, else to the name fsx.exe
        int arrival;     // the how-manyth time it comes there
        bool patched;
    };
    // The name is reached first for reading and again when the copy is put in place. A link found
    // at the first visit is refused. In the other two rows the bytes have already been read from
    // the real file, so patching succeeds and the link itself is replaced.
    const Row rows[] = {
        {"while it is read", false, 1, false},
        {"after it was read", true, 1, true},
        {"as the patched copy is put in place", false, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring path = folder / L"fsx.exe";
        const std::wstring victim = folder / L"someone else's.exe";
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"resource_fixture.exe").c_str(), path.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"resource_fixture.exe").c_str(), victim.c_str(), FALSE));
        const std::string before = test::ReadBytes(victim);
        int arrivals = 0;
        bool swapped = false;
        // The hook receives a folder and a name and decides whether this is the awaited spot. The
        // copy's name is matched by its first ten characters, the length of "fsx-patch-", because
        // the rest varies.
        SetSwapHook([&](const std::wstring& at, const std::wstring& name) {
            const bool there =
                row.atTheCopy ? EqualsIgnoringAsciiCase(at, DataFolderPath()) &&
                                    EqualsIgnoringAsciiCase(name.substr(0, 10), L"fsx-patch-")
                              : EqualsIgnoringAsciiCase(at, folder.Path()) && EqualsIgnoringAsciiCase(name, L"fsx.exe");
            // Arrivals are counted at the matching place alone, and the swap happens once: with
            // arrival 2 the first match returns, the second swaps and a third returns again.
            if (!there || ++arrivals != row.arrival) return;
            // A failed assertion in here leaves the lambda but not the test, so swapped stays
            // false and the check after the call ends the test.
            ASSERT_TRUE(MoveFileExW(path.c_str(), (folder / L"away.exe").c_str(), 0)) << GetLastError();
            ASSERT_EQ(Win32FileSystem().CreateFileLink(path, victim), static_cast<DWORD>(ERROR_SUCCESS));
            swapped = true;
        });
        LogCapture log;
        const bool result = PatchToFSX(path);
        // The hook refers to locals of this iteration, so it is removed before an assertion can
        // return and before the checks below touch the same paths.
        SetSwapHook(nullptr);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(result, row.patched);
        EXPECT_TRUE(test::ReadBytes(victim) == before) << "the executable behind the link was changed";
        EXPECT_EQ(IsLinkAt(path), !row.patched) << "a link is replaced as itself, or else left as it was";
        if (row.patched) {
            EXPECT_EQ(ReadFileVersion(path).strings[L"ProductName"], L"Flight Simulator X");
        } else {
            EXPECT_TRUE(log.HasText("Refusing to patch through a link " + test::Utf8(path)));
        }
        EXPECT_TRUE(Leftovers().empty());
        if (IsLinkAt(path)) Win32FileSystem().Remove(path);
    }
}

// The three rows must look alike from outside: the same two log lines, nothing created where there
// was no file, and the text file unchanged.
TEST_F(PatchToFSXTest, RefusesWhatIsNoExecutableAndChangesNothing) {
    struct Row {
        const char* what;
        std::wstring name;
        std::string before;  // empty: nothing at the path
    };
    const Row rows[] = {
        {"no file", L"fsx.exe", ""},
        {"missing folder", L"gone\\fsx.exe", ""},
        {"text file", L"notes.exe", "This is not an executable.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring path = folder / row.name;
        if (!row.before.empty()) test::WriteBytes(path, row.before);
        LogCapture log;
        // Wine's BeginUpdateResourceW gives no error code, so only the result and the state are held.
        EXPECT_FALSE(PatchToFSX(path));
        EXPECT_EQ(log.Entries(),
                  ExpectedEntries({"TRACE PatchToFSX " + test::Utf8(path), "TRACE Could not open file for writing"}));
        EXPECT_EQ(test::FileExists(path), !row.before.empty());
        EXPECT_EQ(test::ReadBytes(path), row.before);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(PatchToFSXTest, FailsOnAnExecutableHeldOpenAndLeavesItAsItWas) {
    ScratchFolder folder;
    const std::wstring path = folder / L"fsx.exe";
    ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"resource_fixture.exe").c_str(), path.c_str(), FALSE));
    const std::string before = test::ReadBytes(path);
    {
        // Share mode 0 keeps others from opening the file while the handle lives. The enclosing
        // braces close it before the bytes are read back for the comparison.
        UniqueFile holder(
            CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        LogCapture log;
        EXPECT_FALSE(PatchToFSX(path));
        const std::vector<std::string> entries = log.Entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0], "TRACE PatchToFSX " + test::Utf8(path));
        // Whether the system refuses the update when it begins or when it is committed is its own choice.
        EXPECT_TRUE(entries[1] == "TRACE Could not open file for writing" ||
                    entries[1] == "TRACE Could not write changes to file")
            << entries[1];
    }
    EXPECT_TRUE(test::ReadBytes(path) == before) << "the executable changed";
    EXPECT_TRUE(Leftovers().empty());
}

// Each step around the update failing: the path keeps its bytes unless the patched copy was put in place, and the
// copy in the data folder goes, or a WARN line names it.
TEST_F(PatchToFSXTest, AFailedStepLeavesThePathAsItWasAndNoCopyUnnamed) {
    using Primitive = test::TestFileSystem::Primitive;
    struct Row {
        const char* what;
        Primitive primitive;
        uint64_t number;  // the how-manyth call of the primitive that fails; 0: none
        bool dataFolderIsAFile;
        bool patched;
        std::string line;  // the start of the last log line
        bool copyStays;
    };
    // The first file copy goes into the data folder and the second brings the patched file back,
    // so failing either leaves the path unpatched. Failing the removal comes too late to matter to
    // the path: the result is success, with a warning about the remaining copy. The last row
    // injects no error and relies on the file that blocks the folder.
    const Row rows[] = {
        {"the copy into the data folder", Primitive::CopyFile, 1, false, false, "TRACE Could not open file for writing",
         false},
        {"putting the patched copy in place", Primitive::CopyFile, 2, false, false,
         "TRACE Could not write changes to file", false},
        {"removing the copy", Primitive::Remove, 1, false, true, "WARN Could not remove ", true},
        {"a file at the data folder's name", Primitive::Any, 0, true, false, "WARN Cannot patch ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // SetUp runs once for the whole test, not for each row, so the copy left by the removal
        // row has to be cleared here.
        test::RemoveEverything(DataFolderParent());
        if (row.dataFolderIsAFile) test::WriteBytes(DataFolderPath(), "a file");
        ScratchFolder folder;
        const std::wstring path = folder / L"fsx.exe";
        ASSERT_TRUE(CopyFileW(test::BuiltProgram(L"resource_fixture.exe").c_str(), path.c_str(), FALSE));
        const std::string before = test::ReadBytes(path);
        test::TestFileSystem fs;
        // The replacement is installed after the fixture has been copied and read, so the numbered
        // calls are counted from the patch itself.
        test::ScopedFileSystem installed(fs);
        if (row.number != 0) fs.FailCall(row.number, ERROR_ACCESS_DENIED, row.primitive);
        LogCapture log;
        EXPECT_EQ(PatchToFSX(path), row.patched);
        const std::vector<std::string> entries = log.Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().rfind(row.line, 0), 0u) << entries.back();
        // The two sides state opposite things: the bytes match exactly when the path was not
        // patched.
        EXPECT_EQ(test::ReadBytes(path) == before, !row.patched);
        if (row.patched) {
            EXPECT_EQ(ReadFileVersion(path).strings[L"ProductName"], L"Flight Simulator X");
        }
        // With a plain file at the data folder's name there is no folder to search, so the list is
        // taken as empty.
        const std::vector<std::wstring> left = row.dataFolderIsAFile ? std::vector<std::wstring>() : Leftovers();
        if (row.copyStays) {
            ASSERT_EQ(left.size(), 1u);
            // The warning must contain the copy's full path, so that whoever reads the log can
            // find and delete it.
            EXPECT_NE(entries.back().find(test::Utf8(JoinPath(DataFolderPath(), left[0])) + ", reason: "),
                      std::string::npos)
                << entries.back();
        } else {
            EXPECT_TRUE(left.empty());
        }
        if (row.dataFolderIsAFile) {
            EXPECT_EQ(test::ReadBytes(DataFolderPath()), "a file");
        }
    }
}

// Only Prepar3D from v3 on can be the target; the others, and a simulator that cannot be told, are told to deactivate.
TEST(Placeholder, NamesTheSimulatorByLanguageDllVersionAndSaysHowToUseIt) {
    struct Row {
        const char* what;
        std::wstring languageDll;  // the file copied beside the placeholder as language.dll; empty for none
        std::wstring text;
    };
    const std::wstring disabled = L" to prevent corruption of configuration files.\n\nTo use ";
    const Row rows[] = {
        {"version 10", test::BuiltProgram(L"language_v10.dll"),
         L"Corvane has disabled Flight Simulator X" + disabled +
             L"Flight Simulator X, deactivate the target in Corvane."},
        {"version 1", test::BuiltProgram(L"language_v1.dll"),
         L"Corvane has disabled Prepar3D v1" + disabled + L"Prepar3D v1, deactivate the target in Corvane."},
        {"version 2", test::BuiltProgram(L"language_v2.dll"),
         L"Corvane has disabled Prepar3D v2" + disabled + L"Prepar3D v2, deactivate the target in Corvane."},
        {"version 3", test::BuiltProgram(L"language_v3.dll"),
         L"Corvane has disabled Prepar3D v3" + disabled + L"Prepar3D v3, select it as target in Corvane."},
        {"version 4", test::BuiltProgram(L"language_v4.dll"),
         L"Corvane has disabled Prepar3D v4" + disabled + L"Prepar3D v4, select it as target in Corvane."},
        {"version 5", test::BuiltProgram(L"language_v5.dll"),
         L"Corvane has disabled Prepar3D v5" + disabled + L"Prepar3D v5, select it as target in Corvane."},
        {"version 6, no simulator's", test::BuiltProgram(L"language_v6.dll"),
         L"Corvane has disabled this simulator" + disabled + L"this simulator, deactivate the target in Corvane."},
        {"no language.dll", L"",
         L"Corvane has disabled this simulator" + disabled + L"this simulator, deactivate the target in Corvane."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchFolder folder;
        const std::wstring program = folder / L"Prepar3D.exe";
        ASSERT_TRUE(ExtractResource(IDR_PLACEHOLDER, program, RT_RCDATA));
        if (!row.languageDll.empty()) {
            ASSERT_TRUE(CopyFileW(row.languageDll.c_str(), (folder / L"language.dll").c_str(), FALSE));
        }

        test::ChildProcess placeholder(program);
        ASSERT_TRUE(placeholder.Started());
        HWND box = test::WaitForWindow(placeholder.Id(), test::IsMessageBox, 20000);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(test::WindowText(box), L"Corvane");
        EXPECT_EQ(test::MessageBoxText(box), row.text);
        EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
        test::PressButton(box, IDOK);
        EXPECT_EQ(placeholder.Wait(10000), 0u);
    }
}

}  // namespace
}  // namespace corvane
