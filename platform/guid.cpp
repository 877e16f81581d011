#include "platform/guid.h"

#include <QUuid>
#include <cstdio>

namespace quorvalix::platform {

GUID CreateGuid() {
    const QUuid u = QUuid::createUuid();
    GUID g;
    g.Data1 = u.data1;
    g.Data2 = u.data2;
    g.Data3 = u.data3;
    for (size_t i = 0; i < 8; ++i) g.Data4[i] = u.data4[i];
    return g;
}

std::string GuidToString(const GUID& g) {
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::optional<GUID> GuidFromString(std::string_view s) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
    const QUuid u = QUuid::fromString(QAnyStringView(QLatin1StringView(s.data(), qsizetype(s.size()))));
    if (u.isNull() && s != "{00000000-0000-0000-0000-000000000000}") return std::nullopt;
    GUID g;
    g.Data1 = u.data1;
    g.Data2 = u.data2;
    g.Data3 = u.data3;
    for (size_t i = 0; i < 8; ++i) g.Data4[i] = u.data4[i];
    return g;
}

}  // namespace quorvalix::platform
