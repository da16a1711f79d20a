#include "platform/computer.h"

#include "platform/utf16.h"

namespace tarnovel::platform {

std::string computerName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return toUtf8(std::wstring_view(name, size));
}

}  // namespace tarnovel::platform
