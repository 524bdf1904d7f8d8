#include "corvane-core/shell/accelerator.hpp"
#include "quenza-model/ascii.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

namespace corvane::shell {
namespace {

std::uint8_t modifier_of(std::string_view word) {
    constexpr std::pair<std::string_view, std::uint8_t> kWords[] = {
        {"CmdOrCtrl", kControl}, {"CommandOrControl", kControl},
        {"Ctrl", kControl},      {"Control", kControl},
        {"Alt", kAlt},           {"Option", kAlt},
        {"Shift", kShift},       {"Super", kSuper},
        {"Meta", kSuper},        {"Cmd", kSuper},
        {"Command", kSuper},
    };
    for (const auto& [name, bit] : kWords) {
        if (quenza::ascii::iequals(word, name)) return bit;
    }
    return 0;
}

constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"Space", "space"},
    {"Tab", "Tab"},
    {"Enter", "Return"},
    {"Return", "Return"},
    {"Escape", "Escape"},
    {"Esc", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Del", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Up", "Up"},
    {"ArrowUp", "Up"},
    {"Down", "Down"},
    {"ArrowDown", "Down"},
    {"Left", "Left"},
    {"ArrowLeft", "Left"},
    {"Right", "Right"},
    {"ArrowRight", "Right"},
    {"PrintScreen", "Print"},
    {"Plus", "plus"},
    {"Minus", "minus"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Equal", "equal"},
    {"Slash", "slash"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
};

constexpr std::pair<char, std::string_view> kPunctuation[] = {
    {',', "comma"},       {'.', "period"},       {'+', "plus"},       {'-', "minus"},
    {'=', "equal"},       {'/', "slash"},        {';', "semicolon"},  {'\'', "apostrophe"},
    {'[', "bracketleft"}, {']', "bracketright"}, {'\\', "backslash"}, {'`', "grave"},
};

std::string key_of(std::string_view word) {
    const auto is_alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (word.size() == 1) {
        const char c = word[0];
        if (is_alnum(c)) return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        for (const auto& [p, name] : kPunctuation) {
            if (p == c) return std::string(name);
        }
        return {};
    }
    if (word.size() == 4 && quenza::ascii::iequals(word.substr(0, 3), "Key") &&
        std::isalpha(static_cast<unsigned char>(word[3])))
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(word[3]))));
    if (word.size() == 6 && quenza::ascii::iequals(word.substr(0, 5), "Digit") &&
        std::isdigit(static_cast<unsigned char>(word[5])))
        return std::string(1, word[5]);
    if ((word[0] == 'F' || word[0] == 'f') && word.size() <= 3) {
        int n = 0;
        for (char c : word.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24 && word[1] != '0') return fmt::format("F{}", n);
        return {};
    }
    for (const auto& [name, x11] : kNamedKeys) {
        if (quenza::ascii::iequals(word, name)) return std::string(x11);
    }
    return {};
}

}  // namespace

std::string Accelerator::canonical() const {
    std::string out;
    if (modifiers & kControl) out += "Ctrl+";
    if (modifiers & kAlt) out += "Alt+";
    if (modifiers & kSuper) out += "Super+";
    if (modifiers & kShift) out += "Shift+";
    return out + key;
}

std::string Accelerator::gtk() const {
    std::string out;
    if (modifiers & kControl) out += "<Primary>";
    if (modifiers & kAlt) out += "<Alt>";
    if (modifiers & kSuper) out += "<Super>";
    if (modifiers & kShift) out += "<Shift>";
    return out + key;
}

quenza::Result<Accelerator, std::string> parse_accelerator(std::string_view text) {
    if (text.empty()) return quenza::make_err(std::string("a shortcut cannot be empty"));
    Accelerator acc;
    std::string_view rest = text;
    while (true) {
        // A '+' as the first character of a part is the key itself ("Ctrl++").
        const auto plus = rest.find('+', 1);
        const std::string_view part = rest.substr(0, plus);
        if (plus == std::string_view::npos) {
            acc.key = key_of(part);
            if (acc.key.empty())
                return quenza::make_err(fmt::format("unknown key \"{}\" in shortcut \"{}\"", part, text));
            return acc;
        }
        const std::uint8_t bit = modifier_of(part);
        if (bit == 0) return quenza::make_err(fmt::format("unknown modifier \"{}\" in shortcut \"{}\"", part, text));
        acc.modifiers |= bit;
        rest = rest.substr(plus + 1);
        if (rest.empty()) return quenza::make_err(fmt::format("shortcut \"{}\" has no key", text));
    }
}

}  // namespace corvane::shell
