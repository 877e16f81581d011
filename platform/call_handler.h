#pragma once

// Calling a user's handler from library code: one helper that calls it, keeps its exception from
// unwinding into the caller (a socket's event, a worker's hand-over) and writes one debug line.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/debug_output.h"

namespace quorvalix::platform {

// Writes "<what> failed: <reason>" for the exception being handled; call only inside a catch.
void DebugHandlerFailure(std::string_view what) noexcept;

// Calls handler(args...) when it is set (a std::function may be empty; a lambda always is set);
// true when it ran to its end. An exception it throws is swallowed after one debug line naming
// `what` ("Finder: answer handler"). The handler is called through a copy, so a handler that
// reassigns or clears itself (or destroys the object that held it) does not pull its own closure
// from under the call.
template <class Handler, class... Args>
bool CallHandler(std::string_view what, const Handler& handler, Args&&... args) {
    if constexpr (requires { static_cast<bool>(handler); }) {
        if (!static_cast<bool>(handler)) return false;
    }
    const Handler copy = handler;
    try {
        copy(std::forward<Args>(args)...);
        return true;
    } catch (...) {
        DebugHandlerFailure(what);
        return false;
    }
}

}  // namespace quorvalix::platform
