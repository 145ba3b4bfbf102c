//===- PatternMatch.h - Rewriters that report every IR change ------------===//
//
// A rewriter is an OpBuilder that also replaces, erases, moves and modifies
// IR, and tells its listener of each change: insertions (from OpBuilder),
// in-place modifications, replacements, erasures and the reasons patterns
// give for not applying. `PatternRewriter` is the form rewrite drivers hand to
// patterns; `IRRewriter` is the form for direct use outside a driver.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/Diagnostics.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>
#include <wexo/Twine.h>

#include <utility>

namespace norv {

//===----------------------------------------------------------------------===//
// RewriterBase
//===----------------------------------------------------------------------===//

class RewriterBase : public OpBuilder {
public:
  /// Hears the changes a rewriter makes, in addition to the insertions an
  /// OpBuilder reports.
  struct Listener : public OpBuilder::Listener {
    Listener() : OpBuilder::Listener(Kind::RewriterBaseListener) {}

    /// `op` was changed in place (operands, attributes, successors, ...).
    virtual void notifyOperationModified(Operation *op) { (void)op; }
    /// All uses of `op`'s results are about to be replaced by `replacement`
    /// (entries may be null for results without uses); `op` is then erased.
    virtual void notifyOperationReplaced(Operation *op,
                                         ValueRange replacement) {
      (void)op;
      (void)replacement;
    }
    /// Same with the results of `replacement`; by default forwards to the
    /// ValueRange form.
    virtual void notifyOperationReplaced(Operation *op, Operation *replacement);
    /// `op` is about to be erased; nested ops were reported before it.
    virtual void notifyOperationErased(Operation *op) { (void)op; }
    /// `block` is about to be erased; its ops were reported before it.
    virtual void notifyBlockErased(Block *block) { (void)block; }
    /// A pattern did not apply at `loc`; `reasonCallback` writes the reason
    /// into a diagnostic of the listener's choosing.
    virtual void
    notifyMatchFailure(Location loc,
                       function_ref<void(Diagnostic &)> reasonCallback) {
      (void)loc;
      (void)reasonCallback;
    }

    static bool classof(const OpBuilder::Listener *base) {
      return base->getKind() == Kind::RewriterBaseListener;
    }
  };

  /// A listener that passes every notification on to another listener
  /// (which may be a plain OpBuilder listener; rewriter events then drop).
  struct ForwardingListener : public Listener {
    explicit ForwardingListener(OpBuilder::Listener *listener)
        : listener(listener) {}

    void notifyOperationInserted(Operation *op, InsertPoint previous) override;
    void notifyBlockInserted(Block *block, Region *previous,
                             Region::iterator previousIt) override;
    void notifyOperationModified(Operation *op) override;
    void notifyOperationReplaced(Operation *op,
                                 ValueRange replacement) override;
    void notifyOperationReplaced(Operation *op,
                                 Operation *replacement) override;
    void notifyOperationErased(Operation *op) override;
    void notifyBlockErased(Block *block) override;
    void notifyMatchFailure(
        Location loc, function_ref<void(Diagnostic &)> reasonCallback) override;

  private:
    OpBuilder::Listener *listener;
  };

  // Replacing and erasing ops.

  /// Replaces the results of `op` by `newValues` (one per result; a null
  /// entry is allowed for a result without uses) and erases `op`.
  virtual void replaceOp(Operation *op, ValueRange newValues);
  /// Replaces the results of `op` by those of `newOp` and erases `op`.
  virtual void replaceOp(Operation *op, Operation *newOp);

  /// Creates an `OpTy` at the insertion point, replaces `op` with it and
  /// returns it.
  template <typename OpTy, typename... Args>
  OpTy replaceOpWithNewOp(Operation *op, Args &&...args) {
    auto newOp = create<OpTy>(op->getLoc(), std::forward<Args>(args)...);
    replaceOp(op, newOp.getOperation());
    return newOp;
  }

  /// Erases `op`, which must have no uses, and everything nested in it. The
  /// listener hears nested ops before their parents, and inside each block
  /// users before the ops that produce their operands.
  virtual void eraseOp(Operation *op);
  /// Erases `block` and its ops (in reverse order); its arguments must have
  /// no uses outside the block.
  virtual void eraseBlock(Block *block);

  // Replacing uses.

  /// Replaces every use of `from` by `to`, reporting each modified user.
  void replaceAllUsesWith(Value from, Value to);
  void replaceAllUsesWith(ValueRange from, ValueRange to);
  /// Replaces every use of `op`'s results by `to` and reports the
  /// replacement of `op` (which is not erased).
  void replaceAllOpUsesWith(Operation *from, ValueRange to);
  void replaceAllOpUsesWith(Operation *from, Operation *to);
  /// Replaces the uses of `from` for which `shouldReplace` holds. When given,
  /// `allUsesReplaced` tells whether every use was replaced.
  void replaceUsesWithIf(Value from, Value to,
                         function_ref<bool(OpOperand &)> shouldReplace,
                         bool *allUsesReplaced = nullptr);
  void replaceUsesWithIf(ValueRange from, ValueRange to,
                         function_ref<bool(OpOperand &)> shouldReplace,
                         bool *allUsesReplaced = nullptr);
  /// Replaces every use of `from` except those owned by `exceptedUser`.
  void replaceAllUsesExcept(Value from, Value to, Operation *exceptedUser);
  /// Replaces the uses of `op`'s results whose owner lies in `block`,
  /// directly or nested in an op of `block`.
  void replaceOpUsesWithinBlock(Operation *op, ValueRange newValues,
                                Block *block, bool *allUsesReplaced = nullptr);

  // In-place modification.

  /// Announces that `op` is about to be changed in place. Must be paired
  /// with `finalizeOpModification` or `cancelOpModification`.
  virtual void startOpModification(Operation *op) { (void)op; }
  /// Ends a modification of `op` and reports it.
  virtual void finalizeOpModification(Operation *op);
  /// Ends a modification of `op` that was undone by the caller; nothing is
  /// reported.
  virtual void cancelOpModification(Operation *op) { (void)op; }

  /// Runs `callable`, which changes `root` in place (and may create ops),
  /// between start and finalize.
  template <typename CallableT>
  void modifyOpInPlace(Operation *root, CallableT &&callable) {
    startOpModification(root);
    callable();
    finalizeOpModification(root);
  }

  // Moving IR.

  /// Moves all blocks of `region` into `parent` before `before`, reporting
  /// each moved block.
  virtual void inlineRegionBefore(Region &region, Region &parent,
                                  Region::iterator before);
  void inlineRegionBefore(Region &region, Block *before);

  /// Moves the ops of `source` before `before` in `dest`, replacing the uses
  /// of its arguments by `argValues` (one per argument), and erases
  /// `source`, which must not be `dest`.
  virtual void inlineBlockBefore(Block *source, Block *dest,
                                 Block::iterator before,
                                 ValueRange argValues = {});
  /// Same, before `op`.
  void inlineBlockBefore(Block *source, Operation *op,
                         ValueRange argValues = {});
  /// Appends the ops of `source` to `dest` (see `inlineBlockBefore`).
  void mergeBlocks(Block *source, Block *dest, ValueRange argValues = {});

  /// Splits `block` before `before`: the ops from `before` to the end move
  /// into a new block right after `block`, which is returned.
  Block *splitBlock(Block *block, Block::iterator before);

  /// Moves `op` before `existingOp` (or before `iterator` in `block`),
  /// reporting the move as an insertion.
  void moveOpBefore(Operation *op, Operation *existingOp);
  void moveOpBefore(Operation *op, Block *block, Block::iterator iterator);
  /// Moves `op` right after `existingOp` (or after `iterator` in `block`).
  void moveOpAfter(Operation *op, Operation *existingOp);
  void moveOpAfter(Operation *op, Block *block, Block::iterator iterator);

  // Match failures.

  /// Reports why a pattern did not apply. Only a rewriter listener sees the
  /// reason; always returns failure.
  LogicalResult
  notifyMatchFailure(Location loc,
                     function_ref<void(Diagnostic &)> reasonCallback);
  LogicalResult notifyMatchFailure(Location loc, const Twine &msg);
  LogicalResult
  notifyMatchFailure(Operation *op,
                     function_ref<void(Diagnostic &)> reasonCallback);
  LogicalResult notifyMatchFailure(Operation *op, const Twine &msg);
  /// Forms for anything convertible to a string (string literals, strings).
  LogicalResult notifyMatchFailure(Location loc, const char *msg) {
    return notifyMatchFailure(loc, Twine(msg));
  }
  LogicalResult notifyMatchFailure(Operation *op, const char *msg) {
    return notifyMatchFailure(op, Twine(msg));
  }
  template <typename OpT>
  requires requires(OpT op) { op.getOperation(); }
  LogicalResult notifyMatchFailure(OpT op, const Twine &msg) {
    return notifyMatchFailure(op.getOperation(), msg);
  }
  template <typename OpT>
  requires requires(OpT op) { op.getOperation(); }
  LogicalResult notifyMatchFailure(OpT op, const char *msg) {
    return notifyMatchFailure(op.getOperation(), Twine(msg));
  }

  /// The listener as a rewriter listener, or null.
  Listener *getRewriteListener() const {
    return listener && Listener::classof(listener)
               ? static_cast<Listener *>(listener)
               : nullptr;
  }

protected:
  explicit RewriterBase(NorvContext *ctx,
                        OpBuilder::Listener *listener = nullptr)
      : OpBuilder(ctx, listener) {}
  explicit RewriterBase(const OpBuilder &otherBuilder)
      : OpBuilder(otherBuilder) {}
  RewriterBase(Operation *op, OpBuilder::Listener *listener = nullptr)
      : OpBuilder(op, listener) {}
  virtual ~RewriterBase();

private:
  void eraseTree(Operation *op);
  void eraseBlockContents(Block *block);
};

//===----------------------------------------------------------------------===//
// PatternRewriter, IRRewriter
//===----------------------------------------------------------------------===//

/// The rewriter a driver passes to patterns. Drivers subclass it to hook the
/// notifications.
class PatternRewriter : public RewriterBase {
public:
  explicit PatternRewriter(NorvContext *ctx,
                           OpBuilder::Listener *listener = nullptr)
      : RewriterBase(ctx, listener) {}
  using RewriterBase::RewriterBase;

  /// Whether a failed rewrite may leave the IR changed; drivers that can
  /// roll back override this.
  virtual bool canRecoverFromRewriteFailure() const { return false; }
};

/// A rewriter for use outside of pattern drivers.
class IRRewriter : public RewriterBase {
public:
  explicit IRRewriter(NorvContext *ctx, OpBuilder::Listener *listener = nullptr)
      : RewriterBase(ctx, listener) {}
  /// Takes over the insertion point and listener of `builder`.
  explicit IRRewriter(const OpBuilder &builder) : RewriterBase(builder) {}
  explicit IRRewriter(Operation *op, OpBuilder::Listener *listener = nullptr)
      : RewriterBase(op, listener) {}
};

} // namespace norv
