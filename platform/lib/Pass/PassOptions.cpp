//===- PassOptions.cpp - Typed, named options of passes -------------------===//
//
// Registration of options with their pass, and the value parsers that are
// not templates.
//
//===----------------------------------------------------------------------===//
#include <norv/Pass/Pass.h>
#include <norv/Pass/PassOptions.h>

using namespace norv;
using namespace norv::detail;

// Enters an option in the list of its pass, parses value text, and words the rules and errors for
// values. The constructor stores a plain pointer in that list, so construction order becomes the
// order of printing and copying, and the option must live as long as the pass uses the list.
PassOptionBase::PassOptionBase(Pass &parent, StringRef argument,
                               StringRef description)
    : argument(argument.str()), description(description.str()) {
  parent.options.push_back(this);
}

PassOptionBase::~PassOptionBase() = default;

LogicalResult OptionValueParser<bool>::parse(StringRef text, bool &value) {
  StringRef t = text.trim();
  // Empty text counts as true because splitPassOptions() gives a bare name such as `verify` an
  // empty value. Matching is case-sensitive, and on failure the old value stays.
  if (t.empty() || t == "true" || t == "1" || t == "on") {
    value = true;
    return success();
  }
  if (t == "false" || t == "0" || t == "off") {
    value = false;
    return success();
  }
  return failure();
}

LogicalResult OptionValueParser<std::string>::parse(StringRef text,
                                                    std::string &value) {
  StringRef t = text.trim();
  // One matching outer pair is dropped, so `"a b"` becomes `a b`. The size check stops a lone
  // quote character from counting as both ends.
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') ||
                        (t.front() == '\'' && t.back() == '\'')))
    t = t.drop_front().drop_back();
  value = t.str();
  return success();
}

std::string OptionRange::describe() const {
  // With min 1 and no upper limit this reads `an integer >= 1`.
  if (max == INT64_MAX)
    return "an integer >= " + std::to_string(min);
  if (min == INT64_MIN)
    return "an integer <= " + std::to_string(max);
  return "an integer in [" + std::to_string(min) + ", " + std::to_string(max) +
         "]";
}

bool OptionChoices::contains(StringRef name) const {
  for (const std::string &choice : names)
    if (StringRef(choice) == name)
      return true;
  return false;
}

std::string OptionChoices::describe() const {
  std::string text = "one of ";
  // An empty choice is written as '' so that it stays visible in the list.
  for (size_t i = 0; i < names.size(); ++i)
    text += (i ? ", " : "") + (names[i].empty() ? "''" : names[i]);
  return text;
}

std::string PassOptionBase::invalidValueMessage(const Twine &reason) const {
  std::string value;
  wexo::raw_string_ostream os(value);
  printValue(os);
  os.flush();
  return "invalid value '" + value + "' for option '" + argument + "' (" +
         reason.str() + ")";
}
