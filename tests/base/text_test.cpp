/*
 * Compares the string, error text and path helpers with fixed expected values; the tests share no
 * state and can run in any order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(FormatString, FormatsWideStringsIntegersAndWidths) {
    EXPECT_EQ(FormatString(L"%s version %i.%i", L"Corvane", 5, 0), L"Corvane version 5.0");
    EXPECT_EQ(FormatString(L"[%*s]", 5, L"INFO"), L"[ INFO]");
    EXPECT_EQ(FormatString(L"[%-*s]", 4, L"ab"), L"[ab  ]");
    EXPECT_EQ(FormatString(L"%02i.%04i", 7, 33), L"07.0033");
    EXPECT_EQ(FormatString(L"%s", L""), L"");
}

TEST(FormatString, ResultIsExactlyAsLongAsTheText) {
    // 300 letters, the hyphen and two more characters make 303; a cut result or a counted
    // terminator would change the size or the last character.
    const std::wstring text = FormatString(L"%s-%s", std::wstring(300, L'x').c_str(), L"\u00e9\u4e2d");
    EXPECT_EQ(text.size(), 303u);
    EXPECT_EQ(text.back(), L'\u4e2d');
}

TEST(ToWide, EachByteBecomesTheCharacterOfTheSameValue) {
    // Bytes above 7F must not be sign-extended: E9 becomes U+00E9, not U+FFE9.
    EXPECT_EQ(ToWide(std::string("A\xe9\xff", 3)), std::wstring(L"A\u00e9\u00ff"));
    EXPECT_EQ(ToWide(""), L"");
}

TEST(ToNarrow, ConvertsAsciiAndEmpty) {
    EXPECT_EQ(ToNarrow(L"Software\\Tarnwick\\Corvane\\Update"), "Software\\Tarnwick\\Corvane\\Update");
    EXPECT_EQ(ToNarrow(L""), "");
}

TEST(SplitString, BehavesLikeALineReader) {
    struct Row {
        const wchar_t* text;
        std::vector<std::wstring> pieces;
    };
    // A separator at the end adds no empty piece, but one at the start or a doubled one does:
    // "A\n" gives one piece, "\nA" two.
    const Row rows[] = {
        {L"", {}},
        {L"A", {L"A"}},
        {L"A\nB", {L"A", L"B"}},
        {L"A\n", {L"A"}},
        {L"\n", {L""}},
        {L"A\n\nB", {L"A", L"", L"B"}},
        {L"\nA", {L"", L"A"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.text)));
        EXPECT_EQ(SplitString(row.text, L'\n'), row.pieces);
    }
    EXPECT_EQ(SplitString(L"10.0.61637.0", L'.'), (std::vector<std::wstring>{L"10", L"0", L"61637", L"0"}));
}

TEST(ErrorText, GivesTheSystemTextWithoutTrailingWhiteSpace) {
    const std::wstring text = ErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), L'\n');
    EXPECT_NE(text.back(), L' ');
    // A code for which the system has no message gets this fixed text instead of an empty string.
    EXPECT_EQ(ErrorText(0x2FFFFFFF), L"unknown error");
}

TEST(JoinPath, PutsExactlyOneSeparatorBetweenTheParts) {
    EXPECT_EQ(JoinPath(L"C:\\a", L"b"), L"C:\\a\\b");
    EXPECT_EQ(JoinPath(L"C:\\a\\", L"b"), L"C:\\a\\b");
    // An empty part brings no separator, so a relative name does not turn into one starting at the
    // root.
    EXPECT_EQ(JoinPath(L"", L"b"), L"b");
    EXPECT_EQ(JoinPath(L"C:\\a", L""), L"C:\\a");
}

}  // namespace
}  // namespace corvane
