/*
 * Checks how versions are parsed, compared and formatted, and how ReadHostIdentity reports a
 * module's version block. The first two tests walk tables of rows, each put in a trace so that a
 * failure shows its text. The last test reads real resources, so its outcome depends on the
 * version block built into the test program.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace corvane {
namespace {

TEST(Version, ParseReadsOneToFourDecimalPartsAndRejectsTheRest) {
    struct Row {
        const wchar_t* text;
        bool valid;
        Version expected;
    };
    // Omitted parts read as zero, and leading zeros do not mean octal: 010 is 10. Blanks are
    // accepted around the text but not inside it. 65536 is one past the largest part, and
    // 4294967301 is 2^32 + 5, which would pass for 5 if the value wrapped at 32 bits.
    const Row rows[] = {
        {L"5.0.7.0", true, {{5, 0, 7, 0}}},
        {L"5.1", true, {{5, 1, 0, 0}}},
        {L"6", true, {{6, 0, 0, 0}}},
        {L"  5.0.8 \n", true, {{5, 0, 8, 0}}},
        {L"65535.0.0.65535", true, {{65535, 0, 0, 65535}}},
        {L"05.00.010", true, {{5, 0, 10, 0}}},
        {L"", false, {}},
        {L"   ", false, {}},
        {L"5.0.7.0.1", false, {}},
        {L"5..7", false, {}},
        {L"5.0.", false, {}},
        {L".5", false, {}},
        {L"5.1-beta", false, {}},
        {L"v5.1", false, {}},
        {L"5.-1", false, {}},
        {L"65536", false, {}},
        {L"4294967301.0", false, {}},
        {L"5 .1", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.text));
        const std::optional<Version> parsed = ParseVersion(row.text);
        // Fatal on a mismatch, because the dereference below needs a value.
        ASSERT_EQ(parsed.has_value(), row.valid);
        if (row.valid) {
            EXPECT_EQ(*parsed, row.expected);
        }
    }
}

TEST(Version, ComparesPartByPartNumerically) {
    struct Row {
        const wchar_t* lower;
        const wchar_t* higher;
    };
    // Text order would put 5.10 before 5.9 and 10.0 before 5.0.7. Every string here must parse,
    // since the results are dereferenced unchecked.
    const Row rows[] = {
        {L"5.0.7.0", L"5.0.8"}, {L"5.0.7.0", L"5.0.7.1"}, {L"5.9", L"5.10"},
        {L"5.0.7.9", L"5.1"},   {L"4.99.99.99", L"5"},    {L"5.0.7", L"10.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::Utf8(row.lower) + " < " + test::Utf8(row.higher));
        EXPECT_LT(*ParseVersion(row.lower), *ParseVersion(row.higher));
        EXPECT_GT(*ParseVersion(row.higher), *ParseVersion(row.lower));
    }
    EXPECT_EQ(*ParseVersion(L"5.0.7"), *ParseVersion(L"5.0.7.0"));
    EXPECT_EQ(FormatVersion(*ParseVersion(L"5.1")), L"5.1.0.0");
}

TEST(Version, HostIdentityComesFromTheExecutablesVersionResource) {
    // This test program carries the product's own version block.
    const HostIdentity self = ReadHostIdentity();
    ASSERT_TRUE(self.version.has_value());
    // Changes together with the version resource.
    EXPECT_EQ(FormatVersion(*self.version), L"5.0.7.0");
    EXPECT_EQ(self.productName, L"Corvane");

    // The update library itself carries no version block.
    const HostIdentity library = ReadHostIdentity(GetModuleHandleW(L"WinSparkle.dll"));
    EXPECT_FALSE(library.version.has_value());
    EXPECT_TRUE(library.productName.empty());
}

}  // namespace
}  // namespace corvane
