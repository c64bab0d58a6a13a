/*
 * Checks the path helpers, first those that edit or read plain strings, then those that split a
 * path into hashed components. Most cases are tables of input and expected output, chosen around
 * the leading slash, trailing slash, doubled slash and empty path, where the helpers differ from
 * one another.
 */
#include "net/Ntwk_Path.h"
#include "net/Ntwk_PathComponents.h"

#include "foundation/ZovUID.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Ntwk;

namespace {

// The helpers edit through a reference; taking the path by value gives each one a private copy, so
// table rows stay unchanged.
std::string Applied(void (*edit)(std::string&), std::string path)
{
    edit(path);
    return path;
}

std::string Suffixed(std::size_t n, std::string path)
{
    RemovePathSuffix(n, path);
    return path;
}

std::string Appended(std::string path, const std::string& name)
{
    AppendPathComponent(path, name);
    return path;
}

} // namespace

TEST(NtwkPath, EditsInPlace)
{
    // One slash goes at a time ("/a//" gives "/a/"), and the root slash stays.
    const std::pair<std::string, std::string> trailing[] = {
        {"/a/", "/a"}, {"/", "/"}, {"", ""}, {"/a//", "/a/"}, {"a", "a"}};
    for (const auto& [in, out] : trailing)
        EXPECT_EQ(Applied(RemoveTrailingSlash, in), out) << in;

    // "/a" stops at the root, while "a" has no slash to cut at and stays whole.
    const std::pair<std::string, std::string> last[] = {
        {"/a/b/", "/a"}, {"/a/b", "/a"}, {"/a", "/"}, {"a", "a"},
        {"/", "/"},      {"", ""},       {"a/b", "a"}};
    for (const auto& [in, out] : last)
        EXPECT_EQ(Applied(RemoveLastPathComponent, in), out) << in;

    struct SuffixCase {
        std::size_t n;
        std::string in;
        std::string out;
    };
    // The count leaves out a trailing slash: "/aa/bbb/" with 3 loses that slash, then "bbb", then
    // the slash this lays bare, giving "/aa". A count longer than the path empties it.
    const SuffixCase suffixes[] = {
        {1, "/a", "/"},   {3, "/aa/bbb", "/aa"}, {3, "/aa/bbb/", "/aa"}, {1, "/ab", "/a"},
        {0, "/a/", "/a"}, {5, "/a", ""},         {2, "/a/bc", "/a"},
    };
    for (const SuffixCase& c : suffixes)
        EXPECT_EQ(Suffixed(c.n, c.in), c.out) << c.n << " " << c.in;

    EXPECT_EQ(Appended("/a", "b"), "/a/b");
    EXPECT_EQ(Appended("/a/", "b"), "/a/b");
    EXPECT_EQ(Appended("", "b"), "/b");
    EXPECT_EQ(Appended("/", "b"), "/b");
}

TEST(NtwkPath, CountsAndSplits)
{
    // A trailing slash adds nothing, so "/a/b/" counts 2, yet "//" counts 1.
    const std::pair<std::string, int> counts[] = {{"", 0},      {"/", 0},   {"/a", 1}, {"/a/b", 2},
                                                  {"/a/b/", 2}, {"a/b", 2}, {"a", 1},  {"//", 1}};
    for (const auto& [path, count] : counts)
        EXPECT_EQ(CountPathComponents(path), count) << path;

    EXPECT_EQ(SplitPath("/a//b/c/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitPath("a"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(SplitPath("/").empty());
    EXPECT_TRUE(SplitPath("").empty());
}

TEST(NtwkPath, ReadsComponents)
{
    struct Case {
        std::string path;
        int n;
        std::string component;
    };
    // Negative numbers count from the end, so in "/a/b/c" -1 is "c" and -4 is past the start. A
    // component needs a slash before it, hence nothing for "abc". INT_MIN is there because its
    // negation does not fit in an int.
    const Case cases[] = {
        {"/a/b/c", 0, "a"},    {"/a/b/c", 1, "b"},    {"/a/b/c", 2, "c"},  {"/a/b/c", 3, ""},
        {"/a/b/c", -1, "c"},   {"/a/b/c", -2, "b"},   {"/a/b/c", -3, "a"}, {"/a/b/c", -4, ""},
        {"abc", 0, ""},        {"abc", -1, ""},       {"/a/", -1, ""},     {"", 0, ""},
        {"/a/b", INT_MIN, ""}, {"/a/b", INT_MAX, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPathComponent(c.path, c.n), c.component) << c.path << " " << c.n;

    // Unlike GetPathComponent with -1, a trailing slash is skipped here: "/a/b/" gives "b".
    const std::pair<std::string, std::string> lasts[] = {
        {"/a/b/", "b"}, {"/a/b", "b"}, {"abc", ""}, {"/", ""}, {"", ""}, {"/a", "a"}};
    for (const auto& [path, name] : lasts)
        EXPECT_EQ(GetLastPathComponent(path), name) << path;
}

TEST(NtwkPath, SplitLastComponentKeepsValueWithItsOwner)
{
    struct Case {
        std::string path;
        std::string name;
        std::string base;
    };
    // A last component that is exactly "value" takes the one before it along; "values" does not,
    // and "/value" has none to take. In each row base followed by name gives the path again.
    const Case cases[] = {
        {"/a/b/gain/value", "gain/value", "/a/b/"},
        {"/a", "a", "/"},
        {"/a/b", "b", "/a/"},
        {"/value", "value", "/"},
        {"/a/values", "values", "/a/"},
        {"a/b", "a/b", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The old text shows that base is overwritten even when the result is empty.
        std::string base = "stale";
        EXPECT_EQ(SplitLastComponent(c.path, &base), c.name) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
    }
    EXPECT_EQ(SplitLastComponent("/x/y"), "y");
}

TEST(NtwkPath, DisplayFileUrlAndExtension)
{
    const ZovUID id = ZovUID::Generate();
    // The id is random, so the expected alias has to be computed from it.
    const std::string alias = ZovUID::ToShortName(id, -1, 0);
    EXPECT_EQ(FormatPathForDisplay("/plugins/" + id.ToDashedString() + "/state"),
              "/plugins/" + alias + "/state");
    EXPECT_EQ(FormatPathForDisplay("a//b/"), "/a/b");
    // The nil id gets no alias and is shown in full.
    EXPECT_EQ(FormatPathForDisplay("/00000000-0000-0000-0000-000000000000"),
              "/00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(FormatPathForDisplay("/"), "");
    EXPECT_EQ(FormatPathForDisplay(""), "");

    EXPECT_EQ(MakeFileURL("/tmp/x y"), "file:///tmp/x y");

    EXPECT_EQ(GetURLExtension("https://cdn.example.com/dl/file.zip?x=1"), "zip");
    // Without a dot the whole path comes back, not an empty string, so callers cannot test for
    // empty to find a missing extension.
    EXPECT_EQ(GetURLExtension("/a/b/c"), "/a/b/c");
    EXPECT_EQ(GetURLExtension("/a/pkg.tar.gz"), "gz");
    // The query is cut off before the dot is looked for, so "x.zip" does not count.
    EXPECT_EQ(GetURLExtension("/a/file?name=x.zip"), "/a/file");
    // A query whose escapes do not decode does not matter to the extension.
    EXPECT_EQ(GetURLExtension("/a/file.pkg?k=%4"), "pkg");
}

TEST(NtwkPathComponents, HashesMatchTheReferenceValues)
{
    // Published FNV-1a values; bytes above 0x7F are taken as signed.
    EXPECT_EQ(HashedPath("").mHash, 0xcbf29ce484222325ull);
    EXPECT_EQ(HashedPath("a").mHash, 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(HashedPath("foobar").mHash, 0x85944171f73967e8ull);
    // One FNV-1a step by hand: as a signed char 0xC3 widens to 0xFFFFFFFFFFFFFFC3, which is XORed
    // in before the multiplication wraps at 64 bits.
    EXPECT_EQ(HashedPath("\xC3").mHash,
              (0xcbf29ce484222325ull ^ 0xFFFFFFFFFFFFFFC3ull) * 0x100000001b3ull);
    // Components use the 32-bit hash, whole paths the 64-bit one, so the two cannot be compared.
    EXPECT_EQ(HashedComponent("a").mHash, 0xE40C292Cu);
    EXPECT_EQ(HashedComponent("foobar").mHash, 0xBF9CF968u);

    // Using the set also checks that HashedPath works as a key, with hashing and equality that
    // agree.
    std::unordered_set<HashedPath> paths{HashedPath("/a"), HashedPath("/b")};
    EXPECT_EQ(paths.count(HashedPath("/a")), 1u);
    EXPECT_EQ(paths.count(HashedPath("/c")), 0u);
}

TEST(NtwkPathComponents, SplitAppendPop)
{
    Ntwk_PathComponents components;
    // The doubled and the trailing slash yield no empty components.
    EXPECT_EQ(SplitHashedPath("/auth//apps/", components), 2u);
    EXPECT_GE(components.capacity(), 12u);
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0], HashedComponent("auth"));
    EXPECT_EQ(components[1].mName, "apps");
    EXPECT_EQ(components[1].mHash, Zov::Fnv1a32("apps"));

    // Splitting appends; the count is that of the new path.
    EXPECT_EQ(SplitHashedPath("x/y", components), 2u);
    EXPECT_EQ(JoinHashedComponents(components), "/auth/apps/x/y");
    // A root path adds nothing, so the four components from before stay.
    EXPECT_EQ(SplitHashedPath("/", components), 0u);

    AppendHashedComponent(components, "z");
    EXPECT_EQ(components.back(), HashedComponent("z"));
    // Five components are held by now; dropping three leaves "auth" and "apps".
    PopHashedComponents(components, 3);
    EXPECT_EQ(JoinHashedComponents(components), "/auth/apps");
    // Nine is more than the two left, so the list is emptied instead of being popped past its
    // start.
    PopHashedComponents(components, 9);
    EXPECT_TRUE(components.empty());
    EXPECT_EQ(JoinHashedComponents(components), "");
}
