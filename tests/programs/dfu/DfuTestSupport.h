#pragma once
// Running the firmware tool against scripted devices, and reading back what
// it printed.

#include "fake/FakeDfuDevice.h"
#include "fake/FakeDfuIo.h"
#include "oskor_dfu_utils.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace oskor::test {

struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline ToolRun run_tool(UsbBackend& usb, FakeClock& clock, std::initializer_list<const char*> args)
{
    std::vector<const char*> argv{"oskor_dfu_utils"};
    argv.insert(argv.end(), args.begin(), args.end());
    CaptureOutput out;
    DfuEnv env{usb, clock, out};
    env.buildDate = "Jan  2 2026";
    env.buildTime = "03:04:05";
    ToolRun run;
    run.code = process(static_cast<int>(argv.size()), argv.data(), env);
    run.out = out.OutText();
    run.err = out.ErrText();
    return run;
}

// The texts of the {"msg":...} objects; each must be valid JSON. A message
// can follow a progress object on the same line, which ends without a break.
inline std::vector<std::string> messages(const std::string& err)
{
    std::vector<std::string> out;
    const std::string key = "{\"msg\":";
    for (size_t pos = err.find(key); pos != std::string::npos; pos = err.find(key, pos + 1)) {
        const size_t end = err.find('\n', pos);
        const std::string line = err.substr(pos, end == std::string::npos ? end : end - pos);
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        EXPECT_FALSE(doc.HasParseError()) << line;
        if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("msg") && doc["msg"].IsString())
            out.emplace_back(doc["msg"].GetString());
    }
    return out;
}

// The values of the {"progress": N} lines.
inline std::vector<int> progress(const std::string& err)
{
    std::vector<int> out;
    const std::string key = "{\"progress\": ";
    for (size_t pos = err.find(key); pos != std::string::npos; pos = err.find(key, pos + 1))
        out.push_back(std::stoi(err.substr(pos + key.size())));
    return out;
}

inline std::vector<uint16_t> values_of(const FakeDfuDevice& device, uint8_t bRequest)
{
    std::vector<uint16_t> out;
    for (const FakeRequest& r : device.RequestsOf(bRequest))
        out.push_back(r.wValue);
    return out;
}

inline std::vector<uint8_t> image_of(size_t size)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    return image;
}

} // namespace oskor::test
