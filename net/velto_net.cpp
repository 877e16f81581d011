#include "net/velto_net.h"

#include "devices/mylib_strings.h"

namespace quorvalix {

std::string MAC_ADDRESS::ToString() const {
    std::string s;
    for (int i = 0; i < 6; ++i) {
        if (i) s += ':';
        s += ByteToHex(b[i]);
    }
    return s;
}

}  // namespace quorvalix
