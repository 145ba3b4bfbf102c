//===- Builders.h - Creation of types, attributes and operations ---------===//
//
// `Builder` is a context plus shorthand getters for the types, attributes,
// affine expressions and locations that IR construction needs. `OpBuilder`
// adds an insertion point (a block and a position in it) and creates, folds,
// clones and inserts operations and blocks there, telling an optional
// listener of every operation and block it inserts. Rewriters derive from
// `OpBuilder`, so code that takes a builder is also usable under a rewriter.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Location.h>
#include <norv/IR/Operation.h>
#include <norv/IR/OperationSupport.h>
#include <norv/IR/Region.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>
#include <wexo/ArrayRef.h>
#include <wexo/SmallVector.h>
#include <wexo/StringRef.h>
#include <wexo/Twine.h>

#include <cassert>
#include <utility>

namespace norv {

class IRMapping;
class NorvContext;

//===----------------------------------------------------------------------===//
// Builder
//===----------------------------------------------------------------------===//

/// Shorthand for uniqued IR objects of one context. Cheap to copy.
class Builder {
public:
  explicit Builder(NorvContext *context) : context(context) {}

  NorvContext *getContext() const { return context; }

  // Locations.
  Location getUnknownLoc();
  /// A fused location of `locs` (flattened and deduplicated; a single
  /// location is returned as is).
  Location getFusedLoc(ArrayRef<Location> locs,
                       Attribute metadata = Attribute());

  // Types.
  FloatType getBF16Type();
  FloatType getF16Type();
  FloatType getF32Type();
  FloatType getF64Type();
  IndexType getIndexType();
  IntegerType getI1Type();
  IntegerType getI8Type();
  IntegerType getI16Type();
  IntegerType getI32Type();
  IntegerType getI64Type();
  IntegerType getIntegerType(unsigned width);
  FunctionType getFunctionType(TypeRange inputs, TypeRange results);
  TupleType getTupleType(TypeRange elementTypes);
  NoneType getNoneType();

  // Scalar and aggregate attributes.
  NamedAttribute getNamedAttr(StringRef name, Attribute value);
  UnitAttr getUnitAttr();
  BoolAttr getBoolAttr(bool value);
  DictionaryAttr getDictionaryAttr(ArrayRef<NamedAttribute> value);
  IntegerAttr getIntegerAttr(Type type, int64_t value);
  IntegerAttr getIntegerAttr(Type type, const wexo::APInt &value);
  FloatAttr getFloatAttr(Type type, double value);
  FloatAttr getFloatAttr(Type type, const wexo::APFloat &value);
  StringAttr getStringAttr(const Twine &bytes);
  ArrayAttr getArrayAttr(ArrayRef<Attribute> value);
  TypeAttr getTypeAttr(Type type);
  AffineMapAttr getAffineMapAttr(AffineMap map);
  IntegerAttr getIndexAttr(int64_t value);
  IntegerAttr getI64IntegerAttr(int64_t value);
  IntegerAttr getI32IntegerAttr(int32_t value);
  IntegerAttr getI16IntegerAttr(int16_t value);
  IntegerAttr getI8IntegerAttr(int8_t value);
  FloatAttr getF32FloatAttr(float value);
  FloatAttr getF64FloatAttr(double value);

  // Array attributes of scalar attributes.
  ArrayAttr getBoolArrayAttr(ArrayRef<bool> values);
  ArrayAttr getI32ArrayAttr(ArrayRef<int32_t> values);
  ArrayAttr getI64ArrayAttr(ArrayRef<int64_t> values);
  ArrayAttr getIndexArrayAttr(ArrayRef<int64_t> values);
  ArrayAttr getF32ArrayAttr(ArrayRef<float> values);
  ArrayAttr getF64ArrayAttr(ArrayRef<double> values);
  ArrayAttr getStrArrayAttr(ArrayRef<StringRef> values);
  ArrayAttr getTypeArrayAttr(TypeRange values);
  ArrayAttr getAffineMapArrayAttr(ArrayRef<AffineMap> values);

  // Dense arrays and dense elements.
  DenseI32ArrayAttr getDenseI32ArrayAttr(ArrayRef<int32_t> values);
  DenseI64ArrayAttr getDenseI64ArrayAttr(ArrayRef<int64_t> values);
  DenseBoolArrayAttr getDenseBoolArrayAttr(ArrayRef<bool> values);
  /// A 1-D `tensor<N x i32>` / `tensor<N x i64>` dense attribute of `values`.
  DenseIntElementsAttr getI32TensorAttr(ArrayRef<int32_t> values);
  DenseIntElementsAttr getI64TensorAttr(ArrayRef<int64_t> values);

  /// The zero of `type`: an integer or index 0, a float +0.0, an ArrayAttr
  /// [re, im] of zeros for a complex type, and a splat dense attribute of the
  /// element zero for a shaped type with int or float elements. Null for any
  /// other type.
  Attribute getZeroAttr(Type type);
  /// The one of `type`, with the same coverage as `getZeroAttr` (a complex one
  /// is [1, 0]).
  Attribute getOneAttr(Type type);

  // Affine expressions and maps.
  AffineExpr getAffineDimExpr(unsigned position);
  AffineExpr getAffineSymbolExpr(unsigned position);
  AffineExpr getAffineConstantExpr(int64_t constant);
  /// `() -> ()`.
  AffineMap getEmptyAffineMap();
  /// `() -> (value)`.
  AffineMap getConstantAffineMap(int64_t value);
  /// `(d0, ..., d{rank-1}) -> (d0, ..., d{rank-1})`.
  AffineMap getMultiDimIdentityMap(unsigned rank);
  /// `(d0) -> (d0)`.
  AffineMap getDimIdentityMap();
  /// `()[s0] -> (s0)`.
  AffineMap getSymbolIdentityMap();

protected:
  NorvContext *context;
};

//===----------------------------------------------------------------------===//
// OpBuilder
//===----------------------------------------------------------------------===//

/// Creates operations at an insertion point and reports every insertion to
/// its listener, if it has one.
class OpBuilder : public Builder {
public:
  /// A position in a block: ops are inserted before `point`. A default
  /// insertion point is unset; creating ops at it leaves them detached.
  class InsertPoint {
  public:
    InsertPoint() = default;
    InsertPoint(Block *block, Block::iterator point)
        : block(block), point(point) {}

    bool isSet() const { return block != nullptr; }
    Block *getBlock() const { return block; }
    Block::iterator getPoint() const { return point; }

  private:
    Block *block = nullptr;
    Block::iterator point;
  };

  /// Hears every operation and block a builder inserts. The kind lets a
  /// rewriter recognise a rewriter listener without RTTI.
  struct Listener {
    enum class Kind { OpBuilderListener, RewriterBaseListener };
    using InsertPoint = OpBuilder::InsertPoint;

    Listener() : kind(Kind::OpBuilderListener) {}
    virtual ~Listener();

    Kind getKind() const { return kind; }

    /// `op` was inserted; `previous` is where it was before (unset when the
    /// op is new or was detached).
    virtual void notifyOperationInserted(Operation *op, InsertPoint previous) {
      (void)op;
      (void)previous;
    }
    /// `block` was inserted; `previous` is the region it came from (null for
    /// a new block) and `previousIt` the position it had there.
    virtual void notifyBlockInserted(Block *block, Region *previous,
                                     Region::iterator previousIt) {
      (void)block;
      (void)previous;
      (void)previousIt;
    }

  protected:
    explicit Listener(Kind kind) : kind(kind) {}

  private:
    Kind kind;
  };

  /// A builder without an insertion point.
  explicit OpBuilder(NorvContext *context, Listener *listener = nullptr)
      : Builder(context), listener(listener) {}
  /// A builder inserting before `op`.
  explicit OpBuilder(Operation *op, Listener *listener = nullptr)
      : OpBuilder(op->getContext(), listener) {
    setInsertionPoint(op);
  }
  /// A builder inserting at the start of the first block of `region`, or
  /// without insertion point when the region has no block.
  explicit OpBuilder(Region *region, Listener *listener = nullptr);

  /// Builders at the start, end, or before the terminator of `block`.
  static OpBuilder atBlockBegin(Block *block, Listener *listener = nullptr);
  static OpBuilder atBlockEnd(Block *block, Listener *listener = nullptr);
  static OpBuilder atBlockTerminator(Block *block,
                                     Listener *listener = nullptr);

  // Listener.
  void setListener(Listener *newListener) { listener = newListener; }
  Listener *getListener() const { return listener; }

  // Insertion points.
  void clearInsertionPoint() {
    block = nullptr;
    insertPoint = Block::iterator();
  }
  InsertPoint saveInsertionPoint() const {
    return InsertPoint(block, insertPoint);
  }
  void restoreInsertionPoint(InsertPoint ip) {
    if (ip.isSet())
      setInsertionPoint(ip.getBlock(), ip.getPoint());
    else
      clearInsertionPoint();
  }

  /// Saves the insertion point and restores it (or clears it, when none was
  /// set) at the end of the scope.
  class InsertionGuard {
  public:
    explicit InsertionGuard(OpBuilder &builder)
        : builder(&builder), ip(builder.saveInsertionPoint()) {}
    ~InsertionGuard() {
      if (builder)
        builder->restoreInsertionPoint(ip);
    }
    InsertionGuard(const InsertionGuard &) = delete;
    InsertionGuard &operator=(const InsertionGuard &) = delete;
    InsertionGuard(InsertionGuard &&other) noexcept
        : builder(other.builder), ip(other.ip) {
      other.builder = nullptr;
    }
    InsertionGuard &operator=(InsertionGuard &&) = delete;

  private:
    OpBuilder *builder;
    InsertPoint ip;
  };

  /// Inserts before `insertPoint` in `block`.
  void setInsertionPoint(Block *newBlock, Block::iterator newInsertPoint) {
    block = newBlock;
    insertPoint = newInsertPoint;
  }
  /// Inserts before `op`.
  void setInsertionPoint(Operation *op);
  /// Inserts right after `op`.
  void setInsertionPointAfter(Operation *op);
  /// Inserts after the definition of `value`: after its defining op, or at
  /// the start of its block for a block argument.
  void setInsertionPointAfterValue(Value value);
  void setInsertionPointToStart(Block *newBlock);
  void setInsertionPointToEnd(Block *newBlock);

  /// The block ops are inserted into (null when unset) and the position.
  Block *getInsertionBlock() const { return block; }
  Block::iterator getInsertionPoint() const { return insertPoint; }
  /// The block the insertion point lies in, same as `getInsertionBlock`.
  Block *getBlock() const { return block; }

  // Blocks.

  /// Creates a block with arguments of `argTypes` at `locs` (one location
  /// per type) before `insertPt` in `parent` (a default-constructed
  /// iterator means the end), notifies the listener and moves the insertion
  /// point to the end of the new block.
  Block *createBlock(Region *parent, Region::iterator insertPt,
                     TypeRange argTypes = {}, ArrayRef<Location> locs = {});
  /// Same, at the end of `parent`.
  Block *createBlock(Region *parent, TypeRange argTypes = {},
                     ArrayRef<Location> locs = {});
  /// Same, right before `insertBefore` in its region.
  Block *createBlock(Block *insertBefore, TypeRange argTypes = {},
                     ArrayRef<Location> locs = {});

  // Operations.

  /// Inserts the detached `op` at the insertion point (when set), notifies
  /// the listener and returns `op`.
  Operation *insert(Operation *op);

  /// Creates an op from `state` at the insertion point.
  Operation *create(const OperationState &state);

  /// Creates an `OpTy` through `OpTy::build(*this, state, args...)` at the
  /// insertion point.
  template <typename OpTy, typename... Args>
  OpTy create(Location location, Args &&...args) {
    OperationState state(location, OpTy::getOperationName());
    OpTy::build(*this, state, std::forward<Args>(args)...);
    Operation *op = create(state);
    auto result = dyn_cast<OpTy>(op);
    assert(result && "builder did not create an op of the requested class");
    return result;
  }

  /// Creates an `OpTy` like `create` and tries to fold it. When the fold
  /// yields values (existing ones, or constants materialized through the
  /// op's dialect) the op is erased and `results` holds those values;
  /// otherwise the op stays, is notified, and `results` holds its results.
  template <typename OpTy, typename... Args>
  void createOrFold(SmallVectorImpl<Value> &results, Location location,
                    Args &&...args) {
    OperationState state(location, OpTy::getOperationName());
    OpTy::build(*this, state, std::forward<Args>(args)...);
    createOrFoldImpl(state, results);
  }

  /// The single-result form of `createOrFold`: returns the folded value or
  /// the op's result (null for an op without results).
  template <typename OpTy, typename... Args>
  Value createOrFold(Location location, Args &&...args) {
    SmallVector<Value, 1> results;
    createOrFold<OpTy>(results, location, std::forward<Args>(args)...);
    assert(results.size() <= 1 && "single-value createOrFold of a multi-"
                                  "result op");
    return results.empty() ? Value() : results.front();
  }

  /// Folds `op` (operands that are constant-like results are passed as their
  /// attributes). On success `results` holds one value per result, with
  /// folded attributes materialized as constants before `op` (the new
  /// constants are notified); an in-place fold succeeds with `results`
  /// empty. On failure nothing is created and `results` is empty.
  LogicalResult tryFold(Operation *op, SmallVectorImpl<Value> &results);

  /// Clones `op` (with its regions) using and updating `mapper`, inserts the
  /// clone at the insertion point and notifies the clone and everything
  /// nested in it.
  Operation *clone(Operation &op, IRMapping &mapper);
  Operation *clone(Operation &op);
  template <typename OpTy> OpTy clone(OpTy op) {
    return cast<OpTy>(clone(*op.getOperation()));
  }

  /// Clones `op` without its regions (the clone has the same number of
  /// empty regions) and inserts it.
  Operation *cloneWithoutRegions(Operation &op, IRMapping &mapper);
  Operation *cloneWithoutRegions(Operation &op);

  /// Clones the blocks of `region` into `parent` before `before`, mapping
  /// old blocks, block arguments and results in `mapping`. Block arguments
  /// that `mapping` already maps are not recreated: their uses in the clone
  /// read the mapped values. The new blocks and ops are notified.
  void cloneRegionBefore(Region &region, Region &parent,
                         Region::iterator before, IRMapping &mapping);
  /// Same with a fresh mapping: every block argument is kept.
  void cloneRegionBefore(Region &region, Region &parent,
                         Region::iterator before);
  void cloneRegionBefore(Region &region, Block *before);

  /// Tells the listener (if any) of `op` and of every block and op nested in
  /// it, nested ones first; for IR that was built detached and then inserted.
  void notifyInsertedTree(Operation *op);

protected:
  Listener *listener;

private:
  void createOrFoldImpl(const OperationState &state,
                        SmallVectorImpl<Value> &results);

  Block *block = nullptr;
  Block::iterator insertPoint;
};

//===----------------------------------------------------------------------===//
// ImplicitLocOpBuilder
//===----------------------------------------------------------------------===//

/// An OpBuilder that supplies one location to every op it creates.
class ImplicitLocOpBuilder : public OpBuilder {
public:
  ImplicitLocOpBuilder(Location loc, NorvContext *context,
                       Listener *listener = nullptr)
      : OpBuilder(context, listener), curLoc(loc) {}
  ImplicitLocOpBuilder(Location loc, const OpBuilder &builder)
      : OpBuilder(builder), curLoc(loc) {}
  /// Inserts before `op`, using its location.
  explicit ImplicitLocOpBuilder(Operation *op, Listener *listener = nullptr)
      : OpBuilder(op, listener), curLoc(op->getLoc()) {}

  static ImplicitLocOpBuilder atBlockBegin(Location loc, Block *block,
                                           Listener *listener = nullptr);
  static ImplicitLocOpBuilder atBlockEnd(Location loc, Block *block,
                                         Listener *listener = nullptr);

  Location getLoc() const { return curLoc; }
  void setLoc(Location loc) { curLoc = loc; }

  /// Creates an op from `state` (which carries its own location).
  Operation *create(const OperationState &state) {
    return OpBuilder::create(state);
  }
  /// `create<OpTy>` at the implicit location.
  template <typename OpTy, typename... Args> OpTy create(Args &&...args) {
    return OpBuilder::create<OpTy>(curLoc, std::forward<Args>(args)...);
  }
  /// Single-value `createOrFold<OpTy>` at the implicit location.
  template <typename OpTy, typename... Args>
  Value createOrFold(Args &&...args) {
    return OpBuilder::createOrFold<OpTy>(curLoc, std::forward<Args>(args)...);
  }

private:
  Location curLoc;
};

//===----------------------------------------------------------------------===//
// Free helpers
//===----------------------------------------------------------------------===//

/// Creates at `b`'s insertion point a copy of `op` with the same name,
/// attributes and (cloned) regions but with `newResultTypes` and
/// `newOperands`.
Operation *clone(OpBuilder &b, Operation *op, TypeRange newResultTypes,
                 ValueRange newOperands);

/// Typed form of `clone`.
template <typename OpTy>
OpTy clone(OpBuilder &b, OpTy op, TypeRange newResultTypes,
           ValueRange newOperands) {
  return cast<OpTy>(clone(b, op.getOperation(), newResultTypes, newOperands));
}

} // namespace norv
