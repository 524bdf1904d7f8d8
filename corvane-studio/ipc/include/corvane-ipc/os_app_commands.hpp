#pragma once
// What the page may ask about the system ("plugin:os|…") and the application
// ("plugin:app|…"). No arguments; all inline.
//
//   os|arch           → "x86_64", "aarch64", "arm", "x86", "riscv64" … (the
//                       machine of uname, i?86 as "x86", arm* as "arm")
//   os|exe_extension  → ""
//   os|family         → "unix"
//   os|locale         → BCP 47 tag from LC_ALL, LC_MESSAGES or LANG (the first
//                       set): "de_DE.UTF-8@euro" → "de-DE"; null for C/POSIX or unset
//   os|os_type        → "linux"
//   os|platform       → "linux"
//   os|version        → VERSION_ID of /etc/os-release, else the kernel release
//   app|name          → the product name, "Corvane Studio"
//   app|version       → the application's version
//   app|identifier    → "com.corvane.studio"
//   app|bundle_type   → "appimage" when running from an AppImage ($APPIMAGE set),
//                       else null (installed from a package or run from a build)
//   app|framework_version → the shell's own version: the shell is the framework

#include <optional>
#include <string>
#include <string_view>

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc {

namespace os_info {
//! "de_DE.UTF-8@euro" → "de-DE"; none for "", "C", "POSIX".
std::optional<std::string> locale_tag(std::string_view posix_locale);
//! uname's machine as the page names architectures.
std::string arch_name(std::string_view machine);
}  // namespace os_info

namespace commands {

Answer os_arch(const CommandEnv& env, const Args& args);
Answer os_exe_extension(const CommandEnv& env, const Args& args);
Answer os_family(const CommandEnv& env, const Args& args);
Answer os_locale(const CommandEnv& env, const Args& args);
Answer os_type(const CommandEnv& env, const Args& args);
Answer os_platform(const CommandEnv& env, const Args& args);
Answer os_version(const CommandEnv& env, const Args& args);
Answer app_name(const CommandEnv& env, const Args& args);
Answer app_version(const CommandEnv& env, const Args& args);
Answer app_identifier(const CommandEnv& env, const Args& args);
Answer app_bundle_type(const CommandEnv& env, const Args& args);
Answer app_framework_version(const CommandEnv& env, const Args& args);

}  // namespace commands
}  // namespace corvane::ipc
