#pragma once
// Runs a function in a forked child that has its own mount namespace (and,
// without root, its own user namespace), so a test can mount file systems
// that nobody else sees and that go away with the child. The child reports
// through a text it returns; the parent gets that text back, or a reason why
// namespaces were refused (then the test skips).
//
// The child must keep to plain work: no run loops, no threads of the parent.

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zovtest {

struct ChildResult {
    bool mRefused = false;  // namespaces refused: mText says why
    bool mFinished = false; // the child ran fn and ended normally
    std::string mText;      // fn's result, or the refusal
};

ChildResult RunInPrivateMountNamespace(const std::function<std::string()>& fn);

// A child's report of "key=value" lines as a map; other lines are skipped.
std::map<std::string, std::string> KeyValueLines(const std::string& text);

} // namespace zovtest
