//===- TypeName.cpp - Compiler-independent spelling of type names --------===//
//
// Cuts the type out of the signature text the compiler gives a function
// template and rewrites the spellings on which compilers differ into one
// form: "(anonymous namespace)", ">>" for nested closing brackets, the short
// names of integer types and a space before '*' and '&'.
//
//===----------------------------------------------------------------------===//
#include <wexo/TypeName.h>

#include <cstring>

using namespace wexo;

namespace {
bool isIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

/// Replaces every whole-word occurrence of `from` in `text` with `to`.
void replaceWords(std::string &text, std::string_view from,
                  std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    std::size_t end = pos + from.size();
    bool wordStart = pos == 0 || !isIdentChar(text[pos - 1]);
    bool wordEnd = end == text.size() || !isIdentChar(text[end]);
    if (wordStart && wordEnd) {
      text.replace(pos, from.size(), to);
      pos += to.size();
    } else {
      pos = end;
    }
  }
}

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}
} // namespace

std::string wexo::detail::normaliseTypeName(std::string_view name) {
  std::string text(name);
  replaceAll(text, "{anonymous}", "(anonymous namespace)");
  // Longest spellings first, so that shorter ones do not cut into them.
  replaceWords(text, "long long unsigned int", "unsigned long long");
  replaceWords(text, "long long int", "long long");
  replaceWords(text, "long unsigned int", "unsigned long");
  replaceWords(text, "short unsigned int", "unsigned short");
  replaceWords(text, "short int", "short");
  replaceWords(text, "long int", "long");

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "> >" becomes ">>".
    if (c == ' ' && !out.empty() && out.back() == '>' && i + 1 < text.size() &&
        text[i + 1] == '>')
      continue;
    // A space before '*' and '&' when they follow a name or bracket.
    if ((c == '*' || c == '&') && !out.empty() &&
        (isIdentChar(out.back()) || out.back() == '>'))
      out += ' ';
    out += c;
    // ", " after every comma.
    if (c == ',' && (i + 1 >= text.size() || text[i + 1] != ' '))
      out += ' ';
  }
  return out;
}

std::string
wexo::detail::normaliseTypeNameFromSignature(std::string_view signature) {
  // g++: "... [with T = NAME]" (possibly "; other = ..." after NAME);
  // clang: "... [T = NAME]".
  std::size_t start = signature.find("[with T = ");
  if (start != std::string_view::npos) {
    start += std::strlen("[with T = ");
  } else {
    start = signature.find("[T = ");
    if (start == std::string_view::npos)
      return normaliseTypeName(signature);
    start += std::strlen("[T = ");
  }
  int depth = 0;
  std::size_t end = start;
  for (; end < signature.size(); ++end) {
    char c = signature[end];
    if (c == '<' || c == '(' || c == '[' || c == '{')
      ++depth;
    else if (c == '>' || c == ')' || c == '}')
      --depth;
    else if (c == ']') {
      if (depth == 0)
        break;
      --depth;
    } else if (c == ';' && depth == 0) {
      break;
    }
  }
  return normaliseTypeName(signature.substr(start, end - start));
}
