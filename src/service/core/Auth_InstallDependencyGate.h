#pragma once
// The feature gate of the install dependencies an application or plug-in
// declares (the feature key "install_dependencies"): a configured value
// wins; unset, the gate is off in test mode and for a build without a
// version, on otherwise. Read by the install entries and the launch folder.

namespace Auth_InstallDependencyGate {

// What the gate's fallback depends on.
struct Facts {
    // Test mode ("--test").
    bool testMode = false;
    // A daemon object exists, and its build is unversioned (no version or
    // "1.0.0.0").
    bool haveDaemon = false;
    bool unversioned = false;
};

// The value used while the key is unset.
[[nodiscard]] bool Fallback(const Facts& facts);
// The process's facts as they stand now.
[[nodiscard]] Facts CurrentFacts();
// The key's configured value, else the fallback for the current facts.
[[nodiscard]] bool IsEnabled();

} // namespace Auth_InstallDependencyGate
