//===- Diagnostics.h - Errors, warnings and remarks about the IR ---------===//
//
// A `Diagnostic` is a severity, a location, a message built by streaming
// values into it, and attached notes. It is built through an
// `InFlightDiagnostic` (what `emitError` and `Operation::emitOpError` return),
// which reports it to the context's `DiagnosticEngine` when it goes out of
// scope. The engine offers it to the registered handlers, newest first, until
// one returns success; when none does, it prints `LOC: error: MESSAGE` (and
// each note) to standard error. `ScopedDiagnosticHandler` installs a handler
// for a scope, which is how tests capture diagnostics.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Location.h>

#include <wexo/LogicalResult.h>
#include <wexo/StringRef.h>
#include <wexo/Twine.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace norv {
class AffineExpr;
class AffineMap;
class Operation;
class Value;

/// How serious a diagnostic is.
enum class DiagnosticSeverity { Note, Warning, Error, Remark };

/// The name of a severity as printed ("note", "warning", "error", "remark").
wexo::StringRef getSeverityName(DiagnosticSeverity severity);

/// One diagnostic: severity, location, message and notes.
class Diagnostic {
public:
  Diagnostic(Location loc, DiagnosticSeverity severity)
      : loc(loc), severity(severity) {}
  Diagnostic(const Diagnostic &other);
  Diagnostic &operator=(const Diagnostic &other);
  Diagnostic(Diagnostic &&) = default;
  Diagnostic &operator=(Diagnostic &&) = default;

  Location getLocation() const { return loc; }
  DiagnosticSeverity getSeverity() const { return severity; }
  /// The message text.
  const std::string &str() const { return message; }

  // Appending to the message. Texts are copied verbatim; types, attributes,
  // affine objects, ops and values are printed in the text format.
  Diagnostic &operator<<(const wexo::Twine &text);
  Diagnostic &operator<<(wexo::StringRef text);
  Diagnostic &operator<<(const char *text);
  Diagnostic &operator<<(const std::string &text);
  Diagnostic &operator<<(char c);
  Diagnostic &operator<<(bool value);
  Diagnostic &operator<<(double value);
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
           !std::is_same_v<T, char>) Diagnostic &
  operator<<(T value) {
    if constexpr (std::is_signed_v<T>)
      return appendSigned(static_cast<int64_t>(value));
    else
      return appendUnsigned(static_cast<uint64_t>(value));
  }
  Diagnostic &operator<<(Type type);
  Diagnostic &operator<<(Attribute attr);
  Diagnostic &operator<<(Location loc);
  Diagnostic &operator<<(AffineMap map);
  Diagnostic &operator<<(AffineExpr expr);
  Diagnostic &operator<<(Operation &op);
  Diagnostic &operator<<(Operation *op);
  Diagnostic &operator<<(Value value);
  /// Any other type or attribute class.
  template <typename T>
  requires(std::is_base_of_v<Type, T> && !std::is_same_v<T, Type>) Diagnostic &
  operator<<(T type) {
    return *this << Type(type);
  }
  template <typename T>
  requires(std::is_base_of_v<Attribute, T> && !std::is_same_v<T, Attribute> &&
           !std::is_same_v<T, Location>) Diagnostic &
  operator<<(T attr) {
    return *this << Attribute(attr);
  }

  /// Attaches a note at `loc` (this diagnostic's location when absent) and
  /// returns it for streaming.
  Diagnostic &attachNote(std::optional<Location> noteLoc = std::nullopt);
  /// The attached notes, in order.
  std::vector<const Diagnostic *> getNotes() const;
  size_t getNumNotes() const { return notes.size(); }

private:
  Diagnostic &appendSigned(int64_t value);
  Diagnostic &appendUnsigned(uint64_t value);

  Location loc;
  DiagnosticSeverity severity;
  std::string message;
  std::vector<std::unique_ptr<Diagnostic>> notes;
};

class DiagnosticEngine;

/// A diagnostic being built. It is reported when it is destroyed, unless it
/// was reported or abandoned before. Converts to a failed `LogicalResult` and
/// to a failed `FailureOr<T>`, so `return emitError(loc) << "...";` works in
/// functions returning either.
class [[nodiscard]] InFlightDiagnostic {
public:
  InFlightDiagnostic() = default;
  InFlightDiagnostic(DiagnosticEngine *engine, Diagnostic &&diag)
      : engine(engine), diag(std::move(diag)) {}
  InFlightDiagnostic(InFlightDiagnostic &&other)
      : engine(other.engine), diag(std::move(other.diag)) {
    other.engine = nullptr;
    other.diag.reset();
  }
  InFlightDiagnostic &operator=(InFlightDiagnostic &&other);
  InFlightDiagnostic(const InFlightDiagnostic &) = delete;
  InFlightDiagnostic &operator=(const InFlightDiagnostic &) = delete;
  ~InFlightDiagnostic() {
    if (isActive())
      report();
  }

  /// Appends to the message (see `Diagnostic::operator<<`).
  template <typename T> InFlightDiagnostic &operator<<(T &&value) & {
    if (diag)
      *diag << std::forward<T>(value);
    return *this;
  }
  template <typename T> InFlightDiagnostic &&operator<<(T &&value) && {
    if (diag)
      *diag << std::forward<T>(value);
    return std::move(*this);
  }

  /// Attaches a note (see `Diagnostic::attachNote`).
  Diagnostic &attachNote(std::optional<Location> noteLoc = std::nullopt) {
    return diag->attachNote(noteLoc);
  }
  /// The diagnostic being built; null once reported or abandoned.
  Diagnostic *getUnderlyingDiagnostic() { return diag ? &*diag : nullptr; }

  /// Reports the diagnostic to the engine now.
  void report();
  /// Drops the diagnostic without reporting it.
  void abandon() {
    engine = nullptr;
    diag.reset();
  }
  /// True while the diagnostic is neither reported nor abandoned.
  bool isActive() const { return engine && diag; }

  operator wexo::LogicalResult() const { return wexo::failure(); }
  template <typename T> operator wexo::FailureOr<T>() const {
    return wexo::failure();
  }

private:
  DiagnosticEngine *engine = nullptr;
  std::optional<Diagnostic> diag;
};

/// The context's diagnostic dispatcher. Thread-safe.
class DiagnosticEngine {
public:
  using HandlerID = uint64_t;
  /// A handler returns success when it has handled the diagnostic, which
  /// stops the search; failure passes it on to older handlers.
  using HandlerTy = std::function<wexo::LogicalResult(Diagnostic &)>;

  explicit DiagnosticEngine(NorvContext *ctx);
  ~DiagnosticEngine();
  DiagnosticEngine(const DiagnosticEngine &) = delete;
  DiagnosticEngine &operator=(const DiagnosticEngine &) = delete;

  /// The engine of `ctx`.
  static DiagnosticEngine &get(NorvContext *ctx);

  /// Registers `handler` (newest first) and returns its id.
  HandlerID registerHandler(HandlerTy handler);
  /// Registers a handler that returns nothing: it handles everything.
  template <typename FnT>
  requires(std::is_void_v<std::invoke_result_t<FnT, Diagnostic &>>) HandlerID
      registerHandler(FnT &&handler) {
    return registerHandler(
        HandlerTy([fn = std::forward<FnT>(handler)](Diagnostic &d) mutable {
          fn(d);
          return wexo::success();
        }));
  }
  /// Removes the handler with `id` (nothing when there is none).
  void eraseHandler(HandlerID id);

  /// Starts a diagnostic at `loc`.
  InFlightDiagnostic emit(Location loc, DiagnosticSeverity severity);
  /// Dispatches a finished diagnostic.
  void emit(Diagnostic &&diag);

  NorvContext *getContext() const { return context; }

private:
  struct Impl;
  NorvContext *context;
  std::unique_ptr<Impl> impl;
};

/// The engine of `ctx` (same as `DiagnosticEngine::get`).
inline DiagnosticEngine &getDiagEngine(NorvContext *ctx) {
  return DiagnosticEngine::get(ctx);
}

/// Installs a handler for the lifetime of this object.
class ScopedDiagnosticHandler {
public:
  template <typename FnT>
  ScopedDiagnosticHandler(NorvContext *ctx, FnT &&handler)
      : ctx(ctx), id(DiagnosticEngine::get(ctx).registerHandler(
                      std::forward<FnT>(handler))) {}
  ~ScopedDiagnosticHandler();
  ScopedDiagnosticHandler(const ScopedDiagnosticHandler &) = delete;
  ScopedDiagnosticHandler &operator=(const ScopedDiagnosticHandler &) = delete;

protected:
  /// For subclasses that install their handler with `setHandler`.
  explicit ScopedDiagnosticHandler(NorvContext *ctx) : ctx(ctx) {}
  template <typename FnT> void setHandler(FnT &&handler) {
    DiagnosticEngine &engine = DiagnosticEngine::get(ctx);
    if (id)
      engine.eraseHandler(*id);
    id = engine.registerHandler(std::forward<FnT>(handler));
  }

private:
  NorvContext *ctx;
  std::optional<DiagnosticEngine::HandlerID> id;
};

/// Captures every diagnostic of a context for its lifetime (copies, in
/// order of emission). Meant for tests.
class DiagnosticCollector : public ScopedDiagnosticHandler {
public:
  explicit DiagnosticCollector(NorvContext *ctx);
  const std::vector<Diagnostic> &getDiagnostics() const { return diags; }
  size_t size() const { return diags.size(); }
  bool empty() const { return diags.empty(); }
  const Diagnostic &operator[](size_t i) const { return diags[i]; }
  void clear() { diags.clear(); }

private:
  std::vector<Diagnostic> diags;
};

/// Writes the location as diagnostics show it: `file:line:col` for a file
/// location (also inside a name or fused location), the text format's form
/// otherwise.
void printDiagnosticLocation(wexo::raw_ostream &os, Location loc);

/// Starts an error (warning, remark) at `loc` with `message`.
InFlightDiagnostic emitError(Location loc, const wexo::Twine &message = {});
InFlightDiagnostic emitWarning(Location loc, const wexo::Twine &message = {});
InFlightDiagnostic emitRemark(Location loc, const wexo::Twine &message = {});

/// Reports an error at `loc` when `loc` is set and returns failure; returns
/// failure silently otherwise.
template <typename... Args>
wexo::LogicalResult emitOptionalError(std::optional<Location> loc,
                                      Args &&...args) {
  if (loc)
    return (emitError(*loc) << ... << std::forward<Args>(args));
  return wexo::failure();
}

} // namespace norv
