#include "settings/command_line.h"

#include <cctype>
#include <optional>

namespace quorin {

namespace {

// One below the first table row, so that the matching loop in `classify` can start here and run
// straight on into row 0.
constexpr int kHelp = -1;  // token target: the help option

// "-5", "-12", "-.5", "-1.5": words that read as negative numbers are values,
// not options.
bool is_negative_number(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  std::string_view rest = w.substr(1);
  std::size_t dot = rest.find('.');
  // True for an empty part, which is what lets "-.5" through; the size test below turns down
  // "-5.", where nothing follows the dot.
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  if (dot == std::string_view::npos) return digits(rest);
  return digits(rest.substr(0, dot)) && rest.size() > dot + 1 && digits(rest.substr(dot + 1));
}

// One word of the command line as the parser sees it.
struct Token {
  enum class Kind { Value, Option, Unknown, Separator } kind = Kind::Value;
  int target = 0;  // row index of the table, or kHelp
  std::optional<std::string> explicit_value;  // the text after "=" in `--name=value`
};

std::string long_name(int target) {
  return target == kHelp ? std::string("help") : std::string(arg_info()[target].name);
}

std::string option_label(int target) {
  return target == kHelp ? std::string("-h/--help") : "--" + long_name(target);
}

// Classifies one word. An ambiguous abbreviation is an error, reported at once.
Token classify(const std::string& w, std::string& error) {
  Token t;
  if (w.empty() || w[0] != '-' || w == "-") return t;
  if (w == "--") {
    t.kind = Token::Kind::Separator;
    return t;
  }
  if (w == "-h") {
    t.kind = Token::Kind::Option;
    t.target = kHelp;
    return t;
  }
  if (w.size() > 2 && w[1] == '-') {
    std::string_view name = std::string_view(w).substr(2);
    std::optional<std::string> value;
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    std::vector<int> matches;
    // Starting at kHelp lets "--hel" reach the help option too. An exact name drops the prefix
    // matches collected before it: with rows "view" and "viewer", "--view" is not ambiguous,
    // whatever their order.
    for (int i = kHelp; i < static_cast<int>(kArgCount); ++i) {
      std::string full = long_name(i);
      if (full == name) {
        matches.assign(1, i);
        break;
      }
      // An empty name, as in "--=x", would otherwise be a prefix of every option.
      if (!name.empty() && full.starts_with(name)) matches.push_back(i);
    }
    if (matches.size() == 1) {
      t.kind = Token::Kind::Option;
      t.target = matches[0];
      t.explicit_value = std::move(value);
      return t;
    }
    if (matches.size() > 1) {
      error = "ambiguous option: --" + std::string(name) + " could match";
      for (std::size_t k = 0; k < matches.size(); ++k)
        error += (k ? ", --" : " --") + long_name(matches[k]);
      return t;
    }
  }
  // An unmatched word with a space in it, such as "-a b", counts as a value, and so does "-5",
  // which can therefore follow an option as its argument.
  if (is_negative_number(w) || w.find(' ') != std::string::npos) return t;
  t.kind = Token::Kind::Unknown;
  return t;
}

constexpr std::size_t kWidth = 78;
constexpr std::size_t kHelpColumn = 24;

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words,
                               std::size_t positional_words) {
  CommandLine cl;
  std::vector<Token> tokens;
  tokens.reserve(words.size());
  // The whole line is labelled first because an option's turn depends on the kind of the word
  // after it.
  for (const std::string& w : words) {
    tokens.push_back(classify(w, cl.error));
    if (!cl.error.empty()) {
      cl.outcome = CommandLine::Outcome::Error;
      return cl;
    }
  }

  std::vector<std::string> unrecognized;
  bool rest_are_values = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Token& t = tokens[i];
    if (rest_are_values || t.kind == Token::Kind::Value || t.kind == Token::Kind::Unknown ||
        t.kind == Token::Kind::Separator) {
      // Everything after "--" is a stray word, and so is any word no option takes.
      if (t.kind == Token::Kind::Separator) rest_are_values = true;
      if (t.kind == Token::Kind::Value && !rest_are_values && cl.positional.size() < positional_words) {
        cl.positional.push_back(words[i]);
        continue;
      }
      unrecognized.push_back(words[i]);
      continue;
    }
    if (t.target == kHelp) {
      if (t.explicit_value) {
        cl.outcome = CommandLine::Outcome::Error;
        cl.error = "argument -h/--help: ignored explicit argument '" + *t.explicit_value + "'";
        return cl;
      }
      cl.outcome = CommandLine::Outcome::Help;
      return cl;
    }
    std::string value;
    // `--name=` carries an empty text, which still counts as the value, so the next word is not
    // taken.
    if (t.explicit_value) {
      value = *t.explicit_value;
    } else if (i + 1 < words.size() && tokens[i + 1].kind == Token::Kind::Value) {
      value = words[++i];
    } else {
      cl.outcome = CommandLine::Outcome::Error;
      cl.error = "argument " + option_label(t.target) + ": expected one argument";
      return cl;
    }
    cl.texts[t.target] = std::move(value);
    cl.given[t.target] = true;
  }
  // Stray words are reported after the walk, so a later help option or a missing argument decides
  // the outcome before them.
  if (!unrecognized.empty()) {
    cl.outcome = CommandLine::Outcome::Error;
    cl.error = "unrecognized arguments:";
    for (const std::string& w : unrecognized) cl.error += " " + w;
  }
  return cl;
}

std::string metavar(std::string_view name) {
  std::string m(name);
  for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return m;
}

std::string usage_text(std::string_view prog) {
  std::vector<std::string> parts{"[-h]"};
  for (const ArgInfo& info : arg_info())
    parts.push_back("[--" + std::string(info.name) + " " + metavar(info.name) + "]");
  std::string head = "usage: " + std::string(prog);
  std::string out = head;
  std::size_t indent = head.size() + 1;
  std::size_t line = head.size();
  for (const std::string& p : parts) {
    // After a wrap the line holds one space fewer than `indent`, and the joining space brings the
    // part level with those above. The second test avoids breaking a line that has no part yet.
    if (line + 1 + p.size() > kWidth && line > indent) {
      out += "\n" + std::string(indent - 1, ' ');
      line = indent - 1;
    }
    out += " " + p;
    line += 1 + p.size();
  }
  return out + "\n";
}

std::string help_text(std::string_view prog, bool with_version) {
  std::string out = usage_text(prog) + "\noptions:\n";
  auto entry = [&out](const std::string& invocation, std::string_view help, std::string_view note = {}) {
    std::string head = "  " + invocation;
    if (head.size() + 2 <= kHelpColumn)
      out += head + std::string(kHelpColumn - head.size(), ' ');
    else
      out += head + "\n" + std::string(kHelpColumn, ' ');
    out += std::string(help) + "\n";
    // The note on lines of its own below the help text, wrapped at word ends.
    std::size_t column = kHelpColumn;
    bool first = true;
    while (!note.empty()) {
      const std::size_t space = note.find(' ');
      const std::string_view word = note.substr(0, space);
      note.remove_prefix(space == std::string_view::npos ? note.size() : space + 1);
      if (first || column + 1 + word.size() > kWidth) {
        out += (first ? "" : "\n") + std::string(kHelpColumn, ' ');
        column = kHelpColumn;
      } else {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      first = false;
    }
    if (!first) out += "\n";
  };
  entry("-h, --help", "show this help message and exit");
  if (with_version) entry("--version", "show the program's version and exit");
  for (const ArgInfo& info : arg_info())
    entry("--" + std::string(info.name) + " " + metavar(info.name), info.help, arg_note(info.name));
  return out;
}

bool asks_version(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w == "--") return false;
    if (w == "--version") return true;
  }
  return false;
}

std::vector<std::string> provided_args(const std::vector<std::string>& words) {
  std::vector<std::string> names;
  for (const ArgInfo& info : arg_info()) {
    std::string word = "--" + std::string(info.name);
    for (const std::string& w : words) {
      if (w == word) {
        names.emplace_back(info.name);
        break;
      }
    }
  }
  return names;
}

}  // namespace quorin
