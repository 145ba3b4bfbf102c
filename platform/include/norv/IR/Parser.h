//===- Parser.h - Reading IR files in the text format -------------*- C++
//-*-===//
//
// Entry points that read a whole document of the IR text format into a
// module, plus single types and attributes from a string. A document is a
// sequence of ops in the generic form; when it holds exactly one
// `builtin.module` op that op is the result, otherwise the ops are wrapped in
// a new module. Errors are reported once, through the context's diagnostic
// engine, at `FILE:LINE:COL` of the offending token, and the result is null.
// The parser does not run the verifier.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinOps.h>
#include <norv/Support/Wexo.h>

#include <cstddef>
#include <utility>

namespace norv {
class Attribute;
class NorvContext;
class Type;

/// Owns a detached top-level op and erases it (with everything inside) when
/// destroyed, unless `release`d. Null when a parse failed.
template <typename OpTy> class OwningOpRef {
public:
  OwningOpRef(std::nullptr_t = nullptr) {}
  /// Takes ownership of `op`, which must not be in a block.
  OwningOpRef(OpTy op) : op(op) {}
  OwningOpRef(OwningOpRef &&other) : op(other.release()) {}
  OwningOpRef &operator=(OwningOpRef &&other) {
    if (this != &other) {
      reset();
      op = other.release();
    }
    return *this;
  }
  OwningOpRef(const OwningOpRef &) = delete;
  OwningOpRef &operator=(const OwningOpRef &) = delete;
  ~OwningOpRef() { reset(); }

  /// The owned op (null when none).
  OpTy get() const { return op; }
  OpTy operator*() const { return op; }
  OpTy *operator->() { return &op; }
  explicit operator bool() const { return static_cast<bool>(op); }

  /// Gives up ownership and returns the op.
  OpTy release() {
    OpTy result = op;
    op = OpTy();
    return result;
  }
  /// Erases the owned op, if any.
  void reset() {
    if (op)
      op.getOperation()->destroy();
    op = OpTy();
  }

private:
  OpTy op{};
};

/// Options of a parse.
struct ParserConfig {
  /// Accept ops whose name no loaded dialect registers (also accepted when
  /// the context allows unregistered dialects).
  bool allowUnregistered = false;
  /// Line number of the first line of the text in diagnostics and op
  /// locations; a driver that splits a file passes the chunk's first line.
  unsigned firstLine = 1;
};

/// Parses the document `text`; `fileName` names it in locations and
/// diagnostics. Returns null after reporting an error.
OwningOpRef<ModuleOp> parseSourceString(StringRef text, NorvContext *ctx,
                                        StringRef fileName = "<string>",
                                        const ParserConfig &config = {});

/// Reads and parses the file at `path` ("-" is standard input). Returns null
/// after reporting an error, including a file that can't be read.
OwningOpRef<ModuleOp> parseSourceFile(StringRef path, NorvContext *ctx,
                                      const ParserConfig &config = {});

/// Parses `text`, which must hold exactly one type. Null after an error.
Type parseType(StringRef text, NorvContext *ctx);

/// Parses `text`, which must hold exactly one attribute. Null after an error.
Attribute parseAttribute(StringRef text, NorvContext *ctx);

} // namespace norv
