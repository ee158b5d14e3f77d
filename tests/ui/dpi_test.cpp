#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "base/unique_resource.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/ui/window_driver.h"

namespace corvane {
namespace {

// Where the platform keeps the text size that a process takes when it starts (Wine reads it there too).
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kLogPixels[] = L"LogPixels";

// The text size of the programs started while the object lives; the value before it, or its absence, is put back
// when it goes.
class TextSize {
  public:
    explicit TextSize(DWORD dpi) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        key_.Reset(key);
        DWORD size = sizeof(previous_);
        DWORD type = 0;
        hadValue_ = RegQueryValueExW(key, kLogPixels, nullptr, &type, reinterpret_cast<BYTE*>(&previous_), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD;
        set_ = RegSetValueExW(key, kLogPixels, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi)) ==
               ERROR_SUCCESS;
    }
    ~TextSize() {
        if (!key_) return;
        if (hadValue_) {
            RegSetValueExW(key_.Get(), kLogPixels, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous_),
                           sizeof(previous_));
        } else {
            RegDeleteValueW(key_.Get(), kLogPixels);
        }
    }
    TextSize(const TextSize&) = delete;
    TextSize& operator=(const TextSize&) = delete;

    bool IsSet() const { return set_; }

  private:
    UniqueRegistryKey key_;
    DWORD previous_ = 0;
    bool hadValue_ = false;
    bool set_ = false;
};

// An environment variable of this process, and so of the programs it starts, for the object's life.
class EnvironmentValue {
  public:
    EnvironmentValue(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvironmentValue() { SetEnvironmentVariableW(name_, nullptr); }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

  private:
    const wchar_t* name_;
};

// The window tests that check sizes against the window's DPI, and those that save the pictures of the README and the
// manual, run again in a program started at 150 % text size: a process takes its DPI when it starts. They save their
// pictures in screenshots\large.
TEST(DpiTest, TheWindowTestsPassAtOneHundredAndFiftyPercent) {
    if (test::ExpectedDpi() != 0) GTEST_SKIP() << "this is the run at another text size already";
    const char* const tests[] = {
        "ThemeHelperTest.FallsBackToBlackAndTheDialogsFontAtTheDpiAndGivesTheCallerEachFont",
        "MainDialogTest.TheListsHeaderIsAtLeastTheBodysSizeAtTheWindowsDpi",
        "MainDialogTest.AChangeOfDpiMovesTheWindowAndRemakesItsHeaderFontAndPictures",
        "MainDialogTest.TargetableSimulatorsAreOfferedWithTheirPictures",
        "MainDialogTest.TheRecordedTargetStateSetsTheControls",
        "AboutDialogTest.ShowsNameSubtitleAndTheProgramsVersion",
        "AboutDialogTest.TheNameIsAtLeastTheBodysSizeAtTheBoxsDpiAndFollowsAChangeOfDpi",
        "SimulatorDialogTest.OpensInTheAddingOrTheEditingLook",
    };
    std::string filter;
    for (const char* name : tests) {
        if (!filter.empty()) filter += ':';
        filter += name;
    }
    test::ScratchFolder folder;
    const std::wstring output = folder / L"output.txt";
    DWORD exitCode = STILL_ACTIVE;
    {
        TextSize large(144);
        ASSERT_TRUE(large.IsSet());
        EnvironmentValue expected(L"CORVANE_TEST_DPI", L"144");
        test::ChildProcess run(test::RunningProgramPath(), L"--gtest_filter=" + ToWide(filter), output);
        ASSERT_TRUE(run.Started());
        exitCode = run.Wait(300000);
    }
    const std::string report = test::ReadBytes(output);
    EXPECT_EQ(exitCode, 0u) << report;
    // Each by name: a filter that matched nothing would pass as well.
    for (const char* name : tests) {
        SCOPED_TRACE(name);
        EXPECT_NE(report.find("[       OK ] " + std::string(name)), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane
