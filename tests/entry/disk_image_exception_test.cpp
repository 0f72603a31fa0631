/*
 * Checks that the exception owns its text: changing the source string, a copy or an assigned
 * object leaves the others as they were, and the text survives being thrown.
 */
#include "entry/disk_image_exception.h"

#include <gtest/gtest.h>

namespace {

TEST(CDiskImageException, KeepsItsOwnCopyOfTheText) {
    String text("D:/images/out/udfs.bin");
    const CDiskImageException raised(2, text);
    text.Assign("changed", -1);
    EXPECT_EQ(raised.Code, 2);
    EXPECT_STREQ(raised.Text.CStr(), "D:/images/out/udfs.bin");
}

TEST(CDiskImageException, CopiesAreIndependent) {
    const CDiskImageException raised(0, "C:/discs/movie/a.vob");
    CDiskImageException copy(raised);
    copy.Text.ReplaceAll("/", "\\", false);
    EXPECT_STREQ(copy.Text.CStr(), "C:\\discs\\movie\\a.vob");
    EXPECT_STREQ(raised.Text.CStr(), "C:/discs/movie/a.vob");

    // Starts with another code and text, so the checks below show that assignment replaces both.
    CDiskImageException assigned(7, "300");
    assigned = raised;
    assigned.Text.Append(StringView("!"));
    EXPECT_EQ(assigned.Code, 0);
    EXPECT_STREQ(assigned.Text.CStr(), "C:/discs/movie/a.vob!");
    EXPECT_STREQ(raised.Text.CStr(), "C:/discs/movie/a.vob");
}

TEST(CDiskImageException, NullOrEmptyTextGivesAnEmptyText) {
    EXPECT_STREQ(CDiskImageException(3, StringView()).Text.CStr(), "");
    EXPECT_STREQ(CDiskImageException(6, "").Text.CStr(), "");
}

TEST(CDiskImageException, TravelsByValueWithItsText) {
    try {
        // The joined string is a temporary that is gone before the handler runs, so the handler
        // can read the text only from the exception's own copy.
        throw CDiskImageException(4, String("Volume: ") + StringView("NAME"));
    } catch (const CDiskImageException& caught) {
        EXPECT_EQ(caught.Code, 4);
        EXPECT_STREQ(caught.Text.CStr(), "Volume: NAME");
    }
}

}  // namespace
