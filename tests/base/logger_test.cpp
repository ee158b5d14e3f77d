/*
 * Checks what the logger writes and where it goes: the columns of a line, the level threshold, the
 * file with its fallback to standard output, the diversion of one thread's lines, and messages
 * from several threads at once. Most tests log inside a LogCapture and compare the lines, texts or
 * bytes it gives back. Level and open file belong to the whole process, so a test that sets them
 * directly ends by setting INFO or opening NUL.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/text.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"

namespace corvane {
namespace {

using test::LogCapture;

TEST(LoggerLayout, TimestampLevelAndTextStandInTheirColumns) {
    LogCapture capture;
    Logger::Log(LogLevel::Info, L"", L"hello");
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Timestamp in columns 1 to 19, level name ending in column 26, text from column 31.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d   INFO    hello)")))
        << lines[0];
    EXPECT_EQ(lines[0].find("hello"), 30u);
    // Lines end with CR LF and nothing else follows.
    EXPECT_EQ(capture.Bytes().substr(capture.Bytes().size() - 2), "\r\n");
}

TEST(LoggerLayout, LevelColumnRightAlignsEveryLevelName) {
    // The capture has to let the lowest level through, or the count below would be short and the
    // rows would no longer match the lines by index.
    LogCapture capture(L"TRACE");
    struct Row {
        LogLevel level;
        const char* column;
    };
    const Row rows[] = {{LogLevel::Trace, "TRACE"}, {LogLevel::Debug, "DEBUG"}, {LogLevel::Info, " INFO"},
                        {LogLevel::Warn, " WARN"},  {LogLevel::Error, "ERROR"}, {LogLevel::Fatal, "FATAL"}};
    for (const Row& row : rows) Logger::Log(row.level, L"", L"x");
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].column);
        // Two spaces, the name padded on the left to five characters and four spaces make the 11
        // characters between timestamp and text.
        EXPECT_EQ(lines[i].substr(19, 11), std::string("  ") + rows[i].column + "    ");
    }
}

TEST(LoggerLayout, MessagesSplitIntoLinesAtLineFeeds) {
    struct Row {
        const wchar_t* message;
        std::vector<std::string> lines;  // "" stands for the first line's prefix
    };
    // As wide as the prefix of a first line, so the text of later lines stands under the text of
    // the first.
    const std::string continuation(30, ' ');
    // An empty message writes no line at all, while a single line feed writes one with nothing
    // after the prefix. A line feed at the end adds no further line, but an empty line in the
    // middle is kept, as 30 spaces.
    const Row rows[] = {
        {L"A\nB", {"A", continuation + "B"}},
        {L"", {}},
        {L"\n", {""}},
        {L"A\n", {"A"}},
        {L"A\n\nC", {"A", continuation, continuation + "C"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.message)));
        LogCapture capture;
        Logger::Log(LogLevel::Warn, L"", row.message);
        const std::vector<std::string> lines = capture.Lines();
        ASSERT_EQ(lines.size(), row.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == 0) {
                // Checked before the substr calls, which would throw on a line shorter than the
                // prefix. The timestamp itself differs from run to run and is not compared.
                ASSERT_EQ(lines[0].size(), 30 + row.lines[0].size());
                EXPECT_EQ(lines[0].substr(21, 9), " WARN    ");
                EXPECT_EQ(lines[0].substr(30), row.lines[0]);
            } else {
                EXPECT_EQ(lines[i], row.lines[i]);
            }
        }
    }
}

TEST(LoggerLevel, ThresholdSuppressesLowerLevelsAndChannelsDoNotShow) {
    LogCapture capture(L"INFO");
    Logger component;
    // The channel name must not turn up in the output: the texts compared below are the bare
    // messages.
    component.SetChannel(L"MAINDLG");
    component.Debug(L"not written");
    Logger::Log(LogLevel::Trace, L"", L"not written either");
    component.Info(L"written");
    component.Error(L"also written");
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"written", "also written"}));
}

TEST(LoggerLevel, SetLevelMatchesWholeNamesInAnyLetterCase) {
    struct Row {
        const wchar_t* name;
        LogLevel start;
        LogLevel expected;
    };
    // The start level differs from the level a wrong match would set, so a name that is ignored
    // can be told from one that is accepted. "Information" starts from Warn: matching only its
    // first four letters would give Info, and staying at Warn shows that the whole name is
    // compared. "INF" and "Info " with its trailing space do the same from Error.
    const Row rows[] = {
        {L"ERROR", LogLevel::Info, LogLevel::Error},  {L"error", LogLevel::Info, LogLevel::Error},
        {L"wArN", LogLevel::Info, LogLevel::Warn},    {L"Trace", LogLevel::Info, LogLevel::Trace},
        {L"FATAL", LogLevel::Info, LogLevel::Fatal},  {L"Information", LogLevel::Warn, LogLevel::Warn},
        {L"", LogLevel::Debug, LogLevel::Debug},      {L"INF", LogLevel::Error, LogLevel::Error},
        {L"Info ", LogLevel::Error, LogLevel::Error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.name)));
        // Covers just the four start levels used in the rows. A row starting from Trace or Fatal
        // would be set to ERROR, so it needs a branch of its own.
        Logger::SetLevel(row.start == LogLevel::Info    ? L"INFO"
                         : row.start == LogLevel::Warn  ? L"WARN"
                         : row.start == LogLevel::Debug ? L"DEBUG"
                                                        : L"ERROR");
        Logger::SetLevel(row.name);
        EXPECT_EQ(Logger::Level(), row.expected);
    }
    // The level outlives this test, so it is put back for those that follow.
    Logger::SetLevel(L"INFO");
}

// Regression: a character above U+00FF used to cut the line there and send every later line of the run
// to standard output.
TEST(LoggerFile, CharacterAboveLatin1BecomesQuestionMarkAndLaterLinesStillReachTheFile) {
    LogCapture capture;
    Logger::Log(LogLevel::Info, L"", L"C:\\Users\\caf\u00e9\\\u4e2d\u6587\\x");
    Logger::Log(LogLevel::Info, L"", L"next line");
    const std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    // U+00E9 fits in one byte and is written as E9. The two characters after the next backslash do
    // not fit and give one question mark each, and the rest of the path still follows.
    EXPECT_EQ(texts[0],
              "C:\\Users\\caf\xe9\\?"
              "?\\x");
    EXPECT_EQ(texts[1], "next line");
}

TEST(LoggerFile, OpenFileAppendsAndSharesTheFile) {
    test::ScratchFolder folder;
    const std::wstring path = folder / L"log.txt";
    test::WriteBytes(path, "earlier run\r\n");
    Logger::OpenFile(path);
    Logger::Log(LogLevel::Warn, L"", L"this run");
    // Another program (an editor) can open the file for reading and writing while it is in use.
    HANDLE editor = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // This open succeeds only if the sharing modes of both handles admit each other's access, so
    // it fails if the logger holds the file without sharing reading and writing.
    EXPECT_NE(editor, INVALID_HANDLE_VALUE);
    if (editor != INVALID_HANDLE_VALUE) CloseHandle(editor);
    // Moves the logger on to NUL, so that it is done with the file before the bytes are read and
    // the scratch folder goes.
    Logger::OpenFile(L"NUL");
    const std::string bytes = test::ReadBytes(path);
    // "earlier run" and its CR LF are 13 bytes; they must still be at the front, with the new line
    // behind them.
    EXPECT_EQ(bytes.substr(0, 13), "earlier run\r\n");
    EXPECT_NE(bytes.find(" WARN    this run\r\n"), std::string::npos);
}

TEST(LoggerFile, LinesGoToStandardOutputWhenTheFileCannotBeOpened) {
    test::ScratchFolder folder;
    const std::wstring outPath = folder / L"stdout.txt";
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
    // No check that could leave the test stands between here and the restoring call, so the
    // process gets its own standard output back.
    SetStdHandle(STD_OUTPUT_HANDLE, out);

    Logger::OpenFile(folder / L"missing folder\\log.txt");
    Logger::Log(LogLevel::Error, L"", L"first");
    Logger::Log(LogLevel::Error, L"", L"second");

    // Put back before the handle is closed; otherwise standard output would for a moment name a
    // closed handle.
    SetStdHandle(STD_OUTPUT_HANDLE, previous);
    CloseHandle(out);
    Logger::OpenFile(L"NUL");
    const std::string bytes = test::ReadBytes(outPath);
    EXPECT_NE(bytes.find("ERROR    first\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("ERROR    second\r\n"), std::string::npos) << bytes;
    // The logger must not create the missing folder in order to open its file.
    EXPECT_FALSE(test::FileExists(folder / L"missing folder"));
}

// Regression: the log was opened and appended to even when it was a hard link, whose other name may be anyone's
// file.
TEST(LoggerFile, AFileWithASecondNameIsRefusedAndNeverWritten) {
    test::ScratchFolder folder;
    const std::wstring victim = folder / L"someone else's.txt";
    const std::wstring path = folder / L"log.txt";
    test::WriteBytes(victim, "theirs");
    ASSERT_TRUE(CreateHardLinkW(path.c_str(), victim.c_str(), nullptr)) << GetLastError();
    // Neither the refusal nor the empty string, so both checks below prove that OpenFile wrote to
    // it.
    std::wstring refusal = L"not set";
    Logger::OpenFile(path, &refusal);
    EXPECT_EQ(refusal, L"it has more than one name (a hard link to another file)");
    Logger::Log(LogLevel::Fatal, L"", L"a line that must not reach the victim");
    Logger::OpenFile(L"NUL");
    EXPECT_EQ(test::ReadBytes(victim), "theirs");

    // A file of one name opens, and says nothing.
    DeleteFileW(path.c_str());
    // Deleting the path removed only that name, and the other file keeps its content. The next
    // open therefore makes a new file with a single name, and success has to clear the earlier
    // text.
    refusal = L"not set";
    Logger::OpenFile(path, &refusal);
    Logger::OpenFile(L"NUL");
    EXPECT_EQ(refusal, L"");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A preview runs the code that acts: its lines must not read in the log as if the run had happened, and the lines
// before and after it must.
TEST(LogDiversion, KeepsEveryLevelAsideWhileItLivesAndTheLogGoesOnAfterwards) {
    LogCapture capture(L"INFO");
    Logger::Log(LogLevel::Info, L"", L"before");
    std::vector<std::pair<LogLevel, std::wstring>> kept;
    {
        LogDiversion diversion;
        // Below the INFO threshold, yet it has to be among the kept messages: the diversion takes
        // a line whatever its level.
        Logger::Log(LogLevel::Trace, L"", L"would be moved");
        Logger::Log(LogLevel::Warn, L"", L"would be left");
        // Copied out while the diversion exists; the end of the block destroys it, and from there
        // lines reach the log again.
        kept = diversion.Messages();
    }
    Logger::Log(LogLevel::Info, L"", L"after");
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"before", "after"}));
    const std::vector<std::pair<LogLevel, std::wstring>> expected = {{LogLevel::Trace, L"would be moved"},
                                                                     {LogLevel::Warn, L"would be left"}};
    EXPECT_EQ(kept, expected);
}

// The update check logs from a thread of its own while a preview may run: its lines are not the preview's and reach
// the log.
TEST(LogDiversion, KeepsOnlyTheLinesOfTheThreadThatMadeIt) {
    LogCapture capture(L"INFO");
    std::vector<std::pair<LogLevel, std::wstring>> kept;
    {
        LogDiversion diversion;
        std::thread worker([] { Logger::Log(LogLevel::Info, L"", L"from the update check"); });
        // Joined inside the block, so the worker's line is certainly logged while the diversion is
        // in force. It reaches the log because of its thread, not because of its timing.
        worker.join();
        Logger::Log(LogLevel::Info, L"", L"from the preview");
        kept = diversion.Messages();
    }
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"from the update check"});
    const std::vector<std::pair<LogLevel, std::wstring>> expected = {{LogLevel::Info, L"from the preview"}};
    EXPECT_EQ(kept, expected);
}

// The run's worker, the update check's and the window's thread log at once: a message of several lines stays whole,
// its lines together and in order.
TEST(LoggerThreads, AMessageOfSeveralLinesIsNeverCutByAnotherThreadsLines) {
    LogCapture capture(L"INFO");
    constexpr int kThreads = 4;
    constexpr int kMessages = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int m = 0; m < kMessages; ++m) {
                // The same name, for example "t2 m17", goes into all three lines of a message, so
                // a line that strayed in from another message can be recognised.
                const std::wstring name = FormatString(L"t%i m%i", t, m);
                Logger::Log(LogLevel::Info, L"", name + L" first\n" + name + L" second\n" + name + L" third");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> texts = capture.Texts();
    // 4 threads times 300 messages times 3 lines is 3600; a lost or additional line would also
    // shift the groups of three read below.
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kMessages * 3));
    for (size_t i = 0; i + 2 < texts.size(); i += 3) {
        // If a group does not begin with a " first" line, find gives npos, the name becomes the
        // whole text and the next comparison fails. The order of whole messages among the threads
        // is left open.
        const std::string name = texts[i].substr(0, texts[i].find(" first"));
        ASSERT_EQ(texts[i], name + " first") << "line " << i;
        ASSERT_EQ(texts[i + 1], name + " second") << "line " << i;
        ASSERT_EQ(texts[i + 2], name + " third") << "line " << i;
    }
}

}  // namespace
}  // namespace corvane
