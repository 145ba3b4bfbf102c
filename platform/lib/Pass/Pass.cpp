//===- Pass.cpp - The base classes of passes ------------------------------===//
//
// Default behaviour of the virtual operations, option text parsing and
// printing, and cloning with option values.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/Operation.h>
#include <norv/Pass/Pass.h>
#include <norv/Pass/PassRegistry.h>

#include <cassert>

using namespace norv;

// Supplies the defaults a pass inherits, turns option text into values and runs the pass on one
// operation. Text goes through splitPassOptions() into name and value pairs, initializeOptions()
// hands them to the matching options, and checkOptions() judges the stored values as a separate
// step. The option list is shared state: lookup, checking, cloning and printing walk it in its
// stored order. The current operation is set just for the span of runOn().
Pass::Pass(wexo::TypeID passID, std::optional<StringRef> opName)
    : passID(passID), opName(opName ? opName->str() : std::string()) {}

Pass::~Pass() = default;

void Pass::getDependentDialects(DialectRegistry &) const {}

StringRef Pass::getArgument() const { return ""; }

StringRef Pass::getDescription() const { return ""; }

LogicalResult Pass::initializeOptions(
    StringRef text, function_ref<LogicalResult(const Twine &)> errorHandler) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string error;
  if (failed(splitPassOptions(text, pairs, error)))
    return errorHandler(error);
  // An unknown name or a bad value does not stop the loop, so one call reports the problems of the
  // whole text and still ends in failure.
  bool ok = true;
  for (const auto &[name, value] : pairs) {
    detail::PassOptionBase *option = findOption(name);
    if (!option) {
      std::string passName =
          getArgument().empty() ? getName().str() : getArgument().str();
      (void)errorHandler("unknown option '" + name + "' of pass '" + passName +
                         "'");
      ok = false;
      continue;
    }
    if (failed(option->parseValue(value, error))) {
      (void)errorHandler(error);
      ok = false;
    }
  }
  return success(ok);
}

LogicalResult Pass::verifyOptions(OptionErrorReporter report) const {
  (void)report;
  return success();
}

LogicalResult Pass::checkOptions(OptionErrorReporter report) const {
  bool ok = true;
  for (detail::PassOptionBase *option : options) {
    std::string error;
    if (failed(option->checkValue(error))) {
      report(error);
      ok = false;
    }
  }
  // Relations between options are only meaningful once each is valid.
  if (ok && failed(verifyOptions(report)))
    ok = false;
  return success(ok);
}

LogicalResult Pass::initialize(NorvContext *) { return success(); }

bool Pass::canScheduleOn(OperationName opName) const {
  return getOpName() ? opName.getStringRef() == *getOpName() : true;
}

bool Pass::canScheduleOn(Operation *op) const {
  return canScheduleOn(op->getName());
}

void Pass::anchor() {}

std::unique_ptr<Pass> Pass::clone() const {
  std::unique_ptr<Pass> copy = clonePass();
  copy->copyOptionValuesFrom(*this);
  return copy;
}

detail::PassOptionBase *Pass::findOption(StringRef argument) const {
  for (detail::PassOptionBase *option : options)
    if (option->getArgument() == argument)
      return option;
  return nullptr;
}

// Values are paired by position, not by name, so both passes must hold the same options in the
// same order.
void Pass::copyOptionValuesFrom(const Pass &other) {
  assert(options.size() == other.options.size() &&
         "copying options between passes of different classes");
  for (size_t i = 0, e = options.size(); i != e && i < other.options.size();
       ++i)
    options[i]->copyValueFrom(*other.options[i]);
}

void Pass::printAsTextualPipeline(wexo::raw_ostream &os) const {
  os << (getArgument().empty() ? getName() : getArgument());
  bool first = true;
  for (detail::PassOptionBase *option : options) {
    if (!option->hasValue())
      continue;
    // The brace opens with the first option that has a value: `a=1` and `b=2` print as `name{a=1
    // b=2}`, and a pass without set values prints as its bare name.
    os << (first ? "{" : " ") << option->getArgument() << "=";
    option->printValue(os);
    first = false;
  }
  if (!first)
    os << "}";
}

Operation *Pass::getOperation() const {
  assert(currentOp && "the pass is not running");
  return currentOp;
}

NorvContext *Pass::getContext() const { return getOperation()->getContext(); }

LogicalResult Pass::runOn(Operation *op) {
  currentOp = op;
  // Cleared at the start of a run, or a failure left by an earlier run would make this one fail
  // too.
  failedRun = false;
  runOnOperation();
  // From here getOperation() and getContext() assert again, since they need a running pass.
  currentOp = nullptr;
  return success(!failedRun);
}
