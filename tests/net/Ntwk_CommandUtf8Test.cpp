// Messages read and written as UTF-8: a URL or text value whose bytes are
// not UTF-8 is read with U+FFFD in place of each broken sequence, and every
// text form written (the text command, the JSON frame, the update's object
// text) is UTF-8 whatever the command holds.

#include "net/Ntwk_Command.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Timing.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using nettest::Bytes;

namespace {

const std::string kR = "\xEF\xBF\xBD"; // U+FFFD

std::string Read(const std::string& text, Ntwk_Command& command)
{
    const std::string message = text + std::string(1, '\0');
    command.StreamIn(message.data(), message.size(), Ntwk::kNotTimed);
    return command.GetURL().ToString();
}

} // namespace

TEST(NtwkCommandUtf8, ReadURLsAndTextValuesAreRepaired)
{
    struct Case {
        std::string text;
        std::string path;
        std::string key;   // the one parameter's key, "" for none
        std::string value; // its value
        std::string data;  // the data's compact JSON, "" for none
    } cases[] = {
        {"get /a/\xC3\xA9", "/a/\xC3\xA9", "", "", ""},
        {"get /a/\xFF\xFE", "/a/" + kR + kR, "", "", ""},
        {"get /a?k\xC3=v%FF", "/a", "k" + kR, "v" + kR, ""},
        {"get /a?func_id=%ED%A0%80", "/a", "func_id", kR + kR + kR, ""},
        {"set /a \"x\xE2\x82\"", "/a", "", "", "\"x" + kR + "\""},
        {"set /a x\xF4\x90\x80\x80y", "/a", "", "", "\"x" + kR + kR + kR + kR + "y\""},
        {"set /a \"\xC3\xA9\"", "/a", "", "", "\"\xC3\xA9\""},
        {"{\"path\":\"/a\xF0\x9F\x8E\xB5\",\"data\":1}", "/a\xF0\x9F\x8E\xB5", "", "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Ntwk_Command command(Ntwk_Command::eCmd_Unknown);
        Read(c.text, command);
        EXPECT_EQ(command.GetPath(), c.path);
        if (c.key.empty()) {
            EXPECT_FALSE(command.GetURL().HasParams());
        } else {
            ASSERT_EQ(command.GetURL().mParams.size(), 1u);
            EXPECT_EQ(command.GetURL().mParams.begin()->first, c.key);
            EXPECT_EQ(command.GetURL().mParams.begin()->second, c.value);
        }
        if (!c.data.empty()) {
            ASSERT_TRUE(command.GetData());
            EXPECT_EQ(ZovVar::ToJSONString(*command.GetData(), false), c.data);
        }
    }
}

TEST(NtwkCommandUtf8, EveryTextFormWrittenIsUtf8)
{
    const std::string bad = "x\xFF\xC3";
    Ntwk_URL url("/p/" + bad, false);
    url.SetParam("k" + bad, "v" + bad);
    Ntwk_SetCommand set(url, ZovJsonValue(ZovJson::StringRef(bad.c_str())));
    Ntwk_UpdateCommand update(url, bad);
    struct Case {
        const char* what;
        Ntwk_Command& command;
        int32_t format;
    } cases[] = {
        {"text command", set, Ntwk_Command::eFormat_Text},
        {"JSON frame of a request", set, Ntwk_Command::eFormat_JSONFrame},
        {"JSON frame of an update", update, Ntwk_Command::eFormat_JSONFrame},
        {"update text", update, Ntwk_Command::eFormat_Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = Bytes(*c.command.StreamOut(nullptr, c.format, 0));
        EXPECT_TRUE(ZovStringUtils::IsValidUtf8(bytes)) << bytes;
        EXPECT_NE(bytes.find("x" + kR + kR), std::string::npos) << bytes;
    }
}
