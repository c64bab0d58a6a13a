#pragma once
// Where the tool acts: a path handed in is resolved one element at a time,
// and a symbolic link is followed only where it lies in a folder that no one
// but root can change. A link planted in a folder a user can write (the
// user's own folders, /tmp) would let that user point the tool's writes at
// any file: such a path is refused instead.
//
// The resolved folder is held open and the operation is given a path through
// it (/proc/self/fd/N/NAME), so a folder swapped for a link after the check
// is not followed either.

#include <string>
#include <vector>

class HelperPaths {
public:
    HelperPaths() = default;
    ~HelperPaths();
    HelperPaths(const HelperPaths&) = delete;
    HelperPaths& operator=(const HelperPaths&) = delete;

    enum class Result { eResolved, eRefused, eFailed };

    // Resolves `path` (absolute, without ".." elements) up to its last
    // element, which is kept as it is (the operations themselves do not
    // follow a link given as the path). Elements that do not exist yet are
    // kept as well, below the deepest folder that does. On eResolved `out`
    // is the path to hand to the operation, valid while this object lives;
    // on eFailed `error` is the errno.
    Result Anchor(const std::string& path, std::string& out, int& error);

private:
    std::vector<int> mFolders; // held open until the request has run
};
