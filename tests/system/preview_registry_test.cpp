#include "system/preview_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/unique_resource.h"
#include "system/registry_key.h"
#include "system/registry_tree.h"
#include "tests/support/registry_faults.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

using test::ScopedRegistry;
using test::ScratchRegistryKey;
using test::Utf8;

constexpr wchar_t kBase[] = L"Software\\Tarnwick\\CorvaneTests\\PreviewRegistry";

std::wstring Real() { return std::wstring(kBase) + L"\\real"; }
std::wstring Twin() { return std::wstring(kBase) + L"\\twin"; }

// The scratch trees of both views, removed before and after.
struct Scratch {
    ScratchRegistryKey view64{HKEY_LOCAL_MACHINE, kBase, false};
    ScratchRegistryKey view32{HKEY_LOCAL_MACHINE, kBase, true};
};

// The machine as the overlay may use it: reads go to the platform, and any call that would change the registry, or
// an open for more than reading, fails the test. The names it was asked to open are kept.
class ReadOnlyMachine final : public test::ForwardingRegistry {
  public:
    ReadOnlyMachine() : ForwardingRegistry(PlatformRegistry()) {}

    std::vector<std::wstring> opened;

    LSTATUS OpenKey(HKEY parent, const wchar_t* path, REGSAM access, HKEY* key) override {
        EXPECT_EQ(access & ~static_cast<REGSAM>(KEY_WOW64_32KEY | KEY_WOW64_64KEY), static_cast<REGSAM>(KEY_READ))
            << "the preview opened " << Utf8(path != nullptr ? path : L"") << " for more than reading";
        EXPECT_NE(access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY), 0u) << "the preview opened a key without a view";
        opened.push_back(path != nullptr ? path : L"");
        return inner_.OpenKey(parent, path, access, key);
    }
    LSTATUS CreateKey(HKEY, const wchar_t* path, REGSAM, HKEY*) override { return Refuse("CreateKey", path); }
    LSTATUS SetValue(HKEY, const wchar_t* name, DWORD, const BYTE*, DWORD) override { return Refuse("SetValue", name); }
    LSTATUS DeleteValue(HKEY, const wchar_t* name) override { return Refuse("DeleteValue", name); }
    LSTATUS DeleteKey(HKEY, const wchar_t* path, REGSAM) override { return Refuse("DeleteKey", path); }
    LSTATUS CopyTree(HKEY, HKEY) override { return Refuse("CopyTree", nullptr); }
    LSTATUS DeleteTree(HKEY, const wchar_t* name) override { return Refuse("DeleteTree", name); }

  private:
    static LSTATUS Refuse(const char* call, const wchar_t* name) {
        ADD_FAILURE() << "the preview called " << call << " on the machine (" << Utf8(name != nullptr ? name : L"")
                      << ")";
        return ERROR_ACCESS_DENIED;
    }
};

std::string Hex(const BYTE* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xF]);
    }
    return text;
}

// One line a key, read through the registry in use: its counts as QueryInfo gives them, its values (sorted: the
// platform lists them sorted, the overlay in the order they came), each checked against QueryValue; the lines
// sorted, paths relative to the top.
void DumpKey(HKEY key, const std::string& relative, std::vector<std::string>* lines) {
    Registry& registry = ActiveRegistry();
    DWORD subKeys = 0;
    DWORD longest = 0;
    DWORD values = 0;
    const LSTATUS info = registry.QueryInfo(key, &subKeys, &longest, &values, nullptr);
    std::string line = "key " + relative + " info=" + std::to_string(info) + " subkeys=" + std::to_string(subKeys) +
                       " longest=" + std::to_string(longest) + " values=" + std::to_string(values) + " [";
    std::vector<std::string> valueTexts;
    const bool valuesRead =
        VisitRegistryValues(key, [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
            std::string text = Utf8(name) + "=" + std::to_string(type) + ":" + Hex(data, size);
            DWORD queriedType = 0;
            std::vector<BYTE> queried(static_cast<size_t>(size) + 2);
            DWORD queriedSize = static_cast<DWORD>(queried.size());
            const LSTATUS status = registry.QueryValue(key, name.c_str(), &queriedType, queried.data(), &queriedSize);
            if (status != ERROR_SUCCESS || queriedType != type || queriedSize != size ||
                !std::equal(data, data + size, queried.begin())) {
                text += " (QueryValue differs: " + std::to_string(status) + ")";
            }
            valueTexts.push_back(text);
            return true;
        });
    std::vector<std::wstring> names;
    const bool keysRead = VisitRegistrySubKeys(key, [&](const std::wstring& name) {
        names.push_back(name);
        return true;
    });
    DWORD longestListed = 0;
    for (const std::wstring& name : names) longestListed = std::max(longestListed, static_cast<DWORD>(name.size()));
    std::sort(valueTexts.begin(), valueTexts.end());
    for (const std::string& text : valueTexts) line += text + " ";
    line += "]";
    if (!valuesRead || !keysRead) line += " (listing failed)";
    if (valueTexts.size() != values || names.size() != subKeys || longestListed != longest) line += " (counts differ)";
    lines->push_back(line);
    for (const std::wstring& name : names) {
        const UniqueRegistryKey child = OpenRegistrySubKey(key, name, false);
        if (!child) {
            lines->push_back("unopenable " + relative + "\\" + Utf8(name));
            continue;
        }
        DumpKey(child.Get(), relative + "\\" + Utf8(name), lines);
    }
}

std::string Dump(const std::wstring& path, bool use32BitView) {
    const UniqueRegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, path, use32BitView, false);
    if (!key) return "<missing>\n";
    std::vector<std::string> lines;
    DumpKey(key.Get(), "", &lines);
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string DumpBothViews(const std::wstring& path) {
    return "64-bit view\n" + Dump(path, false) + "32-bit view\n" + Dump(path, true);
}

void SetRaw(const std::wstring& path, bool use32BitView, const wchar_t* name, DWORD type, const void* data,
            DWORD size) {
    const UniqueRegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, path, use32BitView, true);
    ASSERT_TRUE(key);
    ASSERT_EQ(ActiveRegistry().SetValue(key.Get(), name, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

// The machine every sequence starts from, below base: trees with values of several types and nested sub-keys in
// the 64-bit view, one in the 32-bit view, and a few entries like those the activation moves.
void BuildMachine(const std::wstring& base) {
    const std::wstring tree = base + L"\\tree";
    RegistryKey top(HKEY_LOCAL_MACHINE, tree);
    top.WriteString(L"DisplayName", L"Add-on");
    top.WriteDword(L"Size", 42);
    top.WriteString(L"", L"default");
    const BYTE binary[] = {0, 1, 2, 0xFE, 0xFF};
    SetRaw(tree, false, L"Binary", REG_BINARY, binary, sizeof(binary));
    const wchar_t multi[] = L"one\0two\0";
    SetRaw(tree, false, L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
    // A string stored without its terminator. The character after the counted ones is none: the platform counts a
    // terminator that follows a string given without it.
    SetRaw(tree, false, L"Bare", REG_SZ, L"bareX", 4 * sizeof(wchar_t));
    RegistryKey(HKEY_LOCAL_MACHINE, tree + L"\\Child").WriteString(L"Inner", L"inner");
    RegistryKey(HKEY_LOCAL_MACHINE, tree + L"\\Child\\Deeper").WriteDword(L"Level", 3);
    RegistryKey empty(HKEY_LOCAL_MACHINE, tree + L"\\Empty");

    const std::wstring other = base + L"\\other";
    RegistryKey(HKEY_LOCAL_MACHINE, other).WriteString(L"DisplayName", L"Other");
    RegistryKey(HKEY_LOCAL_MACHINE, other).WriteString(L"Extra", L"extra");
    RegistryKey(HKEY_LOCAL_MACHINE, other + L"\\Child").WriteString(L"Inner", L"other inner");
    RegistryKey(HKEY_LOCAL_MACHINE, other + L"\\Child").WriteString(L"OnlyOther", L"o");
    RegistryKey(HKEY_LOCAL_MACHINE, other + L"\\Separate").WriteDword(L"x", 1);

    RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree32", true).WriteString(L"Old", L"old");
    RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree32\\Sub", true).WriteDword(L"v", 5);

    for (const wchar_t* name : {L"EntryA", L"EntryB", L"EntryC"}) {
        const std::wstring entry = base + L"\\Uninstall\\" + name;
        RegistryKey key(HKEY_LOCAL_MACHINE, entry);
        key.WriteString(L"DisplayName", name);
        key.WriteString(L"InstallLocation", std::wstring(L"C:\\Sim\\") + name);
        RegistryKey(HKEY_LOCAL_MACHINE, entry + L"\\Parts").WriteDword(L"Count", 2);
    }
}

using Log = std::vector<std::string>;

void Note(Log& log, const char* what, long long result) {
    log.push_back(std::string(what) + "=" + std::to_string(result));
}

UniqueRegistryKey Open(const std::wstring& path, bool use32BitView = false) {
    return OpenRegistryKey(HKEY_LOCAL_MACHINE, path, use32BitView, false);
}

struct Sequence {
    const char* what;
    std::function<void(const std::wstring& base, Log& log)> run;
};

const Sequence kSequences[] = {
    {"values set, replaced and deleted",
     [](const std::wstring& base, Log& log) {
         RegistryKey key(HKEY_LOCAL_MACHINE, base + L"\\tree");
         Note(log, "new", key.WriteString(L"New", L"n"));
         Note(log, "replace", key.WriteDword(L"Size", 7));
         Note(log, "delete", key.DeleteValue(L"DisplayName"));
         Note(log, "delete missing", ActiveRegistry().DeleteValue(Open(base + L"\\tree").Get(), L"Missing"));
         Note(log, "default", key.WriteString(L"", L"new default"));
         SetRaw(base + L"\\tree\\Child", false, L"BareToo", REG_EXPAND_SZ, L"%x%y", 3 * sizeof(wchar_t));
     }},
    {"names without case; a value deleted and set again comes last",
     [](const std::wstring& base, Log& log) {
         RegistryKey key(HKEY_LOCAL_MACHINE, base + L"\\TREE");
         Note(log, "delete", key.DeleteValue(L"size"));
         Note(log, "set again", key.WriteDword(L"SIZE", 1));
         Note(log, "replace", key.WriteString(L"displayname", L"renamed?"));
         Note(log, "read", key.ReadString(L"DISPLAYNAME", L"") == L"renamed?");
         Note(log, "open", Open(base + L"\\tree\\CHILD\\deeper").IsValid());
     }},
    {"keys made with every missing key above them",
     [](const std::wstring& base, Log& log) {
         RegistryKey deep(HKEY_LOCAL_MACHINE, base + L"\\made\\a\\b");
         Note(log, "write", deep.WriteDword(L"v", 1));
         RegistryKey beside(HKEY_LOCAL_MACHINE, base + L"\\Made\\A\\c");
         RegistryKey inside(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child\\New");
         Note(log, "exists", RegistryKeyExists(HKEY_LOCAL_MACHINE, base + L"\\made\\a", false));
         Note(log, "missing", RegistryKeyExists(HKEY_LOCAL_MACHINE, base + L"\\made\\x", false));
         HKEY key = nullptr;
         Note(log, "open missing",
              ActiveRegistry().OpenKey(HKEY_LOCAL_MACHINE, (base + L"\\nothing").c_str(), KEY_READ | KEY_WOW64_64KEY,
                                       &key));
     }},
    {"a tree deleted and part of it made again",
     [](const std::wstring& base, Log& log) {
         Note(log, "delete", DeleteRegistrySubTree(Open(base + L"\\tree").Get(), L"Child"));
         Note(log, "gone", RegistryKeyExists(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child\\Deeper", false));
         Note(log, "delete missing", ActiveRegistry().DeleteTree(Open(base + L"\\tree").Get(), L"Child"));
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child\\Deeper").WriteString(L"Back", L"b");
         Note(log, "whole tree", DeleteRegistrySubTree(Open(base).Get(), L"other"));
         // An empty name empties the key and keeps it.
         Note(log, "empty name", ActiveRegistry().DeleteTree(Open(base + L"\\Uninstall\\EntryA").Get(), L""));
     }},
    {"a key emptied and filled again",
     [](const std::wstring& base, Log& log) {
         const UniqueRegistryKey tree = Open(base + L"\\tree");
         Note(log, "empty", ActiveRegistry().DeleteTree(tree.Get(), nullptr));
         Note(log, "read", RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree").ReadDword(L"Size", -1));
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child").WriteString(L"New", L"n");
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree").WriteDword(L"Size", 2);
     }},
    {"a key deleted only without sub-keys",
     [](const std::wstring& base, Log& log) {
         Registry& registry = ActiveRegistry();
         Note(log, "empty key",
              registry.DeleteKey(HKEY_LOCAL_MACHINE, (base + L"\\tree\\Empty").c_str(), KEY_WOW64_64KEY));
         Note(log, "with sub-keys",
              registry.DeleteKey(HKEY_LOCAL_MACHINE, (base + L"\\tree\\Child").c_str(), KEY_WOW64_64KEY));
         Note(log, "missing",
              registry.DeleteKey(HKEY_LOCAL_MACHINE, (base + L"\\tree\\Empty").c_str(), KEY_WOW64_64KEY));
         Note(log, "below a handle", registry.DeleteKey(Open(base + L"\\tree32", true).Get(), L"Sub", 0));
         Note(log, "other view", registry.DeleteKey(HKEY_LOCAL_MACHINE, (base + L"\\tree32").c_str(), KEY_WOW64_32KEY));
     }},
    {"a key with sub-keys renamed",
     [](const std::wstring& base, Log& log) {
         Note(log, "rename",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\tree", false, HKEY_LOCAL_MACHINE, base + L"\\moved", false, false));
         Note(log, "source", RegistryKeyExists(HKEY_LOCAL_MACHINE, base + L"\\tree", false));
     }},
    {"renamed into the 32-bit view, then over an existing tree there",
     [](const std::wstring& base, Log& log) {
         Note(log, "into 32",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\tree", false, HKEY_LOCAL_MACHINE, base + L"\\moved", true, false));
         Note(log, "not over",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\moved", true, HKEY_LOCAL_MACHINE, base + L"\\tree32", true, false));
         Note(log, "over",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\moved", true, HKEY_LOCAL_MACHINE, base + L"\\tree32", true, true));
         Note(log, "back to 64",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\tree32\\Child", true, HKEY_LOCAL_MACHINE, base + L"\\other\\Child",
                     false, true));
     }},
    {"a copy merges into a key, then the two change apart",
     [](const std::wstring& base, Log& log) {
         {
             const UniqueRegistryKey tree = Open(base + L"\\tree");
             const UniqueRegistryKey other = Open(base + L"\\other");
             Note(log, "copy", ActiveRegistry().CopyTree(tree.Get(), other.Get()));
         }
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child").WriteString(L"Inner", L"changed at the source");
         Note(log, "source part", DeleteRegistrySubTree(Open(base + L"\\tree").Get(), L"Empty"));
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\other\\Child\\Deeper").WriteDword(L"Level", 9);
         Note(log, "copy part", DeleteRegistrySubTree(Open(base + L"\\other\\Child").Get(), L"Deeper"));
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\other\\Child\\Deeper").WriteDword(L"Again", 1);
     }},
    {"changes below a key, then renamed twice",
     [](const std::wstring& base, Log& log) {
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child").WriteString(L"Added", L"a");
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child\\Fresh").WriteDword(L"f", 1);
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree\\Child\\Deeper").DeleteValue(L"Level");
         Note(log, "first",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\tree", false, HKEY_LOCAL_MACHINE, base + L"\\b1", false, false));
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\b1\\Child").WriteString(L"Between", L"b");
         Note(log, "second",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\b1", false, HKEY_LOCAL_MACHINE, base + L"\\far\\b2", true, false));
         Note(log, "part", DeleteRegistrySubTree(Open(base + L"\\far\\b2\\Child", true).Get(), L"Fresh"));
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\tree").WriteString(L"Reborn", L"r");
     }},
    {"entries moved into a store and one of them back",
     [](const std::wstring& base, Log& log) {
         for (const wchar_t* name : {L"EntryA", L"EntryB", L"EntryC"}) {
             Note(log, "aside",
                  Rename(HKEY_LOCAL_MACHINE, base + L"\\Uninstall\\" + name, false, HKEY_LOCAL_MACHINE,
                         base + L"\\Store\\" + name, false, false));
         }
         RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\Store\\EntryB").WriteString(L"__LastModified", L"then");
         Note(log, "back",
              Rename(HKEY_LOCAL_MACHINE, base + L"\\Store\\EntryB", false, HKEY_LOCAL_MACHINE,
                     base + L"\\Uninstall\\EntryB", false, false));
         Note(log, "count",
              static_cast<long long>(RegistryKey(HKEY_LOCAL_MACHINE, base + L"\\Uninstall").SubKeyNames().size()));
     }},
};

// Regression guard of the whole overlay: each sequence of the product's own registry operations, run on a real key
// and under the overlay on an identical twin, leaves the overlay reading exactly what the real key then holds, and
// leaves the twin on the machine as it was.
TEST(PreviewRegistry, ReadsAfterEachSequenceAsTheRegistryAfterDoingIt) {
    for (const Sequence& sequence : kSequences) {
        SCOPED_TRACE(sequence.what);
        Scratch scratch;
        BuildMachine(Real());
        BuildMachine(Twin());
        ASSERT_EQ(DumpBothViews(Real()), DumpBothViews(Twin()));
        Log real;
        sequence.run(Real(), real);
        const std::string expected = DumpBothViews(Real());
        const std::string twinBefore = DumpBothViews(Twin());

        ReadOnlyMachine machine;
        PreviewRegistry preview(machine);
        Log previewed;
        std::string overlay;
        {
            ScopedRegistry use(preview);
            sequence.run(Twin(), previewed);
            overlay = DumpBothViews(Twin());
        }
        EXPECT_EQ(previewed, real);
        EXPECT_EQ(overlay, expected);
        EXPECT_FALSE(preview.Changes().empty());
        EXPECT_EQ(DumpBothViews(Twin()), twinBefore) << "the machine changed";
    }
}

std::string Describe(const RegistryChange& change) {
    static const char* const kinds[] = {"KeyCreated",  "ValueSet",        "ValueDeleted", "TreeCopied",
                                        "TreeDeleted", "ContentsDeleted", "KeyDeleted"};
    const auto place = [](const RegistryPlace& key) {
        if (key.root == nullptr) return std::string();
        const std::wstring relative = key.path.rfind(kBase, 0) == 0 ? L"~" + key.path.substr(wcslen(kBase)) : key.path;
        return std::string(key.root == HKEY_LOCAL_MACHINE ? "HKLM" : "?") + (key.use32BitView ? "32:" : ":") +
               Utf8(relative);
    };
    std::string text = std::string(kinds[static_cast<int>(change.kind)]) + " " + place(change.key);
    if (change.kind == RegistryChange::Kind::TreeCopied) text += " from " + place(change.source);
    if (change.kind == RegistryChange::Kind::ValueSet || change.kind == RegistryChange::Kind::ValueDeleted) {
        text += " value " + Utf8(change.value);
        text += change.hadOld
                    ? " old " + std::to_string(change.oldType) + ":" + Hex(change.oldData.data(), change.oldData.size())
                    : " absent";
    }
    if (change.kind == RegistryChange::Kind::ValueSet) {
        text += " new " + std::to_string(change.type) + ":" + Hex(change.data.data(), change.data.size());
    }
    return text;
}

std::string Utf16Hex(const std::wstring& text) {
    return Hex(reinterpret_cast<const BYTE*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

TEST(PreviewRegistry, JournalNamesEachChangeInOrderWithOldAndNewData) {
    Scratch scratch;
    BuildMachine(Twin());
    ReadOnlyMachine machine;
    PreviewRegistry preview(machine);
    {
        ScopedRegistry use(preview);
        RegistryKey tree(HKEY_LOCAL_MACHINE, Twin() + L"\\tree");
        tree.WriteString(L"DisplayName", L"New");
        tree.WriteDword(L"Fresh", 5);
        tree.DeleteValue(L"Size");
        tree.DeleteValue(L"Missing");
        RegistryKey made(HKEY_LOCAL_MACHINE, Twin() + L"\\Made\\Below", true);
        ActiveRegistry().DeleteTree(Open(Twin() + L"\\tree\\Empty").Get(), nullptr);
        ActiveRegistry().DeleteTree(Open(Twin() + L"\\tree").Get(), nullptr);
        ActiveRegistry().DeleteKey(HKEY_LOCAL_MACHINE, (Twin() + L"\\other\\Separate").c_str(), KEY_WOW64_64KEY);
        Rename(HKEY_LOCAL_MACHINE, Twin() + L"\\other", false, HKEY_LOCAL_MACHINE, Twin() + L"\\moved", false, false);
    }
    const DWORD size = 42;
    const DWORD fresh = 5;
    const std::string mark = Utf16Hex(RegistryPlaceText(HKEY_LOCAL_MACHINE, Twin() + L"\\other", false));
    const std::vector<std::string> expected = {
        "ValueSet HKLM:~\\twin\\tree value DisplayName old 1:" + Utf16Hex(L"Add-on") + " new 1:" + Utf16Hex(L"New"),
        "ValueSet HKLM:~\\twin\\tree value Fresh absent new 4:" +
            Hex(reinterpret_cast<const BYTE*>(&fresh), sizeof(fresh)),
        "ValueDeleted HKLM:~\\twin\\tree value Size old 4:" + Hex(reinterpret_cast<const BYTE*>(&size), sizeof(size)),
        "KeyCreated HKLM32:~\\twin\\Made",
        "KeyCreated HKLM32:~\\twin\\Made\\Below",
        // Emptying the empty key changes nothing.
        "ContentsDeleted HKLM:~\\twin\\tree",
        "KeyDeleted HKLM:~\\twin\\other\\Separate",
        "KeyCreated HKLM:~\\twin\\moved",
        "TreeCopied HKLM:~\\twin\\moved from HKLM:~\\twin\\other",
        "ValueSet HKLM:~\\twin\\moved value __MovedFrom absent new 1:" + mark,
        "TreeDeleted HKLM:~\\twin\\other",
        "ValueDeleted HKLM:~\\twin\\moved value __MovedFrom old 1:" + mark,
    };
    std::vector<std::string> journal;
    for (const RegistryChange& change : preview.Changes()) journal.push_back(Describe(change));
    EXPECT_EQ(journal, expected);
}

// Results of one probe as text: status and every output.
using Probe = std::function<std::string(Registry& registry, HKEY key)>;

std::string Outputs(LSTATUS status, DWORD type, DWORD size, const std::vector<BYTE>& buffer) {
    return "status " + std::to_string(status) + " type " + std::to_string(type) + " size " + std::to_string(size) +
           " buffer " + Hex(buffer.data(), buffer.size());
}

Probe QueryProbe(const wchar_t* name, DWORD bufferSize, bool withData) {
    return [=](Registry& registry, HKEY key) {
        std::vector<BYTE> buffer(bufferSize, 0xCC);
        DWORD type = 0xEEEE;
        DWORD size = bufferSize;
        const LSTATUS status = registry.QueryValue(key, name, &type, withData ? buffer.data() : nullptr, &size);
        return Outputs(status, type, size, buffer);
    };
}

Probe EnumValueProbe(DWORD index, DWORD nameLength, DWORD bufferSize) {
    return [=](Registry& registry, HKEY key) {
        std::vector<BYTE> buffer(bufferSize, 0xCC);
        wchar_t name[32];
        std::fill(std::begin(name), std::end(name), L'#');
        DWORD length = nameLength;
        DWORD type = 0xEEEE;
        DWORD size = bufferSize;
        const LSTATUS status =
            registry.EnumValue(key, index, name, &length, &type, bufferSize != 0 ? buffer.data() : nullptr, &size);
        return Outputs(status, type, size, buffer) + " name " + Utf8(std::wstring(name, std::min<DWORD>(length, 31))) +
               " length " + std::to_string(length);
    };
}

Probe EnumKeyProbe(DWORD index, DWORD nameLength) {
    return [=](Registry& registry, HKEY key) {
        wchar_t name[32];
        std::fill(std::begin(name), std::end(name), L'#');
        DWORD length = nameLength;
        const LSTATUS status = registry.EnumKey(key, index, name, &length);
        return "status " + std::to_string(status) + " name " + Utf8(std::wstring(name, std::min<DWORD>(length, 31))) +
               " length " + std::to_string(length);
    };
}

// The platform's answers to queries at their edges (short buffers, past the end, missing names) are the overlay's,
// on a key of the machine it reads through and on one it made and filled itself.
TEST(PreviewRegistry, AnswersQueriesAtTheirEdgesAsThePlatform) {
    struct Row {
        const char* what;
        Probe probe;
    };
    const Row rows[] = {
        {"size only", QueryProbe(L"DisplayName", 0, false)},
        {"exact buffer", QueryProbe(L"DisplayName", 14, true)},
        {"short buffer", QueryProbe(L"DisplayName", 13, true)},
        {"no size at all",
         [](Registry& registry, HKEY key) {
             DWORD type = 0;
             return std::to_string(registry.QueryValue(key, L"Size", &type, nullptr, nullptr)) + " type " +
                    std::to_string(type);
         }},
        {"bare string with room for a terminator", QueryProbe(L"Bare", 12, true)},
        {"bare string without room", QueryProbe(L"Bare", 8, true)},
        {"other case", QueryProbe(L"SIZE", 8, true)},
        {"default value", QueryProbe(nullptr, 32, true)},
        {"missing value", QueryProbe(L"Missing", 8, true)},
        {"enum default value", EnumValueProbe(0, 32, 32)},
        {"enum bare string", EnumValueProbe(1, 32, 16)},
        {"enum a value", EnumValueProbe(2, 32, 64)},
        {"enum short name", EnumValueProbe(2, 11, 64)},
        {"enum name just fits", EnumValueProbe(2, 12, 64)},
        {"enum short data", EnumValueProbe(2, 32, 4)},
        {"enum without data", EnumValueProbe(3, 32, 0)},
        {"enum past the end", EnumValueProbe(4, 32, 16)},
        {"enum key", EnumKeyProbe(0, 32)},
        {"enum key short name", EnumKeyProbe(0, 5)},
        {"enum key name just fits", EnumKeyProbe(0, 6)},
        {"enum key past the end", EnumKeyProbe(2, 32)},
        {"info",
         [](Registry& registry, HKEY key) {
             DWORD subKeys = 0;
             DWORD longest = 0;
             DWORD values = 0;
             const LSTATUS status = registry.QueryInfo(key, &subKeys, &longest, &values, nullptr);
             return std::to_string(status) + " " + std::to_string(subKeys) + " " + std::to_string(longest) + " " +
                    std::to_string(values);
         }},
        {"open missing",
         [](Registry& registry, HKEY key) {
             HKEY child = nullptr;
             return std::to_string(registry.OpenKey(key, L"Nothing\\Below", KEY_READ, &child));
         }},
        {"delete missing value",
         [](Registry& registry, HKEY key) { return std::to_string(registry.DeleteValue(key, L"Missing")); }},
        {"delete missing key",
         [](Registry& registry, HKEY key) { return std::to_string(registry.DeleteKey(key, L"Nothing", 0)); }},
        {"delete missing tree",
         [](Registry& registry, HKEY key) { return std::to_string(registry.DeleteTree(key, L"Nothing")); }},
        {"delete a key with sub-keys",
         [](Registry& registry, HKEY key) { return std::to_string(registry.DeleteKey(key, L"Child", 0)); }},
    };
    Scratch scratch;
    // The same key three times: on the machine, twin on the machine to read through, and one the overlay makes.
    // Written in the order the platform lists them, which the overlay keeps for a key it made.
    const auto fill = [](const std::wstring& path) {
        RegistryKey key(HKEY_LOCAL_MACHINE, path);
        key.WriteString(L"", L"default");
        SetRaw(path, false, L"Bare", REG_SZ, L"bareX", 4 * sizeof(wchar_t));
        key.WriteString(L"DisplayName", L"Add-on");
        key.WriteDword(L"Size", 42);
        RegistryKey(HKEY_LOCAL_MACHINE, path + L"\\Child\\Deeper");
        RegistryKey(HKEY_LOCAL_MACHINE, path + L"\\Second");
    };
    fill(Real());
    fill(Twin());
    ReadOnlyMachine machine;
    PreviewRegistry preview(machine);
    {
        ScopedRegistry use(preview);
        fill(std::wstring(kBase) + L"\\made");
    }
    const UniqueRegistryKey real = Open(Real());
    ASSERT_TRUE(real);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string expected = row.probe(PlatformRegistry(), real.Get());
        for (const std::wstring& path : {Twin(), std::wstring(kBase) + L"\\made"}) {
            SCOPED_TRACE(Utf8(path));
            HKEY key = nullptr;
            ASSERT_EQ(preview.OpenKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WOW64_64KEY, &key),
                      ERROR_SUCCESS);
            const UniqueRegistryKey owned(key);
            EXPECT_EQ(row.probe(preview, key), expected);
        }
    }
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, std::wstring(kBase) + L"\\made", false));
}

TEST(PreviewRegistry, HandsOutGenuineHandlesAndRefusesOthers) {
    Scratch scratch;
    BuildMachine(Twin());
    ReadOnlyMachine machine;
    PreviewRegistry preview(machine);
    ScopedRegistry use(preview);
    const UniqueRegistryKey first = Open(Twin() + L"\\tree");
    const UniqueRegistryKey second = Open(Twin() + L"\\tree");
    const UniqueRegistryKey made = OpenRegistryKey(HKEY_LOCAL_MACHINE, Twin() + L"\\made", false, true);
    const UniqueRegistryKey madeToo = OpenRegistryKey(HKEY_LOCAL_MACHINE, Twin() + L"\\made\\too", false, true);
    ASSERT_TRUE(first && second && made && madeToo);
    const std::vector<HKEY> handles = {first.Get(), second.Get(), made.Get(), madeToo.Get()};
    for (HKEY handle : handles) {
        // Each is a live key of the platform's own, which the caller's close will release.
        EXPECT_EQ(RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::count(handles.begin(), handles.end(), handle), 1);
    }
    // One backed by the machine's key is that key.
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(first.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 6u);

    // A handle the overlay did not give, and a root it does not know.
    HKEY platformKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &platformKey), ERROR_SUCCESS);
    const UniqueRegistryKey foreign(platformKey);
    HKEY key = nullptr;
    DWORD size = 0;
    EXPECT_EQ(preview.OpenKey(foreign.Get(), L"Tarnwick", KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(preview.CreateKey(foreign.Get(), L"Tarnwick", KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(preview.QueryValue(foreign.Get(), L"x", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(preview.SetValue(foreign.Get(), L"x", REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(preview.DeleteTree(HKEY_CURRENT_CONFIG, L"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(preview.CopyTree(first.Get(), foreign.Get()), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(preview.Changes().size() == 2) << "only the two keys made";

    // A handle whose value comes back after a close names its new key.
    UniqueRegistryKey reused;
    for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
        HKEY closedValue = nullptr;
        {
            const UniqueRegistryKey closed = Open(Twin() + L"\\other");
            closedValue = closed.Get();
        }
        UniqueRegistryKey next = Open(Twin() + L"\\tree\\Child");
        if (next.Get() == closedValue) reused = std::move(next);
    }
    if (!reused) GTEST_SKIP() << "the platform gave no handle value twice";
    EXPECT_EQ(ReadRegistryString(reused.Get(), L"Inner"), L"inner");
}

TEST(PreviewRegistry, LastWriteTimeIsTheMachinesUntilAChange) {
    Scratch scratch;
    BuildMachine(Twin());
    const auto lastWrite = [](const std::wstring& path) {
        FILETIME time{};
        const UniqueRegistryKey key = Open(path);
        EXPECT_TRUE(key) << Utf8(path);
        if (key) {
            EXPECT_EQ(ActiveRegistry().QueryInfo(key.Get(), nullptr, nullptr, nullptr, &time), ERROR_SUCCESS);
        }
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const std::vector<std::wstring> paths = {Twin() + L"\\tree", Twin() + L"\\tree\\Child", Twin() + L"\\other",
                                             Twin() + L"\\Uninstall", Twin() + L"\\Uninstall\\EntryA"};
    std::vector<ULONGLONG> machine;
    for (const std::wstring& path : paths) machine.push_back(lastWrite(path));
    Sleep(20);
    FILETIME before{};
    GetSystemTimeAsFileTime(&before);
    const ULONGLONG start = (static_cast<ULONGLONG>(before.dwHighDateTime) << 32) | before.dwLowDateTime;

    ReadOnlyMachine readOnly;
    PreviewRegistry preview(readOnly);
    ScopedRegistry use(preview);
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(lastWrite(paths[i]), machine[i]) << Utf8(paths[i]);
    RegistryKey(HKEY_LOCAL_MACHINE, Twin() + L"\\tree").WriteDword(L"Size", 1);
    RegistryKey(HKEY_LOCAL_MACHINE, Twin() + L"\\other\\Child\\New");
    Rename(HKEY_LOCAL_MACHINE, Twin() + L"\\Uninstall\\EntryA", false, HKEY_LOCAL_MACHINE, Twin() + L"\\Store\\A",
           false, false);
    struct Row {
        std::wstring path;
        bool changed;
    };
    const Row rows[] = {
        {Twin() + L"\\tree", true},
        {Twin() + L"\\tree\\Child", false},
        {Twin() + L"\\other", false},
        {Twin() + L"\\other\\Child", true},
        {Twin() + L"\\other\\Child\\New", true},
        {Twin() + L"\\Uninstall", true},
        {Twin() + L"\\Store\\A", true},
        {Twin() + L"\\Store\\A\\Parts", true},
        {Twin() + L"\\Uninstall\\EntryB", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.path));
        const ULONGLONG time = lastWrite(row.path);
        if (row.changed) {
            EXPECT_GE(time, start);
        } else {
            EXPECT_LT(time, start);
        }
    }
}

// Regression guard of the cost: moving an entry (a tree copy into a new key, then the deletion of the source) reads
// nothing below the source; what lies there is read only when asked for, at its new place.
TEST(PreviewRegistry, ACopyReadsNothingBelowItsSourceUntilAsked) {
    Scratch scratch;
    const std::wstring source = Twin() + L"\\Uninstall\\Big";
    for (int i = 0; i < 40; ++i) {
        const std::wstring child = source + L"\\Part" + std::to_wstring(i);
        RegistryKey(HKEY_LOCAL_MACHINE, child + L"\\Leaf").WriteDword(L"n", i);
    }
    RegistryKey(HKEY_LOCAL_MACHINE, source).WriteString(L"InstallLocation", L"C:\\Sim");
    const std::string original = Dump(source, false);
    ReadOnlyMachine machine;
    PreviewRegistry preview(machine);
    ScopedRegistry use(preview);
    ASSERT_TRUE(Rename(HKEY_LOCAL_MACHINE, source, false, HKEY_LOCAL_MACHINE, Twin() + L"\\Store\\Big", false, false));
    const auto below = [&] {
        return std::count_if(machine.opened.begin(), machine.opened.end(), [](const std::wstring& name) {
            return name.find(L"Part") != std::wstring::npos || name.find(L"Leaf") != std::wstring::npos;
        });
    };
    EXPECT_EQ(below(), 0);
    EXPECT_LT(machine.opened.size(), 20u);
    EXPECT_EQ(Dump(Twin() + L"\\Store\\Big", false), original);
    EXPECT_EQ(Dump(source, false), "<missing>\n");
    EXPECT_GE(below(), 80);
}

}  // namespace
}  // namespace corvane
