#pragma once
// The expansion of an install script's variable references ("${" name "}")
// in a path or an argument. The result is what replacing, in turn, every
// "${SOURCE_ROOT}", every "${DEST_ROOT}", then every reference to each script
// variable in the order of their names, then every "$HOME" followed by "/" or
// ending the text, would give: a variable's value may refer to variables
// whose names sort after its own, and those are expanded in it; references
// to names that sort before it, to the roots and to unknown names stay as
// written. The roots are inserted as they are.
//
// It is made in one pass over the text: each variable's value is expanded at
// most once for the script and remembered, and no text is searched again
// after a value was put into it, so the work grows with the length of the
// result, not with the number of variables or how they refer to each other.
// A result longer than kMaxExpandedBytes, or variables whose expansions
// together would take more than kMaxRememberedBytes, are refused.
//
// Uses the standard library only, so that the fuzz targets can build it alone.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Auth_InstallScriptExpansion {
public:
    // Longest path or argument an expansion may give.
    static constexpr std::size_t kMaxExpandedBytes = 4096;
    // A variable with a longer name is never referred to: its reference
    // alone would be a long path.
    static constexpr std::size_t kMaxNameBytes = 255;
    // Most bytes the remembered expansions of one script may take.
    static constexpr std::size_t kMaxRememberedBytes = 1u << 20;

    Auth_InstallScriptExpansion() = default;
    explicit Auth_InstallScriptExpansion(const std::map<std::string, std::string>& variables);

    // The expansion of `text` into `out`; false (and `out` empty) when it
    // would be too long. `home` gives the user's home folder and is asked
    // only when a "$HOME" is to be replaced. Not thread safe: it remembers.
    [[nodiscard]] bool Expand(std::string_view text, std::string_view sourceRoot,
                              std::string_view destRoot, const std::function<std::string()>& home,
                              std::string& out) const;

private:
    enum class State { eNotYet, eInProgress, eDone, eTooLong };
    struct Variable {
        std::string mName;
        std::string mValue;
        mutable State mState = State::eNotYet;
        mutable std::string mExpanded;
    };

    // Index of the variable referred to by the "${" at `open` in `text`, or
    // -1; `end` receives the position after its "}". `close` caches the next
    // "}" at or after a position, so that a text of many "${" without one is
    // read once.
    long Reference(std::string_view text, std::size_t open, std::size_t& close,
                   std::size_t& end) const;
    // Makes the variable's expansion known (eDone or eTooLong).
    void ExpandVariable(std::size_t index) const;

    std::vector<Variable> mVariables; // in the order of their names
    std::unordered_map<std::string_view, std::size_t> mIndex;
    mutable std::size_t mRemembered = 0;
};
