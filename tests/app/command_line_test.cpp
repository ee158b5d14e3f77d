// The command line taken apart: each form, each bad form, and the installer's arguments quoted so that they arrive
// as given.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/unique_resource.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

using Arguments = std::vector<std::wstring>;

// How CommandLineToArgvW splits a line after a program name, as an installer's C runtime would.
Arguments Split(const std::wstring& arguments) {
    // CommandLineToArgvW reads the first word of a line by simpler rules than the rest: a
    // backslash does not escape a quote there. Putting a program name in front makes every tested
    // argument go through the ordinary rules. It also keeps the line from being empty, for which
    // the function would return the path of the running executable.
    int count = 0;
    const std::wstring line = L"setup.exe " + arguments;
    // The call returns a single block holding both the pointer array and the strings, to be
    // released with LocalFree. The holder must outlive the loop below, which copies each string
    // into the result before the block goes.
    UniqueLocalMemory memory(CommandLineToArgvW(line.c_str(), &count));
    const auto* const values = static_cast<wchar_t* const*>(memory.Get());
    Arguments split;
    // Index 0 is the program name added above, so copying starts at 1. If the split failed, the
    // pointer is null and the result is an empty list.
    for (int i = 1; values != nullptr && i < count; ++i) split.emplace_back(values[i]);
    return split;
}

// Each row goes through ParseCommandLine with the same recorded target, and all five fields of the
// result are compared. A bad row therefore also requires the target and installer to come back
// empty, even when they were read before the mistake was met: "--activate", "Prepar3D v4",
// "Prepar3D v5" must give only the problem text and no target.
TEST(CommandLineTest, EachFormAndEachBadFormIsTakenApart) {
    struct Row {
        const char* what;
        Arguments arguments;
        CommandAction action;
        // Expected for preview, activate and install alone. An install without --target takes the
        // recorded title, while the other forms leave the recorded title unused.
        std::wstring target;
        std::wstring installer;
        // One string, not a list: the words after "--" joined by single spaces, each quoted where
        // it needs it.
        std::wstring installerArguments;
        // Empty unless the action is Bad. It holds the problem alone; the usage text that the
        // program prints after it is not part of this field.
        std::wstring problem;
    };
    // Differs from the titles that the install rows name, so a row shows whether its target came
    // from --target or from this default.
    const std::wstring recorded = L"Prepar3D v5";
    // The rows are filled by position, so a new field in the middle of Row shifts the values in
    // each of them. Some rows also fix which reading wins. In "--activate --status" the second
    // word is not taken as a title, and the complaint is the missing TARGET, not two forms given
    // together. After the first "--" nothing is an option any more: "--help --target x --" passes
    // through whole, second "--" included, and the target stays the recorded one.
    const Row rows[] = {
        {"no argument", {}, CommandAction::Window, L"", L"", L"", L""},
        {"help", {L"--help"}, CommandAction::Help, L"", L"", L"", L""},
        {"status", {L"--status"}, CommandAction::Status, L"", L"", L"", L""},
        {"preview", {L"--preview", L"Prepar3D v4"}, CommandAction::Preview, L"Prepar3D v4", L"", L"", L""},
        {"activate", {L"--activate", L"Prepar3D v4"}, CommandAction::Activate, L"Prepar3D v4", L"", L"", L""},
        {"deactivate", {L"--deactivate"}, CommandAction::Deactivate, L"", L"", L"", L""},
        {"install into the recorded target",
         {L"--install", L"C:\\Add-ons\\setup.exe"},
         CommandAction::Install,
         recorded,
         L"C:\\Add-ons\\setup.exe",
         L"",
         L""},
        {"install with a target and arguments",
         {L"--install", L"C:\\Add-ons\\setup.exe", L"--target", L"Prepar3D v4", L"--", L"/S", L"/D=C:\\Sim"},
         CommandAction::Install,
         L"Prepar3D v4",
         L"C:\\Add-ons\\setup.exe",
         L"/S /D=C:\\Sim",
         L""},
        {"target before install",
         {L"--target", L"Prepar3D v3", L"--install", L"setup.msi"},
         CommandAction::Install,
         L"Prepar3D v3",
         L"setup.msi",
         L"",
         L""},
        {"options after -- belong to the installer",
         {L"--install", L"setup.exe", L"--", L"--help", L"--target", L"x", L"--"},
         CommandAction::Install,
         recorded,
         L"setup.exe",
         L"--help --target x --",
         L""},
        {"-- with nothing after it",
         {L"--install", L"setup.exe", L"--"},
         CommandAction::Install,
         recorded,
         L"setup.exe",
         L"",
         L""},

        {"unknown option", {L"--frobnicate"}, CommandAction::Bad, L"", L"", L"", L"Unknown option: --frobnicate"},
        {"short option", {L"-h"}, CommandAction::Bad, L"", L"", L"", L"Unknown option: -h"},
        {"options are case-sensitive", {L"--Status"}, CommandAction::Bad, L"", L"", L"", L"Unknown option: --Status"},
        {"a bare word", {L"Prepar3D v4"}, CommandAction::Bad, L"", L"", L"", L"Unexpected argument: Prepar3D v4"},
        {"an empty argument", {L""}, CommandAction::Bad, L"", L"", L"", L"Unexpected argument: "},
        {"missing TARGET", {L"--activate"}, CommandAction::Bad, L"", L"", L"", L"--activate needs TARGET."},
        {"empty TARGET", {L"--preview", L""}, CommandAction::Bad, L"", L"", L"", L"--preview needs TARGET."},
        {"an option where TARGET belongs",
         {L"--activate", L"--status"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"--activate needs TARGET."},
        {"missing INSTALLER", {L"--install"}, CommandAction::Bad, L"", L"", L"", L"--install needs INSTALLER."},
        {"--target without its TARGET",
         {L"--install", L"setup.exe", L"--target"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"--target needs TARGET."},
        {"extra argument",
         {L"--activate", L"Prepar3D v4", L"Prepar3D v5"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"Unexpected argument: Prepar3D v5"},
        {"extra argument after a plain form",
         {L"--status", L"now"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"Unexpected argument: now"},
        {"repeated form", {L"--status", L"--status"}, CommandAction::Bad, L"", L"", L"", L"--status is given twice."},
        {"two forms",
         {L"--activate", L"Prepar3D v4", L"--deactivate"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"--activate and --deactivate cannot be given together."},
        {"repeated --target",
         {L"--install", L"setup.exe", L"--target", L"Prepar3D v4", L"--target", L"Prepar3D v5"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"--target is given twice."},
        {"-- without --install",
         {L"--activate", L"Prepar3D v4", L"--", L"/S"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"\"--\" and the arguments after it are only for --install."},
        {"-- alone",
         {L"--"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"\"--\" and the arguments after it are only for --install."},
        {"--target without --install",
         {L"--target", L"Prepar3D v4"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"--target is only for --install."},
        {"--target with another form",
         {L"--activate", L"Prepar3D v4", L"--target", L"Prepar3D v5"},
         CommandAction::Bad,
         L"",
         L"",
         L"",
         L"--target is only for --install."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CommandLine line = ParseCommandLine(row.arguments, recorded);
        EXPECT_EQ(line.action, row.action);
        EXPECT_EQ(test::Utf8(line.target), test::Utf8(row.target));
        EXPECT_EQ(test::Utf8(line.installer), test::Utf8(row.installer));
        EXPECT_EQ(test::Utf8(line.installerArguments), test::Utf8(row.installerArguments));
        EXPECT_EQ(test::Utf8(line.problem), test::Utf8(row.problem));
    }
}

// An empty recorded title means that there is no default. The same install line that is accepted
// in the table above is then refused with its own message, and naming a target with --target makes
// it valid again.
TEST(CommandLineTest, InstallWithoutATargetIsBadWhenNoneIsRecorded) {
    const CommandLine line = ParseCommandLine({L"--install", L"setup.exe"}, L"");
    EXPECT_EQ(line.action, CommandAction::Bad);
    EXPECT_EQ(test::Utf8(line.problem), "--install needs --target TARGET: no target is recorded.");
    EXPECT_EQ(ParseCommandLine({L"--install", L"setup.exe", L"--target", L"Prepar3D v4"}, L"").action,
              CommandAction::Install);
}

// Each argument after "--" reaches the installer exactly as given: spaces, quotes, backslashes before quotes and at
// the end (a folder with a trailing separator), tabs, empty arguments and characters beyond ASCII.
TEST(CommandLineTest, InstallerArgumentsAreQuotedSoThatEachArrivesAsGiven) {
    struct Row {
        const char* what;
        Arguments arguments;
        // The exact text expected, checked besides the round trip, because several different
        // quotings could split back into the same arguments.
        std::wstring quoted;
    };
    // Backslashes are doubled only where a quote follows them. In the row with backslashes before
    // a quote, the argument is a, two backslashes, a quote and b; the two become four and a fifth
    // escapes the quote. A folder ending in a backslash gets two before the closing quote, which
    // would otherwise be read as part of the argument. Without a space nothing is quoted, so that
    // backslash stays single.
    const Row rows[] = {
        {"plain words", {L"/S", L"/v/qn"}, L"/S /v/qn"},
        {"a space", {L"/D=C:\\Program Files\\Add-on"}, L"\"/D=C:\\Program Files\\Add-on\""},
        {"a trailing backslash in quotes", {L"C:\\Program Files\\"}, L"\"C:\\Program Files\\\\\""},
        {"a trailing backslash without a space", {L"C:\\Sims\\"}, L"C:\\Sims\\"},
        {"inner quotes", {L"say \"hi\""}, L"\"say \\\"hi\\\"\""},
        {"backslashes before a quote", {L"a\\\\\"b"}, L"\"a\\\\\\\\\\\"b\""},
        {"backslashes elsewhere stay single", {L"a\\b c\\d"}, L"\"a\\b c\\d\""},
        {"an empty argument", {L"", L"x"}, L"\"\" x"},
        {"a tab", {L"a\tb"}, L"\"a\tb\""},
        {"beyond ASCII", {L"Fl\u00fcgel \u98db\u884c"}, L"\"Fl\u00fcgel \u98db\u884c\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The row's words count as the installer's only after "--"; before it, "/S" would be an
        // unexpected argument. No --target is given, so the line is valid only because a recorded
        // title is passed below.
        Arguments given = {L"--install", L"setup.exe", L"--"};
        given.insert(given.end(), row.arguments.begin(), row.arguments.end());
        const CommandLine line = ParseCommandLine(given, L"Prepar3D v4");
        ASSERT_EQ(line.action, CommandAction::Install);
        EXPECT_EQ(test::Utf8(line.installerArguments), test::Utf8(row.quoted));
        const Arguments arrived = Split(line.installerArguments);
        // Stops the test before the loop could index past the shorter list. It also catches an
        // empty argument left unquoted, which would vanish in the split and leave one argument
        // instead of two.
        ASSERT_EQ(arrived.size(), row.arguments.size());
        for (size_t i = 0; i < arrived.size(); ++i) EXPECT_EQ(test::Utf8(arrived[i]), test::Utf8(row.arguments[i]));
    }
}

}  // namespace
}  // namespace corvane
