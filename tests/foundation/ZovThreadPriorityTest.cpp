/*
 * Pins down how generic priorities and quality-of-service classes map to Linux scheduling
 * settings, how microseconds become 32-bit nanosecond counts, and how class indexes and names
 * convert. The table tests pass each row to a mapping function and compare what it returns,
 * without starting a thread. One test does call the function that applies a class, and compares
 * the scheduling policy before and after.
 */
#include "foundation/ZovThread.h"
#include "foundation/ZovThreadPriority.h"

#include <gtest/gtest.h>

#include <sched.h>

TEST(ZovThreadPriority, GenericPriorityTable)
{
    // The expected values use min + (max - min) * n / 10 in integers, multiplying before dividing.
    // With a range of 1..99, priority 2 gives 1 + 196 / 10 = 20; dividing first would give 19.
    const int rrMin = sched_get_priority_min(SCHED_RR);
    const int rrMax = sched_get_priority_max(SCHED_RR);
    const int otherMin = sched_get_priority_min(SCHED_OTHER);
    struct Case
    {
        int mIn;
        int mClamped;
        int mPolicy;
        int mSchedPriority;
    } cases[] = {
        {0, 0, SCHED_OTHER, otherMin},
        {-3, 0, SCHED_OTHER, otherMin},
        {2, 2, SCHED_RR, rrMin + (rrMax - rrMin) * 2 / 10},
        {4, 4, SCHED_RR, rrMin + (rrMax - rrMin) * 4 / 10},
        {6, 6, SCHED_RR, rrMin + (rrMax - rrMin) * 6 / 10},
        {10, 10, SCHED_RR, rrMax},
        {15, 10, SCHED_RR, rrMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mIn);
        const ZovGenericPriority mapped = ZovMapGenericPriority(c.mIn);
        EXPECT_EQ(mapped.mPriority, c.mClamped);
        EXPECT_EQ(mapped.mPolicy, c.mPolicy);
        EXPECT_EQ(mapped.mSchedPriority, c.mSchedPriority);
    }
    // Linux round-robin priorities are 1..99: 4 gives 40 % of the range.
    EXPECT_EQ(ZovMapGenericPriority(4).mSchedPriority, 40);
}

TEST(ZovThreadPriority, QualityOfServiceTable)
{
    // The relative value is subtracted from the nice value of the class: class 4 starts at 5, so
    // -3 gives 8, and -40 would give 45 but stops at 19. A positive relative value leaves -10 as
    // it is, and indexes outside 0..5 give plain SCHED_OTHER with nice 0.
    struct Case
    {
        int mIndex;
        int mRelative;
        int mPolicy;
        int mNice;
    } cases[] = {
        {0, 0, SCHED_OTHER, 0},  {1, 0, SCHED_OTHER, -10}, {2, 0, SCHED_OTHER, -5},
        {3, 0, SCHED_OTHER, 0},  {4, 0, SCHED_OTHER, 5},   {5, 0, SCHED_IDLE, 19},
        {4, -3, SCHED_OTHER, 8}, {4, -40, SCHED_OTHER, 19}, {1, 5, SCHED_OTHER, -10},
        {9, 0, SCHED_OTHER, 0},  {-1, 0, SCHED_OTHER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mIndex << "/" << c.mRelative);
        const ZovLinuxQualityOfService mapped = ZovMapQualityOfService(c.mIndex, c.mRelative);
        EXPECT_EQ(mapped.mPolicy, c.mPolicy);
        EXPECT_EQ(mapped.mNice, c.mNice);
    }
}

TEST(ZovThreadPriority, AbsoluteTimeRoundsHalfAwayFromZero)
{
    // The result is in nanoseconds: 0.0005 is half a nanosecond and becomes 1, while 0.0004 drops
    // to 0. Five seconds leave 5000000000 modulo 2^32, which is 705032704.
    EXPECT_EQ(ZovMicrosecondsToAbsoluteTime(1.0), 1000u);
    EXPECT_EQ(ZovMicrosecondsToAbsoluteTime(0.0005), 1u);
    EXPECT_EQ(ZovMicrosecondsToAbsoluteTime(0.0004), 0u);
    EXPECT_EQ(ZovMicrosecondsToAbsoluteTime(-0.0005), uint32_t(-1));
    // Only the low 32 bits are kept.
    EXPECT_EQ(ZovMicrosecondsToAbsoluteTime(5'000'000.0), uint32_t(5'000'000'000ULL));
}

TEST(ZovThreadPriority, QualityOfServiceUnspecifiedChangesNothing)
{
    const int before = sched_getscheduler(0);
    EXPECT_TRUE(SetMacOSQualityOfService(0, 0));
    EXPECT_EQ(sched_getscheduler(0), before);
}

TEST(ZovThreadNames, QualityOfServiceNames)
{
    struct Case
    {
        int mIndex;
        const char* mLong;
        const char* mShort;
    } cases[] = {{0, "unspecified", "unsp"}, {1, "user_interactive", "u_int"},
                 {2, "user_initiated", "u_init"}, {3, "default", "def"},
                 {4, "utility", "util"},     {5, "background", "back"},
                 {6, "unknown", "unk"},      {-1, "unknown", "unk"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(ZovThread::QualityOfServiceName(c.mIndex, false), c.mLong);
        EXPECT_STREQ(ZovThread::QualityOfServiceName(c.mIndex, true), c.mShort);
    }
}

TEST(ZovThreadNames, QualityOfServiceFromName)
{
    // Matching is case-sensitive, and unknown text gives 0, the same index as "unspecified", so a
    // caller cannot tell the two apart.
    struct Case
    {
        const char* mText;
        int mIndex;
    } cases[] = {{"user_interactive", 1}, {"uint", 1},    {"u_int", 0},      {"user_initiated", 2},
                 {"u_init", 2},           {"default", 3}, {"def", 3},        {"utility", 4},
                 {"util", 4},             {"background", 5}, {"back", 5},    {"", 0},
                 {"Background", 0},       {"unspecified", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ZovThread::QualityOfServiceFromName(c.mText), c.mIndex) << c.mText;
}
