#pragma once

// "The handler may delete me": the one way a plain object (not a QObject) finds out, after it has
// called out to a handler, whether that handler destroyed it. QObjects use QPointer instead.

#include <memory>

namespace quorvalix::platform {

// Usage, on the object's own thread:
//
//     const auto alive = fLife.Watch();
//     OnRead(*this, data, len);      // may destroy *this
//     if (!alive) return;            // touch no member after a destroying handler
//
// The token dies with the object that holds it; every watch taken before then reads false from
// that moment on. A copied or moved object gets a token of its own: watches follow one object.
// Not for use across threads (a watch says nothing about an object another thread may free).
class TLifeToken {
  public:
    class TWatch {
      public:
        explicit operator bool() const { return !fToken.expired(); }

      private:
        friend class TLifeToken;
        explicit TWatch(std::weak_ptr<const char> token) : fToken(std::move(token)) {}
        std::weak_ptr<const char> fToken;
    };

    TLifeToken() = default;
    TLifeToken(const TLifeToken&) : TLifeToken() {}
    TLifeToken& operator=(const TLifeToken&) { return *this; }

    TWatch Watch() const { return TWatch(fToken); }

  private:
    std::shared_ptr<const char> fToken = std::make_shared<const char>('\0');
};

}  // namespace quorvalix::platform
