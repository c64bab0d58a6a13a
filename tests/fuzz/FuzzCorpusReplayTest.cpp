// The fuzz targets' seeds and reproducers, run through the targets' own
// entries in the normal (sanitized) build: none ends the process or reads
// out of bounds.

#include "FuzzEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Entry = void (*)(const uint8_t*, std::size_t);

// Collects the regular files directly inside both directories of a target, without descending
// further. directory_iterator throws when a directory does not exist, so each target needs both.
std::vector<std::filesystem::path> Inputs(const std::string& target)
{
    std::vector<std::filesystem::path> inputs;
    for (const char* kind : {"corpus", "reproducers"}) {
        const std::filesystem::path dir = std::filesystem::path(ZOV_FUZZ_DIR) / kind / target;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    }
    return inputs;
}

void Replay(const std::string& target, Entry entry)
{
    const std::vector<std::filesystem::path> inputs = Inputs(target);
    // Without a minimum, empty directories would let the test pass with nothing replayed. The
    // three may come from either directory.
    ASSERT_GE(inputs.size(), 3u) << target;
    for (const std::filesystem::path& input : inputs) {
        SCOPED_TRACE(input.string());
        std::ifstream in(input, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // An empty file is replayed too, as size 0 with a non-null pointer. The entry returns
        // nothing, so coming back from it is the pass.
        entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}

TEST(FuzzCorpusReplay, JsonTextInputs)
{
    Replay("json_text", zovfuzz::JsonText);
}

TEST(FuzzCorpusReplay, PeerRegexInputs)
{
    Replay("peer_regex", zovfuzz::PeerRegex);
}

TEST(FuzzCorpusReplay, PackageInfoInputs)
{
    Replay("package_info", zovfuzz::PackageInfo);
}

TEST(FuzzCorpusReplay, ScriptExpansionInputs)
{
    Replay("script_expansion", zovfuzz::ScriptExpansion);
}

} // namespace
