#pragma once
// Auth_InstallReceiptWriter: puts one receipt into its folder so that the
// item always has a whole receipt. The folder is made when missing, the MSI
// packages are copied in, then the new "receipt.json" is written under a
// temporary name inside the folder, synced and renamed over the old file;
// only after that do the folder's other files go (not the MSI copies just
// made). A folder the service may not change gets the file through the
// privileged helper tool: the document is written to the application's
// temporary folder first and the tool copies it over the old file (the
// tool's copy also renames a file from beside the destination).
//
// Main context only; every step follows the completion of the one before.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HelperToolClientBase;

class Auth_InstallReceiptWriter : public std::enable_shared_from_this<Auth_InstallReceiptWriter> {
public:
    struct Job {
        std::string receiptPath;
        std::string text; // the whole document
        std::vector<std::string> msiSources;
        size_t actionCount = 0;
        size_t legacyCount = 0;
        // The client a step the service may not do itself goes to; null:
        // such a step fails as for a lost connection.
        std::shared_ptr<HelperToolClientBase> helper;
        std::function<void(const char* step)> step; // optional
        std::function<void(const char* error)> completion;
    };

    // The file name every receipt has.
    static constexpr const char* kFileName = "receipt.json";

    // Starts the write; the completion follows once, on the main context.
    static void Start(Job job);

    // A receipt path the writer accepts: absolute and normal, named
    // "receipt.json", in a folder strictly below `receiptsFolder`.
    [[nodiscard]] static bool IsReceiptPath(const std::string& receiptsFolder,
                                            const std::string& path);

    explicit Auth_InstallReceiptWriter(Job job);

private:
    void MakeFolder();
    void CopyMsi(size_t index);
    void WriteFile();
    // The plain tier: 0, or the errno that stopped it; `inFolder` false
    // when the temporary file could not be made in the folder at all.
    int WriteInFolder(bool& inFolder);
    void WriteThroughHelper();
    // Removes the folder's files that are neither the receipt nor an MSI
    // copy of this write.
    void Cleanup();
    void RemoveOthers(std::vector<std::string> others, size_t index);
    void Finish(const char* error);
    void Step(const char* name) const;

    Job mJob;
    std::string mFolder;
    std::vector<std::string> mKeep; // file names the clean-up leaves
};
