/*
 * Checks how raised errors and assertions turn into JSON records and which listeners hear of them.
 * The fixture registers a listener that turns what it gets into owned strings, and the tests
 * compare these with exact JSON text, so member order counts as well as content. RaiseError
 * delivers on each call made here, ReportError is held back by the surrounding error context, and
 * ReportErrorOnce by the place it is called from. The registry, the test name and the assert
 * report info are state of the whole process, so a test that sets them must leave them clean.
 */
#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "foundation/ZovErrorContext.h"
#include "foundation/ZovVar.h"

#include <gtest/gtest.h>
#include "foundation/json/ZovJsonDocument.h"

#include <string>
#include <vector>

namespace {

std::string ToText(const ZovJsonValue& value) { return ZovVar::ToJSONString(value); }

// Owns its texts, because the pointers and the record passed to OnError need not outlive the call,
// while the tests read them afterwards.
struct Raised
{
    std::string mId;
    std::string mRecord; // compact JSON text, members in record order
    int32_t mCategory;
    int32_t mSeverity;
    std::string mFunction;
    std::string mFile;
    int32_t mLine;
};

class RecordingErrorListener : public ZovErrorListener
{
public:
    void OnError(const char* id, const ZovJsonValue& record, int32_t category,
                 int32_t severity, const char* function, const char* file, int32_t line) override
    {
        // A std::string must not be built from a null pointer, so a missing function or file is
        // kept as "". The record itself still shows whether it was given.
        mRaised.push_back({id, ToText(record), category, severity, function ? function : "",
                           file ? file : "", line});
    }
    std::vector<Raised> mRaised;
};

class RecordingAssertListener : public Zov::AssertListener
{
public:
    void OnAssert(const char* condition, const char*, const char*, int,
                  const std::string& reportId, const std::string& reportLink,
                  Zov::EAssertType) override
    {
        // Keeps only what the tests compare; the function, file, line and assert type are dropped.
        mCalls.push_back({condition, reportId, reportLink});
    }
    struct Call
    {
        std::string mCondition, mId, mLink;
    };
    std::vector<Call> mCalls;
};

class ZovErrorRecords : public testing::Test
{
protected:
    void SetUp() override { ZovErrorListenerRegistry::Instance()->AddListener(&mListener); }
    void TearDown() override
    {
        // The listener is a member of the fixture, so it has to leave the registry before it dies.
        // A test name left behind would add "test_name" to the records of later tests, which
        // compare the full text.
        ZovErrorListenerRegistry::Instance()->RemoveListener(&mListener);
        Zov::SetTestName("");
    }

    static ZovJsonDocument Json(const char* text)
    {
        ZovJsonDocument doc;
        doc.Parse(text);
        return doc;
    }

    RecordingErrorListener mListener;
};

} // namespace

TEST_F(ZovErrorRecords, MembersInOrderAndContextInnermostFirst)
{
    Zov::SetTestName("suite.case");
    const ZovJsonDocument outerDetails = Json(R"({"path":"/a"})");
    const ZovJsonDocument details = Json(R"({"k":1})");
    {
        ZovErrorContext outer("get(/a,b): x", outerDetails);
        // A context with an empty description adds no entry: three contexts are open at the raise,
        // yet "context" below has two.
        ZovErrorContext empty("");
        ZovErrorContext inner("inner");
        Zov::RaiseError("auth.failed", &details, eZovLog_Category_Errors, eZovLog_Severity_Error,
                        "Run", "Foo.cpp", 12, false);
    }
    ASSERT_EQ(mListener.mRaised.size(), 1u);
    const Raised& r = mListener.mRaised[0];
    EXPECT_EQ(r.mId, "auth.failed");
    EXPECT_EQ(r.mRecord, R"({"function":"Run","file":"Foo.cpp","line":12,"test_name":"suite.case",)"
                         R"("details":{"k":1},"context":[{"description":"inner"},)"
                         R"({"description":"get(/a,b): x","details":{"path":"/a"}}]})");
    EXPECT_EQ(r.mCategory, eZovLog_Category_Errors);
    EXPECT_EQ(r.mSeverity, eZovLog_Severity_Error);
    EXPECT_EQ(r.mFunction, "Run");
    EXPECT_EQ(r.mLine, 12);
}

TEST_F(ZovErrorRecords, MembersFollowWhatWasGiven)
{
    // Details that hold a JSON null count as no details: the last case gives the same kind of
    // record as one with a null pointer.
    const ZovJsonValue null;
    struct Case
    {
        const char* mFunction;
        const char* mFile;
        const ZovJsonValue* mDetails;
        const char* mRecord;
    } cases[] = {
        {nullptr, nullptr, nullptr, "{}"},
        {nullptr, "Foo.cpp", nullptr, R"({"file":"Foo.cpp","line":7})"},
        {"Run", nullptr, &null, R"({"function":"Run"})"},
    };
    for (const Case& c : cases)
        Zov::RaiseError("id", c.mDetails, eZovLog_Category_Errors, eZovLog_Severity_Error, c.mFunction,
                        c.mFile, 7, false);
    ASSERT_EQ(mListener.mRaised.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(mListener.mRaised[i].mRecord, cases[i].mRecord);
}

TEST_F(ZovErrorRecords, OneRecordPerErrorContext)
{
    {
        // The first report uses up the context. "second" is dropped, and so is "third", because a
        // nested context does not start afresh inside one that has reported. Outside any context
        // nothing is held back, so "after" and "again" both arrive: three records from five calls.
        ZovErrorContext context("request");
        Zov::ReportError("first", nullptr, "F", "A.cpp", 1, false);
        Zov::ReportError("second", nullptr, "F", "A.cpp", 2, false);
        {
            ZovErrorContext nested("nested");
            Zov::ReportError("third", nullptr, "F", "A.cpp", 3, false);
        }
    }
    Zov::ReportError("after", nullptr, "F", "A.cpp", 4, false);
    Zov::ReportError("again", nullptr, "F", "A.cpp", 5, false);
    ASSERT_EQ(mListener.mRaised.size(), 3u);
    EXPECT_EQ(mListener.mRaised[0].mId, "first");
    EXPECT_EQ(mListener.mRaised[1].mId, "after");
    EXPECT_EQ(mListener.mRaised[2].mId, "again");
    EXPECT_EQ(ZovErrorContext::Current(), nullptr);
}

TEST_F(ZovErrorRecords, OneTimeErrorsOncePerPlaceThrowingEveryTime)
{
    for (int i = 0; i < 2; ++i)
        Zov::ReportErrorOnce(false, "Task", "OnceA.cpp", 10, "%s Exception of type: %s what(): %s",
                             "Task", "St13runtime_error", "boom");
    Zov::ReportErrorOnce(false, "Task", "OnceA.cpp", 11, nullptr);
    // Throwing is not limited to the first time: both rounds throw, but only the first adds a
    // record, which brings the total to three.
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(Zov::ReportErrorOnce(true, "Task", "OnceB.cpp", 10, "bad %d", 3),
                     std::runtime_error);
    ASSERT_EQ(mListener.mRaised.size(), 3u);
    EXPECT_EQ(mListener.mRaised[0].mId, "zov.one_time");
    EXPECT_EQ(mListener.mRaised[0].mCategory, eZovLog_Category_Errors);
    EXPECT_EQ(mListener.mRaised[0].mRecord,
              R"({"function":"Task","file":"OnceA.cpp","line":10,"details":{"is_critical":true,)"
              R"("message":"Task Exception of type: St13runtime_error what(): boom"}})");
    EXPECT_EQ(mListener.mRaised[1].mRecord,
              R"({"function":"Task","file":"OnceA.cpp","line":11,"details":{"is_critical":true,)"
              R"("message":""}})");
    EXPECT_EQ(mListener.mRaised[2].mRecord,
              R"({"function":"Task","file":"OnceB.cpp","line":10,"details":{"is_critical":true,)"
              R"("message":"bad 3"}})");
    try {
        // This place has already reported, yet the exception carries the text formatted now, "bad
        // 4", not the "bad 3" of the record.
        Zov::ReportErrorOnce(true, "Task", "OnceB.cpp", 10, "bad %d", 4);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bad 4");
    }
}

TEST_F(ZovErrorRecords, AssertionsReachBothListenerKindsWithReportInfoOnce)
{
    RecordingAssertListener asserts;
    // Adding a listener twice registers it once, or each assertion would be recorded twice.
    // Removing it a second time does nothing.
    Zov::AddAssertListener(&asserts);
    Zov::AddAssertListener(&asserts);
    // The report info is used up by the next assertion: the first call below carries it, the
    // second gets empty strings.
    Zov::SetAssertReportInfo("event-1", "https://reports.example/event-1");
    ZOV_ASSERT(1 + 1 == 3);
    Zov::ReportAssert("x != nullptr", "Load", "Bar.cpp", 40);
    Zov::RemoveAssertListener(&asserts);
    Zov::RemoveAssertListener(&asserts);
    // The assert listener is gone by now, so it stays at two calls, while the error listener also
    // hears this one and has three.
    ZOV_ASSERT_FAIL();

    ASSERT_EQ(asserts.mCalls.size(), 2u);
    EXPECT_EQ(asserts.mCalls[0].mCondition, "1 + 1 == 3");
    EXPECT_EQ(asserts.mCalls[0].mId, "event-1");
    EXPECT_EQ(asserts.mCalls[0].mLink, "https://reports.example/event-1");
    EXPECT_EQ(asserts.mCalls[1].mId, "");
    EXPECT_EQ(asserts.mCalls[1].mLink, "");

    ASSERT_EQ(mListener.mRaised.size(), 3u);
    EXPECT_EQ(mListener.mRaised[1].mId, "x != nullptr");
    EXPECT_EQ(mListener.mRaised[1].mCategory, eZovLog_Category_Asserts);
    EXPECT_EQ(mListener.mRaised[1].mRecord, R"({"function":"Load","file":"Bar.cpp","line":40})");
    EXPECT_EQ(mListener.mRaised[2].mId, "false");
    // The macro gives the file name without its directories, so the check does not depend on where
    // the sources are built.
    EXPECT_EQ(mListener.mRaised[2].mFile, "ZovErrorTest.cpp");
}

TEST_F(ZovErrorRecords, ListenerThatGoesAwayLeavesTheRegistry)
{
    {
        RecordingErrorListener shortLived;
        ZovErrorListenerRegistry::Instance()->AddListener(&shortLived);
        EXPECT_TRUE(ZovErrorListenerRegistry::Instance()->HasListener(&shortLived));
    }
    // Had the destroyed listener stayed registered, this report would call into a dead object.
    // Null function and file are allowed here.
    Zov::ReportError("still.works", nullptr, nullptr, nullptr, 0, false);
    EXPECT_EQ(mListener.mRaised.size(), 1u);
}

TEST(ZovDebugger, NotAttachedUnderTheTestRunner)
{
    // With a debugger attached the call below would stop the run instead of returning.
    if (Zov::IsDebuggerAttached())
        GTEST_SKIP() << "running under a debugger";
    Zov::BreakIfDebuggerAttached(); // must return
    SUCCEED();
}
