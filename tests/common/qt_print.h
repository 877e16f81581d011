#pragma once

// How GoogleTest prints Qt's strings in a failure: as the text, not as the object's bytes. Every
// test source gets this header first (the build includes it), so that no suite can miss it.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
