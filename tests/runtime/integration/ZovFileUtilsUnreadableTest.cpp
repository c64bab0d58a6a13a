// File operations on a folder that cannot be read. Root reads every folder, so
// under root the checks run in a child process that has dropped to an
// unprivileged account; otherwise they run here with the folder's access
// rights taken away.

#include "runtime/files/ZovFile.h"
#include "runtime/files/ZovFileUtils.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using Path = ZovFileUtils::Path;

namespace {

constexpr uid_t kNobody = 65534;

class UnreadableFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(At("locked/inner"));
        fs::create_directories(At("open"));
        std::ofstream(At("locked/inner/file.json")) << "{}";
        std::ofstream(At("open/a.json")) << "{}";
        ::chmod(mDir.Path().c_str(), 0755);
        ::chmod(At("open").c_str(), 0777);
        ::chmod(At("locked").c_str(), 0);
    }
    void TearDown() override { ::chmod(At("locked").c_str(), 0700); }

    Path At(const std::string& relative) const { return mDir.Path() / relative; }

    // Runs `checks` without the right to read the locked folder; returns the
    // failures it reports, one per line, or why it could not run.
    std::string Run(const std::function<void(std::ostream&)>& checks)
    {
        std::ostringstream failures;
        auto guarded = [&](std::ostream& out) {
            try {
                checks(out);
            } catch (const std::exception& e) {
                out << "threw: " << e.what() << "\n";
            } catch (...) {
                out << "threw\n";
            }
        };
        if (::geteuid() != 0) {
            guarded(failures);
            return failures.str();
        }
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            std::ostringstream out;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                out << "cannot drop privileges\n";
            else
                guarded(out);
            const std::string text = out.str();
            ssize_t ignored = ::write(pipeEnds[1], text.data(), text.size());
            (void)ignored;
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        std::string text;
        char buffer[512];
        ssize_t got;
        while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            text += "child ended abnormally\n";
        return text;
    }

    zovtest::TempDir mDir;
};

#define CHECK(out, cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            (out) << "failed: " #cond "\n";                                                        \
    } while (0)

bool Contains(const std::vector<Path>& paths, const Path& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

} // namespace

TEST_F(UnreadableFolder, ListingsSkipItAndGoOn)
{
    EXPECT_EQ(Run([&](std::ostream& out) {
                  const std::vector<Path> files =
                      ZovFileUtils::GetFiles(mDir.Path(), ".json", ZovFileUtils::eFiles);
                  CHECK(out, files == std::vector<Path>{At("open/a.json")});
                  const std::vector<Path> folders = ZovFileUtils::GetDirectories(mDir.Path());
                  CHECK(out, folders.size() == 2);
                  CHECK(out, Contains(folders, At("locked")) && Contains(folders, At("open")));
                  CHECK(out, ZovFileUtils::GetFiles(At("locked"), "", 2).empty());
                  CHECK(out, ZovFileUtils::GetDirectories(At("locked")).empty());
                  CHECK(out, !ZovFileUtils::IsEmpty(At("locked")));
              }),
              "");
}

TEST_F(UnreadableFolder, OperationsBelowItFailWithFallbacks)
{
    EXPECT_EQ(
        Run([&](std::ostream& out) {
            const Path file = At("locked/inner/file.json");
            CHECK(out, ZovFileUtils::IsDirectory(At("locked")));
            CHECK(out, !ZovFileUtils::Exists(file));
            CHECK(out, !ZovFileUtils::IsRegularFile(file));
            CHECK(out, !ZovFileUtils::IsSymlink(file));
            CHECK(out, ZovFileUtils::GetFileSize(file) == ZovFileUtils::kInvalidFileSize);
            CHECK(out, ZovFileUtils::GetLastWriteTime(file) == ZovFileUtils::kInvalidWriteTime);
            CHECK(out, ZovFileUtils::GetCanonicalPath(At("locked/inner/../inner")) ==
                           At("locked/inner/../inner"));
            CHECK(out, ZovFileUtils::ReadSymlink(file).empty());
            Path found = "untouched";
            CHECK(out, !ZovFileUtils::FindInParents(At("locked/inner"), "file.json", found));
            CHECK(out, found == "untouched");

            std::error_code error;
            CHECK(out, !ZovFileUtils::Rename(file, At("open/moved.json"), error));
            CHECK(out, error == std::errc::permission_denied);
            CHECK(out, !ZovFileUtils::CreateDirectories(At("locked/new/deeper"), &error));
            CHECK(out, error == std::errc::permission_denied);
            CHECK(out, !ZovFileUtils::CreateDirectory(At("locked/new")));
            CHECK(out, !ZovFileUtils::EnsureDirectory(At("locked/new")));
            CHECK(out, !ZovFileUtils::Remove(file));
            CHECK(out, !ZovFileUtils::RemoveAll(At("locked")));
            CHECK(out, !ZovFileUtils::WriteFileAtomically(At("locked/new.json"), "{}", &error));
            CHECK(out, error == std::errc::permission_denied);
            std::string content = "kept";
            CHECK(out, !ZovFileUtils::ReadFile(file, content) && content == "kept");
            CHECK(out, !ZovFileUtils::CopyFile(At("open/a.json"), At("locked/copy.json")));

            const auto handle = ZovFile::Create(file.string());
            CHECK(out, !handle->Open(ZovFile::eRead));
            CHECK(out, handle->GetLastError() == "13");
        }),
        "");
    EXPECT_TRUE(fs::exists(At("open/a.json")));
    ::chmod(At("locked").c_str(), 0700);
    EXPECT_TRUE(fs::exists(At("locked/inner/file.json"))) << "nothing below it was lost";
}
