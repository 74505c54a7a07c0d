#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace kestry {

struct Error {
    std::string message;
};

// A value or the reason there is none. Fallible host code returns this; only
// the edges (main, the bridge reply, the hand-off listener) turn an Error into
// output.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::move(error))
    {
    }

    bool ok() const
    {
        return std::holds_alternative<T>(m_value);
    }
    explicit operator bool() const
    {
        return ok();
    }

    T& value()
    {
        return std::get<T>(m_value);
    }
    const T& value() const
    {
        return std::get<T>(m_value);
    }
    const Error& error() const
    {
        return std::get<Error>(m_value);
    }

private:
    std::variant<T, Error> m_value;
};

using Status = Result<std::monostate>;

inline Status success()
{
    return std::monostate {};
}

namespace detail {

template <class T> T must(Result<T> result, const char* expression, const char* file, int line)
{
    if (!result) {
        // The host's core links no GLib (the fuzz targets build it alone), so
        // this says it on standard error itself before aborting.
        std::fprintf(stderr, "%s:%d: MUST(%s) failed: %s\n", file, line, expression, result.error().message.c_str());
        std::abort();
    }
    return std::move(result.value());
}

}

}

// `TRY(expression)` is the expression's value, or returns its Error from the
// enclosing function (which returns a Result). A GNU statement expression, as
// GCC and Clang both take: a value cannot leave a plain block.
#define TRY(expression)                                                                                                \
    ({                                                                                                                 \
        auto kestry_try_result_ = (expression);                                                                        \
        if (!kestry_try_result_)                                                                                       \
            return kestry_try_result_.error();                                                                         \
        std::move(kestry_try_result_.value());                                                                         \
    })

// `MUST(expression)` is the value of a Result that cannot fail where it is
// used; if it does after all, the program stops at once and says where,
// rather than going on with a state nobody planned for.
#define MUST(expression) ::kestry::detail::must((expression), #expression, __FILE__, __LINE__)
