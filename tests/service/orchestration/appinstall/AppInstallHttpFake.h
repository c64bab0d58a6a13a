#pragma once
// A scripted HTTP client for the application installer: it records every
// content-length query and GET (URL, range, options), and the test answers
// each in turn, writing the bytes a server would have sent to the request's
// download file first. Answers are posted to the main context, as the real
// client's completions end up there.

#include "cloud/testing/Cloud_HTTPClientStub.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "support/ScriptedDownloadBody.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace appinsttest {

class AppInstallHttpFake : public Cloud_HTTPClientStub {
public:
    struct Request {
        uint32_t id = 0;
        bool head = false;
        std::string url;
        HTTP_OptionsPtr options;
        LengthDoneFn lengthDone;
        DoneFn done;
        bool answered = false;
    };

    uint32_t HTTPGetContentLength(const std::string& url, LengthDoneFn done,
                                  HTTP_OptionsPtr options) override
    {
        Request request;
        request.id = ++mNextID;
        request.head = true;
        request.url = url;
        request.options = std::move(options);
        request.lengthDone = std::move(done);
        mRequests.push_back(std::move(request));
        return mNextID;
    }
    uint32_t HTTPRequest(EHTTPType, const std::string& url, DoneFn done,
                         HTTP_OptionsPtr options) override
    {
        Request request;
        request.id = ++mNextID;
        request.url = url;
        request.options = std::move(options);
        request.done = std::move(done);
        mRequests.push_back(std::move(request));
        return mNextID;
    }
    void CancelRequest(uint32_t id, CancelFn done) override
    {
        mCancelled.push_back(id);
        if (done)
            done(true);
    }

    // The content-length query, answered.
    void AnswerLength(int32_t code, int64_t length)
    {
        for (Request& r : mRequests)
            if (r.head && !r.answered) {
                r.answered = true;
                auto done = r.lengthDone;
                ZovDispatch::PostOnMain([done, code, length] { done(code, "", length); });
                return;
            }
    }
    // A GET by its place among the GETs: `bytes` bytes are written to its
    // file as the real client writes them (at its offset, checked against
    // the length expected), then the completion gets the code and, where
    // the client would refuse the reply, its refusal.
    void AnswerGet(size_t index, int32_t code, uint64_t bytes, const std::string& message = "")
    {
        Request& r = Gets().at(index).get();
        r.answered = true;
        const std::string refusal = zovtest::WriteScriptedBody(*r.options, code, bytes);
        const std::string text =
            message.empty() || refusal == IHTTP_Client::kWrongLengthError ? refusal : message;
        auto done = r.done;
        ZovDispatch::PostOnMain([done, code, text] { done(code, text, nullptr); });
    }
    // A GET answered with the bytes of a file the test made.
    void AnswerGetFrom(size_t index, const std::string& file)
    {
        Request& r = Gets().at(index).get();
        r.answered = true;
        std::ifstream in(file, std::ios::binary);
        std::ofstream out(r.options->mDownloadFilePath, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        out.close();
        auto done = r.done;
        ZovDispatch::PostOnMain([done] { done(200, "", nullptr); });
    }
    // A GET answered as a server that honours ranges: 206 with the range's
    // bytes, or 200 with the whole `size` for a plain request.
    void AnswerGetFully(size_t index, uint64_t size)
    {
        const Request& r = Gets().at(index).get();
        if (r.options->mRangeStart >= 0)
            AnswerGet(index, 206,
                      static_cast<uint64_t>(r.options->mRangeEnd - r.options->mRangeStart + 1));
        else
            AnswerGet(index, 200, size);
    }

    std::vector<std::reference_wrapper<Request>> Gets()
    {
        std::vector<std::reference_wrapper<Request>> gets;
        for (Request& r : mRequests)
            if (!r.head)
                gets.push_back(r);
        return gets;
    }
    std::vector<size_t> OpenGets()
    {
        std::vector<size_t> open;
        auto gets = Gets();
        for (size_t i = 0; i < gets.size(); ++i)
            if (!gets[i].get().answered)
                open.push_back(i);
        return open;
    }
    static std::string Range(const Request& r)
    {
        if (r.options->mRangeStart < 0)
            return "";
        return std::to_string(r.options->mRangeStart) + "-" + std::to_string(r.options->mRangeEnd);
    }

    std::vector<Request> mRequests;
    std::vector<uint32_t> mCancelled;

private:
    uint32_t mNextID = 0;
};

} // namespace appinsttest
