//===- PassRegistry.cpp - Passes by argument, and pipeline text -----------===//
//
// Pipeline text is split at commas outside braces and quotes; option text at
// spaces outside braces and quotes, and at a comma that is followed by
// `name=` (any other comma continues a list value, so `sizes=2,4,kind=x` is
// the two options `sizes=2,4` and `kind=x`). A value in braces is passed on
// without them (so a list may contain spaces).
//
//===----------------------------------------------------------------------===//
#include <norv/Pass/PassManager.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;

namespace {
// Keeps passes by argument and turns pipeline text into configured passes. parsePassPipeline() has
// splitPassPipeline() cut the text into elements, and createPass() builds each one, feeding its
// option text through the pass to splitPassOptions(). Splitting thus happens at two levels: the
// first keeps the text between a pass's braces whole, the second takes it apart. Errors go to the
// caller's stream as lines of text, and passes reach the manager only when the whole pipeline was
// good.
StringRef trimmed(StringRef s) { return s.trim(); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isOptionNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

/// True when `text[i]` is a comma that starts the next option: one followed
/// by an option name and `=`.
bool startsNextOption(StringRef text, size_t i) {
  if (text[i] != ',')
    return false;
  size_t j = i + 1;
  while (j < text.size() && isOptionNameChar(text[j]))
    ++j;
  // In `sizes=2,4,kind=x` the scan after the first comma stops at another comma, so the list goes
  // on; after the second it passes `kind` and meets `=`, so a new option starts. At least one name
  // character is required, so `,=` does not count.
  return j > i + 1 && j < text.size() && text[j] == '=';
}
} // namespace

// A sample pass is built just to read its argument and description. Registering the same argument
// again replaces the earlier entry.
void PassRegistry::registerPass(const PassAllocatorFunction &allocator) {
  std::unique_ptr<Pass> sample = allocator();
  PassInfo info;
  info.argument = sample->getArgument().str();
  info.description = sample->getDescription().str();
  info.allocator = allocator;
  passes[info.argument] = std::move(info);
}

const PassInfo *PassRegistry::lookup(StringRef argument) const {
  auto it = passes.find(argument);
  return it == passes.end() ? nullptr : &it->second;
}

std::vector<const PassInfo *> PassRegistry::getPasses() const {
  std::vector<const PassInfo *> result;
  for (const auto &entry : passes)
    result.push_back(&entry.second);
  return result;
}

std::unique_ptr<Pass>
PassRegistry::createPass(StringRef argument, StringRef options,
                         wexo::raw_ostream &errors) const {
  const PassInfo *info = lookup(argument);
  if (!info) {
    errors << "unknown pass '" << argument << "'\n";
    return nullptr;
  }
  std::unique_ptr<Pass> pass = info->allocator();
  if (failed(pass->initializeOptions(options, [&](const Twine &message) {
        errors << message.str() << "\n";
        return failure();
      })))
    return nullptr;
  // Parsing judges the text of single values; this second step also applies verifyOptions(), which
  // can compare options with each other.
  if (failed(pass->checkOptions(
          [&](const Twine &message) { errors << message.str() << "\n"; })))
    return nullptr;
  return pass;
}

LogicalResult PassRegistry::parsePassPipeline(StringRef pipeline,
                                              PassManager &pm,
                                              wexo::raw_ostream &errors) const {
  std::vector<PassPipelineElement> elements;
  if (failed(splitPassPipeline(pipeline, elements, errors)))
    return failure();
  // Passes are collected here first, so a bad element leaves the manager unchanged, while the loop
  // still goes on to report errors in later elements.
  std::vector<std::unique_ptr<Pass>> built;
  bool ok = true;
  for (const PassPipelineElement &element : elements) {
    std::unique_ptr<Pass> pass =
        createPass(element.argument, element.options, errors);
    if (!pass)
      ok = false;
    else
      built.push_back(std::move(pass));
  }
  if (!ok)
    return failure();
  for (std::unique_ptr<Pass> &pass : built)
    pm.addPass(std::move(pass));
  return success();
}

void PassRegistry::printHelp(wexo::raw_ostream &os) const {
  for (const auto &entry : passes) {
    const PassInfo &info = entry.second;
    os << "  --" << info.argument;
    if (!info.description.empty())
      os << "  " << info.description;
    os << "\n";
    // Options belong to a pass object, so one has to be built to list them and their defaults.
    std::unique_ptr<Pass> sample = info.allocator();
    for (detail::PassOptionBase *option : sample->getOptions()) {
      os << "      " << option->getArgument() << "=<"
         << option->getValueKindName() << (option->isListOption() ? ",..." : "")
         << ">";
      std::string def;
      wexo::raw_string_ostream defOs(def);
      option->printDefault(defOs);
      defOs.flush();
      if (!def.empty())
        os << " (default " << def << ")";
      std::string rule = option->describeRule();
      if (!rule.empty())
        os << " [" << rule << "]";
      if (!option->getDescription().empty())
        os << "  " << option->getDescription();
      os << "\n";
    }
  }
}

LogicalResult
norv::splitPassPipeline(StringRef pipeline,
                        std::vector<PassPipelineElement> &elements,
                        wexo::raw_ostream &errors) {
  StringRef text = trimmed(pipeline);
  if (text.empty())
    return success();
  size_t start = 0;
  int depth = 0;
  char quote = 0;
  // Handles the element from `start` up to but not including `end`. Elements stored before a
  // failure stay in the output vector.
  auto flush = [&](size_t end) -> LogicalResult {
    StringRef item = trimmed(text.slice(start, end));
    if (item.empty()) {
      errors << "empty pass name in pipeline '" << pipeline << "'\n";
      return failure();
    }
    PassPipelineElement element;
    size_t brace = item.find('{');
    if (brace == StringRef::npos) {
      element.argument = item.str();
    } else {
      // Catches text such as `p{a=1}b`, where something follows the closing brace.
      if (item.back() != '}') {
        errors << "text after '}' in '" << item << "'\n";
        return failure();
      }
      element.argument = trimmed(item.substr(0, brace)).str();
      // Only the outer braces are removed: `p{sizes={1 2}}` gives the argument `p` and the options
      // `sizes={1 2}`.
      element.options = trimmed(item.slice(brace + 1, item.size() - 1)).str();
      if (element.argument.empty()) {
        errors << "empty pass name in pipeline '" << pipeline << "'\n";
        return failure();
      }
    }
    elements.push_back(std::move(element));
    return success();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      // Inside quotes just the same quote character ends the run; commas, braces and the other
      // kind of quote are plain text.
      if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Checked at once, because text like `}a{` would end with a depth of zero and pass the final
      // test.
      if (--depth < 0) {
        errors << "unbalanced braces in pipeline '" << pipeline << "'\n";
        return failure();
      }
    } else if (c == ',' && depth == 0) {
      if (failed(flush(i)))
        return failure();
      start = i + 1;
    }
  }
  if (depth != 0 || quote) {
    errors << "unbalanced " << (quote ? "quotes" : "braces") << " in pipeline '"
           << pipeline << "'\n";
    return failure();
  }
  // The last element has no comma after it. A trailing comma, as in `a,`, leaves an empty item
  // here and is an error.
  return flush(text.size());
}

LogicalResult
norv::splitPassOptions(StringRef text,
                       std::vector<std::pair<std::string, std::string>> &pairs,
                       std::string &error) {
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (isSpace(text[i]) || text[i] == ','))
      ++i;
    if (i == n)
      break;
    size_t nameStart = i;
    while (i < n && !isSpace(text[i]) && text[i] != '=' && text[i] != ',')
      ++i;
    std::string name = text.slice(nameStart, i).str();
    std::string value;
    if (i < n && text[i] == '=') {
      ++i;
      if (i < n && (text[i] == '{' || text[i] == '"' || text[i] == '\'')) {
        char open = text[i];
        size_t valueStart = i + 1;
        if (open == '{') {
          // `i` still stands on the opening brace, so the first step raises the depth to 1 and the
          // loop stops at its matching partner. In `{1 {2}}` the inner brace brings the depth back
          // to 1, and the last one ends the value `1 {2}`.
          int depth = 0;
          for (; i < n; ++i) {
            if (text[i] == '{')
              ++depth;
            else if (text[i] == '}' && --depth == 0)
              break;
          }
        } else {
          i = text.find(open, valueStart);
          if (i == StringRef::npos)
            i = n;
        }
        if (i >= n) {
          error = "unterminated value of option '" + name + "'";
          return failure();
        }
        value = text.slice(valueStart, i).str();
        ++i;
      } else {
        size_t valueStart = i;
        // The space or comma that ends the value is left in place; the skip at the top of the
        // outer loop consumes it.
        while (i < n && !isSpace(text[i]) && !startsNextOption(text, i))
          ++i;
        value = text.slice(valueStart, i).str();
      }
    }
    // Separators were skipped above, so an empty name means the option began with `=`, as in `=3`,
    // or in `a = 3` after `a` was taken as a bare name.
    if (name.empty()) {
      error = "missing option name in '" + text.str() + "'";
      return failure();
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return success();
}
