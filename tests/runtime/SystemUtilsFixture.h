#pragma once
// A log that collects every line, with the workspace and the activity
// inhibitor replaced by fakes (or, for integration tests, the Linux
// workspace) for the duration of one test.

#include "foundation/LogTestFixture.h"
#include "platform/testing/ZovActivityInhibitorFake.h"
#include "platform/testing/ZovWorkspaceFake.h"

#include <algorithm>

class SystemUtilsFixture : public LogTestFixture {
protected:
    void SetUp() override
    {
        LogTestFixture::SetUp();
        Level(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, eZovLog_Severity_Debug);
        Create();
        mWorkspace = std::make_shared<ZovWorkspaceFake>();
        mInhibitor = std::make_shared<ZovActivityInhibitorFake>();
        ZovWorkspace::SetShared(mWorkspace);
        ZovActivityInhibitor::SetShared(mInhibitor);
    }

    void TearDown() override
    {
        ZovWorkspace::SetShared(nullptr);
        ZovActivityInhibitor::SetShared(nullptr);
        LogTestFixture::TearDown();
    }

    // The text of a collected line: after the stamp, the category and the
    // thread columns, without the line feed.
    static std::string TextOf(const std::string& line)
    {
        std::string text = AfterStamp(line);
        text = text.size() > 38 ? text.substr(38) : std::string();
        // A long text begins on a line of its own.
        if (!text.empty() && text.front() == '\n')
            text.erase(0, 1);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    // The collected texts of a category and severity.
    std::vector<std::string> Lines(ZovLog_Category category, ZovLog_Severity severity)
    {
        std::vector<std::string> lines;
        for (const Message& m : Messages())
            if (m.category == category && m.severity == severity)
                lines.push_back(TextOf(m.text));
        return lines;
    }

    // How many collected lines, of any category, contain the text.
    size_t CountContaining(const std::string& text)
    {
        const std::vector<Message> messages = Messages();
        return static_cast<size_t>(
            std::count_if(messages.begin(), messages.end(), [&](const Message& m) {
                return m.text.find(text) != std::string::npos;
            }));
    }

    std::shared_ptr<ZovWorkspaceFake> mWorkspace;
    std::shared_ptr<ZovActivityInhibitorFake> mInhibitor;
};
