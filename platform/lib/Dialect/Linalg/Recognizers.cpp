//===- Recognizers.cpp - Kinds of structured ops by maps and body ---------===//
//
// The recognizers read only maps, iterator types and the payload block, so
// named ops (whose bodies and maps are materialised) and equivalent
// generics are answered alike.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interfaces/CastInterfaces.h>

#include <algorithm>

namespace norv {
namespace linalg {

namespace {

// Accepts null and answers false. The single operand and single result let stripCasts() step from
// the result to operand 0 without ambiguity.
bool isCastOp(Operation *op) {
  return op && op->getNumOperands() == 1 && op->getNumResults() == 1 &&
         isa<CastOpInterface>(op);
}

/// Follows `v` through cast ops to their source.
Value stripCasts(Value v) {
  // The walk ends at the first op that is not a cast, or at a block argument, which has no
  // defining op. It may leave the payload block, so callers check the result with argNumberIn() or
  // definedIn().
  while (Operation *def = v.getDefiningOp()) {
    if (!isCastOp(def))
      break;
    v = def->getOperand(0);
  }
  return v;
}

/// The block argument number of `v` in `block`, or -1.
int argNumberIn(Value v, Block &block) {
  // Comparing the owner keeps an argument of an enclosing block from passing as a payload argument
  // with the same number.
  auto arg = dyn_cast<BlockArgument>(v);
  if (!arg || arg.getOwner() != &block)
    return -1;
  return static_cast<int>(arg.getArgNumber());
}

/// The defining op of `v` when it lies in `block`.
Operation *definedIn(Value v, Block &block) {
  Operation *def = v.getDefiningOp();
  return def && def->getBlock() == &block ? def : nullptr;
}

// An op without loops passes, as there is no iterator to object to.
bool allParallel(LinalgOp op) {
  for (utils::IteratorType t : op.getIteratorTypesArray())
    if (t != utils::IteratorType::parallel)
      return false;
  return true;
}

bool isShaped(Value v) { return isa<ShapedType>(v.getType()); }

/// True when `v` is defined outside `op` (neither by an op nested in it nor
/// as an argument of one of its blocks).
bool isDefinedOutside(Value v, Operation *op) {
  // A block argument has no defining op, so the op that holds its block stands in as owner. For an
  // argument of the payload that is `op` itself, which counts as its own ancestor, so the argument
  // is inside.
  Operation *owner = v.getDefiningOp();
  if (!owner)
    owner = cast<BlockArgument>(v).getOwner()->getParentOp();
  return !owner || !op->isAncestor(owner);
}

/// The payload of `op` holds only a terminator yielding the argument of
/// input 0.
bool yieldsFirstInputOnly(LinalgOp op) {
  // One operation in the block means the terminator alone, so no computation can sit beside the
  // yield. Block argument 0 carries the element of input 0.
  Block *body = op.getBlock();
  if (!body || body->getOperations().size() != 1)
    return false;
  Operation *yield = body->getTerminator();
  return yield->getNumOperands() == 1 &&
         argNumberIn(yield->getOperand(0), *body) == 0;
}

// The test goes by dialect namespace, so it does not look at what the op computes.
bool isArithLike(Operation *op) {
  StringRef ns = op->getName().getDialectNamespace();
  return ns == "arith" || ns == "math" || ns == "complex";
}

/// The single computing op of a one-op payload (op + terminator yielding
/// its one result), or null.
Operation *getSingleBodyOp(LinalgOp op, bool allowAnyDialect) {
  Block *body = op.getBlock();
  // With exactly two operations, the front one is the candidate and the other is the terminator. A
  // cast between them would make three and is refused.
  if (!body || body->getOperations().size() != 2)
    return nullptr;
  Operation *inner = &body->front();
  Operation *yield = body->getTerminator();
  if (inner->getNumResults() != 1 || inner->getNumRegions() != 0 ||
      yield->getNumOperands() != 1 ||
      yield->getOperand(0) != inner->getResult(0))
    return nullptr;
  if (!allowAnyDialect && !isArithLike(inner))
    return nullptr;
  return inner;
}

/// Shared shape test of the single-op elementwise recognizers.
bool hasElementwiseShape(LinalgOp op, int64_t numInputs) {
  // An input may leave out loops, which broadcasts it, but the init must use each loop once, so
  // that each iteration writes its own element. Over two loops, (d0, d1) -> (d1) is fine for an
  // input and refused for the init.
  if (op.getNumDpsInputs() != numInputs || op.getNumDpsInits() != 1 ||
      !allParallel(op))
    return false;
  for (OpOperand *in : op.getDpsInputOperands())
    if (!isShaped(in->get()) ||
        !op.getMatchingIndexingMap(in).isProjectedPermutation())
      return false;
  return op.getMatchingIndexingMap(op.getDpsInitOperand(0)).isPermutation();
}

/// Maps of input 0, input 1 and init 0, or an empty list when the op does
/// not have that shape or further inputs use loops.
SmallVector<AffineMap> getTwoInputMaps(LinalgOp op) {
  if (op.getNumDpsInputs() < 2 || op.getNumDpsInits() != 1)
    return {};
  SmallVector<OpOperand *> inputs = op.getDpsInputOperands();
  // Further inputs are tolerated when their map has no results, meaning that the same scalar is
  // read in each iteration.
  for (size_t i = 2; i < inputs.size(); ++i)
    if (op.getMatchingIndexingMap(inputs[i]).getNumResults() != 0)
      return {};
  return {op.getMatchingIndexingMap(inputs[0]),
          op.getMatchingIndexingMap(inputs[1]),
          op.getMatchingIndexingMap(op.getDpsInitOperand(0))};
}

/// A pooling payload: yield(R(init, strip(in0))), nothing else but casts.
bool isPoolingBody(Block &block) {
  Operation *yield = block.getTerminator();
  // The smallest pooling payload has three arguments: the image element, the window element and
  // the init.
  if (yield->getNumOperands() != 1 || block.getNumArguments() < 3)
    return false;
  Operation *reduce = definedIn(stripCasts(yield->getOperand(0)), block);
  if (!reduce ||
      !isa<arith::AddFOp, arith::AddIOp, arith::MaximumFOp, arith::MaxNumFOp,
           arith::MaxSIOp, arith::MaxUIOp, arith::MinimumFOp, arith::MinNumFOp,
           arith::MinSIOp, arith::MinUIOp>(reduce))
    return false;
  // Init arguments follow the input arguments, so with a single init it is the last one, even when
  // extra scalar inputs come between.
  int initArg = static_cast<int>(block.getNumArguments()) - 1;
  int a = argNumberIn(reduce->getOperand(0), block);
  int b = argNumberIn(stripCasts(reduce->getOperand(1)), block);
  // The init and the image element may stand in either order. Casts are looked through on the
  // image side, but the init must be read directly.
  if (!((a == initArg && b == 0) ||
        (argNumberIn(reduce->getOperand(1), block) == initArg &&
         argNumberIn(stripCasts(reduce->getOperand(0)), block) == 0)))
    return false;
  // The window operand contributes its shape alone, so a payload that reads its element is no
  // pooling.
  if (!block.getArgument(1).use_empty())
    return false;
  // Any leftover op other than a cast refuses the payload, even if its result is unused.
  for (Operation &inner : block)
    if (&inner != yield && &inner != reduce && !isCastOp(&inner))
      return false;
  return true;
}

/// One image result split into (output loop, stride, filter loop,
/// dilation); `filterLoop` < 0 for a plain loop.
struct ImageTerm {
  // A loop field of -1 means none. The image result d1 * 2 + d4 * 3, with d1 used by the output
  // and d4 by the filter, becomes outputLoop 1, stride 2, filterLoop 4 and dilation 3.
  int outputLoop = -1;
  int64_t stride = 1;
  int filterLoop = -1;
  int64_t dilation = 1;
};

/// `d` or `d * c` with a constant c >= 1: (position, c).
std::optional<std::pair<unsigned, int64_t>> matchScaledDim(AffineExpr e) {
  if (auto dim = dyn_cast<AffineDimExpr>(e))
    return std::make_pair(dim.getPosition(), int64_t(1));
  if (e.getKind() != AffineExprKind::Mul)
    return std::nullopt;
  auto bin = cast<AffineBinaryOpExpr>(e);
  AffineExpr lhs = bin.getLHS(), rhs = bin.getRHS();
  // The constant may be on either side; after the swap it is on the right, so 2 * d1 and d1 * 2
  // both give (1, 2).
  if (isa<AffineConstantExpr>(lhs))
    std::swap(lhs, rhs);
  auto dim = dyn_cast<AffineDimExpr>(lhs);
  auto cst = dyn_cast<AffineConstantExpr>(rhs);
  // A factor of zero or below is refused, so strides and dilations built from this pair are at
  // least 1.
  if (!dim || !cst || cst.getValue() < 1)
    return std::nullopt;
  return std::make_pair(dim.getPosition(), cst.getValue());
}

/// `isSupportedContractionPair` as a callable for `function_ref`.
constexpr auto supportedPair = [](Operation *elem, Operation *reduce) {
  return isSupportedContractionPair(elem, reduce);
};

} // namespace

//===----------------------------------------------------------------------===//
// Contractions
//===----------------------------------------------------------------------===//

bool detail::isContractionBody(
    Block &block, wexo::function_ref<bool(Operation *, Operation *)> isaPair,
    wexo::raw_ostream &errs) {
  // The block is matched backwards from the yield: first the reduction, then the elementwise op,
  // then the two inputs, with casts allowed between these steps. A typical match is m = mulf(a,
  // b), s = addf(out, m), yield s. Each refusal writes its reason to `errs`. Emptiness must be
  // tested before getTerminator() is called.
  if (block.empty() || block.getNumArguments() < 3) {
    errs << "expected a block with at least three arguments";
    return false;
  }
  Operation *yield = block.getTerminator();
  if (yield->getNumOperands() != 1) {
    errs << "expected the terminator to yield one value";
    return false;
  }
  // definedIn() demands that the reduction sits in this very block; a value captured from outside
  // gives null and is refused.
  Operation *reduce = definedIn(stripCasts(yield->getOperand(0)), block);
  if (!reduce || reduce->getNumOperands() != 2 ||
      reduce->getNumResults() != 1) {
    errs << "expected the yielded value to come from a binary op";
    return false;
  }
  // The init is found as the last argument. Whichever reduction operand is not the init becomes
  // the value to trace further, so both operand orders match.
  int initArg = static_cast<int>(block.getNumArguments()) - 1;
  Value elemValue;
  if (argNumberIn(reduce->getOperand(0), block) == initArg)
    elemValue = reduce->getOperand(1);
  else if (argNumberIn(reduce->getOperand(1), block) == initArg)
    elemValue = reduce->getOperand(0);
  else {
    errs << "expected the reduction to read the init argument";
    return false;
  }
  Operation *elem = definedIn(stripCasts(elemValue), block);
  if (!elem || elem->getNumOperands() != 2 || elem->getNumResults() != 1) {
    errs << "expected the reduced value to come from a binary op";
    return false;
  }
  int a = argNumberIn(stripCasts(elem->getOperand(0)), block);
  int b = argNumberIn(stripCasts(elem->getOperand(1)), block);
  // Either order of the inputs is accepted, but each must occur once: a product of input 0 with
  // itself gives a == b and fails.
  if (!((a == 0 && b == 1) || (a == 1 && b == 0))) {
    errs << "expected the elementwise op to combine the two input arguments";
    return false;
  }
  // The matched ops and casts must make up the whole block, or a caller that rebuilds the op from
  // the pair alone would drop the rest.
  for (Operation &inner : block) {
    if (&inner != yield && &inner != reduce && &inner != elem &&
        !isCastOp(&inner)) {
      errs << "unexpected op in a contraction body";
      return false;
    }
  }
  // The pair is tested last, so `isaPair` can count on two binary ops with one result each.
  if (!isaPair(elem, reduce)) {
    errs << "unsupported pair of elementwise and reduction ops";
    return false;
  }
  return true;
}

// The order of the arguments matters: the elementwise op comes first, then the reduction. Mixed
// pairs, such as a float multiply with an integer add, are refused.
bool isSupportedContractionPair(Operation *elem, Operation *reduce) {
  if (isa<arith::MulFOp>(elem) && isa<arith::AddFOp>(reduce))
    return true;
  if (isa<arith::MulIOp>(elem) && isa<arith::AddIOp>(reduce))
    return true;
  if (elem->getName().getStringRef() == "complex.mul" &&
      reduce->getName().getStringRef() == "complex.add")
    return true;
  // And with or is a multiply-add only for booleans, hence the test for i1; on wider integers the
  // two work bit by bit.
  return isa<arith::AndIOp>(elem) && isa<arith::OrIOp>(reduce) &&
         elem->getResult(0).getType().isInteger(1);
}

// For matmul with maps (d0, d2), (d2, d1) and (d0, d1), loop 0 lands in m, loop 1 in n and loop 2
// in k, while batch stays empty. Only the first three maps are looked at.
FailureOr<ContractionDimensions>
inferContractionDims(ArrayRef<AffineMap> indexingMaps) {
  if (indexingMaps.size() < 3)
    return failure();
  AffineMap lhs = indexingMaps[0], rhs = indexingMaps[1], out = indexingMaps[2];
  unsigned numLoops = lhs.getNumDims();
  // Equal loop counts make position d name the same loop in all three maps and keep the indexing
  // of the `used` vectors in range.
  if (rhs.getNumDims() != numLoops || out.getNumDims() != numLoops)
    return failure();
  // In a projected permutation each result is a distinct bare loop, so knowing whether a loop is
  // used says all about it that the classification needs.
  for (AffineMap m : {lhs, rhs, out})
    if (!m.isProjectedPermutation())
      return failure();
  // Which loops each map reads, from one pass over its results.
  auto usedLoops = [&](AffineMap m) {
    SmallVector<bool, 8> used(numLoops, false);
    m.walkExprs([&](AffineExpr e) {
      if (auto dim = e.dyn_cast<AffineDimExpr>())
        used[dim.getPosition()] = true;
    });
    return used;
  };
  SmallVector<bool, 8> usedL = usedLoops(lhs), usedR = usedLoops(rhs),
                       usedO = usedLoops(out);
  ContractionDimensions dims;
  for (unsigned d = 0; d < numLoops; ++d) {
    bool inL = usedL[d], inR = usedR[d], inO = usedO[d];
    // Each accepted loop occurs in at least two of the maps. One that occurs in a single map, or
    // in none, fails the whole inference. As d ascends, each list comes out sorted.
    if (inL && inR && inO)
      dims.batch.push_back(d);
    else if (inL && !inR && inO)
      dims.m.push_back(d);
    else if (!inL && inR && inO)
      dims.n.push_back(d);
    else if (inL && inR && !inO)
      dims.k.push_back(d);
    else
      return failure();
  }
  return dims;
}

// Adds to the map-based overload the check that the iterator types agree: a loop missing from the
// output must also be declared a reduction, the others parallel.
FailureOr<ContractionDimensions> inferContractionDims(LinalgOp op) {
  SmallVector<AffineMap> maps = getTwoInputMaps(op);
  if (maps.empty())
    return failure();
  FailureOr<ContractionDimensions> dims = inferContractionDims(maps);
  if (failed(dims))
    return failure();
  SmallVector<utils::IteratorType> iters = op.getIteratorTypesArray();
  auto all = [&](ArrayRef<unsigned> loops, utils::IteratorType t) {
    // An empty list passes, so an op without batch loops is not refused for that.
    return std::all_of(loops.begin(), loops.end(),
                       [&](unsigned l) { return iters[l] == t; });
  };
  if (!all(dims->batch, utils::IteratorType::parallel) ||
      !all(dims->m, utils::IteratorType::parallel) ||
      !all(dims->n, utils::IteratorType::parallel) ||
      !all(dims->k, utils::IteratorType::reduction))
    return failure();
  return dims;
}

// Stricter than inferContractionDims(), which tolerates extra scalar inputs: here there must be
// exactly two inputs and at least one reduced loop, so an outer product is refused.
bool isaContractionOpInterface(LinalgOp op) {
  if (!op || op.getNumDpsInputs() != 2 || op.getNumDpsInits() != 1)
    return false;
  if (!allIndexingsAreProjectedPermutation(op))
    return false;
  FailureOr<ContractionDimensions> dims = inferContractionDims(op);
  if (failed(dims) || dims->k.empty())
    return false;
  Block *body = op.getBlock();
  return body && detail::isContractionBody(*body, supportedPair);
}

//===----------------------------------------------------------------------===//
// Convolutions
//===----------------------------------------------------------------------===//

FailureOr<ConvolutionDimensions> inferConvolutionDims(LinalgOp op) {
  SmallVector<AffineMap> maps = getTwoInputMaps(op);
  if (maps.empty())
    return failure();
  AffineMap image = maps[0], filter = maps[1], out = maps[2];
  unsigned numLoops = out.getNumDims();
  // The image map alone may hold sums and scaled loops; the filter and the output must be
  // projected permutations, or isFunctionOfDim() would not suffice to sort the loops.
  if (image.getNumDims() != numLoops || filter.getNumDims() != numLoops ||
      !filter.isProjectedPermutation() || !out.isProjectedPermutation())
    return failure();

  // Split the image results into plain loops and window terms.
  SmallVector<ImageTerm> terms;
  SmallVector<int> seenInImage(numLoops, 0);
  for (AffineExpr e : image.getResults()) {
    ImageTerm term;
    if (auto single = matchScaledDim(e)) {
      // A lone loop with a factor, such as d1 * 2, has no filter loop to pair with and is refused.
      if (single->second != 1)
        return failure();
      // For a plain term this merely records the position. The loop need not occur in the output:
      // an input channel also passes here and is sorted out below.
      term.outputLoop = static_cast<int>(single->first);
    } else if (e.getKind() == AffineExprKind::Add) {
      // Both sides must be a loop or a scaled loop, so d0 + d1 + d2, whose one side is again a
      // sum, fails, and so does an added constant.
      auto bin = cast<AffineBinaryOpExpr>(e);
      auto l = matchScaledDim(bin.getLHS());
      auto r = matchScaledDim(bin.getRHS());
      if (!l || !r)
        return failure();
      // The output loop is the one the output uses.
      if (!out.isFunctionOfDim(l->first))
        std::swap(l, r);
      // After the swap the first loop must belong to the output and not the filter, the second to
      // the filter and not the output. Otherwise stride and dilation could not be told apart.
      if (!out.isFunctionOfDim(l->first) || out.isFunctionOfDim(r->first) ||
          filter.isFunctionOfDim(l->first) || !filter.isFunctionOfDim(r->first))
        return failure();
      term.outputLoop = static_cast<int>(l->first);
      term.stride = l->second;
      term.filterLoop = static_cast<int>(r->first);
      term.dilation = r->second;
    } else {
      return failure();
    }
    // The increment returns the earlier count, so the second appearance of a loop in the image map
    // fails. The filter loop is guarded because -1 is no valid index.
    if (seenInImage[term.outputLoop]++ ||
        (term.filterLoop >= 0 && seenInImage[term.filterLoop]++))
      return failure();
    terms.push_back(term);
  }

  ConvolutionDimensions dims;
  SmallVector<bool> assigned(numLoops, false);
  for (const ImageTerm &t : terms) {
    if (t.filterLoop < 0)
      continue;
    // The four lists grow together, so entry i of each describes the same window, in the order of
    // the image results.
    dims.outputImage.push_back(static_cast<unsigned>(t.outputLoop));
    dims.filterLoop.push_back(static_cast<unsigned>(t.filterLoop));
    dims.strides.push_back(t.stride);
    dims.dilations.push_back(t.dilation);
    // Marking both loops keeps them out of the next pass, where the output loop would look like a
    // batch loop and the filter loop like an input channel.
    assigned[t.outputLoop] = assigned[t.filterLoop] = true;
  }
  for (unsigned d = 0; d < numLoops; ++d) {
    if (assigned[d])
      continue;
    bool inI = seenInImage[d] != 0, inF = filter.isFunctionOfDim(d),
         inO = out.isFunctionOfDim(d);
    // In an NHWC convolution with an HWCF filter, N becomes batch, F outputChannel and C
    // inputChannel. A depthwise channel is in all three maps and becomes depth, while a pooling
    // channel is missing from the window and counts as batch.
    if (inI && !inF && inO)
      dims.batch.push_back(d);
    else if (!inI && inF && inO)
      dims.outputChannel.push_back(d);
    else if (inI && inF && !inO)
      dims.inputChannel.push_back(d);
    else if (inI && inF && inO)
      dims.depth.push_back(d);
    else
      return failure();
  }

  SmallVector<utils::IteratorType> iters = op.getIteratorTypesArray();
  auto all = [&](ArrayRef<unsigned> loops, utils::IteratorType t) {
    return std::all_of(loops.begin(), loops.end(),
                       [&](unsigned l) { return iters[l] == t; });
  };
  const auto par = utils::IteratorType::parallel;
  const auto red = utils::IteratorType::reduction;
  // The maps give the role of each loop, and the iterator types must confirm it: loops used by the
  // output are parallel, summed ones are reductions.
  if (!all(dims.batch, par) || !all(dims.outputImage, par) ||
      !all(dims.outputChannel, par) || !all(dims.depth, par) ||
      !all(dims.filterLoop, red) || !all(dims.inputChannel, red))
    return failure();
  return dims;
}

bool isaConvolutionOpInterface(LinalgOp op, bool allowEmptyConvolvedDims) {
  if (!op)
    return false;
  SmallVector<Value> inputs = op.getDpsInputs();
  if (inputs.size() < 2 || !isShaped(inputs[0]) || !isShaped(inputs[1]))
    return false;
  FailureOr<ConvolutionDimensions> dims = inferConvolutionDims(op);
  if (failed(dims))
    return false;
  // Without this test a matmul would pass as a convolution with no window: its loops sort into
  // batch, outputChannel and inputChannel, and its body is a multiply-add.
  if (!allowEmptyConvolvedDims &&
      (dims->outputImage.empty() || dims->filterLoop.empty()))
    return false;
  Block *body = op.getBlock();
  if (!body)
    return false;
  // Pooling is tried when the contraction match fails, since its payload never reads the second
  // input.
  return detail::isContractionBody(*body, supportedPair) ||
         isPoolingBody(*body);
}

//===----------------------------------------------------------------------===//
// Data movement
//===----------------------------------------------------------------------===//

bool isaCopyOpInterface(LinalgOp op) {
  if (!op)
    return false;
  // The named copy is accepted by its kind alone; other ops must be generics and pass the tests
  // below.
  if (isa<CopyOp>(op.getOperation()))
    return true;
  if (!isa<GenericOp>(op.getOperation()) || op.getNumDpsInputs() != 1 ||
      op.getNumDpsInits() != 1 || !allParallel(op))
    return false;
  OpOperand *in = op.getDpsInputOperand(0);
  // Identity on both sides separates a plain copy from a transpose or a broadcast, whose payload
  // is the same bare yield.
  return isShaped(in->get()) && op.getMatchingIndexingMap(in).isIdentity() &&
         op.getMatchingIndexingMap(op.getDpsInitOperand(0)).isIdentity() &&
         yieldsFirstInputOnly(op);
}

// Returns the value being filled in, which is either the single scalar input or, for a generic
// without inputs, a value captured from outside the op.
std::optional<Value> isaFillOpInterface(GenericOp genericOp) {
  LinalgOp op(genericOp);
  if (!op || op.getNumDpsInits() != 1 || !allParallel(op) ||
      !op.getMatchingIndexingMap(op.getDpsInitOperand(0)).isIdentity())
    return std::nullopt;
  Block *body = op.getBlock();
  if (!body || body->getOperations().size() != 1)
    return std::nullopt;
  Operation *yield = body->getTerminator();
  if (yield->getNumOperands() != 1)
    return std::nullopt;
  Value yielded = yield->getOperand(0);
  if (op.getNumDpsInputs() == 1) {
    Value input = op.getDpsInputs()[0];
    // A shaped input would make this a copy. The yield must also name argument 0, because yielding
    // argument 1 would hand back the init.
    if (isShaped(input) || argNumberIn(yielded, *body) != 0)
      return std::nullopt;
    return input;
  }
  // Yielding the init's block argument fails here, since that argument belongs to the op itself.
  if (op.getNumDpsInputs() == 0 &&
      isDefinedOutside(yielded, genericOp.getOperation()))
    return yielded;
  return std::nullopt;
}

// Returns the loops that the input lacks, in ascending order. With an identity output map these
// are also the output dimensions that are added.
std::optional<SmallVector<int64_t>>
isaBroadcastOpInterface(GenericOp genericOp) {
  LinalgOp op(genericOp);
  if (!op || op.getNumDpsInputs() != 1 || op.getNumDpsInits() != 1 ||
      !allParallel(op) || !yieldsFirstInputOnly(op))
    return std::nullopt;
  OpOperand *in = op.getDpsInputOperand(0);
  AffineMap inMap = op.getMatchingIndexingMap(in);
  if (!isShaped(in->get()) ||
      !op.getMatchingIndexingMap(op.getDpsInitOperand(0)).isIdentity() ||
      !inMap.isProjectedPermutation() ||
      inMap.getNumResults() >= inMap.getNumDims())
    return std::nullopt;
  SmallVector<bool> used(inMap.getNumDims(), false);
  int64_t last = -1;
  for (unsigned i = 0; i < inMap.getNumResults(); ++i) {
    int64_t pos = inMap.getDimPosition(i);
    // Positions must rise strictly, or the op would transpose as well as broadcast. Over three
    // loops, (d0, d2) gives the added dimension 1, while (d2, d0) is refused.
    if (pos <= last)
      return std::nullopt;
    last = pos;
    used[pos] = true;
  }
  SmallVector<int64_t> added;
  for (unsigned d = 0; d < inMap.getNumDims(); ++d)
    if (!used[d])
      added.push_back(d);
  return added;
}

// Entry i of the result is the input dimension that feeds output dimension i. With the input map
// (d1, d2, d0) and an identity output, the result is [2, 0, 1].
std::optional<SmallVector<int64_t>>
isaTransposeOpInterface(GenericOp genericOp) {
  LinalgOp op(genericOp);
  if (!op || op.getNumDpsInputs() != 1 || op.getNumDpsInits() != 1 ||
      !allParallel(op) || !yieldsFirstInputOnly(op))
    return std::nullopt;
  OpOperand *in = op.getDpsInputOperand(0);
  AffineMap inMap = op.getMatchingIndexingMap(in);
  AffineMap outMap = op.getMatchingIndexingMap(op.getDpsInitOperand(0));
  if (!isShaped(in->get()) || !inMap.isPermutation() || !outMap.isPermutation())
    return std::nullopt;
  unsigned rank = outMap.getNumResults();
  // Loop -> input dimension.
  SmallVector<int64_t> inputDimOfLoop(rank, -1);
  // The input map is a full permutation, so this overwrites each -1 and the lookup below finds a
  // valid dimension.
  for (unsigned j = 0; j < rank; ++j)
    inputDimOfLoop[inMap.getDimPosition(j)] = j;
  SmallVector<int64_t> perm;
  bool identity = true;
  for (unsigned i = 0; i < rank; ++i) {
    perm.push_back(inputDimOfLoop[outMap.getDimPosition(i)]);
    identity &= perm.back() == static_cast<int64_t>(i);
  }
  // An identity permutation moves nothing and is refused, which includes rank 0, where the loop
  // above never runs.
  if (identity)
    return std::nullopt;
  return perm;
}

//===----------------------------------------------------------------------===//
// Elementwise
//===----------------------------------------------------------------------===//

bool isElementwise(LinalgOp op) {
  // Only the iterators and the init maps are tested. The input maps and the payload are not, so a
  // true answer does not say how inputs are read.
  if (!op || !allParallel(op))
    return false;
  for (OpOperand &init : op.getDpsInitsMutable())
    if (!op.getMatchingIndexingMap(&init).isPermutation())
      return false;
  return true;
}

// A constant 0 among a map's results is refused too, so each result has to be a loop.
bool allIndexingsAreProjectedPermutation(LinalgOp op) {
  for (AffineMap m : op.getIndexingMapsArray())
    if (!m.isProjectedPermutation(/*allowZeroInResults=*/false))
      return false;
  return true;
}

bool isaElemwiseSingleUnaryOpInterface(GenericOp genericOp,
                                       bool allowAnyDialect) {
  LinalgOp op(genericOp);
  if (!op || !hasElementwiseShape(op, 1))
    return false;
  Operation *inner = getSingleBodyOp(op, allowAnyDialect);
  // Two operands are allowed so that an op such as x + c, with c captured from outside, still
  // counts as unary in x.
  if (!inner || inner->getNumOperands() == 0 || inner->getNumOperands() > 2)
    return false;
  Block *body = op.getBlock();
  bool readsInput = false;
  for (Value v : inner->getOperands()) {
    int arg = argNumberIn(v, *body);
    if (arg == 0) {
      readsInput = true;
      continue;
    }
    if (arg > 0)
      return false; // the init
    // Anything else must come from outside the op.
    if (!isDefinedOutside(v, genericOp.getOperation()))
      return false;
  }
  // An op fed by outside values alone is refused, whereas x * x passes because both operands are
  // argument 0.
  return readsInput;
}

// Unlike the unary form, both operands must be the two distinct inputs, so neither x * x nor an
// outside value matches.
bool isaElemwiseSingleBinaryOpInterface(GenericOp genericOp,
                                        bool allowAnyDialect) {
  LinalgOp op(genericOp);
  if (!op || !hasElementwiseShape(op, 2))
    return false;
  Operation *inner = getSingleBodyOp(op, allowAnyDialect);
  if (!inner || inner->getNumOperands() != 2)
    return false;
  Block *body = op.getBlock();
  int a = argNumberIn(inner->getOperand(0), *body);
  int b = argNumberIn(inner->getOperand(1), *body);
  // Both orders match, so for an op that does not commute, such as a subtraction, a caller must
  // read the operand order from the payload.
  return (a == 0 && b == 1) || (a == 1 && b == 0);
}

} // namespace linalg

//===----------------------------------------------------------------------===//
// Reductions
//===----------------------------------------------------------------------===//

Value matchReduction(ArrayRef<BlockArgument> iterCarriedArgs, unsigned redPos,
                     SmallVectorImpl<Operation *> &combinerOps) {
  // Starting at the carried argument, the chain of sole users is followed to the terminator. A
  // null Value means no match, as for an index out of range, and `combinerOps` is then left
  // untouched.
  if (redPos >= iterCarriedArgs.size())
    return Value();
  BlockArgument arg = iterCarriedArgs[redPos];
  Block *block = arg.getOwner();
  if (!block || block->empty())
    return Value();
  Operation *terminator = block->getTerminator();
  if (redPos >= terminator->getNumOperands())
    return Value();

  // The single user of `v`, or null.
  auto singleUser = [](Value v) -> Operation * {
    auto uses = v.getUses();
    auto it = uses.begin();
    if (it == uses.end())
      return nullptr;
    Operation *user = it->getOwner();
    // This counts uses, not users: an op that takes the value twice has two uses and gives null.
    return ++it == uses.end() ? user : nullptr;
  };

  SmallVector<Operation *> chain;
  Value reduced;
  Value current = arg;
  while (true) {
    Operation *user = singleUser(current);
    // A second reader would see the partial result, and a user in a nested region may run any
    // number of times, so both end the match.
    if (!user || user->getBlock() != block)
      return Value();
    if (user == terminator) {
      // An empty chain means the argument is passed on unchanged, which reduces nothing. The final
      // value must also be yielded at position redPos, or it would feed another carried argument.
      if (chain.empty() || terminator->getOperand(redPos) != current)
        return Value();
      break;
    }
    // Any binary op without regions may be a combiner; its kind is not examined, so the caller has
    // to judge the ops it receives.
    if (user->getNumOperands() != 2 || user->getNumResults() != 1 ||
        user->getNumRegions() != 0)
      return Value();
    Value other = user->getOperand(0) == current ? user->getOperand(1)
                                                 : user->getOperand(0);
    if (other == current)
      return Value();
    // Only the first combiner supplies the returned value. For s1 = add(arg, x), s2 = max(s1, y)
    // and yield s2, the function returns x and appends add, then max.
    if (chain.empty())
      reduced = other;
    chain.push_back(user);
    current = user->getResult(0);
  }
  combinerOps.append(chain.begin(), chain.end());
  return reduced;
}

} // namespace norv
