/*
 * Answers a page's questions about the system it runs on and about the app. The commands ignore
 * their arguments and answer with a string, or null where there is nothing to tell, and a failed
 * lookup falls back instead of returning an error. What is not fixed is read again at each call.
 */
#include "corvane-ipc/os_app_commands.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include "corvane-core/app/app_config.hpp"

namespace corvane::ipc {
namespace {

using quenza::json::Value;

// An empty variable counts as unset, so the search goes on to the next name.
const char* first_env(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v != nullptr && *v != '\0') return v;
    }
    return nullptr;
}

}  // namespace

namespace os_info {

// "de_DE.UTF-8" becomes "de-DE". "C.UTF-8" is cut to "C", which names no language and gives
// nothing.
std::optional<std::string> locale_tag(std::string_view posix) {
    posix = posix.substr(0, posix.find_first_of(".@"));
    if (posix.empty() || posix == "C" || posix == "POSIX") return std::nullopt;
    std::string tag(posix);
    for (auto& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

std::string arch_name(std::string_view machine) {
    // Matches i386 to i686.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "x86";
    if (machine == "arm64") return "aarch64";
    // Has to follow the arm64 test, which it would otherwise swallow; "armv7l" becomes "arm".
    if (machine.starts_with("arm")) return "arm";
    if (machine == "ppc64le") return "powerpc64";
    return std::string(machine);
}

}  // namespace os_info

namespace commands {

Answer os_arch(const CommandEnv&, const Args&) {
    struct utsname u {};
    if (::uname(&u) != 0) return Value::string("unknown");
    return Value::string(os_info::arch_name(u.machine));
}

Answer os_exe_extension(const CommandEnv&, const Args&) { return Value::string(""); }
Answer os_family(const CommandEnv&, const Args&) { return Value::string("unix"); }

Answer os_locale(const CommandEnv&, const Args&) {
    // The order in which POSIX lets these variables override each other.
    const char* v = first_env({"LC_ALL", "LC_MESSAGES", "LANG"});
    const auto tag = os_info::locale_tag(v != nullptr ? v : "");
    return tag ? Value::string(*tag) : Value::null();
}

Answer os_type(const CommandEnv&, const Args&) { return Value::string("linux"); }
Answer os_platform(const CommandEnv&, const Args&) { return Value::string("linux"); }

Answer os_version(const CommandEnv&, const Args&) {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("VERSION_ID=")) continue;
        // 11 is the length of "VERSION_ID=". The quotes are optional in this file: "24.04" with or
        // without them gives 24.04.
        std::string v = line.substr(11);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        if (!v.empty()) return Value::string(v);
    }
    // Some distributions, rolling ones above all, state no VERSION_ID; the kernel's release stands
    // in.
    struct utsname u {};
    if (::uname(&u) == 0) return Value::string(u.release);
    return Value::string("unknown");
}

Answer app_name(const CommandEnv&, const Args&) { return Value::string(config::kProductName); }
Answer app_version(const CommandEnv&, const Args&) { return Value::string(config::kVersion); }
Answer app_identifier(const CommandEnv&, const Args&) { return Value::string(config::kIdentifier); }

Answer app_bundle_type(const CommandEnv&, const Args&) {
    // The AppImage runtime sets this variable to the path of the image it started.
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage != nullptr && *appimage != '\0') return Value::string("appimage");
    return Value::null();
}

Answer app_framework_version(const CommandEnv&, const Args&) { return Value::string(config::kVersion); }

}  // namespace commands
}  // namespace corvane::ipc
