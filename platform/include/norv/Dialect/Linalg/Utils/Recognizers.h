//===- Recognizers.h - Kinds of structured ops by maps and body -*- C++ -*-===//
//
// Tests that tell what a structured op computes from its indexing maps,
// iterator types and body alone, so that a `linalg.generic` and the named
// op it is equivalent to get the same answer: contractions, convolutions
// and poolings, copies, fills, broadcasts, transposes and single-op
// elementwise computations, and the classification of the loops of
// contractions and convolutions. Each test states exactly what it accepts;
// all of them are pure queries that create nothing.
//
// Terms used below:
//  - a cast is an op with one operand and one result that implements
//    `CastOpInterface` (extensions, truncations, int/float conversions);
//  - "strip casts" follows a value through such ops to their source;
//  - the payload is the body block of the op; its arguments are the
//    element values of the inputs, then of the inits.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>
#include <wexo/raw_ostream.h>

#include <cstdint>
#include <optional>

namespace norv {
namespace linalg {

//===----------------------------------------------------------------------===//
// Contractions
//===----------------------------------------------------------------------===//

/// The loops of a contraction by role; each list holds loop positions in
/// ascending order.
struct ContractionDimensions {
  /// In both inputs and the output (parallel).
  SmallVector<unsigned, 2> batch;
  /// In the first input and the output only (parallel).
  SmallVector<unsigned, 2> m;
  /// In the second input and the output only (parallel).
  SmallVector<unsigned, 2> n;
  /// In both inputs and not in the output (reduction).
  SmallVector<unsigned, 2> k;
};

namespace detail {
/// True when `block` computes yield(R(init, E(a, b))): its terminator yields
/// one value, which is (after stripping casts) the result of a two-operand
/// op R whose operands are the last block argument and (after stripping
/// casts) the result of a two-operand op E, whose operands strip to the
/// first and second block arguments (one each, either order); the block
/// holds nothing but E, R, casts and the terminator; and
/// `isaPair(E, R)` holds. Says why it refuses on `errs`.
bool isContractionBody(
    Block &block, wexo::function_ref<bool(Operation *, Operation *)> isaPair,
    wexo::raw_ostream &errs = wexo::nulls());
} // namespace detail

/// The loop roles of an op whose first two inputs and first init have the
/// maps `indexingMaps[0..2]` (projected permutations), classified by maps
/// alone (see `ContractionDimensions`). Fails when a map is not a projected
/// permutation, fewer than three maps are given, or some loop fits no role.
FailureOr<ContractionDimensions>
inferContractionDims(ArrayRef<AffineMap> indexingMaps);

/// As above on `op`'s maps (first two inputs, first init; further inputs
/// must use no loop), and additionally fails unless the op has exactly one
/// init, at least two inputs, batch/m/n loops are parallel and k loops are
/// reductions.
FailureOr<ContractionDimensions> inferContractionDims(LinalgOp op);

/// True when `op` is a contraction: exactly two inputs and one init, every
/// map a projected permutation, `inferContractionDims` succeeds with at
/// least one k loop, and the body is a contraction body
/// (`detail::isContractionBody`) whose pair is mulf/addf, muli/addi,
/// complex mul/add, or andi/ori on i1.
bool isaContractionOpInterface(LinalgOp op);

/// The pair test used by `isaContractionOpInterface`.
bool isSupportedContractionPair(Operation *elem, Operation *reduce);

//===----------------------------------------------------------------------===//
// Convolutions and poolings
//===----------------------------------------------------------------------===//

/// The loops of a convolution or pooling by role. Loop lists are in
/// ascending loop order, except `outputImage` and `filterLoop`, which are
/// in the order of the image dimensions they index (for the usual layouts,
/// height then width); `strides` and `dilations` follow `outputImage`.
struct ConvolutionDimensions {
  /// In image and output, not in the filter.
  SmallVector<unsigned, 2> batch;
  /// Window position: paired with a filter loop in one image dimension,
  /// and in the output.
  SmallVector<unsigned, 2> outputImage;
  /// In filter and output, not in the image.
  SmallVector<unsigned, 2> outputChannel;
  /// Window offset: paired with an output-image loop in one image dimension,
  /// and in the filter.
  SmallVector<unsigned, 2> filterLoop;
  /// In image and filter, not in the output (reduction).
  SmallVector<unsigned, 2> inputChannel;
  /// In image, filter and output (depthwise channel).
  SmallVector<unsigned, 2> depth;
  SmallVector<int64_t, 2> strides;
  SmallVector<int64_t, 2> dilations;
};

/// The loop roles of `op` read from its maps: the image is input 0, the
/// filter input 1, the output init 0 (further inputs must use no loop). The
/// filter and output maps must be projected permutations; each image result
/// is a plain loop or `a*s + b*d` (either order, constant coefficients
/// s, d >= 1, default 1) with a an output loop not in the filter and b a
/// filter loop not in the output. Fails when some loop fits no role, a
/// loop appears twice in the image, or the iterator types disagree with the
/// roles (batch, output image, output channel, depth parallel; filter
/// loop, input channel reduction).
FailureOr<ConvolutionDimensions> inferConvolutionDims(LinalgOp op);

/// True when `op` is a convolution or pooling: two shaped inputs (plus any
/// loop-free scalars) and one init, `inferConvolutionDims` succeeds (with
/// at least one output-image and one filter loop unless
/// `allowEmptyConvolvedDims`), and the body is either a contraction body
/// with a supported pair or a pooling body: yield(R(init, strip(in0))) with
/// R one of addf, addi, maximumf, maxnumf, maxsi, maxui, minimumf, minnumf,
/// minsi, minui, the filter argument unused and nothing else but casts.
bool isaConvolutionOpInterface(LinalgOp op,
                               bool allowEmptyConvolvedDims = false);

/// The window parameters of a matched convolution or pooling, one entry per
/// convolved (image) dimension in the op's order.
struct DilationsAndStrides {
  SmallVector<int64_t> dilations;
  SmallVector<int64_t> strides;
};

namespace detail {
/// `matchConvolutionOpOfType` for the table op named `opName` whose row is
/// `spec`; nullopt for rows that are not convolutions or poolings.
std::optional<DilationsAndStrides>
matchConvolutionOpOfSpec(LinalgOp op, StringRef opName,
                         const NamedOpSpec &spec);
} // namespace detail

/// When `op` computes what the named convolution or pooling `ConvOpTy`
/// computes, its dilations and strides (one entry per window dimension; for
/// `Conv1DOp`, `Conv2DOp` and `Conv3DOp`, which have no such attributes, 1
/// per convolved dimension). The named op itself matches with its
/// attributes' values (1 when absent). A `linalg.generic` matches when:
///  - it has the op's number of inputs, one init and the op's number of
///    loops, and its loops can be renumbered onto the op's loops so that
///    every map is the op's map with each `out*S + window*D` image result
///    written as `out*s + window*d` (terms in either order, constant
///    coefficients >= 1, no constant term) and the iterator types agree;
///    ops without window attributes accept only s = d = 1;
///  - its body is the op's body with no other op: for convolutions
///    yield(add(init, mul(x0, x1))) (either operand order) with addf/mulf on
///    floats and addi/muli on integers, the quantized forms with
///    sub(x0, zp0) and sub(x1, zp1) as factors; for poolings
///    yield(R(init, x0)) with R = addf/addi (sum), maximumf/maxsi (max),
///    minimumf/minsi (min), maxui (max_unsigned), minui (min_unsigned) and
///    the window argument unread. Each x is its input argument, possibly
///    converted to the init's element type by casts of the op's signedness
///    (signed, or unsigned for the unsigned poolings; the type-preserving
///    float and truncating casts either way);
///  - the element type is not i1 (boolean bodies are or/and, which callers
///    of this match would treat as arithmetic).
/// Nullopt otherwise, and for every other op.
template <typename ConvOpTy>
std::optional<DilationsAndStrides> matchConvolutionOpOfType(LinalgOp op) {
  return detail::matchConvolutionOpOfSpec(op, ConvOpTy::getOperationName(),
                                          ConvOpTy::getSpec());
}

/// True when `matchConvolutionOpOfType<ConvOpTy>(op)` gives a value.
template <typename ConvOpTy> bool isaConvolutionOpOfType(LinalgOp op) {
  return matchConvolutionOpOfType<ConvOpTy>(op).has_value();
}

//===----------------------------------------------------------------------===//
// Data movement
//===----------------------------------------------------------------------===//

/// True for `linalg.copy`, and for a generic with all loops parallel, one
/// shaped input and one init, both with identity maps, whose body only
/// yields the input argument.
bool isaCopyOpInterface(LinalgOp op);

/// The fill value when `op` is a generic filling its init: all loops
/// parallel, one init with an identity map, and either one non-shaped input
/// whose argument the body yields, or no input and a body yielding a value
/// defined outside the op. The init is not read.
std::optional<Value> isaFillOpInterface(GenericOp op);

/// The init dimensions that a broadcasting generic adds, ascending: all
/// loops parallel, one shaped input and one init with an identity map, the
/// input map a projected permutation with strictly increasing results and
/// fewer results than loops, and the body only yields the input argument.
std::optional<SmallVector<int64_t>> isaBroadcastOpInterface(GenericOp op);

/// The permutation `p` of a transposing generic (init dimension i is input
/// dimension p[i]): all loops parallel, one shaped input and one init, both
/// maps permutations, `p` not the identity, and the body only yields the
/// input argument.
std::optional<SmallVector<int64_t>> isaTransposeOpInterface(GenericOp op);

//===----------------------------------------------------------------------===//
// Elementwise
//===----------------------------------------------------------------------===//

/// True when every loop of `op` is parallel and every init's map is a
/// permutation (each output element is written once).
bool isElementwise(LinalgOp op);

/// True when every indexing map of `op` is a projected permutation (maps
/// of scalars, with no results, included).
bool allIndexingsAreProjectedPermutation(LinalgOp op);

/// True for a generic applying one op to one input: all loops parallel,
/// one shaped input with a projected-permutation map, one init with a
/// permutation map; the body is one single-result op without regions and
/// the terminator yielding its result; that op reads the input argument
/// (once or more), never the init argument, and its other operands (at most
/// one other operand position in total, so at most two operands) are values
/// defined outside the op. Unless `allowAnyDialect`, the body op belongs
/// to the arith, math or complex dialect.
bool isaElemwiseSingleUnaryOpInterface(GenericOp op,
                                       bool allowAnyDialect = false);

/// True for a generic combining two inputs with one op: all loops
/// parallel, two shaped inputs with projected-permutation maps, one init
/// with a permutation map; the body is one single-result op without regions
/// with exactly two operands, which are the two input arguments (one each,
/// either order), and the terminator yielding its result. The init argument
/// is not read. Unless `allowAnyDialect`, the body op belongs to the arith,
/// math or complex dialect.
bool isaElemwiseSingleBinaryOpInterface(GenericOp op,
                                        bool allowAnyDialect = false);

} // namespace linalg

//===----------------------------------------------------------------------===//
// Reductions
//===----------------------------------------------------------------------===//

/// Matches the reduction into loop-carried argument `redPos` of a body
/// block: `iterCarriedArgs[redPos]` feeds a chain of two-operand,
/// one-result ops of that block (the combiners), each value of the chain
/// used once, by the next combiner, and the last combiner's result is used
/// only by the terminator, as its operand `redPos`. Returns the operand of
/// the first combiner that is not the argument (the value reduced) and
/// appends the combiners, first to last, to `combinerOps`; returns null
/// (leaving `combinerOps` unchanged) when the body has another shape.
Value matchReduction(ArrayRef<BlockArgument> iterCarriedArgs, unsigned redPos,
                     SmallVectorImpl<Operation *> &combinerOps);

} // namespace norv
