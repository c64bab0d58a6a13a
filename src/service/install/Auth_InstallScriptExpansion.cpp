/*
 * Replaces "${name}" references and "$HOME" in a script's path or argument, with a cap on the
 * length of what comes out. Expand walks the text from left to right, asks Reference which
 * variable a "${" means, and calls ExpandVariable when that variable has no result yet.
 * ExpandVariable works through nested references with its own stack and leaves the result in the
 * variable, where later calls find it. These results, their states and the byte budget are shared
 * by the calls on one object, which is why const methods still change it.
 */
#include "service/install/Auth_InstallScriptExpansion.h"

namespace {

constexpr std::string_view kOpen = "${";
constexpr std::string_view kSourceRoot = "SOURCE_ROOT";
constexpr std::string_view kDestRoot = "DEST_ROOT";
constexpr std::string_view kHome = "$HOME";
constexpr std::size_t kNone = std::string_view::npos;

// Appends `piece`; false when `out` would pass the limit.
bool Append(std::string& out, std::string_view piece, std::size_t limit)
{
    // `out` must not be longer than `limit` on entry, or the unsigned subtraction would wrap. With
    // a limit of 4096 and 4090 bytes held, 6 more still fit, while 7 are refused and leave `out`
    // unchanged.
    if (piece.size() > limit - out.size())
        return false;
    out.append(piece);
    return true;
}

} // namespace

Auth_InstallScriptExpansion::Auth_InstallScriptExpansion(
    const std::map<std::string, std::string>& variables)
{
    // mIndex keeps views of the names held in mVariables, so the vector has to be complete before
    // the index is filled: a later reallocation could leave the views dangling. The map hands the
    // variables over in name order, so a larger index means a later name.
    mVariables.reserve(variables.size());
    for (const auto& [name, value] : variables)
        mVariables.push_back(Variable{name, value, State::eNotYet, {}});
    for (std::size_t i = 0; i < mVariables.size(); ++i)
        if (mVariables[i].mName.size() <= kMaxNameBytes)
            mIndex.emplace(mVariables[i].mName, i);
}

// The name runs to the nearest "}", so in "${A${B}" the first "${" asks for "A${B". When that is
// unknown, the caller copies just the "${" and goes on at the A, where "${B}" is then found with
// the same cached `close`, 6.
long Auth_InstallScriptExpansion::Reference(std::string_view text, std::size_t open,
                                            std::size_t& close, std::size_t& end) const
{
    const std::size_t start = open + kOpen.size();
    // A cached "}" before `start` belongs to an earlier reference, so the search is made again.
    // Callers must go through one text with rising positions and keep one `close` for it.
    if (close == kNone || close < start)
        close = text.find('}', start);
    if (close == kNone || close - start > kMaxNameBytes)
        return -1;
    const auto found = mIndex.find(text.substr(start, close - start));
    if (found == mIndex.end())
        return -1;
    end = close + 1;
    return static_cast<long>(found->second);
}

// Expands depth first on an explicit stack, so a long chain of variables takes heap memory and not
// call depth. A frame that meets an unexpanded variable stops at that "${", pushes a frame for it
// and later reads the same reference again, by then eDone or eTooLong. For A = "x/${B}" and B =
// "y", A stops at position 2, B becomes "y", and A goes on to "x/y".
void Auth_InstallScriptExpansion::ExpandVariable(std::size_t index) const
{
    struct Frame {
        std::size_t mVariable;
        std::size_t mPosition = 0;
        std::size_t mClose = kNone;
        std::string mPartial;
    };
    std::vector<Frame> stack;
    std::size_t partials = 0; // bytes held by the frames, counted against the budget
    stack.push_back(Frame{index});
    mVariables[index].mState = State::eInProgress;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const Variable& variable = mVariables[frame.mVariable];
        const std::string_view value = variable.mValue;
        bool tooLong = false;
        long descend = -1;
        while (frame.mPosition < value.size()) {
            const std::size_t open = value.find(kOpen, frame.mPosition);
            const std::size_t literalEnd = open == kNone ? value.size() : open;
            const std::size_t before = frame.mPartial.size();
            if (!Append(frame.mPartial, value.substr(frame.mPosition, literalEnd - frame.mPosition),
                        kMaxExpandedBytes)) {
                tooLong = true;
                break;
            }
            partials += frame.mPartial.size() - before;
            frame.mPosition = literalEnd;
            if (open == kNone)
                break;
            std::size_t end = 0;
            const long ref = Reference(value, open, frame.mClose, end);
            // Only names that sort after this variable's own are expanded in
            // its value: the others' turns have passed.
            if (ref < 0 || static_cast<std::size_t>(ref) <= frame.mVariable) {
                // The "${" alone is copied and the scan goes on right behind it, so the rest of
                // the reference follows as ordinary text. With B = "${A}", A sorts earlier and B's
                // expansion is "${A}".
                if (!Append(frame.mPartial, kOpen, kMaxExpandedBytes)) {
                    tooLong = true;
                    break;
                }
                partials += kOpen.size();
                frame.mPosition = open + kOpen.size();
                continue;
            }
            const Variable& referred = mVariables[static_cast<std::size_t>(ref)];
            if (referred.mState == State::eNotYet) {
                descend = ref;
                break;
            }
            // Names grow along the stack, so a variable in progress is
            // never referred to again.
            if (referred.mState == State::eTooLong ||
                !Append(frame.mPartial, referred.mExpanded, kMaxExpandedBytes)) {
                tooLong = true;
                break;
            }
            partials += referred.mExpanded.size();
            frame.mPosition = end;
        }
        // The budget counts the unfinished texts too, and is checked before a frame is pushed or a
        // result is kept.
        if (!tooLong && mRemembered + partials > kMaxRememberedBytes)
            tooLong = true;
        if (descend >= 0 && !tooLong) {
            mVariables[static_cast<std::size_t>(descend)].mState = State::eInProgress;
            // The push may move the frames, so `frame` must not be used after it.
            stack.push_back(Frame{static_cast<std::size_t>(descend)});
            continue;
        }
        // The bytes leave `partials` here and on success go over to mRemembered, so the sum
        // checked against the budget stays the same.
        partials -= frame.mPartial.size();
        if (tooLong) {
            variable.mState = State::eTooLong;
        } else {
            variable.mState = State::eDone;
            mRemembered += frame.mPartial.size();
            variable.mExpanded = std::move(frame.mPartial);
        }
        stack.pop_back();
        // A variable whose expansion is too long makes every one that refers
        // to it too long: the frames below find it so when they go on.
    }
}

// `text` and the roots must not be views of `out`, which is emptied before they are read. The
// roots win over script variables of the same name.
bool Auth_InstallScriptExpansion::Expand(std::string_view text, std::string_view sourceRoot,
                                         std::string_view destRoot,
                                         const std::function<std::string()>& home,
                                         std::string& out) const
{
    out.clear();
    std::size_t position = 0;
    std::size_t close = kNone;
    const auto fail = [&out] {
        out.clear();
        return false;
    };
    while (position < text.size()) {
        const std::size_t open = text.find(kOpen, position);
        const std::size_t literalEnd = open == kNone ? text.size() : open;
        if (!Append(out, text.substr(position, literalEnd - position), kMaxExpandedBytes))
            return fail();
        position = literalEnd;
        if (open == kNone)
            break;
        const std::size_t start = open + kOpen.size();
        if (close == kNone || close < start)
            close = text.find('}', start);
        const std::string_view name =
            close == kNone ? std::string_view() : text.substr(start, close - start);
        std::string_view insert;
        std::size_t end = 0;
        const bool root = close != kNone && (name == kSourceRoot || name == kDestRoot);
        const long ref = root ? -1 : Reference(text, open, close, end);
        if (root) {
            insert = name == kSourceRoot ? sourceRoot : destRoot;
            position = close + 1;
        } else if (ref >= 0) {
            const auto index = static_cast<std::size_t>(ref);
            if (mVariables[index].mState == State::eNotYet)
                ExpandVariable(index);
            if (mVariables[index].mState != State::eDone)
                return fail();
            insert = mVariables[index].mExpanded;
            position = end;
        } else {
            insert = kOpen;
            position = start;
        }
        if (!Append(out, insert, kMaxExpandedBytes))
            return fail();
    }
    // "$HOME" where it ends the text or a path element begins after it.
    std::string result;
    std::string homeFolder;
    bool haveHome = false;
    std::size_t from = 0;
    // Searches `out` but writes to `result`, so a "$HOME" inside the home folder's own path is not
    // replaced again. With the home "/u/a", "$HOMEDIR/$HOME/x" keeps its first "$HOME", since a D
    // follows it, and becomes "$HOMEDIR//u/a/x".
    for (std::size_t at; (at = out.find(kHome, from)) != kNone;) {
        const std::size_t after = at + kHome.size();
        if (after != out.size() && out[after] != '/') {
            if (!Append(result, std::string_view(out).substr(from, after - from),
                        kMaxExpandedBytes))
                return fail();
            from = after;
            continue;
        }
        // The flag, not an empty homeFolder, tells that `home` was asked, so an empty answer is
        // not asked for twice.
        if (!haveHome) {
            homeFolder = home ? home() : std::string();
            haveHome = true;
        }
        if (!Append(result, std::string_view(out).substr(from, at - from), kMaxExpandedBytes) ||
            !Append(result, homeFolder, kMaxExpandedBytes))
            return fail();
        from = after;
    }
    // `from` moves past each "$HOME" found, replaced or not, so 0 means there was none and `out`
    // already is the result.
    if (from == 0)
        return true;
    if (!Append(result, std::string_view(out).substr(from), kMaxExpandedBytes))
        return fail();
    out = std::move(result);
    return true;
}
