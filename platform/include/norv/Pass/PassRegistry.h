//===- PassRegistry.h - Passes by argument, and pipeline text ---*- C++ -*-===//
//
// A PassRegistry maps pass arguments to constructors, so a tool can build
// passes from text. A pipeline is `arg{opt=value opt2=v1,v2},arg2`: passes
// separated by commas, each with optional options in braces. The registry
// is an ordinary object owned by its user (there is no global registry).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Pass/Pass.h>
#include <norv/Support/Wexo.h>

#include <wexo/raw_ostream.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace norv {

class PassManager;

using PassAllocatorFunction = std::function<std::unique_ptr<Pass>()>;

/// What the registry knows of one pass.
struct PassInfo {
  std::string argument;
  std::string description;
  PassAllocatorFunction allocator;
};

/// One element of a pipeline: a pass argument and its option text.
struct PassPipelineElement {
  std::string argument;
  std::string options;
};

class PassRegistry {
public:
  /// Registers the pass `allocator` builds, under the argument and with the
  /// description of an instance. A second registration of an argument
  /// replaces the first.
  void registerPass(const PassAllocatorFunction &allocator);
  /// Registers pass class `P` (default-constructible).
  template <typename P> void registerPass() {
    registerPass([] { return std::unique_ptr<Pass>(std::make_unique<P>()); });
  }

  /// The pass registered under `argument`, or null.
  const PassInfo *lookup(StringRef argument) const;
  /// All registered passes, by argument.
  std::vector<const PassInfo *> getPasses() const;

  /// Builds the pass `argument` with option text `options`. Errors ("unknown
  /// pass 'x'", "unknown option 'y' of pass 'x'", bad values) go to
  /// `errors`, one per line.
  std::unique_ptr<Pass> createPass(StringRef argument, StringRef options,
                                   wexo::raw_ostream &errors) const;

  /// Parses `pipeline` and appends its passes to `pm`. Nothing is added
  /// when any element is wrong; errors go to `errors`.
  LogicalResult parsePassPipeline(StringRef pipeline, PassManager &pm,
                                  wexo::raw_ostream &errors) const;

  /// Prints every pass: argument, description, then its options with kind,
  /// default and description.
  void printHelp(wexo::raw_ostream &os) const;

private:
  std::map<std::string, PassInfo, std::less<>> passes;
};

/// Splits pipeline text into elements; fails (message in `errors`) on
/// unbalanced braces, an empty element or text after a closing brace.
LogicalResult splitPassPipeline(StringRef pipeline,
                                std::vector<PassPipelineElement> &elements,
                                wexo::raw_ostream &errors);

/// Splits option text `a=1 b={x y} c="q r" d` into (name, value) pairs
/// (value empty for a bare name); fails on unbalanced quotes or braces.
/// Options are separated by spaces, or by a comma followed by `name=`; any
/// other comma belongs to the value (`a=1,2,b=3` is `a=1,2` and `b=3`).
LogicalResult
splitPassOptions(StringRef text,
                 std::vector<std::pair<std::string, std::string>> &pairs,
                 std::string &error);

} // namespace norv
