// The application installer from Start to the file on disk: the URL and
// volume checks, the size query, the free space, the plain and the segmented
// download with its retries, and a server that ignores ranges.

#include "service/orchestration/appinstall/AppInstallerFixture.h"

#include "runtime/files/ZovFileUtils.h"

#include <gtest/gtest.h>

using namespace appinsttest;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kAppInstallerDownloadBundle = Zov::eInstallItemType_Bundle;
constexpr int32_t kInstaller = Zov::eInstallItemType_Installer;

class AppInstallerDownloadTest : public AppInstallerFixture {};

struct URLCase {
    const char* url;
    const char* error; // null: the size query goes out
};

TEST_F(AppInstallerDownloadTest, OnlyTheKnownExtensionsOfThePathPass)
{
    // The extension is taken from the path without its query and compared with case. Foo.tgz?sig=1
    // therefore passes, while Foo?name=x.zip has no extension in its path and Foo.ZIP does not
    // match zip.
    const URLCase cases[] = {
        {"https://cdn.test/a/Foo.zip", nullptr},
        {"https://cdn.test/a/Foo.tgz?sig=1", nullptr},
        {"https://cdn.test/a/Foo.gz", nullptr},
        {"https://cdn.test/a/Foo.txz", nullptr},
        {"https://cdn.test/a/Foo.xz", nullptr},
        {"https://cdn.test/a/Foo.exe", nullptr},
        {"https://cdn.test/a/Foo.pkg", nullptr},
        {"https://cdn.test/a/Foo.dmg", "auth.swupdate_invalid_url"},
        {"https://cdn.test/a/Foo.ZIP", "auth.swupdate_invalid_url"},
        {"https://cdn.test/a/Foo", "auth.swupdate_invalid_url"},
        {"https://cdn.test/a/Foo?name=x.zip", "auth.swupdate_invalid_url"},
    };
    for (const URLCase& c : cases) {
        SCOPED_TRACE(c.url);
        // The client and the listener serve all cases, so what an earlier URL left behind has to
        // go before the next one is judged.
        mHttp->mRequests.clear();
        mListener.mEvents.clear();
        Make(kAppInstallerDownloadBundle, c.url, InstallPath())->Start();
        if (c.error) {
            EXPECT_EQ(mListener.mEvents, std::vector<std::string>{std::string("error:") + c.error});
            EXPECT_TRUE(mHttp->mRequests.empty());
            // A refused URL leaves the tracker at its single level; nested levels belong to an
            // install that got further.
            EXPECT_EQ(mInstaller->GetProgressTracker()->GetLevelCount(), 1u);
        } else {
            EXPECT_TRUE(mListener.mEvents.empty());
            ASSERT_EQ(mHttp->mRequests.size(), 1u);
            // The first request asks for headers only. It supplies the size that the space check
            // and the segments are calculated from.
            EXPECT_TRUE(mHttp->mRequests[0].head);
            // The signed URL's query stays out of the log lines.
            EXPECT_EQ(mHttp->mRequests[0].options->mLogName.find('?'), std::string::npos);
            EXPECT_EQ(mHttp->mRequests[0].options->mProtocols, "https");
        }
    }
}

TEST_F(AppInstallerDownloadTest, ATarURLKeepsBothExtensionsForTheDownloadFile)
{
    for (const char* ext : {"tar.gz", "tar.xz"}) {
        Make(kAppInstallerDownloadBundle, std::string("https://cdn.test/Foo.") + ext + "?x=y",
             InstallPath());
        EXPECT_EQ(mInstaller->GetURLExtension(), ext);
        const std::string path = mInstaller->GetDownloadPath();
        // The tail compared is one character longer than the extension, to include its dot: for
        // tar.gz the last seven characters must be .tar.gz. Keeping only gz would lose the hint
        // that a tar lies inside.
        EXPECT_EQ(path.substr(path.size() - std::string(ext).size() - 1), std::string(".") + ext);
    }
}

TEST_F(AppInstallerDownloadTest, ATranslocatedPathFailsBeforeTheVolumeIsAskedOfAnything)
{
    // The URL is a valid one, so the path alone causes the failure, and it does so before the size
    // query is sent.
    Make(kAppInstallerDownloadBundle, "https://cdn.test/Foo.zip",
         "/private/var/AppTranslocation/X/Foo.app")
        ->Start();
    EXPECT_EQ(mListener.mEvents,
              std::vector<std::string>{"error:auth.swupdate_app_translocated_error"});
    EXPECT_TRUE(mHttp->mRequests.empty());
}

TEST_F(AppInstallerDownloadTest, WithoutAnHTTPClientHandedInTheInstallFailsBeforeAnyRequest)
{
    ZovJsonDocument data;
    data.SetObject();
    // Built by hand because the fixture's Make hands in a client. The fake is still there to show
    // that the installer does not reach it by another way.
    const auto installer = Auth_AppInstaller::Create(
        kAppInstallerDownloadBundle, "https://cdn.test/Foo.zip", InstallPath(), "foo", "Foo", "1.0",
        false, 0, 3, data, "", {.http = nullptr, .helper = mHelper, .dispatch = mDispatch});
    mTuning.listVolumes = [this](std::vector<VolumeData>& volumes) { volumes = {mVolume}; };
    installer->SetTuning(mTuning);
    installer->AddListener(&mListener);
    installer->Start();
    AdvanceBy(std::chrono::milliseconds(0));
    installer->RemoveListener(&mListener);
    EXPECT_EQ(mListener.mEvents, std::vector<std::string>{"error:auth.swupdate_download_error"});
    EXPECT_TRUE(mHttp->mRequests.empty()) << "no other client is looked up";
}

struct LengthCase {
    const char* name;
    int32_t code;
    int64_t length;
    uint64_t freeSpace;
    const char* url;
    const char* appData;
    const char* error;
};

TEST_F(AppInstallerDownloadTest, TheSizeAndTheFreeSpaceAreCheckedBeforeAByteIsFetched)
{
    // The free space must be greater than the need, not equal to it. A zip needs its download plus
    // the extracted size: 1000 + 500 = 1500, so 1500 free bytes fail and 1501 pass. Without an
    // extracted size the pkg needs its 1000 bytes alone, so 1000 fail and 1001 pass. The cases
    // with 1ull << 40 bytes free leave space out of the question.
    const LengthCase cases[] = {
        {"zero_length", 200, 0, 1ull << 40, "https://c.test/F.zip", "{}",
         "auth.swupdate_content_size_error"},
        {"not_found", 404, 10, 1ull << 40, "https://c.test/F.zip", "{}",
         "auth.swupdate_download_error"},
        {"space_equal", 200, 1000, 1000, "https://c.test/F.pkg", "{}",
         "auth.swupdate_not_enough_space_error"},
        {"zip_adds_extracted", 200, 1000, 1500, "https://c.test/F.zip",
         R"({"updater_extracted_size":500})", "auth.swupdate_not_enough_space_error"},
        {"zip_one_byte_more", 200, 1000, 1501, "https://c.test/F.zip",
         R"({"updater_extracted_size":500})", nullptr},
        {"pkg_installer_without_extracted", 200, 1000, 1001, "https://c.test/F.pkg", "{}", nullptr},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        mHttp->mRequests.clear();
        mListener.mEvents.clear();
        // Set before the install starts, since the volume is copied when the installer lists the
        // volumes.
        mVolume.mFreeSpace = c.freeSpace;
        Make(kInstaller, c.url, InstallPath("Foo.pkg"), c.appData);
        StartWithLength(c.length, c.code);
        if (c.error) {
            EXPECT_EQ(mListener.mEvents, std::vector<std::string>{std::string("error:") + c.error});
            // The size query itself was sent in every case; what must be missing after an error is
            // the request for the body.
            EXPECT_TRUE(mHttp->Gets().empty());
        } else {
            EXPECT_TRUE(mListener.mEvents.empty());
            EXPECT_EQ(mHttp->Gets().size(), 1u);
        }
    }
}

TEST_F(AppInstallerDownloadTest, AShortFileIsAnInterruptedDownloadAndNothingIsUnpacked)
{
    Make(kAppInstallerDownloadBundle, "https://c.test/F.zip", InstallPath());
    StartWithLength(5000);
    ASSERT_EQ(mHttp->Gets().size(), 1u);
    EXPECT_EQ(AppInstallHttpFake::Range(mHttp->Gets()[0]), "");
    // Code 0 stands for a connection that ended without a complete reply. The count of 4999
    // against the announced 5000 makes it an interrupted download, with a key different from that
    // of a refused reply.
    mHttp->AnswerGet(0, 0, 4999); // broken off one byte short
    AdvanceBy(std::chrono::milliseconds(0));
    EXPECT_EQ(mListener.mEvents,
              std::vector<std::string>{"error:auth.swupdate_download_interrupted"});
    // A reply announcing another length is refused before a byte is written.
    Make(kBundle, "https://c.test/F.zip", InstallPath());
    // The client keeps the first installer's request, so the new one is number 1, and the events
    // are still those of both runs. That is why only the last of each is looked at.
    StartWithLength(5000);
    // The length from the size query travels with the request, which lets the client refuse a
    // reply of 6000 bytes by its announced length.
    EXPECT_EQ(mHttp->Gets().back().get().options->mExpectedBodySize, 5000u);
    mHttp->AnswerGet(1, 200, 6000);
    AdvanceBy(std::chrono::milliseconds(0));
    EXPECT_EQ(mListener.mEvents.back(), "error:auth.swupdate_download_error");
    EXPECT_FALSE(ZovFileUtils::Exists(InstallPath()));
}

struct SegmentCase {
    uint64_t size;
    uint32_t segments;    // 1: one plain request
    uint64_t segmentSize; // of the first segments
};

TEST_F(AppInstallerDownloadTest, TheSegmentsFollowTheSizeTenAtATime)
{
    // Up to and including 1000 MiB the segments are 50 MiB, above that 100 MiB, and the last one
    // takes the rest. One byte more than 1000 MiB thus gives ten full segments and an eleventh of
    // a single byte; 2048 MiB gives twenty and one of 48 MiB. The size of the 40 MiB case is not
    // checked, as it goes out as a plain request.
    const SegmentCase cases[] = {
        {40 * kMiB, 1, 20 * kMiB},         {60 * kMiB, 2, 50 * kMiB},
        {300 * kMiB, 6, 50 * kMiB},        {1000 * kMiB, 20, 50 * kMiB},
        {1000 * kMiB + 1, 11, 100 * kMiB}, {2048 * kMiB, 21, 100 * kMiB},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.size);
        mHttp->mRequests.clear();
        Make(kAppInstallerDownloadBundle, "https://c.test/F.zip", InstallPath());
        StartWithLength(static_cast<int64_t>(c.size));
        const auto gets = mHttp->Gets();
        if (c.segments == 1) {
            ASSERT_EQ(gets.size(), 1u);
            EXPECT_EQ(AppInstallHttpFake::Range(gets[0]), "");
            EXPECT_EQ(gets[0].get().options->mDownloadFilePath, mInstaller->GetDownloadPath());
            continue;
        }
        EXPECT_EQ(mInstaller->GetNumSegments(), c.segments);
        // No more than ten requests run together. Of the twenty segments of 1000 MiB, ten are
        // therefore out while the other ten wait for a free place.
        ASSERT_EQ(gets.size(), std::min<size_t>(c.segments, 10));
        // Inclusive ranges, each ending one byte before the next begins.
        EXPECT_EQ(AppInstallHttpFake::Range(gets[0]), "0-" + std::to_string(c.segmentSize - 1));
        // The second segment may be the short last one. For 60 MiB it runs from 52428800 to
        // 62914559, which is 10 MiB and not 50.
        EXPECT_EQ(AppInstallHttpFake::Range(gets[1]),
                  std::to_string(c.segmentSize) + "-" +
                      std::to_string(std::min(2 * c.segmentSize, c.size) - 1));
        // Every segment goes to its place in one file of the whole size.
        EXPECT_EQ(gets[1].get().options->mDownloadFilePath, mInstaller->GetSegmentFile());
        // The offset in the file equals the start of the range, so segments may finish in any
        // order without a later step to sort them.
        EXPECT_EQ(gets[1].get().options->mDownloadFileOffset, static_cast<int64_t>(c.segmentSize));
        EXPECT_EQ(gets[1].get().options->mExpectedBodySize,
                  std::min(2 * c.segmentSize, c.size) - c.segmentSize);
        // The file already has its full length although no segment has been answered, so a
        // matching size says nothing about how much has arrived.
        EXPECT_EQ(ZovFileUtils::GetFileSize(mInstaller->GetSegmentFile()), c.size);
        // Ends this case's open requests before the next installer is made on the same client.
        mInstaller->Cancel();
    }
}

// Six small segments: the tunables scaled down so the files are real.
class AppInstallerSegmentTest : public AppInstallerDownloadTest {
protected:
    void SetUp() override
    {
        AppInstallerDownloadTest::SetUp();
        // Changed before Make; a tuning altered afterwards has to be handed to the installer again
        // with SetTuning.
        mTuning.segmentSizeMiB = 2; // halved to 1 MiB for six
    }
    void AnswerOpenFully()
    {
        // Each open request is answered with its own part of a file of kSize bytes. What the
        // installer does in response is posted, so the step by zero is needed before a test looks
        // at the result.
        for (size_t index : mHttp->OpenGets())
            mHttp->AnswerGetFully(index, kSize);
        AdvanceBy(std::chrono::milliseconds(0));
    }
    static constexpr uint64_t kSize = 6 * kMiB;
};

TEST_F(AppInstallerSegmentTest, A503OnSegmentThreeIsAskedAgainWithItsRangeAfterASecond)
{
    Make(kAppInstallerDownloadBundle, "https://c.test/F.zip", InstallPath());
    StartWithLength(kSize);
    ASSERT_EQ(mHttp->Gets().size(), 6u);
    // Counted from zero, this is the fourth segment, bytes 3145728 to 4194303. The text is kept
    // because the retry must ask for exactly the same.
    const std::string range3 = AppInstallHttpFake::Range(mHttp->Gets()[3]);
    mHttp->AnswerGet(3, 503, 100);
    // 999 milliseconds and then one more pin the wait to exactly one second: no retry before it,
    // and one as soon as it is over.
    AdvanceBy(std::chrono::milliseconds(999));
    EXPECT_EQ(mHttp->Gets().size(), 6u) << "the retry waits for its back-off";
    AdvanceBy(std::chrono::milliseconds(1));
    ASSERT_EQ(mHttp->Gets().size(), 7u);
    // The 100 bytes that came with the 503 are an error's body and not part of the file, so the
    // retry does not skip them.
    EXPECT_EQ(AppInstallHttpFake::Range(mHttp->Gets()[6]), range3);
    AnswerOpenFully();
    // The joined file has the size; the zip is no zip, so unpacking fails.
    ASSERT_TRUE(WaitEnded());
    // The installer announces the start of the installation only once all segments are in, so this
    // event shows that the retried one was accepted.
    EXPECT_EQ(mListener.mEvents.front(), "started");
    EXPECT_EQ(mListener.mEvents.back(), "error:auth.swupdate_unzip_error");
    EXPECT_FALSE(ZovFileUtils::Exists(mInstaller->GetSegmentFolder()));
}

// A failed attempt keeps what it wrote unless the reply was refused for its
// range or length: the retry asks for the rest, at its place in the file.
TEST_F(AppInstallerSegmentTest, ARetryAsksForTheRestOrStartsOverARefusedReply)
{
    struct Case {
        const char* name;
        int32_t code;
        uint64_t bytes;
        const char* message;
        uint64_t kept; // bytes the retry does not ask for again
    };
    // Only the cut connection wrote bytes of the right place. Segment 2 starts at 2097152, so
    // after 4096 bytes the retry asks for 2101248 to 3145727 and expects 1044480. The two refused
    // 206 replies and the 503 count for nothing, and their retries begin at 2097152 again.
    const Case cases[] = {
        {"a connection cut after 4096 bytes", 0, 4096, "", 4096},
        {"a 206 naming other bytes", 206, 0, IHTTP_Client::kWrongRangeError, 0},
        {"a 206 of another length", 206, 10, "", 0},
        {"a 503", 503, 100, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mHttp->mRequests.clear();
        Make(kBundle, "https://c.test/F.zip", InstallPath());
        StartWithLength(kSize);
        ASSERT_EQ(mHttp->Gets().size(), 6u);
        const auto& first = *mHttp->Gets()[2].get().options;
        const int64_t start = first.mRangeStart;
        const int64_t end = first.mRangeEnd;
        mHttp->AnswerGet(2, c.code, c.bytes, c.message);
        AdvanceBy(std::chrono::seconds(1));
        ASSERT_EQ(mHttp->Gets().size(), 7u);
        const auto& retry = *mHttp->Gets()[6].get().options;
        EXPECT_EQ(retry.mRangeStart, start + static_cast<int64_t>(c.kept));
        EXPECT_EQ(retry.mRangeEnd, end);
        EXPECT_EQ(retry.mDownloadFileOffset, start + static_cast<int64_t>(c.kept));
        // Both ends of a range are included, hence the added one before the kept bytes are taken
        // off.
        EXPECT_EQ(retry.mExpectedBodySize, static_cast<uint64_t>(end - start + 1) - c.kept);
        AnswerOpenFully();
        ASSERT_TRUE(WaitEnded());
        EXPECT_EQ(mListener.mEvents.front(), "started") << "joined whole";
        // Each case ends with an error from the unpacking, as the joined file is no archive.
        // Clearing it lets the next case find its own started event at the front.
        mListener.mEvents.clear();
    }
}

TEST_F(AppInstallerSegmentTest, RetriesWaitOneTwoFourAndEightSecondsAndTheFifthFailureIsFinal)
{
    Make(kAppInstallerDownloadBundle, "https://c.test/F.zip", InstallPath());
    StartWithLength(kSize);
    // The wait doubles after each failure, and the final 0 marks the fifth failure, after which no
    // retry may follow.
    for (const int64_t wait : {1, 2, 4, 8, 0}) {
        const size_t gets = mHttp->Gets().size();
        // Takes the first request still open, whichever segment it belongs to, so the test does
        // not follow one segment through its retries.
        const size_t index = mHttp->OpenGets().front();
        mHttp->AnswerGet(index, 503, 10, "busy");
        if (wait == 0)
            break;
        AdvanceBy(std::chrono::milliseconds(wait * 1000 - 1));
        EXPECT_EQ(mHttp->Gets().size(), gets) << wait;
        AdvanceBy(std::chrono::milliseconds(1));
        EXPECT_EQ(mHttp->Gets().size(), gets + 1) << wait;
    }
    // Another doubling would have been 16 seconds, so 20 are enough to reveal a fifth retry.
    AdvanceBy(std::chrono::seconds(20));
    EXPECT_EQ(mHttp->Gets().size(), 6u + 4u);
    EXPECT_TRUE(mListener.mEvents.empty()); // the running ones end first
    // Ten requests were sent and five have failed; the other five are now answered in full. The
    // install fails all the same, and reports it only when none is running any more.
    AnswerOpenFully();
    EXPECT_EQ(mListener.mEvents, std::vector<std::string>{"error:auth.swupdate_download_error"});
    EXPECT_FALSE(ZovFileUtils::Exists(mInstaller->GetSegmentFolder()));
}

TEST_F(AppInstallerSegmentTest, AServerThatIgnoresRangesIsAskedOnceForTheWholeFile)
{
    Make(kAppInstallerDownloadBundle, "https://c.test/F.zip", InstallPath());
    StartWithLength(kSize);
    // A status of 200 with the whole length, where 206 was due, shows that the range was ignored.
    // Six such replies must lead to one new request and not to six.
    for (size_t index : mHttp->OpenGets())
        mHttp->AnswerGet(index, 200, kSize);
    AdvanceBy(std::chrono::milliseconds(0));
    ASSERT_EQ(mHttp->Gets().size(), 7u);
    EXPECT_EQ(AppInstallHttpFake::Range(mHttp->Gets()[6]), "");
    // The fallback writes to the download path and not to the segment file, which was laid out for
    // parts at their offsets.
    EXPECT_EQ(mHttp->Gets()[6].get().options->mDownloadFilePath, mInstaller->GetDownloadPath());
    mHttp->AnswerGet(6, 200, kSize);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(mListener.mEvents.front(), "started");
    EXPECT_EQ(ZovFileUtils::GetFileSize(mInstaller->GetDownloadPath()), kSize);
}

TEST_F(AppInstallerDownloadTest, CancelStopsTheRequestsAndEndsOnceAnAnswerAfterwardsChangesNothing)
{
    Make(kAppInstallerDownloadBundle, "https://c.test/F.zip", InstallPath());
    // Make has already handed over the tuning, so the changed copy must be set again, and before
    // the start, where the segments are laid out.
    mTuning.segmentSizeMiB = 2;
    mInstaller->SetTuning(mTuning);
    StartWithLength(6 * kMiB);
    mInstaller->Cancel();
    // The second call must neither cancel the six requests again nor report another end: the
    // counts below stay at six and one.
    mInstaller->Cancel();
    EXPECT_EQ(mHttp->mCancelled.size(), 6u);
    // These answers carry complete data, so an installer still listening would have everything it
    // needs to go on and unpack.
    for (size_t index : mHttp->OpenGets())
        mHttp->AnswerGetFully(index, 6 * kMiB);
    AdvanceBy(std::chrono::seconds(1));
    // A cancel ends as an unsuccessful completion and not as an error, so the listeners get no key
    // to show.
    EXPECT_EQ(mListener.mEvents, std::vector<std::string>{"completed:no"});
}

TEST_F(AppInstallerDownloadTest, AnErrorOfTheConstructorReachesTheListenersAtStart)
{
    // The constructor records the key before any listener exists (a target
    // volume without identity); here it is recorded by hand before Start.
    Make(kAppInstallerDownloadBundle, "https://c.test/F.zip", InstallPath());
    mInstaller->SetError("auth.swupdate_volume_not_found_error");
    // SetError with the listener attached already reports the error. Without this the check would
    // be met by that event, and Start could stay silent unnoticed.
    mListener.mEvents.clear();
    mInstaller->Start();
    EXPECT_EQ(mListener.mEvents,
              std::vector<std::string>{"error:auth.swupdate_volume_not_found_error"});
    EXPECT_TRUE(mHttp->mRequests.empty());
}

} // namespace
