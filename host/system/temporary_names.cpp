// The names of temporary files, on every system:
// ".blankpage-HOST.BOOT.PIDSPACE.PID.RANDOM". The host name may hold dots,
// the four parts after it hold none, so a name is read from its end.
#include "host/system/temporary_file.h"

#include <cstring>
#include <vector>

namespace blankpage::system {

namespace {

bool IsAlphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool AllOf(const std::string& text, bool (*accepted)(char)) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!accepted(c)) return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A character a host's part of a name may hold (others become '_').
bool IsHostCharacter(char c) { return IsAlphanumeric(c) || c == '-' || c == '_' || c == '.'; }

}  // namespace

std::string MakeTemporaryName(const TemporaryOwner& owner, const std::string& random) {
    return std::string(kTemporaryPrefix) + owner.host + "." + owner.boot + "." + owner.pidSpace + "." +
           std::to_string(owner.pid) + "." + random;
}

bool ReadTemporaryName(const std::string& name, TemporaryOwner* owner) {
    const std::size_t prefix = std::strlen(kTemporaryPrefix);
    if (name.compare(0, prefix, kTemporaryPrefix) != 0) return false;
    std::vector<std::string> parts;  // random, pid, pid space, boot: from the end
    std::size_t end = name.size();
    while (parts.size() < 4) {
        if (end <= prefix) return false;
        const std::size_t dot = name.rfind('.', end - 1);
        if (dot == std::string::npos || dot < prefix) return false;
        parts.push_back(name.substr(dot + 1, end - dot - 1));
        end = dot;
    }
    const std::string host = name.substr(prefix, end - prefix);
    if (host.empty() || !AllOf(host, IsHostCharacter) || !AllOf(parts[0], IsAlphanumeric) ||
        !AllOf(parts[1], IsDigit) || parts[1].size() > 19 || !AllOf(parts[2], IsAlphanumeric) ||
        !AllOf(parts[3], IsAlphanumeric))
        return false;
    owner->host = host;
    owner->boot = parts[3];
    owner->pidSpace = parts[2];
    owner->pid = std::stoull(parts[1]);
    return true;
}

bool AbandonedBy(const TemporaryOwner& owner, const TemporaryOwner& me, bool (*processGone)(std::uint64_t pid)) {
    if (owner.host != me.host) return false;  // its process may be alive over there
    // An unknown boot ("0") proves nothing; another known one means that
    // every process of it is gone.
    if (owner.boot != me.boot) return owner.boot != "0" && me.boot != "0";
    if (owner.pidSpace != me.pidSpace) return false;  // another container's numbers
    return owner.pid != me.pid && processGone(owner.pid);
}

std::string SanitizedHostName(const std::string& name) {
    std::string host;
    for (const char c : name.substr(0, 64)) host += IsHostCharacter(c) ? c : '_';
    return host.empty() ? std::string("host") : host;
}

}  // namespace blankpage::system
