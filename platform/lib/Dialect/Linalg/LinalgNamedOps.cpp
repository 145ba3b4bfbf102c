//===- LinalgNamedOps.cpp - The table-driven named structured ops ---------===//
//
// Parses the rows of LinalgNamedOps.def into NamedOpSpec records and
// implements, once for all rows, the maps (with strides and dilations),
// builders, bodies and verifiers of the named ops, and those of the named
// elementwise ops.
//
//===----------------------------------------------------------------------===//
#include "LinalgDetail.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/NorvContext.h>

#include <wexo/ErrorHandling.h>
#include <wexo/STLExtras.h>

#include <algorithm>
#include <mutex>
#include <tuple>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

//===----------------------------------------------------------------------===//
// Parsing the table
//===----------------------------------------------------------------------===//

namespace {
// Rows are compiled into the program, so a malformed one is a programming error and ends the
// process. The noreturn attribute also lets the lambda loopIndex finish on this call without
// returning a value.
[[noreturn]] void badRow(StringRef name, const Twine &why) {
  wexo::report_fatal_error(Twine("malformed linalg named-op row '") + name +
                           "': " + why);
}

// Empty parts are kept, because an empty operand entry has a meaning in the map text. Splitting
// "a;;b" at ';' gives "a", "" and "b", and "a;" gives "a" and "". The parts are views into the
// given text and live no longer than it does.
SmallVector<StringRef> splitTrimmed(StringRef text, char sep) {
  SmallVector<StringRef> parts;
  while (true) {
    auto [head, tail] = text.split(sep);
    parts.push_back(head.trim());
    // When the separator is absent, split returns the whole text as the head, so equal sizes mark
    // the last part. A trailing separator leaves an empty but non-null tail, which gets one more
    // round and adds the final empty part.
    if (tail.data() == nullptr || head.size() == text.size())
      break;
    text = tail;
  }
  return parts;
}
} // namespace

// Decides in one place whether a row may carry its own "indexing_maps". The attribute name list,
// the map lookup and the verifier all ask this, so a name added here changes all three, and
// verifyUserMatmulMaps must then understand the new row's dims.
bool NamedOpSpec::acceptsUserMaps() const {
  return family == NamedOpFamily::Contraction && numWindowDims == 0 &&
         operandExprs.size() == 3 &&
         (name == "matmul" || name == "batch_matmul" ||
          name == "batch_reduce_matmul" || name == "mmt4d" ||
          name == "batch_mmt4d");
}

// Operands are separated by ';', their results by ',', the terms of a sum by '+', and a factor
// follows '*'. For example, loops "m n k", iterators "ppr" and maps "m,k;k,n;m,n" give three loops
// d0, d1, d2, with d2 a reduction, and the first operand read through (d0, d2).
NamedOpSpec linalg::detail::parseNamedOpSpec(StringRef name,
                                             NamedOpFamily family,
                                             StringRef loops,
                                             StringRef iterators,
                                             StringRef maps) {
  NamedOpSpec spec;
  spec.name = name.str();
  spec.family = family;
  SmallVector<StringRef> loopNames;
  // Runs of spaces produce empty parts, which are skipped here so that they do not count as loops.
  for (StringRef l : splitTrimmed(loops, ' '))
    if (!l.empty())
      loopNames.push_back(l);
  if (loopNames.size() != iterators.size())
    badRow(name, "loop and iterator counts differ");
  for (char c : iterators) {
    if (c == 'p')
      spec.iterators.push_back(utils::IteratorType::parallel);
    else if (c == 'r')
      spec.iterators.push_back(utils::IteratorType::reduction);
    else
      badRow(name, "bad iterator letter");
  }
  // A name's position in the loop list is its dim number in the maps, so reordering the loops of a
  // row renumbers the dims of that op.
  auto loopIndex = [&](StringRef l) -> unsigned {
    for (unsigned i = 0; i < loopNames.size(); ++i)
      if (loopNames[i] == l)
        return i;
    badRow(name, Twine("unknown loop '") + l + "'");
  };
  // Starting at -1 makes a row without any factor end up with zero window dims after the +1 below.
  int maxWindow = -1;
  for (StringRef operand : splitTrimmed(maps, ';')) {
    SmallVector<NamedMapExpr> exprs;
    // An empty entry describes an operand without dimensions. It still adds an empty list, so that
    // the index into operandExprs stays equal to the operand number.
    if (!operand.empty()) {
      for (StringRef exprText : splitTrimmed(operand, ',')) {
        NamedMapExpr expr;
        for (StringRef termText : splitTrimmed(exprText, '+')) {
          // Without a '*' the factor is empty and the term keeps its default attrIndex; readers of
          // the spec treat a negative index as no factor.
          auto [loop, factor] = termText.split('*');
          NamedMapTerm term;
          term.loop = loopIndex(loop.trim());
          factor = factor.trim();
          if (!factor.empty()) {
            // A factor is one letter plus at least one digit: S1 picks element 1 of "strides" and
            // D1 element 1 of "dilations". getAsInteger returns true on failure, hence the error
            // branch on a true result.
            if (factor.size() < 2 || (factor[0] != 'S' && factor[0] != 'D'))
              badRow(name, "bad factor");
            term.isDilation = factor[0] == 'D';
            unsigned index = 0;
            if (factor.drop_front().getAsInteger(10, index))
              badRow(name, "bad factor index");
            term.attrIndex = static_cast<int>(index);
            maxWindow = std::max(maxWindow, term.attrIndex);
          }
          expr.terms.push_back(term);
        }
        exprs.push_back(std::move(expr));
      }
    }
    spec.operandExprs.push_back(std::move(exprs));
  }
  // The last entry is the init and those before it are the inputs, so fewer than two entries
  // cannot describe an op.
  if (spec.operandExprs.size() < 2)
    badRow(name, "expected at least one input and an init");
  // Strides and dilations share one index space, so the highest index of either kind sets the
  // length of both attributes. A row using S0, S1, D0 and D1 has two window dims.
  spec.numWindowDims = static_cast<unsigned>(maxWindow + 1);
  return spec;
}

// The function-local static parses each row once, on first use, with thread-safe initialization.
// It also gives the spec a fixed address for the life of the program, which NamedOpMapCache relies
// on as part of its key.
#define NORV_LINALG_NAMED_OP(CLASS, NAME, FAMILY, LOOPS, ITERS, MAPS)          \
  const NamedOpSpec &CLASS::getSpec() {                                        \
    static const NamedOpSpec spec =                                            \
        parseNamedOpSpec(NAME, NamedOpFamily::FAMILY, LOOPS, ITERS, MAPS);     \
    return spec;                                                               \
  }
#include <norv/Dialect/Linalg/LinalgNamedOps.def>
#undef NORV_LINALG_NAMED_OP

//===----------------------------------------------------------------------===//
// Shared implementation of the table ops
//===----------------------------------------------------------------------===//

ArrayRef<StringRef>
linalg::detail::getNamedOpAttributeNames(const NamedOpSpec &spec) {
  // The arrays are static because the returned ArrayRef only points at them. The first two cases
  // cannot overlap, since acceptsUserMaps requires a row without window dims.
  static const StringRef withMaps[] = {"cast", "indexing_maps",
                                       "operandSegmentSizes"};
  static const StringRef withWindow[] = {"cast", "dilations",
                                         "operandSegmentSizes", "strides"};
  static const StringRef plain[] = {"cast", "operandSegmentSizes"};
  if (spec.acceptsUserMaps())
    return withMaps;
  if (spec.numWindowDims > 0)
    return withWindow;
  return plain;
}

SmallVector<int64_t>
linalg::detail::getNamedOpWindowAttr(Operation *op, const NamedOpSpec &spec,
                                     StringRef name) {
  // A missing attribute means a stride or dilation of 1 in each window dim. One with the wrong
  // element count is also read as ones, which keeps the indexing by attrIndex within bounds on an
  // op that verifyNamedOp has yet to reject.
  SmallVector<int64_t> values(spec.numWindowDims, 1);
  if (auto attr = op->getAttrOfType<DenseIntElementsAttr>(name)) {
    if (attr.getNumElements() != static_cast<int64_t>(spec.numWindowDims))
      return values;
    unsigned i = 0;
    for (const wexo::APInt &v : attr)
      values[i++] = v.getSExtValue();
  }
  return values;
}

DenseIntElementsAttr
linalg::detail::getNamedOpWindowElements(Operation *op, const NamedOpSpec &spec,
                                         StringRef name) {
  // An attribute that is present is returned unchanged, without a look at its element count. Only
  // an absent one is replaced by a tensor of ones.
  if (auto attr = op->getAttrOfType<DenseIntElementsAttr>(name))
    return attr;
  Builder b(op->getContext());
  return b.getI64TensorAttr(SmallVector<int64_t>(spec.numWindowDims, 1));
}

namespace {
/// The maps of the table row (the user's "indexing_maps" ignored).
ArrayAttr getNamedOpIndexingMapsDefault(Operation *op,
                                        const NamedOpSpec &spec) {
  // Rebuilds each operand's map from its parsed terms. A result written as "h*S0+k*D0", with h as
  // d0, k as d1, stride 2 and dilation 3, becomes d0 * 2 + d1 * 3.
  NorvContext *ctx = op->getContext();
  SmallVector<int64_t> strides = getNamedOpWindowAttr(op, spec, "strides");
  SmallVector<int64_t> dilations = getNamedOpWindowAttr(op, spec, "dilations");
  unsigned numLoops = static_cast<unsigned>(spec.iterators.size());
  SmallVector<Attribute> maps;
  for (const SmallVector<NamedMapExpr> &exprs : spec.operandExprs) {
    SmallVector<AffineExpr> results;
    for (const NamedMapExpr &expr : exprs) {
      // The null expression stands for an empty sum, so the first term is taken as it is and a
      // one-term result stays a plain dim. Other code depends on that, since it recognizes loops
      // by casting to AffineDimExpr.
      AffineExpr sum;
      for (const NamedMapTerm &term : expr.terms) {
        AffineExpr t = getAffineDimExpr(term.loop, ctx);
        if (term.attrIndex >= 0)
          t = t * (term.isDilation ? dilations[term.attrIndex]
                                   : strides[term.attrIndex]);
        sum = sum ? sum + t : t;
      }
      results.push_back(sum);
    }
    maps.push_back(
        AffineMapAttr::get(AffineMap::get(numLoops, 0, results, ctx)));
  }
  return ArrayAttr::get(ctx, maps);
}
} // namespace

namespace {
/// The default maps of the table rows, built once per context for each row
/// and pair of window attributes: the maps of a named op are asked for many
/// times per rewrite, and building them uniques several expressions and
/// maps each time.
struct NamedOpMapCache {
  using Key = std::tuple<const NamedOpSpec *, const void *, const void *>;
  // Guards the table below, which several threads working in one context may read and fill at the
  // same time.
  std::mutex mutex;
  wexo::DenseMap<Key, ArrayAttr> maps;
};

// The lock is returned to the caller and released when it goes out of scope. With multithreading
// disabled it comes back unlocked, which skips the cost of the mutex.
std::unique_lock<std::mutex> lockCache(NorvContext *ctx,
                                       NamedOpMapCache &cache) {
  std::unique_lock<std::mutex> lock(cache.mutex, std::defer_lock);
  if (ctx->isMultithreadingEnabled())
    lock.lock();
  return lock;
}

/// The default maps of `op`'s row, from the context's cache.
ArrayAttr getCachedDefaultMaps(Operation *op, const NamedOpSpec &spec) {
  // The maps depend on the row and, for window ops, on the two attributes
  // (uniqued, so their storage identifies them).
  const void *strides = nullptr, *dilations = nullptr;
  // Rows without window dims leave both pointers null and share one entry per row. An op that
  // omits an attribute also contributes null, so it gets a separate entry from one that spells out
  // ones, though their maps are equal.
  if (spec.numWindowDims != 0) {
    strides = op->getAttr("strides").getAsOpaquePointer();
    dilations = op->getAttr("dilations").getAsOpaquePointer();
  }
  NorvContext *ctx = op->getContext();
  NamedOpMapCache &cache = ctx->getOrCreateImpl<NamedOpMapCache>();
  NamedOpMapCache::Key key{&spec, strides, dilations};
  {
    // The inner scope releases the lock before the maps are built. Without it, the second
    // lockCache call below would wait on a mutex this thread already holds.
    auto lock = lockCache(ctx, cache);
    auto it = cache.maps.find(key);
    if (it != cache.maps.end())
      return it->second;
  }
  // Built outside the lock: building uniques attributes in the context.
  ArrayAttr maps = getNamedOpIndexingMapsDefault(op, spec);
  // Two threads may miss together and both build the maps. try_emplace keeps the first entry, and
  // since attributes are uniqued both threads hold the same ArrayAttr, so returning the local one
  // is correct.
  auto lock = lockCache(ctx, cache);
  cache.maps.try_emplace(key, maps);
  return maps;
}
} // namespace

ArrayAttr linalg::detail::getNamedOpIndexingMaps(Operation *op,
                                                 const NamedOpSpec &spec) {
  // User maps take precedence only for rows that accept them. On other rows the attribute is
  // ignored here and verifyNamedOp reports it.
  if (spec.acceptsUserMaps())
    if (auto user = op->getAttrOfType<ArrayAttr>("indexing_maps"))
      return user;
  return getCachedDefaultMaps(op, spec);
}

namespace {
// An absent "cast" attribute means a signed conversion.
bool isUnsignedCast(Operation *op) {
  auto cast = op->getAttrOfType<TypeFnAttr>("cast");
  return cast && cast.getValue() == TypeFn::cast_unsigned;
}

/// The body of a table op of `family` on block arguments `args`.
void buildNamedBody(OpBuilder &b, Location loc, NamedOpFamily family,
                    bool isUnsigned, ValueRange args) {
  // The last argument is the init's current element and serves as the accumulator. Inputs are
  // converted to its type before any arithmetic, so i8 inputs with an i32 init are multiplied as
  // i32.
  Type outType = args.back().getType();
  Value acc = args.back();
  auto in = [&](unsigned i) {
    return convertScalar(b, loc, args[i], outType, isUnsigned);
  };
  Value result;
  switch (family) {
  // Operands are converted one statement at a time so the ops come out in
  // operand order whatever the compiler's argument evaluation order.
  case NamedOpFamily::Contraction: {
    Value lhs = in(0);
    Value rhs = in(1);
    Value mul = buildScalarBinary(b, loc, ScalarBinary::Mul, lhs, rhs);
    result = buildScalarBinary(b, loc, ScalarBinary::Add, acc, mul);
    break;
  }
  // Inputs 2 and 3 are the zero points of inputs 0 and 1, and each is subtracted after conversion
  // to the output type. With a = 5, azp = 3, bv = 10, bzp = 4 and an accumulator of 1, the result
  // is 1 + 2 * 6 = 13.
  case NamedOpFamily::QuantizedContraction: {
    Value a = in(0);
    Value azp = in(2);
    Value lhs = buildScalarBinary(b, loc, ScalarBinary::Sub, a, azp);
    Value bv = in(1);
    Value bzp = in(3);
    Value rhs = buildScalarBinary(b, loc, ScalarBinary::Sub, bv, bzp);
    Value mul = buildScalarBinary(b, loc, ScalarBinary::Mul, lhs, rhs);
    result = buildScalarBinary(b, loc, ScalarBinary::Add, acc, mul);
    break;
  }
  // The pooling cases combine only args[0] with the accumulator; any further input plays no part
  // in the computed value.
  case NamedOpFamily::PoolingSum:
    result = buildScalarBinary(b, loc, ScalarBinary::Add, acc, in(0));
    break;
  case NamedOpFamily::PoolingMax:
    result = buildScalarBinary(b, loc, ScalarBinary::Max, acc, in(0));
    break;
  case NamedOpFamily::PoolingMin:
    result = buildScalarBinary(b, loc, ScalarBinary::Min, acc, in(0));
    break;
  // The conversion is unsigned whatever the "cast" attribute says, to agree with the unsigned
  // comparison. An i8 element with all bits set must widen to 255 here, not to -1.
  case NamedOpFamily::PoolingMaxUnsigned:
    result = buildScalarBinary(
        b, loc, ScalarBinary::MaxUnsigned, acc,
        convertScalar(b, loc, args[0], outType, /*isUnsigned=*/true));
    break;
  case NamedOpFamily::PoolingMinUnsigned:
    result = buildScalarBinary(
        b, loc, ScalarBinary::MinUnsigned, acc,
        convertScalar(b, loc, args[0], outType, /*isUnsigned=*/true));
    break;
  case NamedOpFamily::FillRandom: {
    // A linear congruential generator seeded per element by the seed and
    // the two loop indices; its i32 state is scaled into [min, max).
    Type i32 = b.getI32Type(), f64 = b.getF64Type();
    auto constI32 = [&](int64_t v) -> Value {
      return b.create<arith::ConstantOp>(loc, b.getIntegerAttr(i32, v));
    };
    auto constF64 = [&](double v) -> Value {
      return b.create<arith::ConstantOp>(loc, b.getFloatAttr(f64, v));
    };
    // The inputs are the lower bound, the upper bound and the seed, in that order.
    Value seed = convertScalar(b, loc, args[2], i32, false);
    Value multiplier = constI32(1103515245), increment = constI32(12345);
    Value state = seed;
    // Each round computes (index + state) * multiplier + increment in wrapping i32 arithmetic,
    // feeding the first round's state into the second. The state depends only on the seed and the
    // indices, so elements can be computed in any order and the same seed gives the same tensor.
    for (int64_t dim = 0; dim < 2; ++dim) {
      Value index = b.create<IndexOp>(loc, dim);
      Value asI32 = b.create<arith::IndexCastOp>(loc, i32, index);
      Value mixed = b.create<arith::AddIOp>(loc, asI32, state);
      Value scaled = b.create<arith::MulIOp>(loc, mixed, multiplier);
      state = b.create<arith::AddIOp>(loc, scaled, increment);
    }
    Value lo = convertScalar(b, loc, args[0], f64, false);
    Value hi = convertScalar(b, loc, args[1], f64, false);
    Value range = b.create<arith::SubFOp>(loc, hi, lo);
    // The constant is 2 to the power -32, so scale is the width of the range divided by the number
    // of i32 values.
    Value scale =
        b.create<arith::MulFOp>(loc, range, constF64(2.3283064365386963e-10));
    // The state is read as signed, so half the range is added to move its lowest value onto lo.
    // With lo = 0 and hi = 1 the offset is 0.5; a state of -2147483648 gives 0 and a state of 0
    // gives 0.5.
    Value offset = b.create<arith::AddFOp>(
        loc, b.create<arith::MulFOp>(loc, constF64(2147483648.0), scale), lo);
    Value asFloat = b.create<arith::SIToFPOp>(loc, f64, state);
    Value value = b.create<arith::AddFOp>(
        loc, b.create<arith::MulFOp>(loc, asFloat, scale), offset);
    result = convertScalar(b, loc, value, outType, false);
    break;
  }
  }
  b.create<YieldOp>(loc, ValueRange{result});
}
} // namespace

void linalg::detail::buildNamedOp(OpBuilder &b, OperationState &state,
                                  const NamedOpSpec &spec,
                                  TypeRange resultTypes, ValueRange inputs,
                                  ValueRange outputs,
                                  ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, inputs, outputs, /*withSegments=*/false);
  state.addTypes(resultTypes);
  state.addAttributes(attrs);
  // With wrong counts the body builder would index past its arguments, so an empty region is added
  // instead. The operands and attributes are already in the state, which leaves the mismatch for
  // the verifier to report.
  if (inputs.size() != spec.getNumInputs() || outputs.size() != 1) {
    state.addRegion();
    return;
  }
  // The op does not exist yet, so "cast" is read from the attribute list and not through
  // isUnsignedCast. The default is signed in both places.
  bool isUnsigned = false;
  for (const NamedAttribute &a : attrs)
    if (a.getName().getValue() == "cast")
      if (auto t = dyn_cast<TypeFnAttr>(a.getValue()))
        isUnsigned = t.getValue() == TypeFn::cast_unsigned;
  NamedOpFamily family = spec.family;
  // The body is built through a separate builder, which leaves the insertion point of b where the
  // caller set it.
  OpBuilder local(b.getContext());
  buildStructuredRegion(local, state, inputs, outputs,
                        [&](OpBuilder &nb, Location loc, ValueRange args) {
                          buildNamedBody(nb, loc, family, isUnsigned, args);
                        });
}

// Creates the body for an op that already exists, using the same generator as buildNamedOp so that
// both routes give the same ops. On a wrong operand count it returns without adding a block.
void linalg::detail::populateNamedOpRegion(OpBuilder &b, Operation *op,
                                           const NamedOpSpec &spec) {
  if (op->getNumOperands() != spec.operandExprs.size() ||
      !hasBuildableOperands(op))
    return;
  bool isUnsigned = isUnsignedCast(op);
  NamedOpFamily family = spec.family;
  createStructuredBlock(b, op,
                        [&](OpBuilder &nb, Location loc, ValueRange args) {
                          buildNamedBody(nb, loc, family, isUnsigned, args);
                        });
}

LogicalResult linalg::detail::verifyNamedOpArity(Operation *op,
                                                 const NamedOpSpec &spec) {
  if (op->getNumOperands() != spec.operandExprs.size())
    return op->emitOpError("expected ")
           << spec.getNumInputs() << " input(s) and one init";
  return success();
}

namespace {
/// The user "indexing_maps" of a matmul-like op must keep the op the
/// contraction its name says: only plain loop dims; the batch loop (d0 of
/// the batch forms) leading every map it appears in by default and absent
/// from the others; after it, each pair of results (one pair for matmul,
/// two for mmt4d) the default pair of the operand, in order or swapped (a
/// transposed operand or result).
LogicalResult verifyUserMatmulMaps(Operation *op, const NamedOpSpec &spec,
                                   ArrayAttr userMaps) {
  // Batch forms are recognized by their name prefix, so a row that accepts user maps and has a
  // batch loop must be named this way and have that loop as d0.
  bool hasBatch = StringRef(spec.name).starts_with("batch_");
  ArrayAttr defaults = getCachedDefaultMaps(op, spec);
  for (size_t i = 0; i < spec.operandExprs.size(); ++i) {
    AffineMap map = cast<AffineMapAttr>(userMaps[i]).getValue();
    SmallVector<unsigned> expected;
    for (const NamedMapExpr &expr : spec.operandExprs[i])
      expected.push_back(expr.terms.front().loop);
    SmallVector<unsigned> actual;
    for (AffineExpr result : map.getResults()) {
      auto dim = dyn_cast<AffineDimExpr>(result);
      if (!dim)
        return op->emitOpError("expected indexing_map #")
               << i << " to have only loop dims as results";
      actual.push_back(dim.getPosition());
    }
    // The lengths must agree before the pair loop, which indexes both lists with the same
    // position.
    if (actual.size() != expected.size())
      return op->emitOpError("expected indexing_map #")
             << i << " to have " << expected.size() << " results";
    size_t first = 0;
    // Whether an operand carries the batch loop is read from its default map. Where the default
    // starts with d0 the user map must too, and the pairs start after it; where it does not, d0
    // may not appear at all.
    if (hasBatch && expected.front() == 0) {
      if (actual.front() != 0)
        return op->emitOpError("expected indexing_map #")
               << i << " to start with the batch dim d0";
      first = 1;
    } else if (hasBatch && wexo::is_contained(actual, 0u)) {
      return op->emitOpError("expected indexing_map #")
             << i << " not to use the batch dim d0";
    }
    // Only a swap inside a pair is allowed. For defaults (d0, d2, d3, d5), the map (d2, d0, d3,
    // d5) passes, while (d0, d3, d2, d5) fails because it mixes the pairs. An odd number of
    // remaining dims fails outright.
    bool pairsMatch = (expected.size() - first) % 2 == 0;
    for (size_t p = first; pairsMatch && p + 1 < expected.size(); p += 2) {
      bool inOrder =
          actual[p] == expected[p] && actual[p + 1] == expected[p + 1];
      bool swapped =
          actual[p] == expected[p + 1] && actual[p + 1] == expected[p];
      pairsMatch = inOrder || swapped;
    }
    if (!pairsMatch)
      return op->emitOpError("expected indexing_map #")
             << i << " to read the dims of "
             << cast<AffineMapAttr>(defaults[i]).getValue()
             << " with each pair in either order";
  }
  return success();
}
} // namespace

// Expects the operand count, the map count and the operand ranks to have been checked already, as
// verifyNamedOpArity and verifyStructuredOp do, because the loops below index the maps, the spec
// and the shapes together.
LogicalResult linalg::detail::verifyNamedOp(Operation *op,
                                            const NamedOpSpec &spec) {
  if (Attribute castAttr = op->getAttr("cast");
      castAttr && !isa<TypeFnAttr>(castAttr))
    return op->emitOpError("expected \"cast\" to be a #linalg.type_fn");
  if (Attribute maps = op->getAttr("indexing_maps")) {
    if (!spec.acceptsUserMaps())
      return op->emitOpError("does not take \"indexing_maps\"");
    auto userMaps = dyn_cast<ArrayAttr>(maps);
    if (!userMaps)
      return op->emitOpError("expected indexing_maps to hold affine maps");
    if (failed(verifyUserMatmulMaps(op, spec, userMaps)))
      return failure();
  }
  // These checks must precede the calls to getNamedOpWindowAttr below, which would read an
  // attribute of the wrong length as ones and hide the mistake.
  for (StringRef name : {StringRef("strides"), StringRef("dilations")}) {
    Attribute attr = op->getAttr(name);
    if (!attr)
      continue;
    if (spec.numWindowDims == 0)
      return op->emitOpError("does not take \"") << name << "\"";
    auto dense = dyn_cast<DenseIntElementsAttr>(attr);
    if (!dense ||
        dense.getNumElements() != static_cast<int64_t>(spec.numWindowDims))
      return op->emitOpError("expected \"")
             << name << "\" to be a dense integer tensor of "
             << spec.numWindowDims << " element(s)";
    for (const wexo::APInt &v : dense)
      if (v.getSExtValue() <= 0)
        return op->emitOpError("expected positive \"") << name << "\"";
  }
  // The init's shape must be consistent with the loop extents the inputs
  // give (static sizes only).
  LinalgOp linalgOp(op);
  SmallVector<int64_t> ranges = linalgOp.getStaticLoopRanges();
  SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
  // User maps may differ from the row's expressions, so the window check, which reads those
  // expressions, is skipped for them. They hold only plain dims anyway, as verified above.
  bool userMaps = spec.acceptsUserMaps() && op->getAttr("indexing_maps");
  SmallVector<int64_t> strides = getNamedOpWindowAttr(op, spec, "strides");
  SmallVector<int64_t> dilations = getNamedOpWindowAttr(op, spec, "dilations");
  for (unsigned i = 0; i < op->getNumOperands(); ++i) {
    auto shaped = dyn_cast<ShapedType>(op->getOperand(i).getType());
    if (!shaped || !shaped.hasRank())
      continue;
    for (unsigned r = 0; r < maps[i].getNumResults(); ++r) {
      if (shaped.isDynamicDim(r))
        continue;
      auto dim = dyn_cast<AffineDimExpr>(maps[i].getResult(r));
      if (!dim && !userMaps && r < spec.operandExprs[i].size()) {
        // A window dim must hold the last element the loops reach.
        int64_t last = 0;
        bool known = true;
        for (const NamedMapTerm &term : spec.operandExprs[i][r].terms) {
          int64_t extent = ranges[term.loop];
          // One dynamic extent makes the reach unknown at compile time, so the whole dimension is
          // left unchecked.
          if (ShapedType::isDynamic(extent)) {
            known = false;
            break;
          }
          int64_t coef = term.attrIndex < 0 ? 1
                         : term.isDilation  ? dilations[term.attrIndex]
                                            : strides[term.attrIndex];
          int64_t span = 0;
          // Large strides or sizes could wrap int64 and make a window look small enough, so both
          // steps test for overflow and report it as an error.
          if (__builtin_mul_overflow(extent - 1, coef, &span) ||
              __builtin_add_overflow(last, span, &last))
            return op->emitOpError("window of dim ")
                   << r << " of operand #" << i << " overflows";
        }
        if (known && last >= shaped.getDimSize(r))
          return op->emitOpError("expected dim ")
                 << r << " of operand #" << i << " to be at least "
                 << (last + 1) << " but it is " << shaped.getDimSize(r);
        continue;
      }
      // A loop is also skipped when the first operand dimension that names it is dynamic, because
      // getStaticLoopRanges then reports the loop as dynamic.
      if (!dim || ShapedType::isDynamic(ranges[dim.getPosition()]))
        continue;
      if (shaped.getDimSize(r) != ranges[dim.getPosition()])
        return op->emitOpError("inferred loop extent ")
               << ranges[dim.getPosition()] << " of loop d" << dim.getPosition()
               << " does not match dim " << r << " of operand #" << i << " ("
               << shaped.getDimSize(r) << ")";
    }
  }
  return success();
}

//===----------------------------------------------------------------------===//
// Named elementwise ops
//===----------------------------------------------------------------------===//

void linalg::detail::buildElementwiseNamedOp(
    OpBuilder &b, OperationState &state, ElementwiseKind kind,
    TypeRange resultTypes, ValueRange inputs, ValueRange outputs,
    ArrayRef<NamedAttribute> attrs) {
  addStructuredOperands(state, inputs, outputs, /*withSegments=*/false);
  state.addTypes(resultTypes);
  state.addAttributes(attrs);
  // As in buildNamedOp, a wrong operand count gets an empty region, since the body builder expects
  // exactly as many inputs as the kind's arity.
  if (inputs.size() != getElementwiseArity(kind) || outputs.size() != 1) {
    state.addRegion();
    return;
  }
  OpBuilder local(b.getContext());
  buildStructuredRegion(local, state, inputs, outputs,
                        [kind](OpBuilder &nb, Location loc, ValueRange args) {
                          Value v = buildElementwiseBody(nb, loc, kind, args);
                          nb.create<YieldOp>(loc, ValueRange{v});
                        });
}

void linalg::detail::populateElementwiseRegion(OpBuilder &b, Operation *op,
                                               ElementwiseKind kind) {
  // The extra operand is the init. On a mismatch the op is left without a new body, and
  // verifyElementwiseNamedOp reports the count.
  if (op->getNumOperands() != getElementwiseArity(kind) + 1 ||
      !hasBuildableOperands(op))
    return;
  createStructuredBlock(b, op,
                        [kind](OpBuilder &nb, Location loc, ValueRange args) {
                          Value v = buildElementwiseBody(nb, loc, kind, args);
                          nb.create<YieldOp>(loc, ValueRange{v});
                        });
}

LogicalResult linalg::detail::verifyElementwiseNamedOp(Operation *op,
                                                       ElementwiseKind kind) {
  unsigned arity = getElementwiseArity(kind);
  if (op->getNumOperands() != arity + 1)
    return op->emitOpError("expected ") << arity << " input(s) and one init";
  // Inputs fill operands 0 to arity - 1, so the init sits at index arity.
  Type init = op->getOperand(arity).getType();
  auto initShaped = dyn_cast<ShapedType>(init);
  for (unsigned i = 0; i < arity; ++i) {
    auto shaped = dyn_cast<ShapedType>(op->getOperand(i).getType());
    if (!shaped || !initShaped)
      continue;
    // Sizes are compared exactly, with no broadcasting, and a dynamic size matches only another
    // dynamic one: a 4x? input with a 4x8 init is rejected. Scalar operands were skipped above
    // because they have no shape.
    if (shaped.getShape() != initShaped.getShape())
      return op->emitOpError("expected input #")
             << i << " to have the shape of the init";
  }
  return success();
}
