#pragma once
// The version queries against a scripted account link, in virtual time, with
// the test's own feature-key values (thin builds off unless a test turns
// them on).

#include "webapi/Auth_Network.h"

#include "FakeCloudLink.h"
#include "foundation/ZovProcessMode.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace webapitest {

struct Outcome {
    int calls = 0;
    ZovJsonDocumentPtr reply;
    Auth_Error error;
};

class VersionsFixture : public zovtest::VirtualTimeFixture {
protected:
    static constexpr const char* kBase = "https://api2.example.test";

    void SetUp() override
    {
        VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        Zov::SetRunningUnderUnitTest(true);
        Auth_CloudLink::SetCurrent(mLink);
    }
    void TearDown() override
    {
        Auth_CloudLink::SetCurrent(nullptr);
        Zov::SetRunningUnderUnitTest(false);
        VirtualTimeFixture::TearDown();
    }

    void SetThin(bool on) { mKeys.Set("thin_binary_support", on); }

    static Auth_Network::Completion Record(Outcome& outcome)
    {
        return [&outcome](ZovJsonDocumentPtr reply, Auth_Error error) {
            ++outcome.calls;
            outcome.reply = std::move(reply);
            outcome.error = std::move(error);
        };
    }

    // Runs virtual time until the outcome arrived, then a while longer so
    // that a second completion would show.
    void Finish(const Outcome& outcome)
    {
        using namespace std::chrono_literals;
        EXPECT_TRUE(AdvanceUntil([&] { return outcome.calls > 0; }));
        AdvanceBy(10s);
        EXPECT_EQ(outcome.calls, 1);
    }

    std::vector<std::string> SentURLs()
    {
        std::vector<std::string> urls;
        for (const SentRequest& sent : mLink->Sent())
            urls.push_back(sent.url);
        return urls;
    }

    size_t Count(const std::string& part) const
    {
        const std::vector<std::string> texts = mLog.Texts();
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
            return t.find(part) != std::string::npos;
        }));
    }

    zovtest::FeatureKeyValues mKeys;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::shared_ptr<FakeCloudLink> mLink = std::make_shared<FakeCloudLink>(kBase);
};

// The "id" members of an array document, in order (0 for a record without
// an integer id).
inline std::vector<int64_t> Ids(const ZovJsonDocumentPtr& document)
{
    std::vector<int64_t> ids;
    if (document && document->IsArray())
        for (uint32_t i = 0; i < document->Size(); ++i) {
            const ZovJson::Value& id = (*document)[i]["id"];
            ids.push_back(id.IsInt64() ? id.GetInt64() : 0);
        }
    return ids;
}

inline ZovJsonDocumentPtr ParseJSON(const std::string& text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->Parse(text.c_str());
    return document->HasParseError() ? nullptr : document;
}

} // namespace webapitest
