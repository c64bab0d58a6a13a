// The configuration service's names in UTF-8: texts that do not convert are
// dropped with a line, never thrown.

#include "service/dante/Dante_TextConversion.h"
#include "service/dante/Dante_ConMonMgrHost.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each good text goes both ways, so a row checks the two converters against each other as well as
// against the expected value.
TEST(DanteTextConversion, WellFormedTextsRoundTripAndBrokenOnesAreRefused)
{
    // The non-ASCII rows cover UTF-8 sequences of two, three and four bytes. U+1F3A7 lies above
    // 0xFFFF, so its UTF-16 form is the surrogate pair D83C DFA7.
    const struct {
        std::string utf8;
        std::u16string utf16;
        bool ok;
    } cases[] = {
        {"en0", u"en0", true},
        {"Wi-Fi 2", u"Wi-Fi 2", true},
        {"\xC3\xA9th\xE2\x82\xAC", u"\u00e9th\u20ac", true},
        {"\xF0\x9F\x8E\xA7", u"\U0001F3A7", true},
        {"", u"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::u16string wide;
        std::string narrow;
        EXPECT_TRUE(Dante_Utf8ToUtf16(c.utf8, wide));
        EXPECT_EQ(wide, c.utf16);
        EXPECT_TRUE(Dante_Utf16ToUtf8(c.utf16, narrow));
        EXPECT_EQ(narrow, c.utf8);
    }
    // In turn: a byte UTF-8 never uses, sequences cut short after one and two bytes, an overlong
    // form of '/', and an encoded surrogate (U+D800).
    for (const char* bad : {"\xFF", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"}) {
        // Starts non-empty so that the check below proves a refused text clears the output.
        std::u16string wide = u"x";
        EXPECT_FALSE(Dante_Utf8ToUtf16(bad, wide));
        EXPECT_TRUE(wide.empty());
    }
    // A high surrogate alone, a low one alone, and a high one that ends the text after a valid
    // unit.
    for (const std::u16string& bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                      std::u16string{u'a', u'\xD83C'}}) {
        std::string narrow = "x";
        EXPECT_FALSE(Dante_Utf16ToUtf8(bad, narrow));
        EXPECT_TRUE(narrow.empty());
    }
}

TEST(DanteTextConversion, AnAdapterWhoseNameDoesNotConvertIsDroppedWithOneLine)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    Dante_ConMonMgr::ClientEvent event;
    event.flags = Dante_ConMonMgr::kStateChanged;
    event.primary = std::u16string(1, u'\xD800');
    // The broken name stands between two good ones, so both neighbours must survive the drop.
    event.adapters = {{u"en0", u""}, {std::u16string(1, u'\xD800'), u""}, {u"en5", u""}};
    const Dante_ConMonMgrHost::AdapterInfo info = Dante_ConMonMgrHost::ToAdapterInfo(event);
    EXPECT_EQ(info.primary, "");
    EXPECT_EQ(info.adapters, (std::map<std::string, std::string>{{"en0", ""}, {"en5", ""}}));
    EXPECT_EQ(log.Count("an adapter's name is not text, dropped"), 1);
    EXPECT_EQ(log.Count("the primary adapter's name is not text, dropped"), 1);
}

} // namespace
