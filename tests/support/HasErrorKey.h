#pragma once
// gmock matchers for error keys, the way the service answers: a key is a
// static text and a null key means success.
//
//     EXPECT_THAT(object->SetPropertyValue("name", value), HasErrorKey("zovsrv.read_only"));
//     EXPECT_THAT(command.Execute(...), IsSuccess());
//
// They take a `const char*`, a std::string or a std::string_view, and any
// result that offers GetKey() or a public mKey member of one of those kinds.

#include <gmock/gmock.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zovtest {
namespace detail {

inline const char* KeyText(const char* key)
{
    return key;
}
inline const char* KeyText(const std::string& key)
{
    return key.empty() ? nullptr : key.c_str();
}

template <class T> const char* KeyText(const T& result)
{
    if constexpr (std::is_convertible_v<const T&, std::string_view> &&
                  !std::is_convertible_v<const T&, const char*>) {
        static thread_local std::string held;
        held = std::string(std::string_view(result));
        return held.empty() ? nullptr : held.c_str();
    } else if constexpr (requires { result.GetKey(); }) {
        return KeyText(result.GetKey());
    } else {
        return KeyText(result.mKey);
    }
}

} // namespace detail

MATCHER_P(HasErrorKey, key,
          std::string(negation ? "has no" : "has") + " error key \"" + std::string(key) + "\"")
{
    const char* actual = detail::KeyText(arg);
    if (!actual) {
        *result_listener << "which is success (no error key)";
        return false;
    }
    *result_listener << "whose error key is \"" << actual << "\"";
    return std::string_view(actual) == std::string_view(key);
}

MATCHER(IsSuccess, negation ? "is an error" : "is success (no error key)")
{
    const char* actual = detail::KeyText(arg);
    if (actual)
        *result_listener << "whose error key is \"" << actual << "\"";
    return actual == nullptr;
}

} // namespace zovtest
