/*
 * Turns "key = value" text into a HelperConfig. Load reads the file and passes its text to Parse,
 * which fills a local copy line by line and hands it over only when every line was accepted, so a
 * failure leaves the caller's settings as they were.
 */
#include "HelperConfig.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string& s)
{
    // The carriage return is included so that files with Windows line ends parse alike.
    const char* blanks = " \t\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

} // namespace

bool HelperConfig::Parse(const std::string& text, HelperConfig& out, std::string& error)
{
    HelperConfig c;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The cut is made at the first '#' anywhere in the line, so a value cannot contain one.
        const auto hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        // Only the first '=' separates: "allow = /opt/a=b" gives the value "/opt/a=b".
        const auto eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
        const std::string where = "line " + std::to_string(number) + ": ";
        if (eq == std::string::npos || value.empty()) {
            error = where + "expected 'key = value'";
            return false;
        }
        // Stays null for socket_group, the one key whose value is not a path.
        std::string* program = nullptr;
        if (key == "allow") {
            c.mAllowedClients.push_back(value);
            program = &c.mAllowedClients.back();
        } else if (key == "socket_group") {
            c.mSocketGroup = value;
        } else if (key == "installer") {
            program = &c.mInstaller;
        } else if (key == "service_manager") {
            program = &c.mServiceManager;
        } else if (key == "killall") {
            program = &c.mKillall;
        } else if (key == "module_loader") {
            program = &c.mModuleLoader;
        } else {
            error = where + "unknown key '" + key + "'";
            return false;
        }
        if (program != nullptr) {
            // Empty values were refused above, so the first character exists. An allow entry is
            // already in the list by now, but an error discards the whole copy.
            if (value[0] != '/') {
                error = where + "'" + key + "' must be an absolute path";
                return false;
            }
            *program = value;
        }
    }
    out = std::move(c);
    return true;
}

bool HelperConfig::Load(const std::string& path, HelperConfig& out, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        // Only a file that does not exist means defaults; one that cannot be opened for another
        // reason, such as permissions, is an error.
        if (errno == ENOENT) {
            out = HelperConfig{};
            return true;
        }
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!Parse(text.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
