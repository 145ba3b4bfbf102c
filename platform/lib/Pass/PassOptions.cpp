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

PassOptionBase::PassOptionBase(Pass &parent, StringRef argument,
                               StringRef description)
    : argument(argument.str()), description(description.str()) {
  parent.options.push_back(this);
}

PassOptionBase::~PassOptionBase() = default;

LogicalResult OptionValueParser<bool>::parse(StringRef text, bool &value) {
  StringRef t = text.trim();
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
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') ||
                        (t.front() == '\'' && t.back() == '\'')))
    t = t.drop_front().drop_back();
  value = t.str();
  return success();
}
