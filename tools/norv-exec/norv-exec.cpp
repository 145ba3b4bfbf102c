//===- norv-exec.cpp - Runs a function with the reference interpreter -----===//
//
// norv-exec FILE|- --entry NAME [--seed S] [--inputs ATTRS]
//           [--dynamic-dims N,...] [--vscale N] [--max-elements N]
//           [--max-iterations N]
//           [--print-results] [--equivalent-to OTHER.nir] [--rtol R]
//           [--atol A] [--allow-poison-results] [--special-values]
//
// Parses and verifies FILE, makes the arguments of @NAME (from the seed, or
// from the dense attributes of --inputs), runs it and prints the results.
// With --equivalent-to, runs @NAME of both files on the same arguments and
// compares every result and every memref argument afterwards; the first
// difference is reported, with how many elements differ and by how much,
// and the exit status is 1. A poison element in a
// result is an error unless --allow-poison-results says the caller
// discards it.
//
//===----------------------------------------------------------------------===//

#include "../common/FileIO.h"

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>
#include <norv/Interp/GridSimulation.h>
#include <norv/Interp/Harness.h>
#include <norv/Interp/Interpreter.h>

#include <wexo/raw_ostream.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace norv;
using namespace norv::interp;

namespace {

// Runs one function of a module in an interpreter and, on request, the function of the same name
// in a second module to compare the outcomes. The command line is parsed into Options, then the
// module is loaded and verified. A partitioned function is handed to runOnItsGrid; any other gets
// its arguments from --inputs or the seed and runs on a deep copy of them. The second module is
// loaded only after the first run succeeded and starts from the same arguments. Errors return 1,
// and successful paths leave through finish.
struct Options {
  std::string input;
  std::string entry;
  // Feeds both the argument generator and the interpreter.
  uint64_t seed = 1;
  // Empty means that the arguments are generated.
  std::string inputs;
  std::vector<int64_t> dynamicDims;
  // Within 1 to kMaxVScale once parseOptions has succeeded.
  int64_t vscale = 1;
  bool printResults = false;
  bool allowPoisonResults = false;
  bool specialValues = false;
  bool showHelp = false;
  int64_t maxElements = InterpreterOptions::kDefaultMaxElements;
  int64_t maxIterations = InterpreterOptions::kDefaultMaxIterations;
  // Empty means that there is nothing to compare with, and the results are then printed.
  std::string equivalentTo;
  Tolerance tol;
};

/// The largest --vscale: scalable extents times vscale stay far from
/// overflowing.
constexpr int64_t kMaxVScale = 1 << 16;

const char *const kUsage =
    "usage: norv-exec FILE|- --entry NAME [--seed S] [--inputs ATTRS] "
    "[--dynamic-dims N,...] [--vscale N] [--max-elements N] "
    "[--max-iterations N] "
    "[--print-results] [--equivalent-to OTHER.nir] [--rtol R] [--atol A] "
    "[--allow-poison-results] [--special-values]\n";

void usage() { std::cerr << kUsage; }

// The limits and tolerances are read from the constants and a default Tolerance, so they follow a
// change there. The defaults shown for --seed, --vscale and --dynamic-dims are plain text and have
// to be kept in step by hand.
void printHelp() {
  Tolerance defaults;
  std::cout
      << kUsage
      << "\n"
         "Runs the function @NAME of FILE (standard input for '-') with the\n"
         "reference interpreter and prints its results as dense attributes.\n"
         "\n"
         "options:\n"
         "  --entry NAME            the function to run (required)\n"
         "  --seed S                seed of the generated arguments and of "
         "the\n"
         "                          thread order of scf.forall (default 1)\n"
         "  --inputs ATTRS          the arguments as a list of dense, integer\n"
         "                          or float attributes, instead of generated\n"
         "                          ones\n"
         "  --dynamic-dims N,...    extents of the dynamic dimensions of the\n"
         "                          generated arguments, in order; the last\n"
         "                          repeats (default 3)\n"
         "  --vscale N              size multiplier of scalable vector\n"
         "                          dimensions, 1 to "
      << kMaxVScale
      << " (default 1)\n"
         "  --max-elements N        the most elements one tensor, vector or\n"
         "                          buffer may hold; a larger one is an error\n"
         "                          naming the op (default "
      << InterpreterOptions::kDefaultMaxElements
      << ")\n"
         "  --max-iterations N      the most loop iterations a run may\n"
         "                          execute; the loop that would run past it\n"
         "                          is an error naming it (default "
      << InterpreterOptions::kDefaultMaxIterations
      << ")\n"
         "  --print-results         print the results also with\n"
         "                          --equivalent-to\n"
         "  --equivalent-to OTHER   run @NAME of OTHER on the same arguments\n"
         "                          and compare (results are not printed)\n"
         "  --rtol R                relative tolerance of float comparisons\n"
         "                          (default "
      << defaults.rtol
      << ")\n"
         "  --atol A                absolute tolerance of float comparisons\n"
         "                          (default "
      << defaults.atol
      << ")\n"
         "  --allow-poison-results  accept poison elements in the results\n"
         "                          (the caller discards them)\n"
         "  --special-values        make about one generated element in four\n"
         "                          an edge value of its type: NaN, +-inf,\n"
         "                          +-0, the largest finite or smallest\n"
         "                          subnormal float; the signed minimum or\n"
         "                          maximum, -1, 0 or 1 for integers (index\n"
         "                          values stay small)\n"
         "  --help                  print this message\n"
         "\n"
         "equivalence (--equivalent-to):\n"
         "  Both functions must have the same type. Every result and every\n"
         "  memref argument after the run are compared element by element:\n"
         "  integers exactly, floats when |a - b| <= atol + rtol * |b| (b "
         "from\n"
         "  OTHER), NaN equal to NaN, infinities equal only to themselves,\n"
         "  poison only equal to poison. The first differing element is\n"
         "  printed with its indices and both values, then how many elements\n"
         "  differ and the largest absolute and relative difference; the exit\n"
         "  status is 1. The threads of scf.forall run in a seed-shuffled\n"
         "  order, so two --seed values expose races. An op the interpreter\n"
         "  cannot run, an out-of-bounds memref access, a failing cf.assert "
         "or\n"
         "  a poison element in a result (unless --allow-poison-results) is\n"
         "  an error naming the op, exit status 1.\n";
}

// Succeeds only when strtoll consumes the whole text: "12" gives 12, while "12x" and an empty text
// fail. out may be overwritten even on failure, so callers must not use it then.
bool parseInt(const std::string &text, int64_t &out) {
  if (text.empty())
    return false;
  char *end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0';
}

// Follows the same whole-text rule as parseInt and also takes exponents, as in "1e-6".
bool parseDouble(const std::string &text, double &out) {
  if (text.empty())
    return false;
  char *end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Reads the arguments from left to right and prints the reason before returning false. When an
// option is repeated the last value wins, except for --dynamic-dims, which appends to the list. A
// second input file is an error.
bool parseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    // Splits at the first '=' only, so "--entry=main" becomes "--entry" and "main", and any
    // further '=' stays in the value. Arguments without the two dashes are left whole, which keeps
    // file names containing '=' intact.
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
      }
    }
    // Prefers the text after '=', even when it is empty. Otherwise it consumes the next argument
    // by advancing the loop's own index. That argument is taken whatever it looks like, so "--seed
    // -5" works.
    auto takeValue = [&]() -> bool {
      if (hasValue)
        return true;
      if (i + 1 >= argc) {
        std::cerr << "norv-exec: " << arg << " needs a value\n";
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (arg == "--entry") {
      if (!takeValue())
        return false;
      o.entry = value;
    } else if (arg == "--seed") {
      int64_t s;
      if (!takeValue() || !parseInt(value, s)) {
        std::cerr << "norv-exec: bad --seed value '" << value << "'\n";
        return false;
      }
      // A negative seed wraps around: -1 becomes the largest uint64_t.
      o.seed = static_cast<uint64_t>(s);
    } else if (arg == "--inputs") {
      if (!takeValue())
        return false;
      o.inputs = value;
    } else if (arg == "--dynamic-dims") {
      if (!takeValue())
        return false;
      std::stringstream ss(value);
      std::string item;
      // "4,0,8" gives three extents; zero is a legal extent, a negative one is not. The empty item
      // in "4,,8" is refused by parseInt.
      while (std::getline(ss, item, ',')) {
        int64_t d;
        if (!parseInt(item, d) || d < 0) {
          std::cerr << "norv-exec: bad --dynamic-dims entry '" << item << "'\n";
          return false;
        }
        o.dynamicDims.push_back(d);
      }
    } else if (arg == "--vscale") {
      // The value is written to the options before its range is tested, which is harmless because
      // a failure ends the program.
      if (!takeValue() || !parseInt(value, o.vscale) || o.vscale < 1 ||
          o.vscale > kMaxVScale) {
        std::cerr << "norv-exec: bad --vscale value '" << value
                  << "' (expected 1 to " << kMaxVScale << ")\n";
        return false;
      }
    } else if (arg == "--max-elements") {
      if (!takeValue() || !parseInt(value, o.maxElements) ||
          o.maxElements < 1) {
        std::cerr << "norv-exec: bad --max-elements value '" << value << "'\n";
        return false;
      }
    } else if (arg == "--max-iterations") {
      if (!takeValue() || !parseInt(value, o.maxIterations) ||
          o.maxIterations < 1) {
        std::cerr << "norv-exec: bad --max-iterations value '" << value
                  << "'\n";
        return false;
      }
    } else if (arg == "--help" || arg == "-h") {
      o.showHelp = true;
    } else if (arg == "--print-results") {
      o.printResults = true;
    } else if (arg == "--allow-poison-results") {
      o.allowPoisonResults = true;
    } else if (arg == "--special-values") {
      o.specialValues = true;
    } else if (arg == "--equivalent-to") {
      if (!takeValue())
        return false;
      o.equivalentTo = value;
    } else if (arg == "--rtol" || arg == "--atol") {
      // One branch serves both tolerances; the conditional expression at its end selects the field
      // to assign.
      double d;
      if (!takeValue() || !parseDouble(value, d) || d < 0) {
        std::cerr << "norv-exec: bad " << arg << " value '" << value << "'\n";
        return false;
      }
      (arg == "--rtol" ? o.tol.rtol : o.tol.atol) = d;
    } else if (arg == "-" || arg.rfind("-", 0) != 0) {
      // Reached for "-" itself and for anything that does not start with a dash.
      if (!o.input.empty()) {
        std::cerr << "norv-exec: more than one input file\n";
        return false;
      }
      o.input = arg;
    } else {
      std::cerr << "norv-exec: unknown option '" << arg << "'\n";
      return false;
    }
  }
  // Help needs neither a file nor an entry, so it skips the test below. A bad option before or
  // after --help has already returned false by now.
  if (o.showHelp)
    return true;
  if (o.input.empty() || o.entry.empty()) {
    usage();
    return false;
  }
  return true;
}

// Returns a null module on any failure. Only read errors are printed here; diagnostics raised on
// the context are printed by the handler that main installs, which therefore has to exist before
// the first call.
OwningOpRef<ModuleOp> load(const std::string &path, NorvContext &ctx) {
  std::string text, error;
  if (!tools::readWholeFile(path, text, error)) {
    std::cerr << "norv-exec: error: " << error << "\n";
    return nullptr;
  }
  OwningOpRef<ModuleOp> module = parseSourceString(
      text, &ctx, path == "-" ? "<stdin>" : path, ParserConfig());
  if (!module)
    return nullptr;
  // Stops an invalid module here, so that the interpreter is given only modules that passed the
  // verifier.
  if (failed(verify(module.get().getOperation())))
    return nullptr;
  return module;
}

// Looks at the operations directly in the module's first block, not at nested ones, and returns
// null when none matches. The result points into the module, so it is valid only as long as the
// module is alive.
Operation *findFunction(ModuleOp module, StringRef name) {
  for (Operation &op : module.getOperation()->getRegion(0).front())
    if (op.getName().getStringRef() == "func.func")
      if (auto sym = op.getAttrOfType<StringAttr>("sym_name"))
        if (sym.getValue() == name)
          return &op;
  return nullptr;
}

/// Reports the first poison element of `results` (run of `file`) and
/// returns true, or returns false when there is none.
bool reportPoisonResult(const std::vector<RuntimeValue> &results,
                        const std::string &file) {
  for (size_t i = 0; i < results.size(); ++i)
    if (auto where = findFirstPoison(results[i])) {
      // The position text can be empty; the separating space is then left out as well.
      std::cerr << "norv-exec: error: result #" << i
                << (where->empty() ? "" : " ") << *where << " is poison";
      // The first module is passed with an empty name, so only the file of --equivalent-to is
      // named.
      if (!file.empty())
        std::cerr << " in '" << file << "'";
      std::cerr << " (pass --allow-poison-results when the result is "
                   "discarded)\n";
      return true;
    }
  return false;
}

// The flush comes before the string is returned, so that no printed text stays behind in the
// stream.
std::string typeString(Type type) {
  std::string s;
  wexo::raw_string_ostream os(s);
  type.print(os);
  os.flush();
  return s;
}

/// The exit status `status`, or 1 when what was printed on standard
/// output did not reach it.
int finish(int status) {
  // The stream's own buffer is emptied first, so that the check below covers everything that was
  // printed.
  std::cout.flush();
  std::string error;
  if (tools::flushStandardOutput(error))
    return status;
  std::cerr << "norv-exec: error: " << error << "\n";
  return 1;
}

/// Runs a partitioned function on every process of its grid, against the
/// unpartitioned function of --equivalent-to when given.
int runOnItsGrid(ModuleOp module, Operation *fn, const Options &o,
                 NorvContext &ctx) {
  if (!o.inputs.empty()) {
    std::cerr << "norv-exec: --inputs is not taken for a partitioned "
                 "function; its inputs come from the seed\n";
    return 1;
  }
  // Stays null without --equivalent-to. Owning the module here keeps it alive until the run at the
  // end of this function is over.
  OwningOpRef<ModuleOp> original;
  // The assignment is part of the condition: the second file is loaded only when one was named,
  // and a null result means that the load failed.
  if (!o.equivalentTo.empty() && !(original = load(o.equivalentTo, ctx)))
    return 1;
  PartitionedRunOptions run;
  run.entry = o.entry;
  // Seed, vscale and element limit go to the generator here and to the interpreter below; the two
  // must agree, or the arguments would not have the sizes the run expects.
  run.inputs.seed = o.seed;
  run.inputs.dynamicDims = o.dynamicDims;
  run.inputs.vscale = o.vscale;
  run.inputs.maxElements = o.maxElements;
  run.inputs.specialValues = o.specialValues;
  run.interpreter.seed = o.seed;
  run.interpreter.vscale = o.vscale;
  run.interpreter.maxElements = o.maxElements;
  run.interpreter.maxIterations = o.maxIterations;
  run.tolerance = o.tol;
  run.allowPoisonResults = o.allowPoisonResults;
  run.printResults = o.printResults;
  // An empty ModuleOp is passed when there is no function to compare with.
  return finish(runPartitionedFunction(
      module, fn, original ? original.get() : ModuleOp(), run));
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parseOptions(argc, argv, o))
    return 1;
  // Has to come before the load, because parseOptions accepts --help without an input file.
  if (o.showHelp) {
    printHelp();
    return finish(0);
  }

  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  // Declared before the modules, so it is destroyed after them; their operations and types depend
  // on it.
  NorvContext ctx(registry);
  // The interpreter runs on this thread, so uniquing needs no lock; only the
  // grid of a partitioned function runs processes on threads of their own.
  ctx.disableMultithreading();
  ScopedDiagnosticHandler handler(&ctx, [&](Diagnostic &diag) {
    // Stays empty when the location is not a position in a file; otherwise it reads like
    // "a.nir:3:5: ".
    std::string where;
    if (auto loc = dyn_cast<FileLineColLoc>(diag.getLocation()))
      where = loc.getFilename().str() + ":" + std::to_string(loc.getLine()) +
              ":" + std::to_string(loc.getColumn()) + ": ";
    std::cerr << where << "error: " << diag.str() << "\n";
    return success();
  });

  OwningOpRef<ModuleOp> module = load(o.input, ctx);
  if (!module)
    return 1;
  Operation *fn = findFunction(module.get(), o.entry);
  if (!fn) {
    std::cerr << "norv-exec: no function @" << o.entry << " in '" << o.input
              << "'\n";
    return 1;
  }
  // Decided before any arguments are made, because the grid run gets its own inputs from the seed.
  if (isPartitionedFunction(fn)) {
    // Undoes the earlier switch before the threads of the grid can use the context.
    ctx.enableMultithreading();
    return runOnItsGrid(module.get(), fn, o, ctx);
  }
  // Kept as a plain type next to the function type: the first is compared with the other module's
  // type later, the second gives the inputs.
  auto fnType = cast<TypeAttr>(fn->getAttr("function_type")).getValue();
  auto funcType = cast<FunctionType>(fnType);

  // The arguments.
  std::vector<RuntimeValue> args;
  std::string error;
  if (!o.inputs.empty()) {
    std::string text = o.inputs;
    // The brackets are optional, so "1 : i32, 2 : i32" is read as a list of two. The text is not
    // empty here, so it has a first character.
    if (text.front() != '[')
      text = "[" + text + "]";
    // The cast accepts a null attribute, so text that does not parse and an attribute that is not
    // a list end in the same message.
    auto list = dyn_cast_if_present<ArrayAttr>(parseAttribute(text, &ctx));
    if (!list) {
      std::cerr << "norv-exec: --inputs is not a list of attributes\n";
      return 1;
    }
    // Must hold before the loop below, which uses one index for both the list and the function's
    // inputs.
    if (list.size() != funcType.getNumInputs()) {
      std::cerr << "norv-exec: @" << o.entry << " takes "
                << funcType.getNumInputs() << " arguments, --inputs gives "
                << list.size() << "\n";
      return 1;
    }
    for (unsigned i = 0; i < list.size(); ++i) {
      // Each attribute is converted for the parameter at the same place and is held to the same
      // element limit as generated arguments.
      auto v = makeInputFromAttr(list[i], funcType.getInput(i), error,
                                 o.maxElements);
      if (failed(v)) {
        std::cerr << "norv-exec: argument " << i << ": " << error << "\n";
        return 1;
      }
      args.push_back(*v);
    }
  } else {
    InputOptions inputOptions;
    inputOptions.seed = o.seed;
    inputOptions.dynamicDims = o.dynamicDims;
    inputOptions.vscale = o.vscale;
    inputOptions.maxElements = o.maxElements;
    inputOptions.specialValues = o.specialValues;
    auto made = makeInputs(funcType.getInputs(), inputOptions, error);
    if (failed(made)) {
      std::cerr << "norv-exec: " << error << "\n";
      return 1;
    }
    args = std::move(*made);
  }

  // Shared by both interpreters, so the two runs have the same seed, vscale and limits and differ
  // only in the module.
  InterpreterOptions runOptions;
  runOptions.seed = o.seed;
  runOptions.vscale = o.vscale;
  runOptions.maxElements = o.maxElements;
  runOptions.maxIterations = o.maxIterations;

  // The function may write to its memref arguments, so it works on a copy. args stays as it was
  // made, for the second run, and argsA afterwards shows what the first run left behind.
  std::vector<RuntimeValue> argsA = deepCopy(args);
  Interpreter interpA(module.get(), runOptions);
  auto resultsA = interpA.call(o.entry, argsA);
  if (failed(resultsA)) {
    std::cerr << "norv-exec: error: " << interpA.getError() << "\n";
    return 1;
  }
  // Printing comes before the poison test, so a result that is about to be refused can still be
  // seen.
  if (o.printResults || o.equivalentTo.empty())
    for (const RuntimeValue &r : *resultsA)
      std::cout << printValue(r) << "\n";
  if (!o.allowPoisonResults && reportPoisonResult(*resultsA, ""))
    return 1;

  if (o.equivalentTo.empty())
    return finish(0);

  OwningOpRef<ModuleOp> other = load(o.equivalentTo, ctx);
  if (!other)
    return 1;
  Operation *otherFn = findFunction(other.get(), o.entry);
  if (!otherFn) {
    std::cerr << "norv-exec: no function @" << o.entry << " in '"
              << o.equivalentTo << "'\n";
    return 1;
  }
  // Types are uniqued in the context and both modules were loaded into the same one, so the
  // comparison below needs no walk through the types.
  Type otherType = cast<TypeAttr>(otherFn->getAttr("function_type")).getValue();
  // Equal types also mean equal numbers of results and arguments, which the index loops further
  // down rely on.
  if (otherType != fnType) {
    std::cerr << "norv-exec: not equivalent: @" << o.entry << " has type "
              << typeString(fnType) << " in '" << o.input << "' but "
              << typeString(otherType) << " in '" << o.equivalentTo << "'\n";
    return 1;
  }
  // Copied from args and not from argsA, which the first run may have changed.
  std::vector<RuntimeValue> argsB = deepCopy(args);
  Interpreter interpB(other.get(), runOptions);
  auto resultsB = interpB.call(o.entry, argsB);
  if (failed(resultsB)) {
    std::cerr << "norv-exec: error in '" << o.equivalentTo
              << "': " << interpB.getError() << "\n";
    return 1;
  }
  if (!o.allowPoisonResults && reportPoisonResult(*resultsB, o.equivalentTo))
    return 1;
  // The order of the two values matters. By the rule in the help text the relative tolerance
  // scales with the second one: with rtol 0.1 and atol 0, 9 against 10 passes, but 10 against 9
  // does not.
  for (size_t i = 0; i < resultsA->size(); ++i)
    if (auto diff = compareValues((*resultsA)[i], (*resultsB)[i], o.tol)) {
      std::cerr << "norv-exec: not equivalent: result " << i << ", " << *diff
                << "\n";
      return 1;
    }
  // Writes to a memref are visible to the caller, so they are part of what the function does;
  // arguments of other kinds carry nothing back and are skipped.
  for (size_t i = 0; i < argsA.size(); ++i)
    if (argsA[i].isMemRef())
      if (auto diff = compareValues(argsA[i], argsB[i], o.tol)) {
        std::cerr << "norv-exec: not equivalent: memref argument " << i
                  << " after the run, " << *diff << "\n";
        return 1;
      }
  // Reached only when all results and memref arguments agreed.
  return finish(0);
}
