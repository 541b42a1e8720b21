#include "terminal/terminal_facts.hpp"

#include <dlfcn.h>
#include <langinfo.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminal.hpp"

namespace telk {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

void add_terminfo(terminal_facts& facts) {
  // Loaded at run time: a machine without the library still runs, with the capabilities unknown.
  void* library = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) library = dlopen("libncursesw.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return;
  using setupterm_fn = int (*)(const char*, int, int*);
  using tigetstr_fn = char* (*)(const char*);
  using tigetflag_fn = int (*)(const char*);
  auto* setup = reinterpret_cast<setupterm_fn>(dlsym(library, "setupterm"));
  auto* get = reinterpret_cast<tigetstr_fn>(dlsym(library, "tigetstr"));
  auto* flag = reinterpret_cast<tigetflag_fn>(dlsym(library, "tigetflag"));
  int status = 0;
  if (setup == nullptr || get == nullptr || flag == nullptr ||
      setup(nullptr, STDOUT_FILENO, &status) != 0)
    return;
  // tigetstr's (char*)-1 is "not a string capability", as good as absent here.
  auto has = [&](const char* name) {
    char* value = get(name);
    return value != nullptr && value != reinterpret_cast<char*>(-1) ? 1 : 0;
  };
  facts.repeat = has("rep");
  facts.erase_characters = has("ech");
  facts.cursor_colour = has("Cs");
  const int bce = flag("bce");
  facts.back_colour_erase = bce < 0 ? -1 : bce;
}

// Read as atoi reads it (blanks and a plus sign before the digits, anything after them left),
// but a number too large for an int is no size either.
int size_from_environment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  std::string_view value(text);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
    value.remove_prefix(1);
  }
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  int number = 0;
  const auto result = std::from_chars(value.data(), value.data() + value.size(), number);
  return result.ec == std::errc{} && number > 0 ? number : fallback;
}

std::string multiplexer_wait_note() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  // tmux inside GNU screen: tmux is the nearer one, and its wait comes first.
  if (set("TMUX"))
    return "telk-cfg: tmux may join Esc to a key; set -sg escape-time 25 in ~/.tmux.conf";
  if (set("STY")) return "telk-cfg: GNU screen may join Esc to a key; maptimeout 10 in ~/.screenrc";
  return {};
}

terminal_facts terminal_facts_from_environment() {
  terminal_facts facts;
  facts.term = environment("TERM");
  facts.telk_charset = environment("TELK_CHARSET");
  facts.colorterm = environment("COLORTERM");
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::optional<std::string> value = environment(name);
    if (value && !value->empty()) {
      facts.locale_name = *value;
      break;
    }
  }
  facts.locale_loaded = std::setlocale(LC_CTYPE, "") != nullptr;
  if (facts.locale_loaded) facts.codeset = nl_langinfo(CODESET);
  return facts;
}

}  // namespace telk
