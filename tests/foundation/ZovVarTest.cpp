/*
 * Pins down the behaviour of the ZovVar helpers over JSON values: member access, conversions,
 * comparison, text and stream output, and file reading and writing. Most tests parse a small
 * document with Parsed(), call one helper and compare the result, including what stays unchanged
 * after a failure. The file tests share a fixture with a temporary folder and also count its
 * entries, to show that no temporary files remain. Tables of inputs and expected results are
 * matched by index, so both sides must be edited together.
 */
#include "foundation/ZovVar.h"
#include "support/AssertRecorder.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Uses EXPECT rather than ASSERT because a function that returns a value cannot use the fatal
// form; after a parse error the test goes on with whatever document resulted.
ZovJsonDocument Parsed(const char* text)
{
    ZovJsonDocument doc;
    doc.Parse(text);
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps line breaks as they are stored.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(ZovVarMembers, LookupsNeverFail)
{
    // The parser keeps both "a" members, so the count is 3, and a lookup finds the first one, 1
    // and not 2.
    ZovJsonDocument doc = Parsed(R"({"a":1,"f":false,"a":2})");
    EXPECT_EQ(ZovVar::GetMember(doc, "a").GetInt(), 1);
    EXPECT_EQ(ZovVar::GetMember(doc, std::string("a")).GetInt(), 1);
    EXPECT_TRUE(ZovVar::GetMember(doc, "missing").IsNull());
    EXPECT_TRUE(ZovVar::GetMember(ZovJsonValue(5), "a").IsNull());
    EXPECT_EQ(doc.MemberCount(), 3u) << "lookups create nothing";
    EXPECT_TRUE(ZovVar::GetNull().IsNull());
    EXPECT_TRUE(ZovVar::sNullValue.IsNull());

    // A null object pointer and a missing member both count as "not false"; of these cases only
    // the stored false gives false.
    EXPECT_TRUE(ZovVar::IsMemberNotFalse(nullptr, "a"));
    EXPECT_TRUE(ZovVar::IsMemberNotFalse(&doc, "missing"));
    EXPECT_TRUE(ZovVar::IsMemberNotFalse(&doc, "a"));
    EXPECT_FALSE(ZovVar::IsMemberNotFalse(&doc, "f"));
}

TEST(ZovVarMembers, SetMember)
{
    ZovJsonDocument doc;
    auto& a = doc.GetAllocator();
    // The root starts as a string, to show that SetMember turns a non-object target into an object
    // instead of refusing.
    doc.SetString("not an object", a);
    ZovJsonValue value(7);
    EXPECT_TRUE(ZovVar::SetMember("n", value, doc, a));
    EXPECT_TRUE(value.IsNull()) << "moved into the new member";
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc.MemberCount(), 1u);

    ZovJsonValue same(7);
    EXPECT_FALSE(ZovVar::SetMember("n", same, doc, a));
    EXPECT_EQ(same.GetInt(), 7) << "an equal value leaves both alone";

    // When the values differ they are swapped: the document gets 8 and the caller's variable ends
    // up with the old 7. The caller must not expect its value to survive a call that returns true.
    ZovJsonValue other(8);
    EXPECT_TRUE(ZovVar::SetMember("n", other, doc, a));
    EXPECT_EQ(doc["n"].GetInt(), 8);
    EXPECT_EQ(other.GetInt(), 7) << "the caller gets the old value back";
}

TEST(ZovVarMembers, SetStringMember)
{
    ZovJsonDocument doc(ZovJson::kObjectType);
    auto& a = doc.GetAllocator();
    EXPECT_TRUE(ZovVar::SetStringMember("s", "a text long enough to be stored", doc, a));
    EXPECT_FALSE(ZovVar::SetStringMember("s", "a text long enough to be stored", doc, a));
    EXPECT_TRUE(ZovVar::SetStringMember("s", "b", doc, a));
    EXPECT_EQ(std::string(doc["s"].GetString()), "b");
    // The number 3 and the text "3" are different values here, so storing the text is reported as
    // a change.
    doc["s"].SetInt(3);
    EXPECT_TRUE(ZovVar::SetStringMember("s", "3", doc, a));
}

TEST(ZovVarMembers, ReplaceMemberMovesTheMemberToTheEnd)
{
    ZovJsonDocument doc = Parsed(R"({"a":1,"b":5000000000,"c":"x"})");
    auto& a = doc.GetAllocator();
    // Returns the previous value, or the last argument when there is none of a fitting type.
    // 5000000000 does not fit in 32 bits, so this also shows that the int64_t form keeps the full
    // value.
    EXPECT_EQ(ZovVar::ReplaceMember(doc, "b", int64_t(9), a, int64_t(-1)), 5000000000);
    std::string order;
    for (const auto& m : doc.GetObject())
        order += m.name.GetString();
    // The old member is removed and the new one appended, so a, b, c becomes a, c, b. Code that
    // relies on member order has to allow for this.
    EXPECT_EQ(order, "acb");
    EXPECT_EQ(doc["b"].GetInt64(), 9);

    EXPECT_EQ(ZovVar::ReplaceMember(doc, "c", int64_t(1), a, int64_t(-1)), -1)
        << "a string is not the previous number";
    EXPECT_EQ(ZovVar::ReplaceMember(doc, "new", int32_t(4), a, int32_t(-2)), -2);
    EXPECT_EQ(ZovVar::ReplaceMember(doc, "new", int32_t(5), a, int32_t(-2)), 4);
    EXPECT_EQ(ZovVar::ReplaceMember(doc, "flag", true, a, false), false);
    EXPECT_EQ(ZovVar::ReplaceMember(doc, "flag", false, a, false), true);
    EXPECT_EQ(ZovVar::ReplaceMember(doc, "text", "one", a, "none"), "none");
    EXPECT_EQ(ZovVar::ReplaceMember(doc, "text", "two", a, "none"), "one");
    EXPECT_EQ(std::string(doc["text"].GetString()), "two");

    ZovJsonValue number(3);
    EXPECT_EQ(ZovVar::ReplaceMember(number, "x", int64_t(1), a, int64_t(77)), 77);
    EXPECT_EQ(number.GetInt(), 3) << "not an object: unchanged";
}

TEST(ZovVarConversions, ToBool)
{
    ZovJsonDocument doc =
        Parsed(R"([true,false,null,{},0,7,-1,4294967296,0.49,0.5,-3.0,"true","True","false",)"
               R"("False","TRUE","",[],0])");
    // Doubles switch at 0.5, so 0.49 is false, and -3.0 is false although the integer -1 is true.
    // 4294967296 is 2^32, whose low 32 bits are zero; it would turn false if it were cut to 32
    // bits. Of the texts, "true" and "True" count as true but "TRUE" does not.
    const bool expected[] = {true,  false, false, false, false, true,  true,  true,  false, true,
                             false, true,  true,  false, false, false, false, false, false};
    ASSERT_EQ(doc.Size(), std::size(expected));
    for (ZovJson::SizeType i = 0; i < doc.Size(); ++i)
        EXPECT_EQ(ZovVar::ToBool(doc[i]), expected[i]) << ZovVar::ToJSONString(doc[i]);
    const uint8_t bytes[1] = {1};
    ZovJsonValue binary;
    binary.SetBinaryRef(bytes, 1, ZovJson::kBinaryUint8);
    EXPECT_FALSE(ZovVar::ToBool(binary));
    EXPECT_STREQ(BoolToString(true), "true");
    EXPECT_STREQ(BoolToString(false), "false");
}

TEST(ZovVarConversions, UnconvertibleKindsReportOneAssertion)
{
    ZovJsonDocument doc = Parsed(R"(["TRUE",[1],{"a":1}])");
    const uint8_t bytes[1] = {1};
    ZovJsonValue binary;
    binary.SetBinaryRef(bytes, 1, ZovJson::kBinaryUint8);
    ZovMemoryStream<char> stream;
    struct Case {
        const char* function;
        std::function<void()> call;
    } cases[] = {
        {"ToBool", [&] { EXPECT_FALSE(ZovVar::ToBool(doc[0])); }},
        {"ToBool", [&] { EXPECT_FALSE(ZovVar::ToBool(binary)); }},
        {"ToInt64", [&] { EXPECT_EQ(ZovVar::ToInt64(doc[1]), 0); }},
        {"ToInt64", [&] { EXPECT_EQ(ZovVar::ToInt64(binary), 0); }},
        {"ReplaceMember",
         [&] {
             EXPECT_EQ(ZovVar::ReplaceMember(doc[1], "a", true, doc.GetAllocator(), true), true);
         }},
        {"ToStream", [&] { ZovVar::ToStream(doc, stream, 4); }},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so that the count of one covers only the call just made.
        zovtest::AssertRecorder recorder;
        c.call();
        const auto reports = recorder.Reports();
        ASSERT_EQ(reports.size(), 1u) << c.function;
        EXPECT_EQ(reports[0].condition, "false");
        EXPECT_EQ(reports[0].function, c.function);
        EXPECT_EQ(reports[0].file, "ZovVar.cpp");
    }
    zovtest::AssertRecorder quiet;
    static_cast<void>(ZovVar::ToBool(doc[2]));
    ZovVar::ToInt64(doc[2]);
    ZovVar::ToDouble(binary);
    EXPECT_TRUE(quiet.Reports().empty());
    // The ToStream case above passed 4, which is rejected with an assertion before anything
    // reaches the stream.
    EXPECT_EQ(stream.GetLength(), 0u);
}

TEST(ZovVarConversions, ToInt64)
{
    ZovJsonDocument doc = Parsed(R"([2.5,-2.5,-2.4,"12abc","abc"," -7",true,false,null,{},[1],)"
                                 R"(-5,4294967295,18446744073709551615,1e300])");
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, while -2.4 gives -2. Text yields
    // its leading number, so "12abc" is 12 and "abc" is 0. The largest unsigned 64-bit integer
    // keeps its bits and becomes -1, whereas the double 1e300 is clamped to the int64_t maximum.
    const int64_t expected[] = {3,  -3, -2,         12, 0,
                                -7, 1,  0,          0,  0,
                                0,  -5, 4294967295, -1, std::numeric_limits<int64_t>::max()};
    ASSERT_EQ(doc.Size(), std::size(expected));
    for (ZovJson::SizeType i = 0; i < doc.Size(); ++i)
        EXPECT_EQ(ZovVar::ToInt64(doc[i]), expected[i]) << ZovVar::ToJSONString(doc[i]);
}

TEST(ZovVarConversions, ToDouble)
{
    ZovJsonDocument doc =
        Parsed(R"(["1e3","x","",true,false,null,{},[],-4,18446744073709551615," 2.5kg"])");
    // Text is read up to the first character that is not part of a number, after leading blanks,
    // so " 2.5kg" gives 2.5. The largest unsigned 64-bit integer has no exact double; the literal
    // here rounds the same way, so the exact comparison holds.
    const double expected[] = {
        1000.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, -4.0, 18446744073709551615.0, 2.5};
    ASSERT_EQ(doc.Size(), std::size(expected));
    for (ZovJson::SizeType i = 0; i < doc.Size(); ++i)
        EXPECT_EQ(ZovVar::ToDouble(doc[i]), expected[i]) << ZovVar::ToJSONString(doc[i]);
}

TEST(ZovVarConversions, StringVectors)
{
    ZovJsonDocument doc = Parsed(R"(["a",1,"b"])");
    // The number becomes an empty string instead of being skipped, so results keep the positions
    // of the array elements.
    EXPECT_EQ(ZovVar::ToStringVector(doc), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(ZovVar::ToStringVector(Parsed(R"("one")")), std::vector<std::string>{"one"});
    EXPECT_TRUE(ZovVar::ToStringVector(ZovJsonValue(3)).empty());

    auto& a = doc.GetAllocator();
    ZovJsonValue out(5);
    // The stored shape depends on the count: no strings leave the target untouched, one is stored
    // as a bare string, and two or more as an array. Passing true as the last argument forces an
    // array for a single string too.
    ZovVar::FromStringVector({}, out, a);
    EXPECT_EQ(out.GetInt(), 5) << "nothing to store";
    ZovVar::FromStringVector({"only"}, out, a);
    ASSERT_TRUE(out.IsString());
    EXPECT_EQ(std::string(out.GetString()), "only");
    ZovVar::FromStringVector({"only"}, out, a, true);
    ASSERT_TRUE(out.IsArray());
    EXPECT_EQ(out.Size(), 1u);
    ZovVar::FromStringVector({"x", "y"}, out, a);
    EXPECT_EQ(ZovVar::ToJSONString(out), R"(["x","y"])");
}

TEST(ZovVarIteration, AllOf)
{
    int calls = 0;
    auto counting = [&](const ZovJsonValue&) {
        ++calls;
        return true;
    };
    // Unlike std::all_of, an empty array gives false, and so does null; the predicate is not
    // called for either.
    EXPECT_FALSE(ZovVar::AllOf(Parsed("[]"), counting));
    EXPECT_FALSE(ZovVar::AllOf(ZovJsonValue(), counting));
    EXPECT_EQ(calls, 0);
    // A value that is not an array is handed to the predicate itself, as if it were the only
    // element.
    EXPECT_TRUE(ZovVar::AllOf(ZovJsonValue(4), [&](const ZovJsonValue& v) {
        ++calls;
        return v.GetInt() == 4;
    }));
    EXPECT_EQ(calls, 1);
    calls = 0;
    // 1 passes and 2 fails, so the walk ends after two calls with the result false; a passing
    // element does not end it.
    EXPECT_FALSE(ZovVar::AnyOf(Parsed("[1,2,3]"), [&](const ZovJsonValue& v) {
        ++calls;
        return v.GetInt() < 2;
    }));
    EXPECT_EQ(calls, 2) << "stops at the first false";
}

TEST(ZovVarIteration, Equals)
{
    // 0.10000000149011612 is the float nearest to 0.1 widened to double, so only the loose
    // comparison accepts it, also inside arrays. Between a bool and a number the results fit one
    // rule: the number counts as true only when it is 1. Hence false equals 7 but not 1, and true
    // does not equal 2. Member order in objects is ignored, element order in arrays is not.
    struct Case {
        const char* a;
        const char* b;
        bool strict;
        bool loose;
    } cases[] = {
        {"0.1", "0.10000000149011612", false, true},
        {"true", "1", true, true},
        {"1", "true", true, true},
        {"false", "7", true, true},
        {"false", "1", false, false},
        {"true", "2", false, false},
        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true, true},
        {R"({"a":1})", R"({"a":1,"b":2})", false, false},
        {"[1,2]", "[2,1]", false, false},
        {"[0.1]", "[0.10000000149011612]", false, true},
        {R"("x")", R"("x")", true, true},
        {"1", "1.0", true, true},
    };
    for (const Case& c : cases) {
        ZovJsonDocument a = Parsed(c.a);
        ZovJsonDocument b = Parsed(c.b);
        EXPECT_EQ(ZovVar::Equals(a, b), c.strict) << c.a << " vs " << c.b;
        EXPECT_EQ(ZovVar::Equals(a, b, true), c.loose) << c.a << " vs " << c.b << " (loose)";
    }
}

TEST(ZovVarText, ParseAndAssign)
{
    ZovJsonDocument doc;
    EXPECT_TRUE(ZovVar::ParseJSON(doc, std::string(R"({"k":[1]})")));
    EXPECT_FALSE(ZovVar::ParseJSON(doc, "{bad"));
    EXPECT_TRUE(doc.IsObject()) << "the old root stays";
    EXPECT_FALSE(ZovVar::ParseJSON(doc, static_cast<const char*>(nullptr)));

    ZovJsonDocument holder = Parsed(R"({"s":"[1,2]","n":3})");
    EXPECT_TRUE(ZovVar::ParseStringValue(doc, holder["s"]));
    EXPECT_EQ(doc.Size(), 2u);
    EXPECT_FALSE(ZovVar::ParseStringValue(doc, holder["n"]));

    EXPECT_TRUE(ZovVar::Assign(doc, holder["n"]));
    EXPECT_EQ(doc.GetInt(), 3);
    ZovJsonDocument bad = Parsed(R"({"s":"not json"})");
    // A string is parsed as JSON, any other value is copied. The result is true even though this
    // text does not parse, so the return value does not tell whether the root changed.
    EXPECT_TRUE(ZovVar::Assign(doc, bad["s"]));
    EXPECT_EQ(doc.GetInt(), 3) << "a parse error keeps the root";
    EXPECT_TRUE(ZovVar::Assign(doc, holder));
    EXPECT_TRUE(doc == holder);

    // The shared form reports a parse error by a null pointer, so its result must be checked
    // before use.
    EXPECT_EQ(ZovVar::ParseJSONShared("[1"), nullptr);
    ZovJsonDocumentPtr shared = ZovVar::ParseJSONShared("[1]");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ((*shared)[0].GetInt(), 1);
}

TEST(ZovVarText, StringsAndStreams)
{
    ZovJsonDocument doc = Parsed(R"({"a":[1,2]})");
    EXPECT_EQ(ZovVar::ToJSONString(doc), R"({"a":[1,2]})");
    EXPECT_EQ(ZovVar::ToJSONString(doc, true), "{\n    \"a\": [\n        1,\n        2\n    ]\n}");

    const uint8_t bytes[12] = {};
    ZovJsonValue binary;
    binary.SetBinaryRef(bytes, 12, ZovJson::kBinaryUint8);
    doc.AddMember("b", binary, doc.GetAllocator());
    // Binary data is written as an array of numbers. The abridged formats stop after ten of the 12
    // bytes and add a string with the total, so the output is still valid JSON but no longer holds
    // the data. A format number outside the known ones, such as 7, writes nothing.
    const std::pair<int, std::string> forms[] = {
        {ZovVar::eStreamFormat_Compact, R"({"a":[1,2],"b":[0,0,0,0,0,0,0,0,0,0,0,0]})"},
        {ZovVar::eStreamFormat_CompactAbridged,
         R"({"a":[1,2],"b":[0,0,0,0,0,0,0,0,0,0,"--> 12 total"]})"},
        {ZovVar::eStreamFormat_Pretty,
         "{\n    \"a\": [\n        1,\n        2\n    ],\n    \"b\":[0,0,0,0,0,0,0,0,0,0,0,0]\n}"},
        {ZovVar::eStreamFormat_PrettyAbridged,
         "{\n    \"a\": [\n        1,\n        2\n    ],\n    \"b\": [0,0,0,0,0,0,0,0,0,0,\n"
         "        \"--> 12 total\"\n    ]\n}"},
        {7, ""},
    };
    for (const auto& [format, text] : forms) {
        ZovMemoryStream<char> stream;
        ZovVar::ToStream(doc, stream, format);
        ZovMemoryStream<unsigned char> bytesStream;
        ZovVar::ToStream(doc, bytesStream, format);
        EXPECT_EQ(stream.GetLength(), text.size()) << format;
        EXPECT_EQ(bytesStream.GetLength(), text.size()) << format;
        // The checks above already showed that nothing was written, so there is no text to gather.
        if (text.empty())
            continue;
        auto block = stream.Gather(0, stream.GetLength());
        EXPECT_EQ(std::string(block->Data(), block->Size()), text) << format;
    }
}

// GoogleTest builds a new fixture object for each test, so every test has its own mDir and can
// expect an exact number of entries in it.
class ZovVarFiles : public ::testing::Test {
protected:
    zovtest::TempDir mDir;
    std::filesystem::path File(const char* name) const { return mDir.Path() / name; }
    void Write(const char* name, const std::string& text) const
    {
        // The stream is a temporary that is closed at the end of the statement, so the text is on
        // disk before the test reads the file.
        std::ofstream(File(name), std::ios::binary) << text;
    }
};

TEST_F(ZovVarFiles, FromFileReportsLineAndColumn)
{
    Write("bad.json", "[1,\n  ]");
    ZovJsonDocument doc;
    doc.SetInt(5);
    std::string error = "before";
    EXPECT_FALSE(ZovVar::FromFile(doc, File("bad.json"), error));
    EXPECT_EQ(error, "Invalid value.\nLine:2, Column: 3");
    EXPECT_EQ(doc.GetInt(), 5);

    Write("first.json", "{\"a\" 1}");
    EXPECT_FALSE(ZovVar::FromFile(doc, File("first.json"), error));
    // The blank after the name is skipped before the colon is looked for, so the error points at
    // the 1, the sixth character.
    EXPECT_EQ(error, "Missing a colon after a name of object member.\nLine:1, Column: 6");

    Write("empty.json", "");
    EXPECT_FALSE(ZovVar::FromFile(doc, File("empty.json"), error));
    EXPECT_EQ(error, "The document is empty.\nLine:1, Column: 1");
}

TEST_F(ZovVarFiles, FromFileOfAMissingFileLeavesTheErrorText)
{
    ZovJsonDocument doc;
    // A file that cannot be read returns false without touching the error text, unlike a parse
    // error, and a successful read clears it. Callers should therefore set the text beforehand and
    // go by the return value.
    std::string error = "untouched";
    EXPECT_FALSE(ZovVar::FromFile(doc, File("missing.json"), error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(ZovVar::FromFile(doc, File("missing.json")));
}

TEST_F(ZovVarFiles, FromFileAcceptsComments)
{
    Write("c.json", "// header\n{\"a\": /* one */ 1}\n");
    ZovJsonDocument doc;
    std::string error = "x";
    EXPECT_TRUE(ZovVar::FromFile(doc, File("c.json"), error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(doc["a"].GetInt(), 1);
}

TEST_F(ZovVarFiles, ToFileWritesTextWithoutTrailingLineBreak)
{
    ZovJsonDocument doc = Parsed(R"({"a":[1,2],"s":"t"})");
    EXPECT_TRUE(ZovVar::ToFile(doc, File("out.json")));
    EXPECT_EQ(ReadFile(File("out.json")), R"({"a":[1,2],"s":"t"})");
    EXPECT_TRUE(ZovVar::ToFile(doc, File("out.json"), true, true));
    EXPECT_EQ(ReadFile(File("out.json")), ZovVar::ToJSONString(doc, true));

    // Large enough for many buffer flushes.
    ZovJsonDocument big(ZovJson::kArrayType);
    // The numbers 0 to 4999 take 18890 digits, which with commas and brackets makes 23891 bytes.
    for (int i = 0; i < 5000; ++i)
        big.PushBack(i, big.GetAllocator());
    EXPECT_TRUE(ZovVar::ToFile(big, File("big.json")));
    ZovJsonDocument back;
    EXPECT_TRUE(ZovVar::FromFile(back, File("big.json")));
    EXPECT_TRUE(back == big);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir.Path()), {}), 2)
        << "no temporary files stay behind";
}

TEST_F(ZovVarFiles, ToFileFailureKeepsTheOldFile)
{
    ZovJsonDocument doc = Parsed("[1]");
    // A folder already holds the target name, so the file cannot be put in its place; the folder
    // must survive the attempt.
    std::filesystem::create_directory(File("folder"));
    EXPECT_FALSE(ZovVar::ToFile(doc, File("folder")));
    EXPECT_TRUE(std::filesystem::is_directory(File("folder")));
    EXPECT_FALSE(ZovVar::ToFile(doc, File("no/such/folder/x.json")));

    Write("keep.json", "[\"old\"]");
    ::chmod(File("keep.json").c_str(), 0600);
    EXPECT_TRUE(ZovVar::ToFile(doc, File("keep.json")));
    struct stat st {};
    ASSERT_EQ(::stat(File("keep.json").c_str(), &st), 0);
    // 0600 differs from the 0644 that an ordinary new file gets under the common umask 022. The
    // mask 0777 drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file keeps its permissions";

    EXPECT_EQ(ReadFile(File("keep.json")), "[1]");
}

TEST_F(ZovVarFiles, ToFileWriteFailureKeepsTheOldFile)
{
    // A file size limit makes the writes fail part way, like a full disk.
    Write("settings.json", "[\"old\"]");
    ZovJsonDocument big(ZovJson::kArrayType);
    for (int i = 0; i < 5000; ++i)
        big.PushBack(i, big.GetAllocator());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with EFBIG, which ToFile can handle.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, as a process may raise that again up to the hard limit
    // without privileges. 4096 bytes is well below the 23891 that the array needs.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal handler are restored, so
    // that the small limit applies to nothing but this call.
    const bool written = ZovVar::ToFile(big, File("settings.json"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(File("settings.json")), "[\"old\"]");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir.Path()), {}), 1)
        << "the temporary file is removed";
}

TEST(ZovVarPrinting, DumpOfBinaryIsAHexDump)
{
    uint8_t bytes[25];
    for (int i = 0; i < 25; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    ZovJsonValue binary;
    binary.SetBinaryRef(bytes, 25, ZovJson::kBinaryUint8);
    testing::internal::CaptureStdout();
    ZovVar::Dump(binary, "bytes");
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected = "bytes:\n";
    // A row holds 20 bytes, so 25 bytes give one full row and one of five, 0x14 to 0x18. Each
    // group ends in a blank, also the last of a row. A group is five characters plus the
    // terminator and fits the buffer of eight.
    for (int i = 0; i < 20; ++i) {
        char group[8];
        std::snprintf(group, sizeof group, "0x%02X ", i);
        expected += group;
    }
    expected += "\n0x14 0x15 0x16 0x17 0x18 \n";
    EXPECT_EQ(out, expected);

    testing::internal::CaptureStdout();
    ZovVar::Dump(Parsed("[1]"), "title");
    // Without a title no title line is printed, only the text and a line break.
    ZovVar::Dump(Parsed("{}"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "title:\n[\n    1\n]\n{}\n");
}

TEST(ZovVarOther, UsedFeaturesStartEmpty)
{
    EXPECT_TRUE(GetUsedFeatures().empty());
}
