#pragma once
// Moves the calling thread into a fresh network namespace for the life of the
// object and back afterwards. Sockets made on the thread meanwhile, and
// programs it starts (Run), belong to the new namespace; nothing else of the
// process sees it. Where namespaces are refused, Entered() is false and
// Reason() says why: the test skips with it.
//
//     zovtest::NetworkNamespace ns;
//     if (!ns.Entered()) GTEST_SKIP() << ns.Reason();
//     ASSERT_EQ(ns.Run("ip link add v0 type veth peer name v1"), 0);

#include <string>

namespace zovtest {

class NetworkNamespace {
public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool Entered() const { return mEntered; }
    const std::string& Reason() const { return mReason; }
    // Runs a shell command in the namespace; its exit status, -1 when it
    // could not run.
    int Run(const std::string& command) const;

private:
    int mSaved = -1;
    bool mEntered = false;
    std::string mReason;
};

} // namespace zovtest
