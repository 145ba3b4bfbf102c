//===- Pass.h - The base classes of passes ----------------------*- C++ -*-===//
//
// A pass is a transformation run by a PassManager on one op. It has an
// identity (the TypeID of its class), a command-line argument, a name and a
// description, options (members of type Pass::Option / Pass::ListOption),
// and the dialects it may create ops of. `OperationPass<>` may be scheduled
// on any op; `OperationPass<OpT>` only on ops of class OpT. `PassBase`
// (PassBase.h) writes the identity, texts, dialects and cloning of a pass
// class in one line.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OperationName.h>
#include <norv/Pass/PassOptions.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>
#include <wexo/Twine.h>
#include <wexo/TypeID.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norv {

class DialectRegistry;
class NorvContext;
class Operation;
class PassManager;

class Pass {
public:
  template <typename T> using Option = PassOption<T>;
  template <typename T> using ListOption = PassListOption<T>;

  virtual ~Pass();

  /// The pass's name (usually its class name).
  virtual StringRef getName() const = 0;
  /// Inserts the dialects whose ops the pass may create, in order.
  virtual void getDependentDialects(DialectRegistry &registry) const;
  /// The command-line argument, e.g. "linalg-morph-ops"; empty if none.
  virtual StringRef getArgument() const;
  /// One line for help texts.
  virtual StringRef getDescription() const;
  /// Sets options from text `opt=value opt2=v1,v2` (values may be quoted
  /// or wrapped in braces). Reports each problem (unknown option, bad
  /// value) through `errorHandler` and fails.
  virtual LogicalResult
  initializeOptions(StringRef options,
                    function_ref<LogicalResult(const Twine &)> errorHandler);

  /// Checks what the rules of single options cannot: a list of the wrong
  /// length, a list that must be a permutation, an option that needs
  /// another. Reports each problem through `report` (use the option's
  /// `invalidValueMessage`, so the message names the option and the value)
  /// and fails. The default accepts every combination.
  virtual LogicalResult verifyOptions(OptionErrorReporter report) const;

  /// Checks every option's rule, then `verifyOptions`; each problem goes to
  /// `report`. The registry calls it after setting options from text, the
  /// pass manager before it runs any pass, so a bad value is an error
  /// before any IR changes.
  LogicalResult checkOptions(OptionErrorReporter report) const;

protected:
  /// The transformation, run on `getOperation()`.
  virtual void runOnOperation() = 0;

public:
  /// Called once per run of a pass manager before any op is processed.
  virtual LogicalResult initialize(NorvContext *context);
  /// Whether the pass may run on ops named `opName`.
  virtual bool canScheduleOn(OperationName opName) const;
  /// Whether the pass may run on `op` (by default: on its name).
  virtual bool canScheduleOn(Operation *op) const;

protected:
  /// A fresh pass of the same class. Implementations need not copy option
  /// values; `clone()` does.
  virtual std::unique_ptr<Pass> clonePass() const = 0;

public:
  /// Keeps the class's virtual table in one library.
  virtual void anchor();

  /// A copy of this pass: `clonePass()`, then every option value that was
  /// set copied into the new pass. A clone runs exactly as the original.
  std::unique_ptr<Pass> clone() const;

  /// The identity of the pass class.
  wexo::TypeID getTypeID() const { return passID; }
  /// The op name the pass is restricted to, if any.
  std::optional<StringRef> getOpName() const {
    if (opName.empty())
      return std::nullopt;
    return StringRef(opName);
  }

  /// The options, in declaration order.
  ArrayRef<detail::PassOptionBase *> getOptions() const { return options; }
  /// The option named `argument`, or null.
  detail::PassOptionBase *findOption(StringRef argument) const;
  /// Copies the values of the options of `other` (a pass of the same class)
  /// that were set.
  void copyOptionValuesFrom(const Pass &other);
  /// Prints `argument{opt=value ...}` with every option that was set.
  void printAsTextualPipeline(wexo::raw_ostream &os) const;

  /// Runs the pass on `op` (for pass managers and tests): sets the current
  /// op, clears the failure flag, runs, and returns whether it succeeded.
  LogicalResult runOn(Operation *op);

protected:
  explicit Pass(wexo::TypeID passID, std::optional<StringRef> opName = {});

  /// The op the pass runs on; valid only inside runOnOperation.
  Operation *getOperation() const;
  NorvContext *getContext() const;
  /// Marks the current run failed; the pass manager stops after it.
  void signalPassFailure() { failedRun = true; }

private:
  friend class detail::PassOptionBase;
  friend class PassManager;

  wexo::TypeID passID;
  std::string opName;
  std::vector<detail::PassOptionBase *> options;
  Operation *currentOp = nullptr;
  bool failedRun = false;
};

/// A pass that runs on ops of class OpT, or on any op when OpT is void.
template <typename OpT = void> class OperationPass : public Pass {
protected:
  explicit OperationPass(wexo::TypeID passID)
      : Pass(passID, OpT::getOperationName()) {}

  OpT getOperation() const { return wexo::cast<OpT>(Pass::getOperation()); }

public:
  using Pass::canScheduleOn;
  bool canScheduleOn(OperationName opName) const override {
    return opName.getStringRef() == OpT::getOperationName();
  }
};

template <> class OperationPass<void> : public Pass {
protected:
  explicit OperationPass(wexo::TypeID passID) : Pass(passID) {}

public:
  using Pass::canScheduleOn;
  bool canScheduleOn(OperationName) const override { return true; }
};

} // namespace norv
