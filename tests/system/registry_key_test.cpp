/*
 * Exercises RegistryKey on the real registry, where writing under HKEY_LOCAL_MACHINE normally
 * takes an elevated process. Constructing the object creates the key, while RegistryKeyExists only
 * looks. Apart from the test without a handle, each test declares its scratch key first, so that
 * it is destroyed last, after the key objects that were opened below it. Reads take a default from
 * the caller, and the tables pin down which stored data is used and which gives that default.
 */
#include "system/registry_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/support/scratch.h"

namespace corvane {
namespace {

using test::ScratchRegistryKey;

// Lies under Software, where Windows keeps separate 32-bit and 64-bit views. The last test spells
// out the same path under Wow6432Node, so the two must change together.
constexpr wchar_t kScratch[] = L"Software\\Tarnwick\\CorvaneTests\\RegistryKey";

// Stores the bytes as they are, with any type, because WriteString adds a terminator and cannot
// make short or odd-sized data. A failed ASSERT leaves this helper only; the calling test goes on.
void SetRaw(const RegistryKey& key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
    UniqueRegistryKey raw = OpenRegistryKey(key.Root(), key.Path(), key.Uses32BitView(), false);
    ASSERT_TRUE(raw.IsValid());
    ASSERT_EQ(RegSetValueExW(raw.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

TEST(RegistryKey, OpeningCreatesTheKeyWithItsParentsAndExistsCreatesNothing) {
    ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, kScratch);
    const std::wstring deep = std::wstring(kScratch) + L"\\a\\b";
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, deep, false));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kScratch, false)) << "Exists must not create";
    RegistryKey key(HKEY_LOCAL_MACHINE, deep);
    EXPECT_TRUE(key.IsOpen());
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, deep, false));
}

TEST(RegistryKey, ReadDwordTakesUpToFourBytesOfAnyType) {
    ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, kScratch);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch);
    struct Row {
        const char* what;
        DWORD type;
        std::string bytes;
        int expected;
    };
    // Up to four bytes are read as a little-endian number with the upper bytes zero: 34 12 gives
    // 0x1234, and no data gives 0. Longer data gives the default -7, not its first four bytes. The
    // lengths are passed because the bytes contain zeros, and one literal is split because \0
    // followed by a digit would be read as a single octal escape.
    const Row rows[] = {
        {"REG_DWORD", REG_DWORD, std::string("\x05\x00\x00\x00", 4), 5},
        {"REG_DWORD negative", REG_DWORD, std::string("\xff\xff\xff\xff", 4), -1},
        {"two bytes of binary", REG_BINARY, std::string("\x34\x12", 2), 0x1234},
        {"three bytes", REG_BINARY, std::string("\x01\x02\x03", 3), 0x030201},
        {"short REG_SZ", REG_SZ, std::string("A\0\0\0", 4), 'A'},
        {"REG_SZ of 10 bytes", REG_SZ,
         std::string("1\0"
                     "2\0"
                     "3\0"
                     "4\0\0\0",
                     10),
         -7},
        {"REG_QWORD", REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8), -7},
        {"no data", REG_BINARY, std::string(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetRaw(key, L"value", row.type, row.bytes.data(), static_cast<DWORD>(row.bytes.size()));
        EXPECT_EQ(key.ReadDword(L"value", -7), row.expected);
    }
    // A value that is absent gives the default, unlike one that is present without data.
    EXPECT_EQ(key.ReadDword(L"missing", 10), 10);
}

TEST(RegistryKey, ReadStringCutsAtTheFirstNulAndFallsBackOnNoData) {
    ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, kScratch);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch);
    struct Row {
        const char* what;
        DWORD type;
        std::wstring data;  // stored exactly, without an added terminator
        size_t extraBytes;  // an odd trailing byte
        std::wstring expected;
    };
    // The stored size matters as well as the text: a lone terminator gives an empty string, but
    // zero bytes give the default. The lengths count the terminators, so "%TEMP%\x" is 8
    // characters plus one.
    const Row rows[] = {
        {"with terminator", REG_SZ, std::wstring(L"abc\0", 4), 0, L"abc"},
        {"without terminator", REG_SZ, L"abc", 0, L"abc"},
        {"just the terminator", REG_SZ, std::wstring(L"\0", 1), 0, L""},
        {"zero bytes", REG_SZ, L"", 0, L"default"},
        {"expand string stays unexpanded", REG_EXPAND_SZ, std::wstring(L"%TEMP%\\x\0", 9), 0, L"%TEMP%\\x"},
        {"multi string gives the first", REG_MULTI_SZ, std::wstring(L"one\0two\0\0", 9), 0, L"one"},
        {"odd size", REG_SZ, L"ab", 1, L"default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Working in bytes allows an odd size: "ab" is 4 bytes, and one more makes 5, which is no
        // whole number of two-byte characters.
        std::string bytes(reinterpret_cast<const char*>(row.data.data()), row.data.size() * sizeof(wchar_t));
        bytes.append(row.extraBytes, 'x');
        SetRaw(key, L"text", row.type, bytes.data(), static_cast<DWORD>(bytes.size()));
        EXPECT_EQ(key.ReadString(L"text", L"default"), row.expected);
    }
    EXPECT_EQ(key.ReadString(L"missing", L"N/A"), L"N/A");
}

TEST(RegistryKey, WritesReadBackAndDeletionOfAMissingValueSucceeds) {
    ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, kScratch);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch);
    ASSERT_TRUE(key.WriteDword(L"TargetActive", 1));
    ASSERT_TRUE(key.WriteString(L"TargetTitle", L"Prepar3D v4"));
    EXPECT_EQ(key.ReadDword(L"TargetActive", 0), 1);
    EXPECT_EQ(key.ReadString(L"TargetTitle", L""), L"Prepar3D v4");

    // The string is stored as REG_SZ with its terminator.
    UniqueRegistryKey raw = OpenRegistryKey(HKEY_LOCAL_MACHINE, kScratch, false, false);
    DWORD type = 0, size = 0;
    // Without a data buffer the call reports only the type and the size in bytes.
    ASSERT_EQ(RegQueryValueExW(raw.Get(), L"TargetTitle", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The title has 11 characters, so 24 bytes with the terminator.
    EXPECT_EQ(size, (11u + 1u) * sizeof(wchar_t));

    EXPECT_TRUE(key.DeleteValue(L"TargetTitle"));
    EXPECT_EQ(key.ReadString(L"TargetTitle", L"gone"), L"gone");
    EXPECT_TRUE(key.DeleteValue(L"TargetTitle")) << "a value that does not exist counts as deleted";
}

TEST(RegistryKey, EveryOperationOnAKeyWithoutHandleFailsQuietly) {
    // This root is no key, so opening fails and the object has no handle. Reads must then return
    // the caller's default, and writes and deletion must return false.
    RegistryKey key(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7777)), L"Nowhere");
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.ReadDword(L"x", 42), 42);
    EXPECT_EQ(key.ReadString(L"x", L"d"), L"d");
    EXPECT_FALSE(key.WriteDword(L"x", 1));
    EXPECT_FALSE(key.WriteString(L"x", L"y"));
    EXPECT_FALSE(key.DeleteValue(L"x"));
    EXPECT_TRUE(key.SubKeyNames().empty());
    // The zero file time, padded in every field.
    EXPECT_EQ(key.LastWriteTimeText(), L"1601-01-01 00:00:00");
}

TEST(RegistryKey, SubKeyNamesListsDirectChildrenOnly) {
    ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, kScratch);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch);
    EXPECT_TRUE(key.SubKeyNames().empty());
    // A key name may have up to 255 characters, so a buffer sized for ordinary names would miss
    // this one.
    const std::wstring longName(200, L'k');
    for (const std::wstring& name : {std::wstring(L"{GUID-1}"), std::wstring(L"Addon X"), longName}) {
        // The object is closed at the end of each round, but the key it created stays.
        RegistryKey child(HKEY_LOCAL_MACHINE, std::wstring(kScratch) + L"\\" + name);
    }
    RegistryKey grandChild(HKEY_LOCAL_MACHINE, std::wstring(kScratch) + L"\\Addon X\\Nested");
    std::vector<std::wstring> names = key.SubKeyNames();
    // The registry promises no useful order, so the names are sorted by character code: A, then k,
    // then the brace.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Addon X", longName, L"{GUID-1}"}));
}

TEST(RegistryKey, LastWriteTimeIsTheKeysUtcTime) {
    ScratchRegistryKey scratch(HKEY_LOCAL_MACHINE, kScratch);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch);
    // Sets the write time to about now, which the comparison with the clock relies on.
    key.WriteDword(L"touch", 1);
    SYSTEMTIME now;
    GetSystemTime(&now);
    const SYSTEMTIME written = key.LastWriteTime();
    FILETIME a, b;
    SystemTimeToFileTime(&now, &a);
    SystemTimeToFileTime(&written, &b);
    const auto seconds = [](FILETIME f) {
        // A FILETIME counts steps of 100 nanoseconds, so ten million of them make one second.
        return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 10000000ULL;
    };
    // The smaller value is taken from the larger because the type is unsigned and a negative
    // difference would wrap round. Local time in place of UTC would be off by far more than 120
    // seconds in a zone away from UTC.
    EXPECT_LE(seconds(a) > seconds(b) ? seconds(a) - seconds(b) : seconds(b) - seconds(a), 120u);
    const std::string text = test::Utf8(key.LastWriteTimeText());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
}

TEST(RegistryKey, TheTwoViewsAreDifferentKeysUnderSoftware) {
    // Each view needs a scratch key of its own, since the same path names two different keys.
    ScratchRegistryKey view32(HKEY_LOCAL_MACHINE, kScratch, true);
    ScratchRegistryKey view64(HKEY_LOCAL_MACHINE, kScratch, false);
    {
        RegistryKey key32(HKEY_LOCAL_MACHINE, kScratch, true);
        key32.WriteString(L"SetupPath", L"C:\\Sims\\FSX\\");
    }
    RegistryKey key64(HKEY_LOCAL_MACHINE, kScratch, false);
    EXPECT_EQ(key64.ReadString(L"SetupPath", L"absent"), L"absent");
    // 32-bit programs' keys live under Wow6432Node when seen from the 64-bit view.
    RegistryKey redirected(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Tarnwick\\CorvaneTests\\RegistryKey", false);
    EXPECT_EQ(redirected.ReadString(L"SetupPath", L"absent"), L"C:\\Sims\\FSX\\");
}

}  // namespace
}  // namespace corvane
