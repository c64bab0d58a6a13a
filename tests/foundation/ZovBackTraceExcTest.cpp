/*
 * Captures real call stacks and checks the frame names they are formatted into. BacktraceProbe
 * builds a stack of known depth, so the tests can count its frames, compare a skipped listing with
 * a full one, and overflow the frame limit.
 */
#include "foundation/ZovBackTraceExc.h"

#include <gtest/gtest.h>
#include "foundation/json/ZovJsonDocument.h"

#include <string>

namespace zovtest {

// Recurses `depth` frames, then captures and formats the stack.
__attribute__((noinline)) int BacktraceProbe(int depth, ZovJsonDocument& out)
{
    if (depth > 0) {
        // The result is held in a local and returned after the barrier, so each level keeps a
        // stack frame of its own. With a tail call the levels would collapse and the count of
        // probes would be wrong.
        const int frames = BacktraceProbe(depth - 1, out);
        asm volatile("" ::: "memory"); // keeps the call from becoming a jump
        return frames;
    }
    Zov::Backtrace trace;
    Zov::CaptureBacktrace(trace);
    Zov::FormatBacktrace(trace, out, out.GetAllocator(), 0);
    return trace.mCount;
}

} // namespace zovtest

TEST(ZovBackTrace, FramesAreDemangledNamesWithOffsets)
{
    ZovJsonDocument frames;
    const int count = zovtest::BacktraceProbe(2, frames);
    ASSERT_TRUE(frames.IsArray());
    ASSERT_GT(count, 3);
    // A stack that fits gives one entry for each captured frame and no extra one.
    ASSERT_EQ(frames.Size(), static_cast<ZovJson::SizeType>(count));
    int probes = 0;
    for (const auto& frame : frames.GetArray()) {
        const std::string text = frame.GetString();
        if (text.rfind("zovtest::BacktraceProbe(int, ZovJson::Document&)+", 0) == 0) {
            ++probes;
        }
    }
    // Depth 2 runs the probe at depths 2, 1 and 0, which makes three frames.
    EXPECT_EQ(probes, 3);
    for (const auto& frame : frames.GetArray()) {
        const std::string text = frame.GetString();
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.front(), ' ') << text;
        // rfind with position 0 matches only at the start of the text, so an address further on
        // would not count.
        EXPECT_NE(text.rfind("0x", 0), 0u) << "address column left in: " << text;
    }
    EXPECT_STRNE(frames[frames.Size() - 1].GetString(), "[truncated]");
}

TEST(ZovBackTrace, SkipDropsTheInnermostFrames)
{
    Zov::Backtrace trace;
    Zov::CaptureBacktrace(trace);
    ZovJsonDocument all, skipped;
    Zov::FormatBacktrace(trace, all, all.GetAllocator(), 0);
    // Both listings come from the same capture, so leaving out two frames must make entry 0 here
    // equal to entry 2 of the full list.
    Zov::FormatBacktrace(trace, skipped, skipped.GetAllocator(), 2);
    ASSERT_EQ(skipped.Size() + 2, all.Size());
    EXPECT_STREQ(skipped[0].GetString(), all[2].GetString());
}

TEST(ZovBackTrace, FullStackEndsTruncated)
{
    ZovJsonDocument frames;
    const int count = zovtest::BacktraceProbe(140, frames);
    EXPECT_EQ(count, Zov::kMaxBacktraceFrames);
    // The entry after the last captured frame is the truncation mark, hence the plus one.
    ASSERT_EQ(frames.Size(), static_cast<ZovJson::SizeType>(Zov::kMaxBacktraceFrames + 1));
    EXPECT_STREQ(frames[frames.Size() - 1].GetString(), "[truncated]");
}
