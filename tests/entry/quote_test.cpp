/*
 * Checks how paths are made fit for a one-line message. Each case gives raw bytes and the text
 * Printable must return, and the same expected text, wrapped in marks, serves for Quoted and
 * DoubleQuoted. Control bytes and bytes that form no valid UTF-8 character become \xNN, while
 * valid characters pass unchanged. The decoder that tells a character's length and value is tested
 * on its own at the end.
 */
#include "vekudfs/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The texts are std::string because one of them contains a NUL.
struct QuoteCase {
    const char* name;
    std::string text;
    std::string printable;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

// Whatever the bytes, the message text has no control byte left and no byte
// outside valid UTF-8; the quoted forms only add their marks.
TEST_P(QuoteTest, ShowsEveryPathOnOneLine) {
    const QuoteCase& c = GetParam();
    const std::string shown = vekudfs::Printable(c.text);
    EXPECT_EQ(shown, c.printable);
    EXPECT_EQ(vekudfs::Quoted(c.text), "'" + c.printable + "'");
    EXPECT_EQ(vekudfs::DoubleQuoted(c.text), "\"" + c.printable + "\"");
    // With a signed char, bytes from 0x80 up would be negative and fail the comparison with 0x20.
    for (unsigned char byte : shown)
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << c.name;
}

// Backslashes and quote marks stay as they are, so a shown \x41 may be four characters of the path
// itself.
INSTANTIATE_TEST_SUITE_P(
    Paths, QuoteTest,
    ::testing::Values(QuoteCase{"Plain", "/discs/movie/VIDEO_TS/VTS_01_1.VOB", "/discs/movie/VIDEO_TS/VTS_01_1.VOB"},
                      QuoteCase{"Empty", "", ""}, QuoteCase{"Blanks", " two  blanks ", " two  blanks "},
                      QuoteCase{"QuoteMarks", "it's \"here\"", "it's \"here\""},
                      QuoteCase{"Backslash", "C:\\discs\\x41", "C:\\discs\\x41"},
                      QuoteCase{"Newline", "a\nb\r\n", "a\\x0Ab\\x0D\\x0A"},
                      QuoteCase{"Tab", "tab\there", "tab\\x09here"}, QuoteCase{"Nul", "a\0b"s, "a\\x00b"},
                      QuoteCase{"Escape", "\x1B[31mred", "\\x1B[31mred"}, QuoteCase{"Del", "del\x7F", "del\\x7F"},
                      // U+0085 (next line) and U+009B (a terminal's control sequence introducer).
                      QuoteCase{"C1Controls", "a\xC2\x85z\xC2\x9B", "a\\xC2\\x85z\\xC2\\x9B"},
                      QuoteCase{"ValidMultibyte", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC \xC2\xA0",
                                "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC \xC2\xA0"},
                      QuoteCase{"Latin1", "\xE9t\xE9", "\\xE9t\\xE9"},
                      QuoteCase{"StrayContinuation", "a\x80z", "a\\x80z"},
                      // A sequence cut short shows its lead byte; the byte after it starts afresh.
                      QuoteCase{"CutShort", "\xE6\x97z", "\\xE6\\x97z"},
                      QuoteCase{"CutAtTheEnd", "z\xF0\x9F\x8E", "z\\xF0\\x9F\\x8E"},
                      QuoteCase{"Overlong", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
                      QuoteCase{"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      QuoteCase{"AboveUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      QuoteCase{"LargestCharacter", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

TEST(Utf8Length, GivesTheCharacterAndItsBytesOrZero) {
    uint32_t character = 0;
    // Decoding starts at offset 1, past the "x". The three bytes carry 6, 0x17 and 0x25, which
    // join to 0x65E5.
    EXPECT_EQ(vekudfs::Utf8Length("x\xE6\x97\xA5", 1, character), 3u);
    EXPECT_EQ(character, 0x65E5u);
    EXPECT_EQ(vekudfs::Utf8Length("\xE6\x97", 0, character), 0u);
    // U+0080 is the smallest two-byte character. It counts as valid here, so the escaping of C1
    // controls is a separate decision from validity.
    EXPECT_EQ(vekudfs::Utf8Length("\xC2\x80", 0, character), 2u);
    EXPECT_EQ(character, 0x80u);
}

}  // namespace
