/*
 * Exercises a non-owning view of characters and the String built on it, which owns its buffer. The
 * buffer grows and shrinks in steps of 32 bytes, and most changing operations are followed by
 * ExpectWellFormed, which checks length against capacity. Both types carry a cursor that Find
 * advances past each hit, so later tests depend on how assigning, replacing and truncating move
 * it. The rest covers number formatting, substrings, concatenation and assignment through the base
 * type.
 */
#include "foundation/string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies up to the first NUL, so a text with a NUL inside has to be compared with its length
// given, as the AppendCharacters test does.
std::string Text(const StringView& view) {
    return std::string(view.CStr());
}

// The invariant every String keeps after a change.
void ExpectWellFormed(const String& s) {
    EXPECT_EQ(s.Length(), std::strlen(s.CStr()));
    if (s.Capacity() == 0) {
        EXPECT_EQ(s.Length(), 0u);
    } else {
        // Capacity is strictly greater than length because the terminator needs a byte too.
        // Capacity 0 means that there is no buffer, and then the text must be empty.
        EXPECT_EQ(s.Capacity() % 32, 0u);
        EXPECT_GT(s.Capacity(), s.Length());
    }
}

TEST(StringReserve, RoundsToTheNextMultipleOf32AboveTheNeed) {
    struct Case {
        unsigned need;
        unsigned capacity;
    };
    // The need leaves out the terminator: 31 characters fit in 32 bytes, while 32 already take 64.
    // The capacity is (need / 32 + 1) * 32.
    const Case cases[] = {{1, 32}, {31, 32}, {32, 64}, {63, 64}, {64, 96}, {255, 256}};
    for (const Case& c : cases) {
        String s;
        s.Reserve(c.need);
        EXPECT_EQ(s.Capacity(), c.capacity) << "need " << c.need;
    }
}

TEST(StringReserve, ZeroReleasesTheBuffer) {
    String s("abcdef");
    s.Reserve(0);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_STREQ(s.CStr(), "");
}

TEST(StringReserve, GrowingKeepsTheText) {
    String s("abc");
    s.Reserve(100);
    EXPECT_EQ(s.Capacity(), 128u);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.Length(), 3u);
}

TEST(StringReserve, ShrinksOnlyWhenMoreThanEightTimesTheRoundedNeed) {
    String kept;
    kept.Reserve(255);
    ASSERT_EQ(kept.Capacity(), 256u);
    // Ten characters round to 32 bytes. The buffer is 8 times that, which is not more than eight,
    // so it stays.
    kept.Assign("0123456789", -1);
    EXPECT_EQ(kept.Capacity(), 256u);  // 256 / 32 = 8
    EXPECT_EQ(Text(kept), "0123456789");

    String shrunk;
    shrunk.Reserve(287);
    ASSERT_EQ(shrunk.Capacity(), 288u);
    // Here the buffer is 9 times the rounded need, so it is replaced by one of 32 bytes.
    shrunk.Assign("0123456789", -1);
    EXPECT_EQ(shrunk.Capacity(), 32u);  // 288 / 32 = 9
    EXPECT_EQ(Text(shrunk), "0123456789");
}

TEST(StringAssign, CountTakesAPrefixOrTheWholeText) {
    struct Case {
        const char* text;
        int count;
        const char* expected;
        unsigned capacity;
    };
    // A count of 0 or below means the whole text, and one past the end is cut to the length.
    // Copying stops at a NUL even when the count reaches beyond it. A null or empty text releases
    // the buffer that "previous text" had, hence capacity 0.
    const Case cases[] = {
        {"abcdef", 3, "abc", 32},   {"abcdef", 10, "abcdef", 32}, {"abcdef", 0, "abcdef", 32},
        {"abcdef", -1, "abcdef", 32}, {nullptr, 5, "", 0},         {nullptr, -1, "", 0},
        {"", -1, "", 0},            {"ab\0cd", 5, "ab", 32},
    };
    for (const Case& c : cases) {
        String s("previous text");
        s.Assign(c.text, c.count);
        EXPECT_EQ(Text(s), c.expected) << "count " << c.count;
        EXPECT_EQ(s.Length(), std::strlen(c.expected));
        EXPECT_EQ(s.Capacity(), c.capacity);
        ExpectWellFormed(s);
    }
}

TEST(StringAssign, ChangingTheTextResetsTheCursor) {
    String s("a b c");
    ASSERT_EQ(s.Find("b", false), 2);
    // The first Find left the cursor at 3. Kept there, it would miss the "b" at position 2 of the
    // new text.
    s.Assign("x b", -1);
    EXPECT_EQ(s.Cursor(), 0u);
    EXPECT_EQ(s.Find("b", false), 2);
}

TEST(StringAssign, OwnBufferLeavesTextAndCursorAlone) {
    String s("abcdef");
    ASSERT_EQ(s.Find("c", false), 2);
    // Assigning from the start of its own buffer changes nothing, so even the count of 2 does not
    // shorten the text.
    s.Assign(s.CStr(), 2);
    EXPECT_EQ(Text(s), "abcdef");
    EXPECT_EQ(s.Cursor(), 3u);
    s = s;
    EXPECT_EQ(Text(s), "abcdef");
    EXPECT_EQ(s.Cursor(), 3u);
}

TEST(StringAssign, TailOfOwnBufferSurvivesAShrinkingReallocation) {
    String s(std::string(300, 'a').append("0123456789").c_str());
    ASSERT_EQ(s.Capacity(), 320u);
    // The source lies inside the buffer that this call replaces: 310 characters sit in 320 bytes,
    // ten times the 32 now needed. The tail must be copied before the old buffer is released.
    s.Assign(s.CStr() + 300, -1);
    EXPECT_EQ(Text(s), "0123456789");
    EXPECT_EQ(s.Capacity(), 32u);
}

TEST(StringConstruct, DefaultIsEmptyWithoutBufferButNeverNull) {
    String s;
    EXPECT_NE(s.CStr(), nullptr);
    EXPECT_STREQ(s.CStr(), "");
    EXPECT_EQ(s.Capacity(), 0u);
    // A view of null behaves as an empty text, so callers can pass CStr() on without a null check.
    StringView nothing(static_cast<const char*>(nullptr));
    EXPECT_NE(nothing.CStr(), nullptr);
    EXPECT_EQ(nothing.Length(), 0u);
}

TEST(StringConstruct, CopiesAreDeepAndIndependent) {
    String original("C:/discs");
    String copy(original);
    EXPECT_NE(copy.CStr(), original.CStr());
    copy.Append("/movie");
    EXPECT_EQ(Text(original), "C:/discs");
    EXPECT_EQ(Text(copy), "C:/discs/movie");

    const char literal[] = "view";
    String fromView{StringView(literal)};
    EXPECT_NE(fromView.CStr(), literal);
    EXPECT_EQ(Text(fromView), "view");
}

TEST(StringConstruct, NumbersUseTheGivenFormatInA64ByteBuffer) {
    struct Case {
        unsigned value;
        const char* format;
        const char* expected;
    };
    // A null format prints plain decimal. The capacity is 64 whatever the number of characters,
    // unlike the rounding that Reserve does.
    const Case cases[] = {
        {42, nullptr, "42"},       {4294967295u, nullptr, "4294967295"}, {0, "%u", "0"},
        {255, "%8X", "      FF"}, {255, "0x%x", "0xff"},               {255, "0x%X", "0xFF"},
        {255, "%x ", "ff "},       {3054, "0x%X ", "0xBEE "},
    };
    for (const Case& c : cases) {
        String s(c.value, c.format);
        EXPECT_EQ(Text(s), c.expected);
        EXPECT_EQ(s.Length(), std::strlen(c.expected));
        EXPECT_EQ(s.Capacity(), 64u);
    }
    EXPECT_EQ(Text(String(-1)), "-1");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    EXPECT_EQ(Text(String(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(Text(String(7, "%d")), "7");
}

TEST(StringAppend, ChainsTextsAndNumbers) {
    String s("Sector ");
    // Append returns the string itself, which allows the chain. The unsigned 257u and the signed
    // -3 are both turned into decimal text.
    s.Append(257u).Append(StringView(", delta ")).Append(-3);
    EXPECT_EQ(Text(s), "Sector 257, delta -3");
    ExpectWellFormed(s);
}

TEST(StringAppend, EmptyToEmptyAllocatesNothing) {
    String s;
    s.Append(StringView(""));
    s.Append(String());
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_STREQ(s.CStr(), "");
}

TEST(StringAppend, RepeatedAppendsKeepTheInvariant) {
    // The text grows to 600 characters in steps of 3, so the checks run on both sides of many
    // 32-byte boundaries.
    String s;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        s.Append(StringView("xyz"));
        expected += "xyz";
        ASSERT_EQ(Text(s), expected);
        ExpectWellFormed(s);
    }
}

// The piecewise appends of the trace: the same text as Append, NULs kept,
// the buffer replaced only when the characters do not fit, and a truncated
// string filled again in the buffer it kept.
TEST(StringAppendCharacters, AppendsLikeAppendAndKeepsTheBufferWhileTheTextFits) {
    String s;
    // The count decides how much is appended, so the NUL is kept and the length is 5.
    // ExpectWellFormed would fail here, as strlen stops at 2.
    s.AppendCharacters("ab\0cd", 5);
    EXPECT_EQ(s.Length(), 5u);
    EXPECT_EQ(std::string(s.CStr(), s.Length()), std::string("ab\0cd", 5));
    s.AppendCharacters("ignored", 0);
    EXPECT_EQ(s.Length(), 5u);

    String grown("x");
    grown.Reserve(100);
    const char* buffer = grown.CStr();
    // GrowBy returns the place for the new characters and already counts them in the length. The
    // caller must fill them in; no further call is needed to finish the text.
    char* at = grown.GrowBy(3);
    std::memcpy(at, "yz!", 3);
    EXPECT_EQ(Text(grown), "xyz!");
    EXPECT_EQ(grown.CStr(), buffer) << "fits: the buffer stays";
    ExpectWellFormed(grown);
    std::string expected = "xyz!";
    for (int i = 0; i < 100; ++i) {
        grown.AppendCharacters("0123456789", 10);
        expected += "0123456789";
    }
    EXPECT_EQ(Text(grown), expected);
    ExpectWellFormed(grown);

    // The text is now 1004 characters long, so truncating to 2000 has no effect. Truncating to 0
    // keeps the buffer, whereas Reserve(0) releases it.
    const unsigned capacity = grown.Capacity();
    grown.Truncate(2000);
    EXPECT_EQ(Text(grown), expected) << "longer than the text: nothing happens";
    grown.Truncate(0);
    EXPECT_STREQ(grown.CStr(), "");
    EXPECT_EQ(grown.Capacity(), capacity);
    grown.AppendCharacters("again", 5);
    EXPECT_EQ(Text(grown), "again");
    ExpectWellFormed(grown);
}

TEST(StringAppendCharacters, TruncatingMovesACursorBeyondTheNewEnd) {
    String s("one two three");
    ASSERT_GE(s.Find(StringView("three"), false), 0);
    // The hit at 8 left the cursor at 13, past the new end at 3. Left there, the next search would
    // start outside the text.
    s.Truncate(3);
    EXPECT_EQ(s.Cursor(), 3u);
    EXPECT_EQ(Text(s), "one");
}

TEST(StringReplace, CasesAndPadding) {
    struct Case {
        const char* before;
        unsigned pos;
        unsigned count;
        const char* with;
        const char* after;
    };
    const Case cases[] = {
        {"ab", 4, 0, "x", "ab  x"},          // past the end: the gap becomes blanks
        {"", 3, 0, "x", "   x"},             // empty: pos blanks, then the text
        {"", 0, 5, "x", "x"},
        {"abcdef", 1, 2, "XYZ", "aXYZdef"},  // the tail stays
        {"abcdef", 4, 9, "Q", "abcdQ"},      // count cut to the end: no tail
        {"abcdef", 2, 2, "", "abef"},
        {"abcdef", 6, 0, "gh", "abcdefgh"},
        {"abcdef", 0, 0, ">", ">abcdef"},
        {"abcdef", 0, 6, "", ""},
    };
    for (const Case& c : cases) {
        String s(c.before);
        s.Replace(c.pos, c.count, StringView(c.with));
        EXPECT_EQ(Text(s), c.after) << c.before << " at " << c.pos;
        ExpectWellFormed(s);
    }
    String emptied("abcdef");
    // Replacing everything with nothing releases the buffer, in contrast to Truncate(0).
    emptied.Replace(0, 6, StringView(""));
    EXPECT_EQ(emptied.Capacity(), 0u);
}

TEST(StringReplace, MovesACursorThatLiesAfterThePosition) {
    String s("abcdef");
    ASSERT_EQ(s.Find("d", false), 3);
    ASSERT_EQ(s.Cursor(), 4u);
    // Two characters give way to three before the cursor, so it moves from 4 to 5 and still stands
    // just after the "d". Find then meets the "e" at 5 and leaves the cursor at 6.
    s.Replace(1, 2, StringView("XYZ"));
    EXPECT_EQ(s.Cursor(), 5u);
    EXPECT_EQ(s.Find("e", false), 5);
    s.Replace(6, 0, StringView("!!"));  // at or after the cursor: it stays
    EXPECT_EQ(s.Cursor(), 6u);
}

TEST(StringReplace, FindAndReplaceLoopKeepsItsPlace) {
    String s("a\\b\\c\\\\");
    int hit;
    int hits = 0;
    // Each hit leaves the cursor one past the backslash, and the replacement, one character
    // longer, pushes it past the inserted text. The first hit is at 1, the next at 4 in
    // "a//b\c\\". The loop ends because the search resumes after each insertion.
    while ((hit = s.Find("\\", false)) >= 0) {
        s.Replace(static_cast<unsigned>(hit), 1, StringView("//"));
        ++hits;
    }
    EXPECT_EQ(hits, 4);
    EXPECT_EQ(Text(s), "a//b//c////");
}

TEST(StringReplace, ShrinkingReallocationKeepsTheTail) {
    // 300 characters in a 320-byte buffer; the result needs 32 bytes, so the
    // buffer is reallocated while the tail still lies at position 299.
    String s(std::string(299, 'a').append("Z").c_str());
    ASSERT_EQ(s.Capacity(), 320u);
    s.Replace(0, 299, StringView("x"));
    EXPECT_EQ(Text(s), "xZ");
    EXPECT_EQ(s.Capacity(), 32u);
}

TEST(StringFind, WalksThroughTheTextAndRestartsAfterReset) {
    String s("a\\b\\c");
    // Every hit moves the cursor behind the match, so the same call gives the next occurrence, and
    // the caller must reset the cursor to search from the start again.
    EXPECT_EQ(s.Find("\\", false), 1);
    EXPECT_EQ(s.Find("\\", false), 3);
    EXPECT_EQ(s.Find("\\", false), -1);
    s.ResetCursor();
    EXPECT_EQ(s.Find("\\", false), 1);
}

TEST(StringFind, WholeWordNeedsDelimitersOnBothSides) {
    struct Case {
        const char* text;
        int expected;
    };
    // The start and the end of the text count as word boundaries. In "food foo" the first match is
    // followed by "d", so the search goes on to 5. Parentheses, hyphens and underscores are no
    // delimiters, which is why "(foo)" and "foo-foo" have no match at all.
    const Case cases[] = {
        {"food foo", 5}, {"foo.bar", 0},    {"xfoo", -1},      {"\"foo\"", 1},   {"a\tfoo;", 2},
        {"foo", 0},      {"foo_ foo?", 5},  {"foofoo foo", 7}, {"(foo)", -1},    {"foo-foo", -1},
    };
    for (const Case& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.Find("foo", true), c.expected) << c.text;
    }
}

TEST(StringFind, NothingToSearchLeavesTheCursor) {
    String s("abc");
    ASSERT_EQ(s.Find("a", false), 0);
    // An empty pattern is reported as not found and does not match at the cursor.
    EXPECT_EQ(s.Find("", false), -1);
    EXPECT_EQ(s.Cursor(), 1u);
    String empty;
    EXPECT_EQ(empty.Find("a", false), -1);
    EXPECT_EQ(empty.Cursor(), 0u);
    ASSERT_EQ(s.Find("c", false), 2);
    EXPECT_EQ(s.Find("c", false), -1);  // cursor at the end
    EXPECT_EQ(s.Cursor(), 3u);
}

TEST(StringReplaceAll, CountsAndResumesAfterTheInsertedText) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        bool wholeWord;
        unsigned count;
        const char* after;
    };
    // Resuming after the inserted text keeps "a" replaced by "aa" to one replacement instead of an
    // endless one. Without whole words, the start of "food" is replaced too and becomes "bard". An
    // empty pattern changes nothing and counts 0.
    const Case cases[] = {
        {"a/b/c", "/", "\\", false, 2, "a\\b\\c"},
        {"ab", "a", "aa", false, 1, "aab"},
        {"aaa", "a", "", false, 3, ""},
        {"foo food foo", "foo", "bar", true, 2, "bar food bar"},
        {"foo food foo", "foo", "bar", false, 3, "bar bard bar"},
        {"", "a", "b", false, 0, ""},
        {"abc", "", "x", false, 0, "abc"},
    };
    for (const Case& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.ReplaceAll(c.pattern, c.replacement, c.wholeWord), c.count) << c.text;
        EXPECT_EQ(Text(s), c.after);
        ExpectWellFormed(s);
    }
}

TEST(StringSubstring, NormalisesPositionsAndReversesWhenFromIsAfterTo) {
    struct Case {
        int from;
        int to;
        const char* expected;
    };
    // A negative position counts back from just past the last character: with six characters -1 is
    // 6, -3 is 4 and -7 is 0. Positions beyond the text are cut to 6. The end is exclusive, so 4
    // to 1 takes "bcd", the characters from 1 up to 4, and returns them reversed as "dcb".
    const Case cases[] = {
        {0, 2, "ab"},  {2, -1, "cdef"}, {-3, -1, "ef"}, {-6, 2, "b"},     {-7, 2, "ab"},
        {4, 1, "dcb"}, {3, 3, ""},      {0, 99, "abcdef"}, {99, 0, "fedcba"}, {-1, -7, "fedcba"},
    };
    const String s("abcdef");
    for (const Case& c : cases) {
        String part = s.Substring(c.from, c.to);
        EXPECT_EQ(Text(part), c.expected) << c.from << ", " << c.to;
        ExpectWellFormed(part);
    }
    // For an empty text -1 becomes 0, so both ends meet and the result is empty.
    EXPECT_EQ(Text(String().Substring(0, -1)), "");
}

TEST(StringConcatenate, BuildsANewStringFromBothTexts) {
    const String left("udfs");
    EXPECT_EQ(Text(left + StringView(".bin")), "udfs.bin");
    EXPECT_EQ(Text(StringView("D:/out") + left), "D:/outudfs");
    EXPECT_EQ(Text("/" + left), "/udfs");
    // A null left operand counts as an empty text.
    EXPECT_EQ(Text(static_cast<const char*>(nullptr) + left), "udfs");
    EXPECT_EQ(Text(left + left), "udfsudfs");
    EXPECT_EQ(Text(left), "udfs");
}

TEST(StringViewAssign, IsShallowAndResetsTheCursor) {
    const char first[] = "first";
    const char second[] = "second one";
    StringView view(first);
    ASSERT_EQ(view.Find("r", false), 2);
    // The view now points at the other array, which must therefore outlive it. The cursor goes
    // back to 0 because its old value was a place in the former text.
    view = StringView(second);
    EXPECT_EQ(view.CStr(), second);
    EXPECT_EQ(view.Length(), 10u);
    EXPECT_EQ(view.Cursor(), 0u);

    StringView copy(view);
    EXPECT_EQ(copy.CStr(), second);
    EXPECT_EQ(copy.Length(), 10u);
}

TEST(StringViewAssign, ThroughABaseReferenceAStringCopiesDeeply) {
    const char literal[] = "hello";
    String target("old");
    StringView& asView = target;
    // The target is seen as a view but must still copy the characters into its own buffer. With
    // the shallow assignment it would hold the literal's address as though it owned it.
    asView = StringView(literal);
    EXPECT_EQ(Text(target), "hello");
    EXPECT_NE(target.CStr(), literal);
    EXPECT_EQ(target.Length(), 5u);
    EXPECT_EQ(target.Capacity(), 32u);
}

TEST(StringViewAssign, ViewCopiedFromAStringShowsItsCharacters) {
    String s("abc");
    StringView view(s);
    // The view shares the string's buffer, so it is valid only until the string replaces or
    // releases that buffer.
    EXPECT_EQ(view.CStr(), s.CStr());
    EXPECT_EQ(view.Length(), 3u);
    // The String made here copies the text and starts with its own cursor at 0.
    EXPECT_EQ(String(view).Find("c", false), 2);
}

TEST(StringDelimiters, HoldTheDocumentedBytes) {
    EXPECT_STREQ(StringView::WordStartDelimiters, " \"\t\n\r\v\f");
    // This is the start set plus the marks . , ; : ! and ?, so such a mark may close a word but
    // not open one. That is how "foo.bar" matches at 0.
    EXPECT_STREQ(StringView::WordEndDelimiters, " .,;:!?\"\t\n\r\v\f");
}

}  // namespace
