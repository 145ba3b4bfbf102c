//===- GridSimulation.cpp - Running a partitioned function on a grid ------===//
#include "ExecutorUtils.h"

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/SymbolTable.h>
#include <norv/Interp/GridSimulation.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <tuple>

using namespace norv;
using namespace norv::interp;
using norv::shard::GridAxis;
using norv::shard::Sharding;

//===----------------------------------------------------------------------===//
// The meeting place of collectives
//===----------------------------------------------------------------------===//

namespace norv {
namespace interp {

/// The state the processes of one grid run share, under one mutex.
class GridRun {
public:
  // The processes are the cells of the grid, so their number is the product of the extents: a 2 by
  // 3 grid has 6, and an empty shape gives 1.
  GridRun(ArrayRef<int64_t> gridShape, double timeoutSeconds)
      : gridShape(gridShape.begin(), gridShape.end()),
        timeoutSeconds(timeoutSeconds) {
    numProcesses = 1;
    for (int64_t extent : gridShape)
      numProcesses *= extent;
    // Each process counts as running before its thread has even started. Otherwise an early
    // arrival at a collective could find nobody running and report a deadlock.
    states.assign(static_cast<size_t>(numProcesses), State::Running);
    waitingAt.assign(static_cast<size_t>(numProcesses), nullptr);
    failedInCollective.assign(static_cast<size_t>(numProcesses), false);
  }

  // Blocks until each process of the caller's group over `axes` has handed in a value for the same
  // visit of `op`, then returns the values in group order, the caller's own included. Fails on a
  // deadlock, on a timeout, or when another process has already aborted the run.
  FailureOr<std::vector<RuntimeValue>>
  exchange(Interpreter &in, ProcessContext &process, Operation *op,
           ArrayRef<GridAxis> axes, RuntimeValue value);
  /// Marks process `p` finished and wakes the others.
  void finish(int64_t p) {
    // Called on success and on failure alike. The wake-up matters because a waiting process may
    // now find in whyStuck that its meeting can no longer complete.
    std::lock_guard<std::mutex> lock(mutex);
    states[static_cast<size_t>(p)] = State::Done;
    changed.notify_all();
  }
  /// The error that stopped the run from inside a collective, or "".
  std::string getAbortError() {
    std::lock_guard<std::mutex> lock(mutex);
    return abortError;
  }
  /// True when process `p` stopped inside a collective.
  bool hasFailedInCollective(int64_t p) {
    std::lock_guard<std::mutex> lock(mutex);
    return failedInCollective[static_cast<size_t>(p)];
  }
  ArrayRef<int64_t> getGridShape() const { return gridShape; }
  int64_t getNumProcesses() const { return numProcesses; }

private:
  // Waiting lasts from arrival at a meeting until the thread itself wakes and leaves, so a process
  // whose meeting is already full may still be marked Waiting. whyStuck allows for that.
  enum class State { Running, Waiting, Done };
  using Key = std::tuple<Operation *, int64_t, int64_t>;
  // One visit of one group to one collective. `values` has a slot per member in group order,
  // `arrived` counts the filled slots, and `left` counts the members that have taken the result,
  // so that the last one can erase the meeting.
  struct Meeting {
    std::vector<RuntimeValue> values;
    int64_t arrived = 0;
    int64_t left = 0;
  };

  SmallVector<int64_t> coordsOf(int64_t p) const {
    return delinearize(p, gridShape);
  }
  /// The processes of the group of `coords` over `axes`, in group order.
  SmallVector<int64_t> groupOf(ArrayRef<int64_t> coords,
                               ArrayRef<GridAxis> axes) const {
    // A process belongs to the group when its coordinates equal `coords` on each axis not listed
    // in `axes`. On a 2 by 3 grid, the group of (1,2) over axis 1 is (1,0), (1,1), (1,2). With no
    // axes the group is the process alone.
    SmallVector<int64_t> members;
    for (int64_t p = 0; p < numProcesses; ++p) {
      SmallVector<int64_t> other = coordsOf(p);
      bool same = true;
      for (size_t a = 0; a < gridShape.size(); ++a)
        if (std::find(axes.begin(), axes.end(), static_cast<GridAxis>(a)) ==
                axes.end() &&
            other[a] != coords[a])
          same = false;
      if (same)
        members.push_back(p);
    }
    // The order follows the order of `axes`, not the process number. On a 2 by 3 grid with axes
    // {1, 0}, (1,0) gets position 1 and (0,1) gets position 2. Members passing the same axes
    // compute the same list, which lets them agree on slots and on the key.
    std::sort(members.begin(), members.end(), [&](int64_t a, int64_t b) {
      return getLinearIndexOnAxes(gridShape, coordsOf(a), axes) <
             getLinearIndexOnAxes(gridShape, coordsOf(b), axes);
    });
    return members;
  }
  /// Why the meeting `key` of `members` can never complete, or "";
  /// `culprit` is set to the collective to name.
  std::string whyStuck(const Key &key, ArrayRef<int64_t> members,
                       Operation *&culprit) {
    // Expects the mutex to be held and the meeting to exist, as the lookup below would otherwise
    // create an empty one. The culprit is the caller's own collective unless a general deadlock is
    // found further down.
    culprit = std::get<0>(key);
    const Meeting &meeting = meetings[key];
    if (meeting.arrived == static_cast<int64_t>(members.size()))
      return "";
    // A finished process makes no further visits, so a single one missing from the group is enough
    // to give up, even while others are still running.
    for (int64_t p : members)
      if (states[static_cast<size_t>(p)] == State::Done &&
          !hasArrived(key, members, p))
        return "process " + std::to_string(p) +
               " of its group returned without reaching it";
    // Otherwise the run is stuck only if nobody can make progress. A running process may still
    // arrive somewhere, so one of them is enough to keep waiting.
    for (int64_t p = 0; p < numProcesses; ++p) {
      if (states[static_cast<size_t>(p)] == State::Running)
        return "";
      // A full meeting means this process will leave as soon as it gets the mutex. For example,
      // when the second of two members arrives and goes on, the first stays marked Waiting until
      // it wakes; counting it as blocked would report a false deadlock.
      if (states[static_cast<size_t>(p)] == State::Waiting) {
        auto it = meetings.find(*waitingAt[static_cast<size_t>(p)]);
        if (it != meetings.end() &&
            it->second.arrived ==
                static_cast<int64_t>(it->second.values.size()))
          return "";
      }
    }
    // Name what the lowest waiting process waits at, whichever thread
    // noticed.
    for (int64_t p = 0; p < numProcesses; ++p)
      if (states[static_cast<size_t>(p)] == State::Waiting) {
        culprit = std::get<0>(*waitingAt[static_cast<size_t>(p)]);
        break;
      }
    return "every process waits at a collective that some process of its "
           "group does not reach";
  }
  // Arrival is read from the slot itself: slots start out default-constructed and exchange fills
  // them. `p` must be one of `members`, since its position there is the slot index.
  bool hasArrived(const Key &key, ArrayRef<int64_t> members, int64_t p) {
    auto pos = std::find(members.begin(), members.end(), p) - members.begin();
    return static_cast<bool>(meetings[key].values[static_cast<size_t>(pos)]);
  }

  SmallVector<int64_t> gridShape;
  int64_t numProcesses;
  double timeoutSeconds;
  // Guards the states, the wait pointers, the meetings and the abort fields. The grid shape,
  // process count and timeout do not change after construction and are read without it.
  std::mutex mutex;
  // One condition variable serves all meetings, so each wake-up makes every waiter recheck its own
  // meeting and the abort flag.
  std::condition_variable changed;
  std::vector<State> states;
  // Points at the key inside `meetings` for a waiting process. Map nodes do not move on insertion,
  // and a meeting is erased only after each of its members has reset its pointer.
  std::vector<const Key *> waitingAt;
  // Keyed by the op, the first member of the group and the visit number, which keeps apart
  // different groups at one op and successive passes through a loop.
  std::map<Key, Meeting> meetings;
  // Lets runOnGrid tell a process stopped by a collective from one that failed by an error of its
  // own.
  std::vector<bool> failedInCollective;
  // Set once and never cleared: after the first stuck or timed-out meeting, processes in
  // incomplete meetings give up as well.
  bool aborted = false;
  std::string abortError;

  /// "FILE:LINE:COL: 'op.name' op REASON", as the interpreter writes errors.
  static std::string describe(Operation *op, const std::string &reason) {
    // Stays empty when the op has no file location, so the message then starts at the op name.
    std::string where;
    if (auto loc = dyn_cast<FileLineColLoc>(op->getLoc()))
      where = loc.getFilename().str() + ":" + std::to_string(loc.getLine()) +
              ":" + std::to_string(loc.getColumn()) + ": ";
    return where + "'" + op->getName().getStringRef().str() + "' op " + reason;
  }
};

} // namespace interp
} // namespace norv

// Numbers the process among those that differ only on `axes`, the first axis varying slowest. It
// gives both the position in a collective's group and the index of a tensor piece, so the two
// agree for equal axes.
int64_t norv::interp::getLinearIndexOnAxes(ArrayRef<int64_t> gridShape,
                                           ArrayRef<int64_t> coords,
                                           ArrayRef<GridAxis> axes) {
  // For a grid of 2, 3, 4, coordinates (1,2,3) and axes {0, 2}, the index goes from 0 to 1 and
  // then to 1 * 4 + 3 = 7. With no axes it stays 0.
  int64_t index = 0;
  for (GridAxis axis : axes)
    index = index * gridShape[static_cast<size_t>(axis)] +
            coords[static_cast<size_t>(axis)];
  return index;
}

FailureOr<std::vector<RuntimeValue>>
GridRun::exchange(Interpreter &in, ProcessContext &process, Operation *op,
                  ArrayRef<GridAxis> axes, RuntimeValue value) {
  // Counts this process's own passes through the op: three loop iterations make visits 0, 1 and 2.
  // Members meet on equal counts, so a fast process cannot mix its second value into the first
  // meeting. The context is used by its own thread alone, hence no lock yet.
  int64_t visit = process.visits[op]++;
  SmallVector<int64_t> members = groupOf(process.coords, axes);
  // A group is named by its first member.
  Key key{op, members.front(), visit};
  size_t position = static_cast<size_t>(
      std::find(members.begin(), members.end(), process.linearIndex) -
      members.begin());
  std::unique_lock<std::mutex> lock(mutex);
  // Whoever comes first creates the meeting and sizes its slots; later members find it under the
  // same key.
  auto [it, inserted] = meetings.try_emplace(key);
  Meeting &meeting = it->second;
  if (inserted)
    meeting.values.resize(members.size());
  meeting.values[position] = std::move(value);
  ++meeting.arrived;
  size_t self = static_cast<size_t>(process.linearIndex);
  // State and wait pointer change together under the mutex, since whyStuck dereferences the
  // pointer of each process marked Waiting.
  states[self] = State::Waiting;
  waitingAt[self] = &it->first;
  // Wakes members for which this was the last missing value, and lets the others look for a
  // deadlock now that one process fewer is running.
  changed.notify_all();
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration<double>(timeoutSeconds);
  while (true) {
    // Tested before the abort flag, so a complete meeting still delivers its values when some
    // other collective has stopped the run.
    if (meeting.arrived == static_cast<int64_t>(members.size())) {
      // A copy, because members that have yet to leave take their values from the same vector.
      std::vector<RuntimeValue> values = meeting.values;
      states[self] = State::Running;
      waitingAt[self] = nullptr;
      // The last member to leave frees the meeting, so a long loop does not pile up old ones.
      // `meeting` and `it` are invalid afterwards and must not be used.
      if (++meeting.left == static_cast<int64_t>(members.size()))
        meetings.erase(it);
      changed.notify_all();
      return values;
    }
    if (aborted) {
      failedInCollective[self] = true;
      return in.fail(op, "stopped: " + abortError);
    }
    Operation *culprit = op;
    std::string reason = whyStuck(key, members, culprit);
    // Timing out is the fallback for a group that waits on a process which is still running and so
    // is not provably stuck. Each arrival has its own deadline.
    if (reason.empty() && std::chrono::steady_clock::now() >= deadline)
      reason = "timed out after " + std::to_string(timeoutSeconds) +
               " s waiting for its group";
    if (!reason.empty()) {
      // The first process to notice records the reason for the whole run. The recorded text names
      // the culprit, which may be a different collective from the `op` this process fails at.
      aborted = true;
      abortError = describe(culprit, reason);
      failedInCollective[self] = true;
      changed.notify_all();
      return in.fail(op, reason);
    }
    // Releases the mutex while waiting. The short limit makes the deadline get checked even if no
    // one notifies, and a spurious wake-up merely repeats the checks.
    changed.wait_for(lock, std::chrono::milliseconds(20));
  }
}

FailureOr<std::vector<RuntimeValue>>
norv::interp::exchangeWithGroup(Interpreter &in, Operation *op,
                                ArrayRef<GridAxis> axes, RuntimeValue value) {
  // The context is present only when runOnGrid set it up; an ordinary interpreter run that meets a
  // collective ends here with an error.
  ProcessContext *process = in.getOptions().process;
  if (!process || !process->run)
    return in.fail(op, "runs only in a grid simulation (a partitioned "
                       "function)");
  return process->run->exchange(in, *process, op, axes, std::move(value));
}

FailureOr<std::vector<std::vector<RuntimeValue>>>
norv::interp::runOnGrid(ModuleOp module, StringRef entry,
                        ArrayRef<int64_t> gridShape,
                        std::vector<std::vector<RuntimeValue>> argsPerProcess,
                        const GridRunOptions &options, std::string &error) {
  GridRun run(gridShape, options.timeoutSeconds);
  int64_t n = run.getNumProcesses();
  // Sized in full before the first thread starts, so the context pointers handed out stay valid.
  // Each thread writes only its own entry of `results` and `errors`, which therefore need no lock.
  std::vector<ProcessContext> contexts(static_cast<size_t>(n));
  std::vector<FailureOr<std::vector<RuntimeValue>>> results(
      static_cast<size_t>(n), failure());
  std::vector<std::string> errors(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int64_t p = 0; p < n; ++p) {
    ProcessContext &context = contexts[static_cast<size_t>(p)];
    context.run = &run;
    context.linearIndex = p;
    context.coords = delinearize(p, gridShape);
    // `p` is captured by value because the loop goes on changing it while the threads run; the
    // other captures outlive the threads, which are joined below.
    threads.emplace_back([&, p] {
      // Each process needs its own copy of the options, as the copy carries the pointer to its
      // context.
      InterpreterOptions interpreterOptions = options.interpreter;
      interpreterOptions.process = &contexts[static_cast<size_t>(p)];
      Interpreter interpreter(module, interpreterOptions);
      results[static_cast<size_t>(p)] =
          interpreter.call(entry, argsPerProcess[static_cast<size_t>(p)]);
      if (failed(results[static_cast<size_t>(p)]))
        errors[static_cast<size_t>(p)] = interpreter.getError();
      // Must also run after a failed call. Otherwise the process would look as if it were still
      // running, and its partners would wait for the full timeout.
      run.finish(p);
    });
  }
  // The results are read, and `run` is destroyed, only once all threads have ended.
  for (std::thread &thread : threads)
    thread.join();
  // A process's own error explains more than the stop it caused in the
  // collectives of the others; either way the report does not depend on
  // which thread noticed first.
  for (int64_t p = 0; p < n; ++p)
    if (failed(results[static_cast<size_t>(p)]) &&
        !run.hasFailedInCollective(p)) {
      error = "process " + std::to_string(p) + ": " +
              errors[static_cast<size_t>(p)];
      return failure();
    }
  // Reached when no process failed by itself. A failure inside a collective always leaves an abort
  // text, so past this point each result holds a value and can be dereferenced.
  if (std::string abortError = run.getAbortError(); !abortError.empty()) {
    error = abortError;
    return failure();
  }
  std::vector<std::vector<RuntimeValue>> all;
  for (auto &result : results)
    all.push_back(std::move(*result));
  return all;
}

//===----------------------------------------------------------------------===//
// Pieces and wholes
//===----------------------------------------------------------------------===//

namespace {

/// The offsets and extents of the piece of a tensor of `shape` that the
/// process at `coords` holds under `sharding`.
FailureOr<std::pair<SmallVector<int64_t>, SmallVector<int64_t>>>
getPiece(ArrayRef<int64_t> shape, const Sharding &sharding,
         ArrayRef<int64_t> gridShape, ArrayRef<int64_t> coords,
         std::string &error) {
  SmallVector<int64_t> offsets, sizes;
  if (sharding.splitAxes.size() > shape.size()) {
    error = "sharding " + sharding.str() +
            " splits more dimensions than the "
            "tensor has";
    return failure();
  }
  // Shared by all dimensions, so one grid axis cannot split two of them. An axis that splits none
  // is allowed: processes that differ only on it hold the same piece.
  SmallVector<bool> used(gridShape.size(), false);
  for (size_t d = 0; d < shape.size(); ++d) {
    ArrayRef<GridAxis> axes = sharding.getAxes(static_cast<int64_t>(d));
    int64_t pieces = 1;
    for (GridAxis axis : axes) {
      if (axis < 0 || static_cast<size_t>(axis) >= gridShape.size() ||
          used[static_cast<size_t>(axis)]) {
        error = "sharding " + sharding.str() +
                " names a missing grid axis or one axis twice";
        return failure();
      }
      used[static_cast<size_t>(axis)] = true;
      pieces *= gridShape[static_cast<size_t>(axis)];
    }
    // Pieces must be equal in size. An extent of 12 over axes of 2 and 3 gives 6 pieces of 2, and
    // the process at (1,2) has index 5 and offset 10. An extent of 10 leaves a remainder of 4 and
    // is refused. A dimension without axes is one piece at offset 0.
    if (shape[d] % pieces != 0) {
      error = "dimension " + std::to_string(d) + " of extent " +
              std::to_string(shape[d]) + " does not split into " +
              std::to_string(pieces) + " pieces";
      return failure();
    }
    int64_t size = shape[d] / pieces;
    sizes.push_back(size);
    offsets.push_back(getLinearIndexOnAxes(gridShape, coords, axes) * size);
  }
  return std::make_pair(offsets, sizes);
}

FailureOr<RuntimeValue> cutPiece(const RuntimeValue &whole, Type localType,
                                 const Sharding &sharding,
                                 ArrayRef<int64_t> gridShape,
                                 ArrayRef<int64_t> coords, std::string &error) {
  // Scalars are not split; each process gets the whole value.
  if (!whole.isTensor())
    return whole;
  auto piece = getPiece(whole.getShape(), sharding, gridShape, coords, error);
  if (failed(piece))
    return failure();
  auto &[offsets, sizes] = *piece;
  std::vector<Scalar> elements;
  SmallVector<int64_t> index(sizes.size(), 0), source(sizes.size(), 0);
  int64_t count = 1;
  for (int64_t size : sizes)
    count *= size;
  // The loop body runs before nextIndex is asked for more, so an empty piece has to skip it. A
  // tensor of rank 0 has a count of 1 and copies its single element.
  if (count > 0)
    do {
      for (size_t d = 0; d < sizes.size(); ++d)
        source[d] = offsets[d] + index[d];
      elements.push_back(whole.getElement(linearize(source, whole.getShape())));
    } while (nextIndex(index, sizes));
  return RuntimeValue::getShaped(localType, sizes, std::move(elements));
}

/// Glues the pieces of every process into the whole value of `wholeType`;
/// fails when two processes hold different values for one element.
FailureOr<RuntimeValue> gluePieces(ArrayRef<RuntimeValue> pieces,
                                   Type wholeType, const Sharding &sharding,
                                   ArrayRef<int64_t> gridShape,
                                   std::string &error) {
  // `pieces` is indexed by process number and must not be empty. Process 0 decides whether the
  // result is a scalar and, for a tensor, what the whole shape is.
  const RuntimeValue &first = pieces.front();
  if (!first.isTensor()) {
    for (size_t p = 1; p < pieces.size(); ++p)
      if (!(pieces[p].getScalar() == first.getScalar())) {
        error = "processes 0 and " + std::to_string(p) +
                " disagree on a replicated scalar";
        return failure();
      }
    return first;
  }
  // The reverse of getPiece: a 2 by 3 piece whose first dimension is split over 2 processes gives
  // a 4 by 3 whole. The pieces of the other processes are checked against this shape below.
  SmallVector<int64_t> shape;
  for (size_t d = 0; d < first.getShape().size(); ++d) {
    int64_t pieceCount = 1;
    for (GridAxis axis : sharding.getAxes(static_cast<int64_t>(d)))
      pieceCount *= gridShape[static_cast<size_t>(axis)];
    shape.push_back(first.getShape()[d] * pieceCount);
  }
  int64_t count = 1;
  for (int64_t extent : shape)
    count *= extent;
  std::vector<Scalar> elements(static_cast<size_t>(count));
  // The process that first wrote each element, or -1 while none has. It detects replicas and gaps,
  // and supplies the process number for the disagreement message.
  std::vector<int64_t> owner(static_cast<size_t>(count), -1);
  for (size_t p = 0; p < pieces.size(); ++p) {
    SmallVector<int64_t> coords =
        delinearize(static_cast<int64_t>(p), gridShape);
    auto piece = getPiece(shape, sharding, gridShape, coords, error);
    if (failed(piece))
      return failure();
    auto &[offsets, sizes] = *piece;
    if (ArrayRef<int64_t>(sizes) != pieces[p].getShape()) {
      error = "process " + std::to_string(p) +
              " returns a piece of the "
              "wrong shape";
      return failure();
    }
    if (pieces[p].getNumElements() == 0)
      continue;
    SmallVector<int64_t> index(sizes.size(), 0), target(sizes.size(), 0);
    do {
      for (size_t d = 0; d < sizes.size(); ++d)
        target[d] = offsets[d] + index[d];
      size_t flat = static_cast<size_t>(linearize(target, shape));
      const Scalar &value =
          pieces[p].getElement(linearize(index, pieces[p].getShape()));
      // The first holder sets the element and later ones must match it exactly, without tolerance.
      // On a 2 by 2 grid split only along axis 0, processes (0,0) and (0,1) hold the same piece,
      // so the second is compared element by element.
      if (owner[flat] < 0) {
        owner[flat] = static_cast<int64_t>(p);
        elements[flat] = value;
      } else if (!(elements[flat] == value)) {
        error = "processes " + std::to_string(owner[flat]) + " and " +
                std::to_string(p) + " disagree on element " +
                exec::formatIndices(target);
        return failure();
      }
    } while (nextIndex(index, sizes));
  }
  // An element without an owner still has its default value, so it is reported rather than passed
  // on as a result.
  if (std::find(owner.begin(), owner.end(), -1) != owner.end()) {
    error =
        "no process holds element " +
        exec::formatIndices(delinearize(
            std::find(owner.begin(), owner.end(), -1) - owner.begin(), shape));
    return failure();
  }
  return RuntimeValue::getShaped(wholeType, shape, std::move(elements));
}

} // namespace

// Tests only that both attributes are present; readShardings checks what they contain.
bool norv::interp::isPartitionedFunction(Operation *fn) {
  return fn->getAttr("shard.arg_shardings") &&
         fn->getAttr("shard.result_shardings");
}

namespace {

// Looks only at the ops directly in the module's body, not in nested modules, and returns null
// when no function has the name.
Operation *findFunction(ModuleOp module, StringRef name) {
  for (Operation &op : module.getOperation()->getRegion(0).front())
    if (auto fn = dyn_cast<func::FuncOp>(&op))
      if (fn.getName() == name)
        return &op;
  return nullptr;
}

/// The shardings recorded under `attrName`, `count` of them.
FailureOr<SmallVector<Sharding>> readShardings(Operation *fn,
                                               StringRef attrName, size_t count,
                                               std::string &error) {
  // The exact count lets callers index the shardings by argument or result number. A function
  // without arguments still needs the attribute, as an empty list.
  auto list = fn->getAttrOfType<ArrayAttr>(attrName);
  if (!list || list.size() != count) {
    error = "\"" + attrName.str() + "\" does not hold one sharding per " +
            (attrName == "shard.arg_shardings" ? "argument" : "result");
    return failure();
  }
  SmallVector<Sharding> shardings;
  for (Attribute attr : list) {
    Sharding sharding = Sharding::fromAttr(attr);
    if (!sharding) {
      error = "\"" + attrName.str() +
              "\" holds an entry that is not a "
              "{grid, split_axes} dictionary";
      return failure();
    }
    shardings.push_back(sharding);
  }
  return shardings;
}

/// The whole type of which `local` is one piece under `sharding`.
Type getWholeType(Type local, const Sharding &sharding,
                  ArrayRef<int64_t> gridShape) {
  auto tensor = dyn_cast<RankedTensorType>(local);
  if (!tensor)
    return local;
  // Static extents are multiplied by the grid extents that split them: 4 by ? with its first
  // dimension over 2 processes becomes 8 by ?. Dynamic extents stay dynamic, since their size is
  // not known from the type.
  SmallVector<int64_t> shape(tensor.getShape().begin(),
                             tensor.getShape().end());
  for (size_t d = 0; d < shape.size(); ++d)
    if (!ShapedType::isDynamic(shape[d]))
      for (GridAxis axis : sharding.getAxes(static_cast<int64_t>(d)))
        shape[d] *= gridShape[static_cast<size_t>(axis)];
  return RankedTensorType::get(shape, tensor.getElementType(),
                               tensor.getEncoding());
}

// Returns the failure status so that callers can report and leave in one statement.
int fail(const std::string &message) {
  std::cerr << "norv-exec: " << message << "\n";
  return 1;
}

} // namespace

// Cuts whole inputs into pieces, runs the function on the simulated grid and glues the results
// together. With `original` given, it also runs the unpartitioned function on the same inputs and
// compares. Returns 0 on success and 1 after printing an error.
int norv::interp::runPartitionedFunction(ModuleOp module, Operation *fn,
                                         ModuleOp original,
                                         const PartitionedRunOptions &options) {
  auto type = cast<func::FuncOp>(fn).getFunctionType();
  std::string error;
  auto argShardings =
      readShardings(fn, "shard.arg_shardings", type.getNumInputs(), error);
  if (failed(argShardings))
    return fail(error);
  auto resultShardings =
      readShardings(fn, "shard.result_shardings", type.getNumResults(), error);
  if (failed(resultShardings))
    return fail(error);
  // The first sharding that names a grid decides which one is used, and the loops below require
  // all the others to name the same one.
  FlatSymbolRefAttr gridRef;
  for (const Sharding &sharding : *argShardings)
    gridRef = gridRef ? gridRef : sharding.grid;
  for (const Sharding &sharding : *resultShardings)
    gridRef = gridRef ? gridRef : sharding.grid;
  // With no grid named, the function runs as a single process.
  SmallVector<int64_t> gridShape{1};
  if (gridRef) {
    auto grid = dyn_cast_if_present<shard::GridOp>(
        SymbolTable::lookupSymbolIn(module.getOperation(), gridRef.getAttr()));
    if (!grid)
      return fail("'@" + gridRef.getValue().str() + "' is not a shard.grid");
    for (const Sharding &sharding : *argShardings)
      if (sharding.grid != gridRef)
        return fail("the shardings name more than one grid");
    for (const Sharding &sharding : *resultShardings)
      if (sharding.grid != gridRef)
        return fail("the shardings name more than one grid");
    gridShape.assign(grid.getShape().begin(), grid.getShape().end());
    // The simulation starts one thread per process, so the limit is enforced before any inputs are
    // cut or threads are created.
    if (grid.getNumProcesses() > 256)
      return fail("the grid has " + std::to_string(grid.getNumProcesses()) +
                  " processes; the simulation runs at most 256");
  }

  // The whole inputs, then each process's pieces.
  Operation *originalFn = nullptr;
  if (original) {
    originalFn = findFunction(original, options.entry);
    if (!originalFn)
      return fail("no function @" + options.entry + " in the original file");
  }
  SmallVector<Type> wholeArgTypes, wholeResultTypes;
  for (size_t i = 0; i < type.getNumInputs(); ++i)
    wholeArgTypes.push_back(
        originalFn
            ? cast<func::FuncOp>(originalFn).getArgumentTypes()[i]
            : getWholeType(type.getInput(i), (*argShardings)[i], gridShape));
  for (size_t i = 0; i < type.getNumResults(); ++i)
    wholeResultTypes.push_back(
        originalFn ? cast<func::FuncOp>(originalFn).getResultTypes()[i]
                   : getWholeType(type.getResult(i), (*resultShardings)[i],
                                  gridShape));
  if (originalFn) {
    auto originalType = cast<func::FuncOp>(originalFn).getFunctionType();
    if (originalType.getNumInputs() != type.getNumInputs() ||
        originalType.getNumResults() != type.getNumResults())
      return fail("not equivalent: @" + options.entry +
                  " has another number of arguments or results in the "
                  "original file");
  }
  // Pieces are cut from and glued into tensors; everything else is a
  // scalar every process holds whole.
  auto isTensorOrScalar = [](Type t) {
    return isa<RankedTensorType>(t) || t.isIntOrIndexOrFloat();
  };
  for (Type t : wholeArgTypes)
    if (!isTensorOrScalar(t))
      return fail("a partitioned function takes ranked tensors and scalars "
                  "only");
  for (Type t : wholeResultTypes)
    if (!isTensorOrScalar(t))
      return fail("a partitioned function returns ranked tensors and scalars "
                  "only");
  auto whole = makeInputs(wholeArgTypes, options.inputs, error);
  if (failed(whole))
    return fail(error);
  int64_t numProcesses = 1;
  for (int64_t extent : gridShape)
    numProcesses *= extent;
  std::vector<std::vector<RuntimeValue>> argsPerProcess;
  for (int64_t p = 0; p < numProcesses; ++p) {
    SmallVector<int64_t> coords = delinearize(p, gridShape);
    std::vector<RuntimeValue> args;
    for (size_t i = 0; i < whole->size(); ++i) {
      auto piece = cutPiece((*whole)[i], type.getInput(i), (*argShardings)[i],
                            gridShape, coords, error);
      if (failed(piece))
        return fail("argument " + std::to_string(i) + ": " + error);
      // Whole types taken from the original need not match the partitioned signature. If the
      // original has an extent of 10 split in 2, the pieces have 5, and a partitioned argument of
      // extent 4 is refused here. Dynamic dimensions accept what the cut gives.
      if (auto local = dyn_cast<RankedTensorType>(type.getInput(i)))
        for (int64_t d = 0; d < local.getRank(); ++d)
          if (!local.isDynamicDim(d) &&
              local.getDimSize(d) != piece->getShape()[d])
            return fail("argument " + std::to_string(i) +
                        ": a piece of the "
                        "whole input does not have the partitioned type");
      args.push_back(*piece);
    }
    argsPerProcess.push_back(std::move(args));
  }

  GridRunOptions runOptions;
  runOptions.interpreter = options.interpreter;
  runOptions.timeoutSeconds = options.timeoutSeconds;
  auto perProcess = runOnGrid(module, options.entry, gridShape,
                              std::move(argsPerProcess), runOptions, error);
  if (failed(perProcess))
    return fail("error: " + error);
  std::vector<RuntimeValue> results;
  // Collects result `i` in process order, because gluePieces derives each process's grid
  // coordinates from its position in the list.
  for (size_t i = 0; i < type.getNumResults(); ++i) {
    std::vector<RuntimeValue> pieces;
    for (auto &processResults : *perProcess)
      pieces.push_back(processResults[i]);
    auto glued = gluePieces(pieces, wholeResultTypes[i], (*resultShardings)[i],
                            gridShape, error);
    if (failed(glued))
      return fail("not equivalent: result " + std::to_string(i) + ": " + error);
    results.push_back(*glued);
  }
  // Without an original there is nothing to compare with, so the results are printed even if not
  // asked for. Printing comes before the poison check, so they are also visible when that check
  // fails.
  if (options.printResults || !original)
    for (const RuntimeValue &result : results)
      std::cout << printValue(result) << "\n";
  if (!options.allowPoisonResults)
    for (size_t i = 0; i < results.size(); ++i)
      if (auto where = findFirstPoison(results[i]))
        return fail("error: result #" + std::to_string(i) + " " + *where +
                    " is poison (pass --allow-poison-results when the result "
                    "is discarded)");
  if (!original)
    return 0;

  // The original runs on its own deep copy of the whole inputs from which the pieces were cut, so
  // both runs start from equal values.
  std::vector<RuntimeValue> originalArgs = deepCopy(*whole);
  Interpreter interpreter(original, options.interpreter);
  auto expected = interpreter.call(options.entry, originalArgs);
  if (failed(expected))
    return fail("error in the original: " + interpreter.getError());
  // The tolerance applies only here, between the two programs; replicas within the partitioned run
  // had to agree exactly when they were glued.
  for (size_t i = 0; i < results.size(); ++i)
    if (auto diff =
            compareValues(results[i], (*expected)[i], options.tolerance))
      return fail("not equivalent: result " + std::to_string(i) + ", " + *diff);
  return 0;
}
