// A host that knows nothing of the framework but its launch block header: it
// dlopens the library, looks the entry point up by name and makes codec calls,
// as the Node addon does.

#include "app/ZovCloudHelper_InitParams.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ZovCloudHelper::InitParams;

// Loads the framework library at run time and drives its codec through the one launch function
// looked up in it. Each test gets a fresh temporary home, put in the environment before dlopen so
// that code run at load already sees it. The buffer returned by the encrypting call is handed on
// to the later calls, and which fields of a zeroed InitParams are filled tells the calls apart.
class CodecHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zov-codec-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mHome = pattern;
        ::setenv("HOME", mHome.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (mHome + "/.config").c_str(), 1);
        mLibrary = ::dlopen(ZOV_FRAMEWORK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mLibrary, nullptr) << ::dlerror();
        mLaunch = reinterpret_cast<ZovCloudHelper::LaunchFunction>(
            ::dlsym(mLibrary, ZovCloudHelper::kLaunchFunctionName));
        ASSERT_NE(mLaunch, nullptr);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when an assertion ended SetUp early, so the handle can still be
        // null here.
        if (mLibrary)
            ::dlclose(mLibrary);
        std::filesystem::remove_all(mHome);
    }

    void* mLibrary = nullptr;
    ZovCloudHelper::LaunchFunction mLaunch = nullptr;
    std::string mHome;
};

TEST_F(CodecHarness, EncryptsAndDecryptsThroughTheExportedEntryPoint)
{
    std::string secret = "token-123";
    InitParams encrypt{};
    encrypt.plainData2 = secret.data();
    encrypt.plainSize2 = static_cast<uint32_t>(secret.size());
    ASSERT_EQ(mLaunch(0, nullptr, &encrypt), ZovCloudHelper::eLaunch_OK);
    ASSERT_EQ(encrypt.encryptedSize2, 96u);

    InitParams decrypt{};
    // Borrows the buffer the first call returned. wrongPair borrows it as well, so it is freed
    // once, after that last use.
    decrypt.encryptedData2 = encrypt.encryptedData2;
    decrypt.encryptedSize2 = encrypt.encryptedSize2;
    ASSERT_EQ(mLaunch(0, nullptr, &decrypt), ZovCloudHelper::eLaunch_OK);
    // Built from pointer and size, so the comparison does not rely on a terminator after the plain
    // bytes.
    EXPECT_EQ(std::string(static_cast<char*>(decrypt.plainData2), decrypt.plainSize2), secret);
    std::free(decrypt.plainData2);

    // The legacy pair does not open it.
    InitParams wrongPair{};
    wrongPair.encryptedData = encrypt.encryptedData2;
    wrongPair.encryptedSize = encrypt.encryptedSize2;
    EXPECT_EQ(mLaunch(0, nullptr, &wrongPair), ZovCloudHelper::eLaunch_DecryptError);
    std::free(encrypt.encryptedData2);

    EXPECT_EQ(mLaunch(0, nullptr, nullptr), ZovCloudHelper::eLaunch_InvalidArgs);
}

} // namespace
