#pragma once
// One downloadable component of a plug-in version, as the download manager
// keeps it. The web API client reads its name (for log lines) and its URL
// (the record's "url" after Auth_Network::EncodeURL).

#include <memory>
#include <string>

class Auth_Component {
public:
    Auth_Component() = default;
    Auth_Component(std::string name, std::string url) : mName(std::move(name)), mURL(std::move(url))
    {
    }
    virtual ~Auth_Component() = default;

    [[nodiscard]] const std::string& GetName() const { return mName; }
    [[nodiscard]] const std::string& GetURL() const { return mURL; }
    void SetName(std::string name) { mName = std::move(name); }
    void SetURL(std::string url) { mURL = std::move(url); }

private:
    std::string mName;
    std::string mURL;
};

using Auth_ComponentPtr = std::shared_ptr<Auth_Component>;
