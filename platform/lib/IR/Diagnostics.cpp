//===- Diagnostics.cpp - Errors, warnings and remarks about the IR -------===//
//
// Building diagnostics, dispatching them to the handlers of the context's
// engine (newest first) and the default output on standard error.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/NorvContext.h>

#include <wexo/raw_ostream.h>

#include <mutex>
#include <utility>

using namespace norv;

// Builds diagnostics, routes them to a context's handlers and prints the unhandled ones on
// standard error. The emit functions find the engine through the location's context and return an
// InFlightDiagnostic, to which callers stream text and notes; nothing is dispatched until it is
// reported. The engine then offers the diagnostic to handlers until one returns success. The
// handler list is shared state guarded by a mutex, and scoped handlers take themselves off it on
// destruction.
wexo::StringRef norv::getSeverityName(DiagnosticSeverity severity) {
  switch (severity) {
  case DiagnosticSeverity::Note:
    return "note";
  case DiagnosticSeverity::Warning:
    return "warning";
  case DiagnosticSeverity::Error:
    return "error";
  case DiagnosticSeverity::Remark:
    return "remark";
  }
  // Reached only for a value outside the enumerators, which is then named like an error.
  return "error";
}

//===----------------------------------------------------------------------===//
// Diagnostic
//===----------------------------------------------------------------------===//

Diagnostic::Diagnostic(const Diagnostic &other)
    : loc(other.loc), severity(other.severity), message(other.message) {
  // Notes are held by unique_ptr, so each is cloned; the recursion through this constructor also
  // copies notes attached to notes.
  for (const auto &note : other.notes)
    notes.push_back(std::make_unique<Diagnostic>(*note));
}

Diagnostic &Diagnostic::operator=(const Diagnostic &other) {
  // The copy is complete before this object changes, so a source that is one of its own notes is
  // still intact while being read.
  if (this != &other)
    *this = Diagnostic(other);
  return *this;
}

Diagnostic &Diagnostic::operator<<(const wexo::Twine &text) {
  message += text.str();
  return *this;
}
Diagnostic &Diagnostic::operator<<(wexo::StringRef text) {
  // Passes the size explicitly because a StringRef need not end in a null character.
  message.append(text.data(), text.size());
  return *this;
}
Diagnostic &Diagnostic::operator<<(const char *text) {
  message += text;
  return *this;
}
Diagnostic &Diagnostic::operator<<(const std::string &text) {
  message += text;
  return *this;
}
Diagnostic &Diagnostic::operator<<(char c) {
  message += c;
  return *this;
}
Diagnostic &Diagnostic::operator<<(bool value) {
  message += value ? "true" : "false";
  return *this;
}
Diagnostic &Diagnostic::operator<<(double value) {
  // The stream writes straight into `message`, so the printed value follows the text already
  // there.
  wexo::raw_string_ostream os(message);
  os << value;
  return *this;
}
Diagnostic &Diagnostic::appendSigned(int64_t value) {
  message += std::to_string(value);
  return *this;
}
Diagnostic &Diagnostic::appendUnsigned(uint64_t value) {
  message += std::to_string(value);
  return *this;
}
Diagnostic &Diagnostic::operator<<(Type type) {
  wexo::raw_string_ostream os(message);
  type.print(os);
  return *this;
}
Diagnostic &Diagnostic::operator<<(Attribute attr) {
  wexo::raw_string_ostream os(message);
  attr.print(os);
  return *this;
}
Diagnostic &Diagnostic::operator<<(Location location) {
  wexo::raw_string_ostream os(message);
  location.print(os);
  return *this;
}
Diagnostic &Diagnostic::operator<<(AffineMap map) {
  wexo::raw_string_ostream os(message);
  map.print(os);
  return *this;
}
Diagnostic &Diagnostic::operator<<(AffineExpr expr) {
  wexo::raw_string_ostream os(message);
  expr.print(os);
  return *this;
}

Diagnostic &Diagnostic::attachNote(std::optional<Location> noteLoc) {
  // Without a location of its own, a note takes the parent's. Each note is a separate heap object,
  // so the returned reference stays valid when later notes make the vector grow.
  notes.push_back(std::make_unique<Diagnostic>(noteLoc ? *noteLoc : loc,
                                               DiagnosticSeverity::Note));
  return *notes.back();
}

// The pointers are borrowed and last only as long as this diagnostic keeps its notes.
std::vector<const Diagnostic *> Diagnostic::getNotes() const {
  std::vector<const Diagnostic *> result;
  result.reserve(notes.size());
  for (const auto &note : notes)
    result.push_back(note.get());
  return result;
}

//===----------------------------------------------------------------------===//
// InFlightDiagnostic
//===----------------------------------------------------------------------===//

InFlightDiagnostic &InFlightDiagnostic::operator=(InFlightDiagnostic &&other) {
  if (this == &other)
    return *this;
  // A diagnostic still pending here is sent out first, since the assignment would otherwise
  // overwrite it unseen.
  if (isActive())
    report();
  engine = other.engine;
  diag = std::move(other.diag);
  // Disarms the source so that the same diagnostic is not reported a second time.
  other.engine = nullptr;
  other.diag.reset();
  return *this;
}

void InFlightDiagnostic::report() {
  // The engine handles the diagnostic synchronously, so it can be dropped right after. Clearing
  // both fields makes a second report do nothing.
  if (isActive())
    engine->emit(std::move(*diag));
  engine = nullptr;
  diag.reset();
}

//===----------------------------------------------------------------------===//
// DiagnosticEngine
//===----------------------------------------------------------------------===//

struct DiagnosticEngine::Impl {
  // Guards both the list and the id counter below.
  std::mutex mutex;
  // Kept in registration order; dispatch walks it backwards.
  std::vector<std::pair<HandlerID, HandlerTy>> handlers;
  HandlerID nextID = 1;
};

DiagnosticEngine::DiagnosticEngine(NorvContext *ctx)
    : context(ctx), impl(std::make_unique<Impl>()) {}

DiagnosticEngine::~DiagnosticEngine() = default;

DiagnosticEngine &DiagnosticEngine::get(NorvContext *ctx) {
  return ctx->getOrCreateImpl<DiagnosticEngine>();
}

DiagnosticEngine::HandlerID
DiagnosticEngine::registerHandler(HandlerTy handler) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  HandlerID id = impl->nextID++;
  impl->handlers.emplace_back(id, std::move(handler));
  return id;
}

void DiagnosticEngine::eraseHandler(HandlerID id) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  auto &handlers = impl->handlers;
  // An unknown id leaves the list as it is. Returning right after the erase avoids using the
  // invalidated iterator. A dispatch that has already taken its snapshot still calls the erased
  // handler.
  for (auto it = handlers.begin(); it != handlers.end(); ++it) {
    if (it->first == id) {
      handlers.erase(it);
      return;
    }
  }
}

InFlightDiagnostic DiagnosticEngine::emit(Location loc,
                                          DiagnosticSeverity severity) {
  // Only wraps the diagnostic together with this engine; handlers see it when the wrapper reports.
  return InFlightDiagnostic(this, Diagnostic(loc, severity));
}

namespace {
// Prints a line such as `a.txt:3:5: error: text`, then each note the same way on its own line,
// recursing into nested notes.
void printDefault(wexo::raw_ostream &os, const Diagnostic &diag) {
  printDiagnosticLocation(os, diag.getLocation());
  os << ": " << getSeverityName(diag.getSeverity()) << ": " << diag.str()
     << "\n";
  for (const Diagnostic *note : diag.getNotes())
    printDefault(os, *note);
}
} // namespace

void DiagnosticEngine::emit(Diagnostic &&diag) {
  // Handlers run outside the lock (they may emit diagnostics themselves), on
  // a snapshot of the list, newest first.
  std::vector<std::pair<HandlerID, HandlerTy>> snapshot;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    snapshot = impl->handlers;
  }
  // The first handler to return success ends the dispatch and suppresses the default output. Empty
  // handlers and those returning failure pass the diagnostic on to the next older one.
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
    if (it->second && wexo::succeeded(it->second(diag)))
      return;
  wexo::raw_ostream &os = wexo::errs();
  printDefault(os, diag);
  os.flush();
}

//===----------------------------------------------------------------------===//
// Handlers and free functions
//===----------------------------------------------------------------------===//

ScopedDiagnosticHandler::~ScopedDiagnosticHandler() {
  // The id is unset when no handler was registered, and then there is nothing to remove.
  if (id)
    DiagnosticEngine::get(ctx).eraseHandler(*id);
}

DiagnosticCollector::DiagnosticCollector(NorvContext *ctx)
    : ScopedDiagnosticHandler(ctx) {
  // The handler captures `this`, so the collector must stay at one address while registered. It
  // stores a deep copy and returns success, which keeps diagnostics from older handlers and
  // standard error.
  setHandler([this](Diagnostic &diag) {
    diags.push_back(diag);
    return wexo::success();
  });
}

void norv::printDiagnosticLocation(wexo::raw_ostream &os, Location loc) {
  if (auto file = wexo::dyn_cast<FileLineColLoc>(loc)) {
    os << file.getFilename().getValue() << ":" << file.getLine() << ":"
       << file.getColumn();
    return;
  }
  if (auto name = wexo::dyn_cast<NameLoc>(loc)) {
    if (wexo::isa<UnknownLoc>(name.getChildLoc()))
      os << "\"" << name.getName().getValue() << "\"";
    else
      printDiagnosticLocation(os, name.getChildLoc());
    return;
  }
  if (auto fused = wexo::dyn_cast<FusedLoc>(loc)) {
    // Only the first fused location is shown. An empty one falls through to the generic printer at
    // the end.
    if (!fused.getLocations().empty()) {
      printDiagnosticLocation(os, fused.getLocations().front());
      return;
    }
  }
  if (wexo::isa<UnknownLoc>(loc)) {
    os << "loc(unknown)";
    return;
  }
  loc.print(os);
}

namespace {
InFlightDiagnostic emitAt(Location loc, DiagnosticSeverity severity,
                          const wexo::Twine &message) {
  // The location is also the only way to the context and its engine, so it cannot be null.
  assert(loc && "diagnostic without a location");
  InFlightDiagnostic diag =
      DiagnosticEngine::get(loc.getContext()).emit(loc, severity);
  if (!message.isTriviallyEmpty())
    diag << message;
  return diag;
}
} // namespace

InFlightDiagnostic norv::emitError(Location loc, const wexo::Twine &message) {
  return emitAt(loc, DiagnosticSeverity::Error, message);
}
InFlightDiagnostic norv::emitWarning(Location loc, const wexo::Twine &message) {
  return emitAt(loc, DiagnosticSeverity::Warning, message);
}
InFlightDiagnostic norv::emitRemark(Location loc, const wexo::Twine &message) {
  return emitAt(loc, DiagnosticSeverity::Remark, message);
}
