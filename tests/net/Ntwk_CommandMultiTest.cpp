/*
 * Checks how a multi command, which carries many path, operation and value entries in one message,
 * is written, read back and queried. Many tests queue entries, stream them to bytes with a chosen
 * format and encoding, feed the bytes to a fresh command and compare the entries. Writing picks
 * either an array of entry objects or a compact object whose paths are index tables, and it
 * rewrites the command's own data document on the way. Other tests hand-write compact messages to
 * pin what the decoder yields, or look at sibling runs, error reports and counts.
 */
#include "net/Ntwk_Command.h"

#include "foundation/ZovVar.h"
#include "net/Ntwk_Timing.h"
#include "support/AssertRecorder.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string path;
    int32_t operation;
    std::string data; // JSON text; "" for no data document
};

ZovJsonDocumentPtr SharedJson(const std::string& text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    if (!text.empty()) {
        document->Parse(text.c_str());
        EXPECT_FALSE(document->HasParseError()) << text;
    }
    return document;
}

Ntwk_CommandPtr SubCommand(const Entry& entry)
{
    auto command = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(entry.path, false),
                                                        entry.operation, SharedJson(entry.data));
    // An entry without text must hold no document at all, not one with a null value, so the one
    // passed above is dropped again.
    if (entry.data.empty())
        command->SetData(nullptr);
    return command;
}

std::shared_ptr<Ntwk_UpdateCommand> MultiUpdate(const std::vector<Entry>& entries,
                                                const char* tag = nullptr)
{
    auto multi = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL("multi", false));
    if (tag) {
        ZovJsonValue value(ZovJson::StringRef(tag));
        multi->SetDataMember("tag", value);
    }
    for (const Entry& entry : entries)
        multi->AddMultiCommand(SubCommand(entry));
    return multi;
}

// The message as the peer receives it.
Ntwk_CommandPtr Receive(const std::string& bytes)
{
    auto received = std::make_shared<Ntwk_Command>(Ntwk_Command::eCmd_Unknown);
    received->StreamIn(bytes.data(), bytes.size(), Ntwk::kNotTimed);
    return received;
}

// The command is not const because streaming replaces its data document with the form sent;
// GetDataRoot shows that form afterwards.
std::string Send(Ntwk_Command& command, int32_t format, int32_t encoding)
{
    return nettest::Bytes(*command.StreamOut(nullptr, format, encoding));
}

// Builds a frame by hand: the letters JSON, a 32-bit length with the low byte first, then the text
// and its NUL. The length counts the NUL, so "{}" gives 3 and the bytes 3, 0, 0, 0.
std::string JsonFrame(const std::string& text)
{
    std::string frame = "JSON";
    const uint32_t length = static_cast<uint32_t>(text.size() + 1);
    for (int shift = 0; shift < 32; shift += 8)
        frame += static_cast<char>((length >> shift) & 0xff);
    return frame + text + std::string(1, '\0');
}

std::string Text(const ZovJsonValue* value)
{
    return ZovVar::ToJSONString(*value);
}

// Every entry of a message as "path op data".
std::vector<std::string> Entries(const Ntwk_Command& command)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < command.GetNumMultiEntries(); ++i) {
        // These starting values show up in the result when GetMultiEntry leaves its outputs alone,
        // as in "? -1 null".
        std::string path = "?";
        int32_t operation = -1;
        const ZovJsonValue* value = command.GetMultiEntry(i, path, operation);
        out.push_back(path + " " + std::to_string(operation) + " " + Text(value));
    }
    return out;
}

// Two entries share the parent /a/b and the third shares only /a, so the compact form has common
// nodes to reuse.
const std::vector<Entry> kThree = {
    {"/a/b/x", Ntwk_Command::eOperation_None, "1"},
    {"/a/b/y", Ntwk_Command::eOperation_None, "\"s\""},
    {"/a/c", Ntwk_Command::eOperation_None, "true"},
};

// Each node pairs an index into "string" with the index of its parent node, and a top node is its
// own parent. "path" gives the node at which each entry ends. Entry 0 ends at node 2, named "x";
// its parent is node 1, "b", whose parent is node 0, "a", so the path is /a/b/x. Entry 2 ends at
// node 4, "c", directly under node 0, which gives /a/c.
const char* const kThreeCompact =
    R"({"path":"multi","data":{"data":[1,"s",true],"string":["a","b","x","y","c"],)"
    R"("name":[0,1,2,3,4],"parent":[0,0,1,1,0],"path":[2,3,4]}})";

TEST(NtwkMulti, CompactFormIsWrittenAndReadByteForByte)
{
    auto multi = MultiUpdate(kThree);
    const std::string bytes = Send(*multi, Ntwk_Command::eFormat_JSONFrame, 0);
    EXPECT_EQ(bytes, JsonFrame(kThreeCompact));
    // Streaming again (another connection) gives the same bytes.
    EXPECT_EQ(Send(*multi, Ntwk_Command::eFormat_JSONFrame, 0), bytes);

    const Ntwk_CommandPtr received = Receive(JsonFrame(kThreeCompact));
    EXPECT_EQ(received->GetCommand(), Ntwk_Command::eCmd_Update);
    EXPECT_TRUE(received->IsMulti());
    EXPECT_EQ(Entries(*received),
              (std::vector<std::string>{"/a/b/x 0 1", "/a/b/y 0 \"s\"", "/a/c 0 true"}));
}

TEST(NtwkMulti, OperationsTagAndMissingDataInTheCompactForm)
{
    auto multi = MultiUpdate({{"/f/x", Ntwk_Command::eOperation_Added, R"({"k":1})"},
                              {"/f/y", Ntwk_Command::eOperation_Removed, "7"},
                              {"/g", Ntwk_Command::eOperation_None, ""}},
                             "batch-1");
    // "added" and "removed" hold entry positions, and an entry in neither has no operation. Node
    // 3, "g", is its own parent and so starts a second tree. The entry without a document is sent
    // as null, which keeps "data" as long as "path".
    const char* expected =
        R"({"path":"multi","data":{"tag":"batch-1","data":[{"k":1},7,null],)"
        R"("string":["f","x","y","g"],"name":[0,1,2,3],"parent":[0,0,0,3],"path":[1,2,3],)"
        R"("added":[0],"removed":[1]}})";
    EXPECT_EQ(Send(*multi, Ntwk_Command::eFormat_JSONFrame, 0), JsonFrame(expected));
    // The tag is read back from the rewritten data, so it survives.
    EXPECT_EQ(Send(*multi, Ntwk_Command::eFormat_JSONFrame, 0), JsonFrame(expected));

    const Ntwk_CommandPtr received = Receive(JsonFrame(expected));
    EXPECT_EQ(Entries(*received),
              (std::vector<std::string>{"/f/x 1 {\"k\":1}", "/f/y 2 7", "/g 0 null"}));
}

TEST(NtwkMulti, FormFollowsCountEncodingAndTag)
{
    // Untagged commands take the compact form from two entries on with encoding 0 or 1; encodings
    // 2 and 3 give the array. The tagged rows are compact throughout, even with one entry or
    // encoding 2.
    const struct Case {
        std::size_t count;
        int32_t encoding;
        const char* tag;
        bool compact;
    } cases[] = {
        {1, 0, nullptr, false}, {2, 0, nullptr, true},  {2, 1, nullptr, true},
        {2, 2, nullptr, false}, {3, 3, nullptr, false}, {1, 0, "t", true},
        {1, 2, "t", true},      {2, 2, "t", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " entries, encoding " << c.encoding
                                        << (c.tag ? ", tagged" : ""));
        auto multi =
            MultiUpdate(std::vector<Entry>(kThree.begin(), kThree.begin() + c.count), c.tag);
        const std::string bytes = Send(*multi, Ntwk_Command::eFormat_JSONFrame, c.encoding);
        EXPECT_EQ(multi->GetDataRoot().IsObject(), c.compact);
        EXPECT_EQ(multi->GetDataRoot().IsArray(), !c.compact);

        // Either form reads back to the same entries.
        const Ntwk_CommandPtr received = Receive(bytes);
        std::vector<std::string> expected = {"/a/b/x 0 1", "/a/b/y 0 \"s\"", "/a/c 0 true"};
        expected.resize(c.count);
        EXPECT_EQ(Entries(*received), expected);
    }
}

TEST(NtwkMulti, ArrayFormOfEachOperation)
{
    auto multi = MultiUpdate({{"/p", Ntwk_Command::eOperation_Added, "[1]"},
                              {"/q", Ntwk_Command::eOperation_Removed, "2"},
                              {"/r", Ntwk_Command::eOperation_None, ""}});
    const std::string bytes = Send(*multi, Ntwk_Command::eFormat_JSONFrame, 2);
    // An added entry has both operation and data, a removed one drops its data, and a plain one
    // has no operation member. So the 2 given for /q is lost and reads back as null, unlike in the
    // compact form, where a removed entry keeps its value.
    ZovJsonDocument expected;
    expected.Parse(R"([{"path":"/p","operation":"added","data":[1]},
                       {"path":"/q","operation":"removed"},
                       {"path":"/r","data":null}])");
    EXPECT_TRUE(ZovVar::Equals(multi->GetDataRoot(), expected))
        << ZovVar::ToJSONString(multi->GetDataRoot());
    EXPECT_EQ(Entries(*Receive(bytes)),
              (std::vector<std::string>{"/p 1 [1]", "/q 2 null", "/r 0 null"}));
}

TEST(NtwkMulti, UBJSONFrameAndTextFormCarryTheCompactForm)
{
    for (const int32_t format : {Ntwk_Command::eFormat_UBJSONFrame, Ntwk_Command::eFormat_Text}) {
        SCOPED_TRACE(format);
        auto multi = MultiUpdate(kThree);
        EXPECT_EQ(Entries(*Receive(Send(*multi, format, 0))),
                  (std::vector<std::string>{"/a/b/x 0 1", "/a/b/y 0 \"s\"", "/a/c 0 true"}));
    }
}

// A client's multi set in the text form ("set multi {...}") is read back
// entry by entry like one in a frame, not as a batch without entries.
TEST(NtwkMulti, TextFormMultiSetIsDecoded)
{
    Ntwk_SetCommand multi(Ntwk_URL("multi", false), Ntwk_Command::eCmd_Set);
    for (const Entry& entry : kThree)
        multi.AddMultiCommand(SubCommand(entry));
    const std::string bytes = Send(multi, Ntwk_Command::eFormat_Text, 0);
    ASSERT_EQ(bytes.rfind("set multi {", 0), 0u) << bytes;
    const Ntwk_CommandPtr received = Receive(bytes);
    EXPECT_EQ(received->GetCommand(), Ntwk_Command::eCmd_Set);
    EXPECT_EQ(Entries(*received),
              (std::vector<std::string>{"/a/b/x 0 1", "/a/b/y 0 \"s\"", "/a/c 0 true"}));
}

TEST(NtwkMulti, PathsThatDoNotBeginWithASlashAreRefusedByTheCompactForm)
{
    zovtest::AssertRecorder asserts;
    // /a/z is queued fourth but sent second, so its position in "added" must be 1 and not 3. The
    // relative and the empty path account for one report each.
    auto multi = MultiUpdate({{"/a/x", Ntwk_Command::eOperation_None, "1"},
                              {"rel/y", Ntwk_Command::eOperation_None, "2"},
                              {"", Ntwk_Command::eOperation_None, "3"},
                              {"/a/z", Ntwk_Command::eOperation_Added, "4"}});
    const std::string bytes = Send(*multi, Ntwk_Command::eFormat_JSONFrame, 0);
    const auto reports = asserts.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].condition, "encoded");
    // The others keep their data and operations in step.
    EXPECT_EQ(Entries(*Receive(bytes)), (std::vector<std::string>{"/a/x 0 1", "/a/z 1 4"}));
}

TEST(NtwkMulti, RootAndDeepPathsEncode)
{
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "/n" + std::to_string(i % 7);
    auto multi = MultiUpdate({{"/", 0, "0"}, {deep, 0, "1"}, {deep + "/leaf", 0, "2"}});
    const std::string bytes = Send(*multi, Ntwk_Command::eFormat_JSONFrame, 0);
    // Names are sent once each: "", n0..n6 and "leaf".
    EXPECT_EQ(ZovVar::GetMember(multi->GetDataRoot(), "string").Size(), 9u);
    const Ntwk_CommandPtr received = Receive(bytes);
    std::string path;
    int32_t operation = 0;
    received->GetMultiEntry(0, path, operation);
    EXPECT_EQ(path, "/");
    // Chains longer than the decoder follows read as the empty path.
    received->GetMultiEntry(1, path, operation);
    EXPECT_EQ(path, "");
}

// Compact forms a peer may send that do not follow the rules.
TEST(NtwkMulti, MalformedCompactFormsDecodeWithoutHarm)
{
    // In the first row entry 0 ends at node 2, whose name -1 and parent "x" both read as 0, giving
    // /a/a. Entry 1 ends at node 1, whose name 9 is past the table and reads as empty, giving /a/.
    // Entry 2 asks for node 7, which does not exist, and falls back to node 0, giving /a.
    const struct Case {
        const char* data;
        std::vector<std::string> entries;
    } cases[] = {
        // Out-of-range and non-integer indices read as 0 or as root nodes.
        {R"({"data":[1,2,3],"string":["a"],"name":[0,9,-1],"parent":[0,0,"x"],"path":[2,1,7]})",
         {"/a/a 0 1", "/a/ 0 2", "/a 0 3"}},
        // A cycle in the parent table gives the empty path.
        {R"({"data":[1],"string":["a","b"],"name":[0,1],"parent":[1,0],"path":[0]})", {" 0 1"}},
        // Without one of the tables, or with an empty path list, nothing is
        // decoded.
        {R"({"data":[1],"name":[0],"parent":[0],"path":[0]})", {}},
        {R"({"data":[1],"string":"a","name":[0],"parent":[0],"path":[0]})", {}},
        {R"({"data":[1],"string":["a"],"name":[0],"parent":[0],"path":[]})", {}},
        // Indices that are not non-negative integers count as 0.
        {R"({"data":[5],"string":["a"],"name":[0],"parent":[0],"path":[0],)"
         R"("added":[4,"z"],"removed":[0.5]})",
         {"/a 2 5"}},
        // Data shorter than the path list gives null values.
        {R"({"data":7,"string":["a"],"name":[0],"parent":[0],"path":[0,0]})",
         {"/a 0 null", "/a 0 null"}},
    };
    // In the row with operations, "z" reads as 0 and marks entry 0 as added, 4 is past the single
    // entry and has no effect, and 0.5 also reads as 0. Removed wins over added, so the operation
    // is 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string text = std::string(R"({"path":"multi","data":)") + c.data + "}";
        const Ntwk_CommandPtr received = Receive(JsonFrame(text));
        EXPECT_EQ(Entries(*received), c.entries);
    }

    // An entry asked for all the same keeps the caller's path.
    const Ntwk_CommandPtr received = Receive(
        JsonFrame(R"({"path":"multi","data":{"data":[4],"name":[0],"parent":[0],"path":[0]}})"));
    // Without a string table the count is 0, yet entry 0 still yields its value 4. The operation
    // is reset from 9 to 0, while the path stays untouched because there are no names to build it
    // from.
    std::string path = "kept";
    int32_t operation = 9;
    EXPECT_EQ(Text(received->GetMultiEntry(0, path, operation)), "4");
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(operation, 0);
}

TEST(NtwkMulti, SharedLongNamesInDeepChainsDoNotBlowUp)
{
    // 256 nodes in one chain, each named by the same 100 KB text: their paths
    // would hold gigabytes in all.
    std::string text = R"({"path":"multi","data":{"data":[],"string":[")" +
                       std::string(100000, 'n') + R"("],"name":[)";
    std::string parents;
    std::string paths;
    // Node i hangs under node i - 1, and node 0 under itself. The path list runs backwards, so
    // entry 0 is the deepest node with 256 names and entry 255 is node 0 with one.
    for (int i = 0; i < 256; ++i) {
        text += (i ? ",0" : "0");
        parents += (i ? "," : "") + std::to_string(i ? i - 1 : 0);
        paths += (i ? "," : "") + std::to_string(255 - i);
    }
    text += "],\"parent\":[" + parents + "],\"path\":[" + paths + "]}}";
    const Ntwk_CommandPtr received = Receive(JsonFrame(text));
    ASSERT_EQ(received->GetNumMultiEntries(), 256u);
    // Written out in full the paths would take 100001 bytes times 32896 names (1 + 2 + ... + 256),
    // about 3.3 GB. The limit below is 33554432 bytes, room for 335 such names.
    std::size_t total = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        std::string path;
        int32_t operation = 0;
        received->GetMultiEntry(i, path, operation);
        total += path.size();
    }
    EXPECT_LE(total, std::size_t(32) << 20);
    // The short paths near the root are still there.
    std::string path;
    int32_t operation = 0;
    // The shortest path comes last in the list, so this fails if the long ones before it use up
    // the allowance.
    received->GetMultiEntry(255, path, operation);
    EXPECT_EQ(path, "/" + std::string(100000, 'n'));
}

// The three ways a multi message holds its entries: queued, and received in
// either form.
struct Representation {
    const char* name;
    std::function<Ntwk_CommandPtr(const std::vector<Entry>&)> make;
};

const Representation kRepresentations[] = {
    {"queued", [](const std::vector<Entry>& e) -> Ntwk_CommandPtr { return MultiUpdate(e); }},
    {"compact",
     [](const std::vector<Entry>& e) {
         // The tag forces the compact form even for a single entry; the array case below needs
         // encoding 2 and no tag.
         return Receive(Send(*MultiUpdate(e, "t"), Ntwk_Command::eFormat_JSONFrame, 0));
     }},
    {"array",
     [](const std::vector<Entry>& e) {
         return Receive(Send(*MultiUpdate(e), Ntwk_Command::eFormat_JSONFrame, 2));
     }},
};

// A run of neighbouring entries that share a base path and an operation. Values are kept as text,
// so a result holds no pointers to JSON values.
struct SiblingRun {
    std::string base;
    std::vector<std::string> names;
    int32_t operation = -1;
    std::vector<std::string> values;
};

SiblingRun RelatedFrom(const Ntwk_Command& command, std::size_t index)
{
    SiblingRun run;
    std::vector<const ZovJsonValue*> values;
    command.GetRelatedMultiEntries(index, run.base, run.names, run.operation, values);
    for (const ZovJsonValue* value : values)
        run.values.push_back(Text(value));
    return run;
}

TEST(NtwkMulti, SiblingRunsInEveryRepresentation)
{
    // The two paths without a leading slash stand last, so dropping them in the compact form
    // leaves the indices 0 to 7 the same in each representation.
    const std::vector<Entry> entries = {
        {"/a/b/x", 0, "1"},          {"/a/b/y", 0, "2"},         {"/a/c", 0, "3"},
        {"/a/b/gain/value", 1, "4"}, {"/a/b/pan/value", 1, "5"}, {"/a/b/mute/value", 0, "6"},
        {"/a/b/z", 0, "7"},          {"/a/b/z/deeper", 0, "8"},  {"top", 0, "9"},
        {"top2", 0, "10"},
    };
    for (const Representation& r : kRepresentations) {
        SCOPED_TRACE(r.name);
        const bool compact = std::string(r.name) == "compact";
        const Ntwk_CommandPtr multi = r.make(entries);
        // The compact form refuses the two paths without a leading '/'.
        ASSERT_EQ(multi->GetNumMultiEntries(), entries.size() - (compact ? 2 : 0));

        // The run is x and y: /a/c at index 2 has the base /a/ and ends it, and /a/b/z further on
        // is not picked up although its base matches.
        SiblingRun run = RelatedFrom(*multi, 0);
        EXPECT_EQ(run.base, "/a/b/");
        EXPECT_EQ(run.names, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(run.values, (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(run.operation, 0);

        run = RelatedFrom(*multi, 2);
        EXPECT_EQ(run.base, "/a/");
        EXPECT_EQ(run.names, (std::vector<std::string>{"c"}));

        // "/value" paths keep two components; a change of operation ends a run.
        run = RelatedFrom(*multi, 3);
        EXPECT_EQ(run.base, "/a/b/");
        EXPECT_EQ(run.names, (std::vector<std::string>{"gain/value", "pan/value"}));
        EXPECT_EQ(run.values, (std::vector<std::string>{"4", "5"}));
        EXPECT_EQ(run.operation, 1);

        // A deeper path under the same base ends the run.
        run = RelatedFrom(*multi, 6);
        EXPECT_EQ(run.names, (std::vector<std::string>{"z"}));

        // A path without a leading '/' has no base and no siblings.
        if (!compact) {
            // top2 follows with the same operation and is still not joined.
            run = RelatedFrom(*multi, 8);
            EXPECT_EQ(run.base, "");
            EXPECT_EQ(run.names, (std::vector<std::string>{"top"}));
        }
    }
}

TEST(NtwkMulti, MissingEntriesAreReportedWhereTheCallerIsAtFault)
{
    zovtest::AssertRecorder asserts;
    std::string path = "kept";
    int32_t operation = 9;

    // A bad index into queued sub-commands.
    auto queued = MultiUpdate(kThree);
    // Three entries are queued, so index 3 is one past the end. The call returns a pointer to a
    // JSON null and not a null pointer, so the result can be dereferenced.
    EXPECT_TRUE(queued->GetMultiEntry(3, path, operation)->IsNull());
    SiblingRun run = RelatedFrom(*queued, 5);
    EXPECT_TRUE(run.names.empty());
    // An empty slot.
    queued->AddMultiCommand(nullptr);
    // Index 3 is now in range, but its slot holds no command; that is reported as well.
    EXPECT_TRUE(queued->GetMultiEntry(3, path, operation)->IsNull());

    // Data that holds no entries.
    Ntwk_UpdateCommand plain(Ntwk_URL("multi", false), std::string("text"));
    EXPECT_TRUE(plain.GetMultiEntry(0, path, operation)->IsNull());
    EXPECT_EQ(path, "kept");
    EXPECT_EQ(operation, 9);

    const auto reports = asserts.Reports();
    // One report for each of the four faulty calls above, in call order.
    ASSERT_EQ(reports.size(), 4u);
    for (const auto& report : reports)
        EXPECT_EQ(report.condition, "false");
    EXPECT_EQ(reports[0].function, "GetMultiEntry");
    EXPECT_EQ(reports[1].function, "GetRelatedMultiEntries");

    // Past the end of a received array: only the null value.
    zovtest::AssertRecorder quiet;
    const Ntwk_CommandPtr received =
        Receive(Send(*MultiUpdate(kThree), Ntwk_Command::eFormat_JSONFrame, 2));
    EXPECT_TRUE(received->GetMultiEntry(3, path, operation)->IsNull());
    EXPECT_TRUE(quiet.Empty());
}

TEST(NtwkMulti, ArrayDocumentIsBuiltOnce)
{
    auto multi = MultiUpdate(std::vector<Entry>(kThree.begin(), kThree.begin() + 2));
    const ZovJsonDocumentPtr first = multi->MultiEntriesToVar();
    ASSERT_TRUE(first && first->IsArray());
    EXPECT_EQ(first->Size(), 2u);
    // This comes after the array was built, so the array keeps two elements; an entry has to be
    // queued before the first MultiEntriesToVar call to be in it.
    multi->AddMultiCommand(SubCommand(kThree[2]));
    EXPECT_EQ(multi->MultiEntriesToVar(), first);
    EXPECT_EQ(first->Size(), 2u);

    // Without queued sub-commands: the data document itself.
    Ntwk_UpdateCommand plain(Ntwk_URL("multi", false), std::string("x"));
    EXPECT_EQ(plain.MultiEntriesToVar(), plain.GetData());
}

TEST(NtwkMulti, EntryCountOfEachRepresentation)
{
    EXPECT_EQ(MultiUpdate({})->GetNumMultiEntries(), 0u);
    EXPECT_EQ(MultiUpdate(kThree)->GetNumMultiEntries(), 3u);
    // A received object that is not a multi message holds no decoded entries.
    EXPECT_EQ(Receive(JsonFrame(R"({"path":"/x","data":{"path":[1]}})"))->GetNumMultiEntries(), 0u);
    // For a path other than multi an array still counts its elements, even plain numbers, while
    // the object above counts as none despite its "path" list.
    EXPECT_EQ(Receive(JsonFrame(R"({"path":"/x","data":[1,2]})"))->GetNumMultiEntries(), 2u);
}

} // namespace
