#include "webapi/Auth_Segment.h"

#include "cloud/IHTTP_Client.h"

bool Auth_Segment::PrepareAttempt(const std::shared_ptr<Auth_Segment>& segment,
                                  HTTP_Options& options, const Post& post)
{
    const uint64_t onDisk = segment->BytesOnDisk();
    if (onDisk >= segment->mSize && segment->mSize > 0)
        return false; // everything arrived before the last attempt's answer was heard
    segment->mAttemptBase = onDisk;
    segment->mAttemptWritten = std::make_shared<std::atomic<uint64_t>>(0);
    segment->mBytesReceived = 0;
    options.mDownloadFilePath = segment->mFilePath;
    options.mDownloadFileOffset = static_cast<int64_t>(segment->mFileOffset + onDisk);
    options.mExpectedBodySize = segment->mSize - onDisk;
    options.mBytesWritten = segment->mAttemptWritten;
    // The validator of the reply this attempt continues with, for the
    // If-Range of the next one (a pause gives no completion to carry it).
    const std::weak_ptr<Auth_Segment> weak = segment;
    const std::weak_ptr<std::atomic<uint64_t>> attempt = segment->mAttemptWritten;
    options.mOnValidator = [post, weak, attempt](const std::string& validator) {
        post([weak, attempt, validator] {
            const auto target = weak.lock();
            if (target && target->mAttemptWritten && target->mAttemptWritten == attempt.lock())
                target->mValidator = validator;
        });
    };
    options.mRangeStart = -1;
    options.mRangeEnd = -1;
    if (segment->mRangeStart >= 0) {
        options.mRangeStart = segment->mRangeStart + static_cast<int64_t>(onDisk);
        options.mRangeEnd = segment->mRangeEnd;
    } else if (onDisk > 0) {
        options.mRangeStart = static_cast<int64_t>(onDisk);
    }
    options.mIfRange = onDisk > 0 ? segment->mValidator : std::string();
    return true;
}

Auth_Segment::Outcome Auth_Segment::FinishAttempt(int32_t code, const std::string& message)
{
    Outcome outcome;
    outcome.before = mAttemptBase;
    outcome.after = BytesOnDisk();
    // The client counted what it wrote, and refused a reply of another
    // length or range before writing it.
    if ((code == 200 || code == 206) && message.empty() && outcome.after == mSize) {
        outcome.whole = true;
        mAttemptBase = outcome.after;
        mAttemptWritten.reset();
        return outcome;
    }
    // A 200 to a range may mean the resource changed: nothing is kept.
    outcome.startedOver = message == IHTTP_Client::kWrongLengthError ||
                          message == IHTTP_Client::kWrongRangeError || code == 416;
    outcome.resumeRefused =
        code == 200 && message == IHTTP_Client::kWrongRangeError && mAttemptBase > 0;
    if (outcome.startedOver)
        StartOver();
    else
        mAttemptBase = outcome.after; // the attempt's bytes stay
    mAttemptWritten.reset();
    return outcome;
}

std::chrono::milliseconds Auth_Segment::BackOff(std::chrono::milliseconds first, int32_t retry)
{
    return first * (int64_t{1} << std::min(std::max(retry, 1) - 1, 20));
}
