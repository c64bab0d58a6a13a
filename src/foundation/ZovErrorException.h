#pragma once
// An exception that carries an error key (a text such as "zovsrv.not_found")
// and a shared JSON document with the error's details, for code that answers
// a request with an error: whoever catches it replies with the key and the
// data. It is a std::runtime_error, so handlers that only know that still see
// a message: the one given, else the key.

#include "foundation/json/ZovJsonDocument.h"

#include <stdexcept>
#include <string>
#include <utility>

class ZovErrorException : public std::runtime_error {
public:
    explicit ZovErrorException(std::string key, ZovJsonDocumentPtr data = nullptr,
                               const std::string& message = std::string())
        : std::runtime_error(message.empty() ? key : message), mKey(std::move(key)),
          mData(std::move(data))
    {
    }

    const std::string& GetKey() const noexcept { return mKey; }
    // The details, shared with whoever threw; null when there are none.
    const ZovJsonDocumentPtr& GetData() const noexcept { return mData; }

private:
    std::string mKey;
    ZovJsonDocumentPtr mData;
};
