/*
 * Keeps one process-wide list of lines behind a mutex: recording appends to it, and taking swaps
 * it for an empty one under the same lock, so each line is handed out once.
 */
#include "service/dante/Dante_CallRecord.h"

#include <mutex>
#include <utility>

namespace {

struct Record {
    std::mutex mutex;
    std::vector<std::string> lines;
};

Record& TheRecord()
{
    static Record* record = new Record; // outlives every static user
    return *record;
}

} // namespace

void Dante_RecordCall(std::string line)
{
    Record& record = TheRecord();
    std::lock_guard lock(record.mutex);
    record.lines.push_back(std::move(line));
}

std::vector<std::string> Dante_TakeRecordedCalls()
{
    Record& record = TheRecord();
    std::lock_guard lock(record.mutex);
    return std::exchange(record.lines, {});
}
