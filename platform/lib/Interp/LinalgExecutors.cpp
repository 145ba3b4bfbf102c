//===- LinalgExecutors.cpp - Executors of linalg structured ops -----------===//
//
// Every structured op (linalg.generic and each named op, whose bodies are
// real regions) is run the same way: the loop ranges come from the operand
// shapes through the indexing maps, the body runs once per point of the
// iteration domain in row-major order on the elements the maps select, and
// its yielded values are written to the outputs (a copy of each init tensor,
// or the init buffer in place).
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"
#include "PayloadProgram.h"

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/AffineExpr.h>

#include <algorithm>
#include <cstring>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;

namespace {

/// How one operand is indexed at an iteration point: the indexing map
/// compiled once per op execution. A result that is a plain loop dim or a
/// constant (projected permutations, broadcasts) is read straight off the
/// point; any other map is evaluated.
struct CompiledIndexing {
  AffineMap map;
  /// Per result: the loop it reads, or -1 for the constant in `constants`.
  SmallVector<int64_t, 4> loops;
  SmallVector<int64_t, 4> constants;
  bool simple = true;

  explicit CompiledIndexing(AffineMap map) : map(map) {
    for (AffineExpr result : map.getResults()) {
      if (auto dim = dyn_cast<AffineDimExpr>(result)) {
        loops.push_back(dim.getPosition());
        constants.push_back(0);
      } else if (auto constant = dyn_cast<AffineConstantExpr>(result)) {
        loops.push_back(-1);
        constants.push_back(constant.getValue());
      } else {
        simple = false;
      }
    }
  }

  /// The operand indices at `point`; false on a division by zero.
  bool apply(ArrayRef<int64_t> point, SmallVectorImpl<int64_t> &indices) const {
    if (!simple) {
      auto folded = map.constantFold(point);
      if (!folded)
        return false;
      indices.assign(folded->begin(), folded->end());
      return true;
    }
    indices.resize(loops.size());
    for (size_t r = 0; r < loops.size(); ++r)
      indices[r] = loops[r] >= 0 ? point[loops[r]] : constants[r];
    return true;
  }
};

/// Where the elements of one tensor operand live when every iteration point
/// reads within its shape: flat position = base + sum(point[l] * step[l]).
struct StridedAccess {
  bool valid = false;
  int64_t base = 0;
  SmallVector<int64_t, 4> steps;

  StridedAccess(const CompiledIndexing &indexing, ArrayRef<int64_t> shape,
                ArrayRef<int64_t> ranges) {
    if (!indexing.simple || indexing.loops.size() != shape.size())
      return;
    steps.assign(ranges.size(), 0);
    SmallVector<int64_t, 4> strides = getRowMajorStrides(shape);
    for (size_t r = 0; r < shape.size(); ++r) {
      int64_t loop = indexing.loops[r];
      if (loop >= 0) {
        if (ranges[loop] > shape[r])
          return;
        steps[loop] += strides[r];
      } else {
        int64_t c = indexing.constants[r];
        if (c < 0 || c >= shape[r])
          return;
        base += c * strides[r];
      }
    }
    valid = true;
  }

  size_t at(ArrayRef<int64_t> point) const {
    int64_t flat = base;
    for (size_t l = 0; l < point.size(); ++l)
      flat += point[l] * steps[l];
    return static_cast<size_t>(flat);
  }
};

/// True when the points of `ranges` reach every element of `shape` through
/// `indexing`: it reads each loop once, in some order, over the full extent.
bool writesEveryElement(const CompiledIndexing &indexing,
                        ArrayRef<int64_t> shape, ArrayRef<int64_t> ranges) {
  if (!indexing.simple || indexing.loops.size() != shape.size() ||
      shape.size() != ranges.size())
    return false;
  SmallVector<bool, 4> seen(ranges.size(), false);
  for (size_t r = 0; r < shape.size(); ++r) {
    int64_t loop = indexing.loops[r];
    if (loop < 0 || seen[loop] || ranges[loop] != shape[r])
      return false;
    seen[loop] = true;
  }
  return true;
}

/// The loop the compiled body runs innermost: the last loop, unless every
/// access is strided (so no point can fail and only the order of the points
/// that update one output element is observable) and another loop that
/// every output's map reads walks memory with a smaller step. Moving such a
/// loop innermost keeps, for each output element, the order of the points
/// that update it (they differ only in loops its map does not read).
unsigned chooseInnerLoop(ArrayRef<RuntimeValue> operands,
                         ArrayRef<StridedAccess> access,
                         ArrayRef<CompiledIndexing> indexings,
                         unsigned numInputs, unsigned numLoops) {
  if (numLoops == 0)
    return 0;
  unsigned inner = numLoops - 1;
  for (size_t i = 0; i < operands.size(); ++i)
    if (!access[i].valid && !operands[i].isScalar())
      return inner;
  auto cost = [&](unsigned l) {
    int64_t sum = 0;
    for (const StridedAccess &a : access)
      if (a.valid)
        sum += a.steps[l];
    return sum;
  };
  int64_t best = cost(inner);
  for (unsigned l = numLoops - 1; l-- > 0;) {
    bool readByAllOutputs = true;
    for (size_t i = numInputs; i < operands.size(); ++i)
      readByAllOutputs &= is_contained(indexings[i].loops, int64_t(l));
    int64_t c = cost(l);
    if (readByAllOutputs && c < best) {
      best = c;
      inner = l;
    }
  }
  return inner;
}

/// Advances `point` to the next row: the loops other than `skip` in
/// row-major order. False after the last row.
bool nextRowExcept(MutableArrayRef<int64_t> point, ArrayRef<int64_t> ranges,
                   unsigned skip) {
  for (unsigned l = static_cast<unsigned>(point.size()); l-- > 0;) {
    if (l == skip)
      continue;
    if (++point[l] < ranges[l])
      return true;
    point[l] = 0;
  }
  return false;
}

/// Where one operand's elements lie when points run as lanes: the element
/// of point p at byte `start + sum(p[l] * steps[l])` of `in` (reads) and
/// `out` (writes), `partBytes` bytes of bits. A memref output also clears
/// the poison bytes it writes, at the same offsets from `poison`.
struct LaneOperand {
  const uint8_t *in = nullptr;
  uint8_t *out = nullptr;
  uint8_t *poison = nullptr;
  int64_t start = 0;
  SmallVector<int64_t, 4> steps;
  unsigned partBytes = 0;
  /// The body reads the operand's block argument.
  bool loaded = false;

  int64_t offsetAt(ArrayRef<int64_t> point) const {
    int64_t offset = start;
    for (size_t l = 0; l < point.size(); ++l)
      offset += point[l] * steps[l];
    return offset;
  }
};

/// How a compiled body runs many points at once: along `loop`, with the
/// operands as laid out in `operands` (scalar operands have no layout).
struct LanePlan {
  SmallVector<LaneOperand> operands;
  unsigned loop = 0;
};

/// The lane layout of memref operand `v` read through `indexing`, or none
/// when some point would leave its sizes or its buffer, the buffer is
/// freed, the element type is not one part of at most 8 bytes, or (when
/// `checkPoison`) an element it reads may be poison.
std::optional<LaneOperand> memrefLaneOperand(const RuntimeValue &v,
                                             const CompiledIndexing &indexing,
                                             ArrayRef<int64_t> ranges,
                                             bool checkPoison) {
  Buffer &buffer = *v.getBuffer();
  Type et = v.getElementType();
  int64_t elementBytes = getElementByteSize(et);
  if (buffer.freed || !indexing.simple ||
      indexing.loops.size() != static_cast<size_t>(v.getRank()) ||
      isa<ComplexType>(et) || elementBytes > 8)
    return std::nullopt;
  LaneOperand lane;
  lane.partBytes = static_cast<unsigned>(elementBytes);
  // Any overflow on the way (strides of a layout can be anything) leaves
  // the op to the checked accessors.
  bool overflow = false;
  auto mul = [&](int64_t a, int64_t b) {
    int64_t r = 0;
    overflow |= __builtin_mul_overflow(a, b, &r);
    return r;
  };
  auto add = [&](int64_t a, int64_t b) {
    int64_t r = 0;
    overflow |= __builtin_add_overflow(a, b, &r);
    return r;
  };
  int64_t linear = v.getOffset();
  SmallVector<int64_t, 4> steps(ranges.size(), 0);
  for (size_t r = 0; r < indexing.loops.size(); ++r) {
    int64_t loop = indexing.loops[r], size = v.getShape()[r];
    int64_t stride = v.getStrides()[r];
    if (loop >= 0) {
      if (ranges[loop] > size)
        return std::nullopt;
      steps[loop] = add(steps[loop], stride);
    } else {
      int64_t c = indexing.constants[r];
      if (c < 0 || c >= size)
        return std::nullopt;
      linear = add(linear, mul(c, stride));
    }
  }
  // The lowest and highest element the points address must lie within the
  // buffer.
  int64_t low = linear, high = linear;
  for (size_t l = 0; l < ranges.size(); ++l) {
    int64_t span = mul(ranges[l] - 1, steps[l]);
    int64_t &end = span < 0 ? low : high;
    end = add(end, span);
  }
  int64_t lowByte = add(v.getByteBase(), mul(low, elementBytes));
  int64_t endByte = add(v.getByteBase(), mul(add(high, 1), elementBytes));
  for (int64_t &step : steps)
    step = mul(step, elementBytes);
  if (overflow || lowByte < 0 ||
      endByte > static_cast<int64_t>(buffer.bytes.size()))
    return std::nullopt;
  if (checkPoison && std::any_of(buffer.poison.begin() + lowByte,
                                 buffer.poison.begin() + endByte,
                                 [](uint8_t p) { return p != 0; }))
    return std::nullopt;
  lane.in = buffer.bytes.data();
  lane.out = buffer.bytes.data();
  lane.poison = buffer.poison.data();
  lane.start = v.getByteBase() + linear * elementBytes;
  lane.steps = std::move(steps);
  return lane;
}

/// How a compiled body may run side by side points as lanes, or none.
/// Lanes need every access in bounds (no point can fail), no poison read
/// (lanes carry bits only), no memref output sharing its buffer with
/// another operand (reads of a row come before its writes), and a loop
/// that every output's map reads with a nonzero step, so that the lanes of
/// a row update distinct output elements; each output element still sees
/// its updates in the order of the points. Of such loops the one walking
/// memory with the smallest steps is taken, the later loop on a tie.
std::optional<LanePlan> planLanes(ArrayRef<RuntimeValue> operands,
                                  ArrayRef<StridedAccess> access,
                                  ArrayRef<CompiledIndexing> indexings,
                                  ArrayRef<int64_t> ranges, unsigned numInputs,
                                  const PayloadProgram &program, Block &body,
                                  std::vector<ElementArray> &outElems) {
  if (ranges.empty() || program.hasPoisonedRegisters())
    return std::nullopt;
  LanePlan plan;
  for (size_t i = 0; i < operands.size(); ++i) {
    const RuntimeValue &v = operands[i];
    bool loaded = !body.getArgument(i).use_empty();
    if (v.isScalar()) {
      if (v.getScalar().poison)
        return std::nullopt;
      plan.operands.emplace_back();
      continue;
    }
    if (v.isMemRef()) {
      if (i >= numInputs)
        for (size_t j = 0; j < operands.size(); ++j)
          if (j != i && operands[j].isMemRef() &&
              operands[j].getBuffer() == v.getBuffer())
            return std::nullopt;
      auto lane = memrefLaneOperand(v, indexings[i], ranges, loaded);
      if (!lane)
        return std::nullopt;
      if (i < numInputs)
        lane->out = lane->poison = nullptr;
      lane->loaded = loaded;
      plan.operands.push_back(std::move(*lane));
      continue;
    }
    // A tensor: an input's own elements, or the output being built (a
    // fresh one for an init the body ignores), which must hold no poison
    // since lanes write bits only.
    bool output = i >= numInputs;
    const ElementArray &elements =
        output ? outElems[i - numInputs] : v.getElementArray();
    if (!access[i].valid || elements.getLayout().twoParts ||
        ((loaded || output) && elements.hasPoison()))
      return std::nullopt;
    LaneOperand lane;
    int64_t elementBytes = elements.getElementBytes();
    lane.in = elements.data();
    if (output)
      lane.out = outElems[i - numInputs].data();
    lane.partBytes = elements.getLayout().partBytes;
    lane.start = access[i].base * elementBytes;
    for (int64_t step : access[i].steps)
      lane.steps.push_back(step * elementBytes);
    lane.loaded = loaded;
    plan.operands.push_back(std::move(lane));
  }
  std::optional<unsigned> best;
  int64_t bestCost = 0;
  for (unsigned l = static_cast<unsigned>(ranges.size()); l-- > 0;) {
    bool usable = true;
    for (size_t i = numInputs; i < operands.size(); ++i)
      usable &= is_contained(indexings[i].loops, int64_t(l)) &&
                plan.operands[i].steps[l] != 0;
    if (!usable)
      continue;
    int64_t cost = 0;
    for (const LaneOperand &lane : plan.operands)
      if (!lane.steps.empty())
        cost += std::abs(lane.steps[l]);
    if (!best || cost < bestCost) {
      best = l;
      bestCost = cost;
    }
  }
  if (!best)
    return std::nullopt;
  plan.loop = *best;
  return plan;
}

/// Runs `program` over the iteration domain a row of lanes at a time as
/// `plan` says, writing the yielded values to the outputs.
void runOnLanes(const PayloadProgram &program, const LanePlan &plan,
                ArrayRef<RuntimeValue> operands, ArrayRef<int64_t> ranges,
                unsigned numInputs) {
  // Rows are cut into chunks that keep the lanes in the first-level cache.
  constexpr int64_t kMaxLanes = 256;
  unsigned laneLoop = plan.loop;
  int64_t range = ranges[laneLoop];
  size_t laneCount = static_cast<size_t>(std::min(range, kMaxLanes));
  std::vector<uint64_t> lanes = program.makeLanes(laneCount);
  SmallVector<unsigned> loaded;
  for (unsigned i = 0; i < operands.size(); ++i) {
    if (operands[i].isScalar())
      std::fill_n(lanes.begin() + static_cast<std::ptrdiff_t>(i * laneCount),
                  laneCount, operands[i].getScalar().bits);
    else if (plan.operands[i].loaded)
      loaded.push_back(i);
  }
  ArrayRef<unsigned> yielded = program.getYielded();
  SmallVector<int64_t> point(ranges.size(), 0);
  do {
    for (int64_t first = 0; first < range;
         first += static_cast<int64_t>(laneCount)) {
      size_t n = static_cast<size_t>(
          std::min(range - first, static_cast<int64_t>(laneCount)));
      point[laneLoop] = first;
      for (unsigned i : loaded) {
        const LaneOperand &lane = plan.operands[i];
        readPackedBits(lane.in + lane.offsetAt(point), lane.steps[laneLoop],
                       lane.partBytes, n, lanes.data() + i * laneCount);
      }
      program.runLanes(lanes.data(), laneCount, n, point, laneLoop, first);
      for (size_t i = numInputs; i < operands.size(); ++i) {
        const LaneOperand &lane = plan.operands[i];
        int64_t offset = lane.offsetAt(point), step = lane.steps[laneLoop];
        writePackedBits(lane.out + offset, step, lane.partBytes, n,
                        lanes.data() + yielded[i - numInputs] * laneCount);
        if (lane.poison)
          for (size_t k = 0; k < n; ++k)
            std::memset(lane.poison + offset + static_cast<int64_t>(k) * step,
                        0, lane.partBytes);
      }
    }
    point[laneLoop] = 0;
  } while (nextRowExcept(point, ranges, laneLoop));
}

/// Binds the results of `op`: one tensor per tensor init, in order.
LogicalResult setStructuredResults(Interpreter &in, Operation *op,
                                   ArrayRef<RuntimeValue> operands,
                                   unsigned numInputs,
                                   std::vector<ElementArray> &outElems) {
  std::vector<RuntimeValue> results;
  for (size_t o = 0, r = 0; o < outElems.size(); ++o) {
    const RuntimeValue &init = operands[numInputs + o];
    if (!init.isTensor())
      continue;
    if (r >= op->getNumResults())
      break;
    results.push_back(RuntimeValue::getShaped(
        op->getResult(r++).getType(), init.getShape(), std::move(outElems[o])));
  }
  in.setResults(op, results);
  return success();
}

LogicalResult runStructured(Interpreter &in, Operation *op) {
  auto linalgOp = dyn_cast<linalg::LinalgOp>(op);
  if (!linalgOp)
    return in.fail(op, "cannot be run by the interpreter (no executor for '" +
                           op->getName().getStringRef() + "')");
  SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
  unsigned numInputs = static_cast<unsigned>(linalgOp.getDpsInputs().size());
  std::vector<RuntimeValue> operands = in.get(op->getOperands());
  if (maps.size() != operands.size())
    return in.fail(op, "has " + Twine(maps.size()) + " indexing maps for " +
                           Twine(operands.size()) + " operands");
  unsigned numLoops = linalgOp.getNumLoops();
  // Loop ranges: the first operand dimension each loop indexes directly.
  SmallVector<int64_t> ranges(numLoops, -1);
  for (size_t i = 0; i < operands.size(); ++i) {
    if (operands[i].isScalar())
      continue;
    for (unsigned r = 0; r < maps[i].getNumResults(); ++r)
      if (auto d = dyn_cast<AffineDimExpr>(maps[i].getResult(r)))
        if (ranges[d.getPosition()] < 0)
          ranges[d.getPosition()] = operands[i].getShape()[r];
  }
  for (unsigned l = 0; l < numLoops; ++l)
    if (ranges[l] < 0)
      return in.fail(op, "loop " + Twine(l) +
                             " has no range (no operand dimension is d" +
                             Twine(l) + ")");
  // Every operand dimension a loop indexes directly has that loop's extent,
  // as the verifier demands of static shapes; an empty iteration space
  // reads nothing, whatever the other extents are.
  bool empty = wexo::any_of(ranges, [](int64_t r) { return r == 0; });
  for (size_t i = 0; i < operands.size() && !empty; ++i) {
    if (operands[i].isScalar())
      continue;
    for (unsigned r = 0; r < maps[i].getNumResults(); ++r) {
      auto d = dyn_cast<AffineDimExpr>(maps[i].getResult(r));
      if (d && operands[i].getShape()[r] != ranges[d.getPosition()])
        return in.fail(op, "operand #" + Twine(i) + " has extent " +
                               Twine(operands[i].getShape()[r]) +
                               " in dimension " + Twine(r) + " where loop d" +
                               Twine(d.getPosition()) + " runs " +
                               Twine(ranges[d.getPosition()]) + " times");
    }
  }
  Block &body = op->getRegion(0).front();
  SmallVector<CompiledIndexing> indexings;
  for (AffineMap map : maps)
    indexings.emplace_back(map);
  // A body of simple scalar ops runs as a compiled program on a register
  // file, reading and writing tensor elements in place where every point
  // stays within bounds. The executors of another registry are honoured by
  // leaving such runs to them, and so is a run after an error was recorded
  // (the executors stop at it).
  std::optional<PayloadProgram> program;
  size_t numOutputs = operands.size() - numInputs;
  if (!empty && in.getError().empty() &&
      &in.getRegistry() == &ExecutorRegistry::getDefault() &&
      op->getRegion(0).hasOneBlock() &&
      body.getNumArguments() == operands.size() &&
      body.back().getNumOperands() == numOutputs) {
    bool outputsShaped = true;
    for (size_t i = numInputs; i < operands.size(); ++i)
      outputsShaped &= operands[i].isTensor() || operands[i].isMemRef();
    if (outputsShaped)
      program = PayloadProgram::compile(in, body, numLoops);
  }
  // The outputs being built: copies of the init tensors, except that a
  // compiled body that never reads an init whose every element it writes
  // starts from a fresh one.
  std::vector<ElementArray> outElems;
  for (size_t i = numInputs; i < operands.size(); ++i) {
    if (!operands[i].isTensor()) {
      outElems.emplace_back();
      continue;
    }
    if (program && body.getArgument(i).use_empty() &&
        writesEveryElement(indexings[i], operands[i].getShape(), ranges)) {
      outElems.push_back(ElementArray::uninitialized(
          operands[i].getElementType(), operands[i].getNumElements()));
      continue;
    }
    outElems.push_back(operands[i].getElementArray());
  }
  auto elementAt = [&](size_t i, ArrayRef<int64_t> point,
                       SmallVectorImpl<int64_t> &idx) -> FailureOr<Scalar> {
    const RuntimeValue &v = operands[i];
    if (v.isScalar())
      return v.getScalar();
    if (!indexings[i].apply(point, idx)) {
      (void)in.fail(op, "indexing map evaluation divides by zero");
      return failure();
    }
    if (v.isMemRef())
      return loadChecked(in, op, v, idx);
    for (size_t k = 0; k < idx.size(); ++k)
      if (idx[k] < 0 || idx[k] >= v.getShape()[k]) {
        (void)in.fail(op, "operand " + Twine(i) + " is read out of bounds at " +
                              formatIndices(idx));
        return failure();
      }
    int64_t flat = linearize(idx, v.getShape());
    if (i >= numInputs)
      return outElems[i - numInputs].get(flat);
    return v.getElement(flat);
  };
  if (program) {
    SmallVector<StridedAccess> access;
    for (size_t i = 0; i < operands.size(); ++i) {
      bool tensor = operands[i].isTensor();
      access.emplace_back(indexings[i],
                          tensor ? operands[i].getShape() : ArrayRef<int64_t>(),
                          ranges);
      access.back().valid &= tensor;
    }
    // The tensor elements operand i reads: its own, or the output's.
    auto arrayOf = [&](size_t i) -> const ElementArray & {
      return i < numInputs ? operands[i].getElementArray()
                           : outElems[i - numInputs];
    };
    if (auto plan = planLanes(operands, access, indexings, ranges, numInputs,
                              *program, body, outElems)) {
      runOnLanes(*program, *plan, operands, ranges, numInputs);
      return setStructuredResults(in, op, operands, numInputs, outElems);
    }
    SmallVector<Scalar> regs = program->makeRegisters();
    for (size_t i = 0; i < operands.size(); ++i)
      if (operands[i].isScalar())
        regs[i] = operands[i].getScalar();
    ArrayRef<unsigned> yielded = program->getYielded();
    // The innermost loop runs within a row: strided operands advance by a
    // fixed step there, so their positions are computed once per row.
    unsigned inner =
        chooseInnerLoop(operands, access, indexings, numInputs, numLoops);
    int64_t innerRange = numLoops ? ranges[inner] : 1;
    SmallVector<int64_t> innerStep(operands.size(), 0);
    for (size_t i = 0; i < operands.size(); ++i)
      if (access[i].valid && numLoops)
        innerStep[i] = access[i].steps[inner];
    SmallVector<int64_t> point(numLoops, 0), idx;
    // Strided operands are read and written at their row position plus a
    // step per point; the others through the checked accessors, in operand
    // order.
    SmallVector<unsigned> stridedIn, checkedIn, stridedOut, checkedOut;
    for (unsigned i = 0; i < operands.size(); ++i) {
      if (access[i].valid)
        (i < numInputs ? stridedIn : stridedOut).push_back(i);
      else if (!operands[i].isScalar())
        checkedIn.push_back(i);
      if (i >= numInputs && !access[i].valid)
        checkedOut.push_back(i);
    }
    SmallVector<int64_t> rowPos(operands.size(), 0);
    do {
      for (unsigned i : stridedIn)
        rowPos[i] = static_cast<int64_t>(access[i].at(point));
      for (unsigned i : stridedOut)
        rowPos[i] = static_cast<int64_t>(access[i].at(point));
      for (int64_t j = 0; j < innerRange; ++j) {
        if (numLoops)
          point[inner] = j;
        for (unsigned i : stridedIn)
          regs[i] = arrayOf(i).get(rowPos[i] + j * innerStep[i]);
        for (unsigned i : stridedOut)
          regs[i] = arrayOf(i).get(rowPos[i] + j * innerStep[i]);
        for (unsigned i : checkedIn) {
          auto e = elementAt(i, point, idx);
          if (failed(e))
            return failure();
          regs[i] = *e;
        }
        program->run(regs.data(), point);
        for (unsigned i : stridedOut)
          outElems[i - numInputs].set(rowPos[i] + j * innerStep[i],
                                      regs[yielded[i - numInputs]]);
        for (unsigned i : checkedOut) {
          size_t o = i - numInputs;
          const Scalar &value = regs[yielded[o]];
          if (!indexings[i].apply(point, idx))
            return in.fail(op, "indexing map evaluation divides by zero");
          if (operands[i].isMemRef()) {
            if (failed(storeChecked(in, op, operands[i], idx, value)))
              return failure();
          } else {
            outElems[o].set(linearize(idx, operands[i].getShape()), value);
          }
        }
      }
      if (numLoops)
        point[inner] = 0;
    } while (nextRowExcept(point, ranges, inner));
  } else if (!empty) {
    SmallVector<int64_t> point(numLoops, 0), idx;
    std::vector<RuntimeValue> args(operands.size());
    do {
      for (size_t i = 0; i < operands.size(); ++i) {
        auto e = elementAt(i, point, idx);
        if (failed(e))
          return failure();
        args[i] = RuntimeValue::getScalar(body.getArgument(i).getType(), *e);
      }
      in.pushIterationIndices(point);
      auto yielded = in.runRegion(op->getRegion(0), args);
      in.popIterationIndices();
      if (failed(yielded))
        return failure();
      for (size_t o = 0; o < yielded->size(); ++o) {
        size_t i = numInputs + o;
        if (!indexings[i].apply(point, idx))
          return in.fail(op, "indexing map evaluation divides by zero");
        const Scalar &value = (*yielded)[o].getScalar();
        if (operands[i].isMemRef()) {
          if (failed(storeChecked(in, op, operands[i], idx, value)))
            return failure();
        } else {
          outElems[o].set(linearize(idx, operands[i].getShape()), value);
        }
      }
    } while (nextIndex(point, ranges));
  }
  return setStructuredResults(in, op, operands, numInputs, outElems);
}
} // namespace

void interp::registerLinalgExecutors(ExecutorRegistry &registry) {
  registry.addDialectFallback("linalg", runStructured);
  exec::registerLinalgLayoutExecutors(registry);
  registry.add("linalg.index", [](Interpreter &in, Operation *op) {
    auto dim = op->getAttrOfType<IntegerAttr>("dim");
    ArrayRef<int64_t> point = in.getIterationIndices();
    if (!dim || dim.getInt() < 0 ||
        static_cast<size_t>(dim.getInt()) >= point.size())
      return in.fail(op, "is not inside a structured op with that loop");
    Type type = op->getResult(0).getType();
    in.set(op->getResult(0),
           RuntimeValue::getScalar(type, fromInt(point[dim.getInt()], type)));
    return success();
  });
}
