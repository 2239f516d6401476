#include "tests/install_list/scan.h"

#include <algorithm>
#include <regex>
#include <set>

namespace vantora::install_list {
namespace {

// A name a program could have; anything else in a string is not one.
bool program_like(std::string_view w) {
  if (w.empty() || w.size() > 64) return false;
  if (!std::isalnum(static_cast<unsigned char>(w[0])) && w[0] != '_') return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
  });
}

// "/usr/bin/xrandr" → "xrandr"; empty for anything that is not a system program's path.
std::string system_program(std::string_view path) {
  for (std::string_view dir : {"/usr/local/bin/", "/usr/local/sbin/", "/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    if (path.starts_with(dir)) {
      auto name = path.substr(dir.size());
      if (program_like(name)) return std::string(name);
    }
  }
  return {};
}

int count_lines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// ---- Languages with string literals: C and C++, JavaScript, Python ----

struct Literal {
  std::string text;
  int line;
  std::string before;  // the code of the statement before it, literals and comments left out
};

// Collapses runs of white space so that the context patterns stay simple.
void append_code(std::string& code, char c) {
  if (std::isspace(static_cast<unsigned char>(c))) {
    if (!code.empty() && code.back() != ' ') code += ' ';
    return;
  }
  code += c;
  if (code.size() > 400) code.erase(0, code.size() - 200);
}

std::vector<Literal> literals_of(Language lang, std::string_view s) {
  std::vector<Literal> out;
  std::string code;
  int line = 1;
  int depth = 0;  // open brackets: a Python statement goes on past the line's end
  size_t i = 0;
  const size_t n = s.size();
  auto take_quoted = [&](char q, bool escapes) {
    // s[i] is the opening quote.
    std::string text;
    int at = line;
    ++i;
    while (i < n && s[i] != q) {
      if (s[i] == '\\' && escapes && i + 1 < n) {
        ++i;
        if (s[i] == '\n') ++line;
        text += s[i] == 'n' ? '\n' : s[i];
      } else {
        if (s[i] == '\n') {
          ++line;
          if (lang == Language::CLike && q != '`') break;  // unterminated: stop at the line's end
        }
        text += s[i];
      }
      ++i;
    }
    ++i;
    out.push_back({std::move(text), at, code});
    code += "\"\"";
  };
  while (i < n) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      if (lang == Language::Python && depth == 0) code.clear();
      append_code(code, c);
      ++i;
      continue;
    }
    if (lang != Language::Python && c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (lang != Language::Python && c == '/' && i + 1 < n && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
      line += count_lines(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (lang == Language::Python && c == '#') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (lang == Language::CLike && c == 'R' && i + 1 < n && s[i + 1] == '"' &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
      auto open = s.find('(', i + 2);
      if (open != std::string_view::npos) {
        std::string close = ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
        auto end = s.find(close, open + 1);
        if (end == std::string_view::npos) end = n;
        out.push_back({std::string(s.substr(open + 1, end - open - 1)), line, code});
        code += "\"\"";
        line += count_lines(s.substr(i, std::min(end, n) - i));
        i = std::min(n, end + close.size());
        continue;
      }
    }
    if (lang == Language::Python && (c == '"' || c == '\'') && s.substr(i, 3) == std::string(3, c)) {
      auto end = s.find(std::string(3, c), i + 3);
      end = end == std::string_view::npos ? n : end;
      out.push_back({std::string(s.substr(i + 3, end - i - 3)), line, code});
      code += "\"\"";
      line += count_lines(s.substr(i, end - i));
      i = std::min(n, end + 3);
      continue;
    }
    if (c == '"') {
      take_quoted('"', true);
      continue;
    }
    if (c == '\'') {
      // 10'000 in C++ separates digits.
      if (lang == Language::CLike && i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))) {
        ++i;
        continue;
      }
      take_quoted('\'', true);
      continue;
    }
    if (lang == Language::Js && c == '`') {
      take_quoted('`', true);
      continue;
    }
    if (lang == Language::Js && c == '/') {
      // A regular expression where an operand may start; a division otherwise.
      auto last = code.find_last_not_of(' ');
      char prev = last == std::string::npos ? '(' : code[last];
      if (std::string_view("(,=:[!&|?{};").find(prev) != std::string_view::npos) {
        ++i;
        bool in_class = false;
        while (i < n && s[i] != '\n' && (in_class || s[i] != '/')) {
          if (s[i] == '\\') ++i;
          else if (s[i] == '[') in_class = true;
          else if (s[i] == ']') in_class = false;
          ++i;
        }
        ++i;
        code += "/r/";
        continue;
      }
    }
    if (lang != Language::Python && (c == ';' || c == '}')) {
      code.clear();
      ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    append_code(code, c);
    ++i;
  }
  return out;
}

// Where a string in the code starts a program: the first element of an
// argument vector, the program of a spawn call, a command line handed to a
// shell.
bool starts_here(Language lang, const std::string& before) {
  static const std::regex clike[] = {
      std::regex(R"(\(\s*\{\s*$)"),
      std::regex(R"((argv|args|cmd|command)\w*(\[\w*\])?\s*=?\s*\{\s*(const_cast<[^>]*>\s*\(\s*)?$)",
                 std::regex::icase),
      std::regex(R"(\bposix_spawnp?\s*\([^()]*,\s*$)"),
      std::regex(R"(\b(exec[lv]p?e?|popen|system|g_spawn_command_line_(a)?sync)\s*\(\s*$)"),
  };
  static const std::regex js(R"(\b(spawn|spawnSync|execFile|execFileSync|exec|execSync|fork)\s*\(\s*$)");
  static const std::regex python(
      R"(\b(subprocess\.\w+|Popen|os\.exec\w*|os\.system|os\.popen|os\.spawn\w*)\s*\(\s*\[?\s*$)");
  switch (lang) {
    case Language::CLike:
      return std::any_of(std::begin(clike), std::end(clike), [&](const std::regex& r) { return std::regex_search(before, r); });
    case Language::Js:
      return std::regex_search(before, js);
    case Language::Python:
      return std::regex_search(before, python);
    default:
      return false;
  }
}

std::vector<Start> starts_in_literals(Language lang, std::string_view text,
                                      const std::function<bool(std::string_view)>& known) {
  std::vector<Start> out;
  for (const auto& lit : literals_of(lang, text)) {
    std::string_view t = lit.text;
    std::string_view first = t.substr(0, std::min(t.size(), t.find_first_of(" \t\n")));
    // A command line, "wrk -t2 ...", is taken as started wherever it is.
    std::string_view rest = t.substr(first.size());
    const bool command_line = rest.size() > 2 && rest.starts_with(" -") &&
                              (std::isalnum(static_cast<unsigned char>(rest[2])) || rest[2] == '-');
    const bool certain = command_line || starts_here(lang, lit.before);
    if (auto sys = system_program(first); !sys.empty()) {
      if (certain || known(sys)) out.push_back({sys, lit.line, certain, true});
      continue;
    }
    if (!program_like(first) || !(certain || known(first))) continue;
    // Otherwise only a known program's name handed to a call: have("wrk").
    const auto last = lit.before.find_last_not_of(' ');
    const bool argument = t == first && last != std::string::npos && lit.before[last] == '(';
    if (certain || argument) out.push_back({std::string(first), lit.line, certain, false});
  }
  return out;
}

// ---- Shell ----

// Reads shell text as a list of commands and records the word in each
// command's place. Command substitutions are read as commands of their own.
class ShellReader {
 public:
  explicit ShellReader(std::vector<Start>& out) : out_(out) {}

  void functions_of(std::string_view text) {
    static const std::regex def(R"((^|\n)[ \t]*(function[ \t]+)?([A-Za-z_][A-Za-z0-9_-]*)[ \t]*\(\))");
    std::string t(text);
    for (std::sregex_iterator it(t.begin(), t.end(), def), end; it != end; ++it) functions_.insert((*it)[3]);
  }

  // `commands` is false inside arithmetic and array values, where words are data.
  void read(std::string_view s, int line, bool commands) {
    State st;
    std::string here_end;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
      char c = s[i];
      if (c == '\\' && i + 1 < n && s[i + 1] == '\n') {
        i += 2;
        ++line;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '#') {
        while (i < n && s[i] != '\n') ++i;
        continue;
      }
      if (c == '\n' || c == ';' || c == '&' || c == '|') {
        if (c == ';' && i + 1 < n && (s[i + 1] == ';' || s[i + 1] == '&')) {
          st.pattern = true;  // the end of a case clause: a pattern follows
          i += 2;
          if (i < n && s[i] == '&') ++i;
        } else {
          if (c == '\n') ++line;
          ++i;
          if (c == '\n' && !here_end.empty()) {
            // A here-document is text up to its closing line.
            while (i < n) {
              size_t e = std::min(n, s.find('\n', i));
              std::string_view body = s.substr(i, e - i);
              body.remove_prefix(std::min(body.find_first_not_of('\t'), body.size()));
              i = std::min(n, e + 1);
              ++line;
              if (body == here_end) break;
            }
            here_end.clear();
          }
        }
        if (!st.pattern) st.reset();
        continue;
      }
      if (c == '(') {
        ++i;
        if (!st.pattern) st.reset();
        continue;
      }
      if (c == ')') {
        ++i;
        if (st.pattern) {
          st.pattern = false;
          st.reset();
        } else {
          st.expect = false;
        }
        continue;
      }
      if (c == '<' || c == '>') {
        bool here = s.substr(i).starts_with("<<") && !s.substr(i).starts_with("<<<");
        while (i < n && (s[i] == '<' || s[i] == '>' || s[i] == '&' || (here && s[i] == '-'))) ++i;
        if (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
        Word target = read_word(s, i, line);  // a file or a here-document's end, not a command
        if (here) here_end = target.text;
        continue;
      }
      int at = line;
      Word w = read_word(s, i, line);
      if (commands) take(st, w, at, s, i);
    }
  }

 private:
  struct State {
    bool expect = true;    // the next word is a command
    bool pattern = false;  // inside a case pattern, up to its ')'
    bool case_header = false;
    bool prefix = false;   // after env, sudo, xargs, ...: options, then the command
    int skip = 0;          // words to pass over (timeout's duration)
    void reset() {
      expect = true;
      prefix = false;
      skip = 0;
    }
  };
  struct Word {
    std::string text;
    bool dynamic = false;  // starts with an expansion: not a name we can read
  };

  void take(State& st, const Word& w, int line, std::string_view s, size_t& i) {
    static const std::set<std::string, std::less<>> keywords = {"if", "then", "else", "elif", "do", "while",
                                                                 "until", "!", "{", "}", "time"};
    static const std::set<std::string, std::less<>> builtins = {
        "echo", "printf", "cd", "pwd", "set", "unset", "export", "local", "readonly", "declare", "typeset",
        "read", "mapfile", "readarray", "source", ".", "eval", "exit", "return", "shift", "trap", "wait",
        "kill", "test", "[", "[[", "true", "false", ":", "let", "getopts", "hash", "type", "ulimit", "umask",
        "alias", "unalias", "break", "continue", "jobs", "fg", "bg", "disown", "shopt", "pushd", "popd"};
    static const std::set<std::string, std::less<>> prefixes = {"env", "sudo", "xargs", "nohup", "nice", "timeout",
                                                                "stdbuf", "setsid", "dbus-run-session", "xvfb-run"};
    if (w.text == "esac") {
      st.pattern = false;
      st.expect = false;
      return;
    }
    if (st.pattern) return;
    // CC=clang, -DCMAKE_CXX_COMPILER=clang++: a compiler the build will run.
    static const std::regex compiler(R"(^(-D)?(CC|CXX|CMAKE_C_COMPILER|CMAKE_CXX_COMPILER)(:\w+)?=([^\s$]+)$)");
    if (std::smatch m; std::regex_match(w.text, m, compiler)) {
      std::string program = m[4].str();
      bool sys = program.find('/') != std::string::npos;
      if (sys) program = system_program(program);
      if (program_like(program)) out_.push_back({program, line, true, sys});
    }
    if (st.case_header) {
      if (w.text == "in") {
        st.case_header = false;
        st.pattern = true;
      }
      return;
    }
    if (!st.expect) return;
    if (w.dynamic) {
      // "${sudo[@]}" apt-get ...: what follows may still be the program.
      st.prefix = true;
      return;
    }
    static const std::regex assignment(R"(^[A-Za-z_][A-Za-z0-9_]*(\[[^\]]*\])?\+?=)");
    if (std::regex_search(w.text, assignment)) return;
    if (st.prefix && w.text.starts_with("-")) return;
    if (st.skip > 0) {
      --st.skip;
      return;
    }
    if (keywords.contains(w.text)) return;
    if (w.text == "fi" || w.text == "done" || w.text == "esac") {
      st.expect = false;
      return;
    }
    if (w.text == "for" || w.text == "select" || w.text == "function") {
      st.expect = false;
      return;
    }
    if (w.text == "case") {
      st.case_header = true;
      st.expect = false;
      return;
    }
    if (w.text == "command" || w.text == "exec" || w.text == "builtin") {
      st.prefix = true;
      return;
    }
    // name() { ... } defines a function.
    if (s.substr(i).starts_with("()")) {
      functions_.insert(w.text);
      i += 2;
      return;
    }
    if (builtins.contains(w.text) || functions_.contains(w.text)) {
      st.expect = false;
      return;
    }
    std::string program = w.text;
    bool sys = false;
    if (program.find('/') != std::string::npos) {
      program = system_program(program);
      sys = true;
    }
    if (!program.empty() && program_like(program)) out_.push_back({program, line, true, sys});
    if (prefixes.contains(program)) {
      st.prefix = true;
      st.skip = program == "timeout" ? 1 : 0;
    } else {
      st.expect = false;
      st.prefix = false;
    }
  }

  // Finds the ')' that closes the '(' just before `i`, past quotes and nested parentheses.
  static size_t closing(std::string_view s, size_t i) {
    int depth = 1;
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '\'') {
        auto e = s.find('\'', i + 1);
        i = e == std::string_view::npos ? s.size() : e + 1;
        continue;
      }
      if (c == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
        ++i;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return i;
      ++i;
    }
    return s.size();
  }

  // $(...), $((...)), ${...} and `...` at s[i] == '$' or '`'; reads what
  // they hold and moves past them. True when one was there.
  bool expansion(std::string_view s, size_t& i, int& line) {
    if (s[i] == '`') {
      auto e = s.find('`', i + 1);
      if (e == std::string_view::npos) e = s.size();
      read(s.substr(i + 1, e - i - 1), line, true);
      line += count_lines(s.substr(i, e - i));
      i = std::min(s.size(), e + 1);
      return true;
    }
    if (s.substr(i).starts_with("$((")) {
      size_t e = closing(s, i + 3);
      read(s.substr(i + 3, e - i - 3), line, false);
      line += count_lines(s.substr(i, e - i));
      i = std::min(s.size(), e + 2);
      return true;
    }
    if (s.substr(i).starts_with("$(")) {
      size_t e = closing(s, i + 2);
      read(s.substr(i + 2, e - i - 2), line, true);
      line += count_lines(s.substr(i, e - i));
      i = std::min(s.size(), e + 1);
      return true;
    }
    if (s.substr(i).starts_with("${")) {
      int depth = 0;
      while (i < s.size()) {
        if (s[i] == '{') ++depth;
        if (s[i] == '}' && --depth == 0) break;
        ++i;
      }
      ++i;
      return true;
    }
    return false;
  }

  Word read_word(std::string_view s, size_t& i, int& line) {
    Word w;
    const size_t n = s.size();
    while (i < n) {
      char c = s[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '&' || c == '|' || c == '<' ||
          c == '>' || c == ')')
        break;
      if (c == '(') {
        if (w.text.ends_with('=')) {  // an array's values
          size_t e = closing(s, i + 1);
          read(s.substr(i + 1, e - i - 1), line, false);
          line += count_lines(s.substr(i, e - i));
          i = std::min(n, e + 1);
          w.text += "()";
          continue;
        }
        break;
      }
      if (c == '\\' && i + 1 < n) {
        if (s[i + 1] == '\n') ++line;
        w.text += s[i + 1];
        i += 2;
        continue;
      }
      if (c == '\'') {
        auto e = s.find('\'', i + 1);
        if (e == std::string_view::npos) e = n;
        w.text += s.substr(i + 1, e - i - 1);
        line += count_lines(s.substr(i, e - i));
        i = std::min(n, e + 1);
        continue;
      }
      if (c == '"') {
        ++i;
        while (i < n && s[i] != '"') {
          if (s[i] == '\\' && i + 1 < n) {
            w.text += s[i + 1];
            i += 2;
          } else if ((s[i] == '$' || s[i] == '`') && expansion(s, i, line)) {
            if (w.text.empty()) w.dynamic = true;
            w.text += '$';
          } else {
            if (s[i] == '\n') ++line;
            w.text += s[i++];
          }
        }
        ++i;
        continue;
      }
      if ((c == '$' || c == '`') && expansion(s, i, line)) {
        if (w.text.empty()) w.dynamic = true;
        w.text += '$';
        continue;
      }
      if (c == '$' && w.text.empty()) w.dynamic = true;
      w.text += c;
      ++i;
    }
    return w;
  }

  std::vector<Start>& out_;
  std::set<std::string, std::less<>> functions_;
};

std::vector<Start> starts_in_shell(std::string_view text) {
  std::vector<Start> out;
  ShellReader reader(out);
  reader.functions_of(text);
  reader.read(text, 1, true);
  return out;
}

// ---- Makefiles: recipes are shell; $(shell ...) is too ----

std::vector<Start> starts_in_make(std::string_view text) {
  static const std::regex make_ref(R"(\$[({]([A-Za-z_][A-Za-z0-9_]*)[)}])");
  static const std::regex shell_fn(R"(\$\(shell ([^)]*)\))");
  std::string script;
  std::string t(text);
  size_t start = 0;
  while (start <= t.size()) {
    size_t end = t.find('\n', start);
    if (end == std::string::npos) end = t.size();
    std::string line = t.substr(start, end - start);
    std::string shell;
    for (std::sregex_iterator it(line.begin(), line.end(), shell_fn), e; it != e; ++it) shell += (*it)[1].str() + "; ";
    if (line.starts_with('\t')) {
      size_t k = 1;
      while (k < line.size() && (line[k] == '@' || line[k] == '-' || line[k] == '+')) ++k;
      std::string recipe = std::regex_replace(line.substr(k), shell_fn, "x");
      recipe = std::regex_replace(recipe, make_ref, "x");
      for (size_t p = 0; (p = recipe.find("$$", p)) != std::string::npos;) recipe.erase(p, 1);
      shell += recipe;
    }
    script += shell + "\n";
    start = end + 1;
  }
  return starts_in_shell(script);
}

// ---- CMake: find_program and the program after COMMAND ----

std::vector<Start> starts_in_cmake(std::string_view text) {
  std::string t;
  // Comments out, line breaks kept so that line numbers hold.
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && quoted && i + 1 < text.size()) {
      t += c;
      t += text[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == '#' && !quoted) {
      while (i < text.size() && text[i] != '\n') ++i;
      if (i < text.size()) t += '\n';
      continue;
    }
    t += c;
  }
  std::vector<Start> out;
  auto line_at = [&](size_t pos) { return 1 + count_lines(std::string_view(t).substr(0, pos)); };
  auto add = [&](std::string word, size_t pos) {
    if (!word.empty() && word.front() == '"') word = word.substr(1, word.find('"', 1) - 1);
    if (word.empty() || word[0] == '$') return;
    bool sys = word.find('/') != std::string::npos;
    if (sys) word = system_program(word);
    if (program_like(word)) out.push_back({word, line_at(pos), true, sys});
  };
  static const std::regex command(R"(\bCOMMAND\s+("[^"]*"|[^\s")]+))");
  for (std::sregex_iterator it(t.begin(), t.end(), command), e; it != e; ++it)
    add((*it)[1].str(), static_cast<size_t>(it->position(1)));
  static const std::regex compiler(R"(\bset\s*\(\s*CMAKE_(C|CXX)_COMPILER\s+("[^"]*"|[^\s")]+))");
  for (std::sregex_iterator it(t.begin(), t.end(), compiler), e; it != e; ++it)
    add((*it)[2].str(), static_cast<size_t>(it->position(2)));
  static const std::regex find_program(R"(\bfind_program\s*\(\s*\S+\s+([^)]*)\))", std::regex::icase);
  static const std::regex keyword(R"(^[A-Z_]+$)");
  for (std::sregex_iterator it(t.begin(), t.end(), find_program), e; it != e; ++it) {
    std::string names = (*it)[1].str();
    size_t base = static_cast<size_t>(it->position(1));
    static const std::regex word(R"(\S+)");
    for (std::sregex_iterator w(names.begin(), names.end(), word), we; w != we; ++w) {
      std::string name = w->str();
      if (name == "NAMES") continue;
      if (std::regex_match(name, keyword)) break;  // HINTS, PATHS, REQUIRED, ...
      add(name, base + static_cast<size_t>(w->position()));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Start& a, const Start& b) { return a.line < b.line; });
  return out;
}

}  // namespace

Language language_of(const std::filesystem::path& path, std::string_view first_line) {
  // run.sh.in is a shell script that CMake fills in.
  if (path.extension() == ".in") return language_of(path.parent_path() / path.stem(), first_line);
  const std::string name = path.filename().string();
  const std::string ext = path.extension().string();
  if (name == "CMakeLists.txt" || ext == ".cmake") return Language::CMake;
  if (name == "Makefile" || name == "GNUmakefile" || ext == ".mk") return Language::Make;
  if (ext == ".c" || ext == ".cc" || ext == ".cpp" || ext == ".cxx" || ext == ".h" || ext == ".hpp")
    return Language::CLike;
  if (ext == ".js" || ext == ".mjs" || ext == ".cjs" || ext == ".ts" || ext == ".mts") return Language::Js;
  if (ext == ".py") return Language::Python;
  if (ext == ".sh" || ext == ".bash") return Language::Shell;
  if (ext.empty() && first_line.starts_with("#!")) {
    if (first_line.find("python") != std::string_view::npos) return Language::Python;
    if (first_line.find("sh") != std::string_view::npos) return Language::Shell;
  }
  return Language::None;
}

std::vector<Start> starts_in(Language language, std::string_view text,
                             const std::function<bool(std::string_view)>& known) {
  switch (language) {
    case Language::CLike:
    case Language::Js:
    case Language::Python:
      return starts_in_literals(language, text, known);
    case Language::Shell:
      return starts_in_shell(text);
    case Language::Make:
      return starts_in_make(text);
    case Language::CMake:
      return starts_in_cmake(text);
    case Language::None:
      break;
  }
  return {};
}

}  // namespace vantora::install_list
