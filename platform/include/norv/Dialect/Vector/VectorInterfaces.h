//===- VectorInterfaces.h - Transfer and masking interfaces -----*- C++ -*-===//
//
// Three op interfaces of the vector dialect:
//  - VectorTransferOpInterface: what vector.transfer_read and
//    vector.transfer_write share (base, indices, permutation map, in_bounds
//    flags, mask, vector type);
//  - MaskableOpInterface: ops that a vector.mask may hold, and the mask type
//    each expects;
//  - MaskingOpInterface: ops that mask another op (vector.mask).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/Operation.h>
#include <norv/Support/Wexo.h>

#include <wexo/SmallVector.h>

namespace norv {

//===----------------------------------------------------------------------===//
// VectorTransferOpInterface
//===----------------------------------------------------------------------===//

class VectorTransferOpInterface;
namespace detail {
struct VectorTransferOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<VectorTransferOpInterface> {
  virtual Value getBase(Operation *op) const = 0;
  virtual OperandRange getIndices(Operation *op) const = 0;
  virtual AffineMap getPermutationMap(Operation *op) const = 0;
  virtual VectorType getVectorType(Operation *op) const = 0;
  virtual Value getMask(Operation *op) const = 0;
  virtual SmallVector<bool> getInBoundsValues(Operation *op) const = 0;
};
} // namespace detail

/// A vector transfer: moves a vector between a tensor or memref ("base") and
/// registers, starting at "indices" (one per base dimension). Result j of the
/// permutation map names the base dimension that vector dimension j walks,
/// or is the constant 0 for a broadcast dimension. The "in_bounds" flag j
/// promises that vector dimension j stays inside the base; a false flag lets
/// the access run past the end (reads pad, writes drop). A mask, when
/// present, turns lanes off.
class VectorTransferOpInterface
    : public OpInterface<VectorTransferOpInterface,
                         detail::VectorTransferOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    Value getBase(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getBase();
    }
    OperandRange getIndices(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getIndices();
    }
    AffineMap getPermutationMap(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getPermutationMap();
    }
    VectorType getVectorType(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getVectorType();
    }
    Value getMask(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getMask();
    }
    SmallVector<bool> getInBoundsValues(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getInBoundsValues();
    }
  };

  /// The name of the in-bounds attribute: "in_bounds" (an ArrayAttr of
  /// BoolAttr, one per vector dimension).
  static StringRef getInBoundsAttrName() { return "in_bounds"; }
  /// The name of the permutation map attribute: "permutation_map".
  static StringRef getPermutationMapAttrName() { return "permutation_map"; }

  /// The transferred tensor or memref.
  Value getBase() { return getImpl()->getBase(getOperation()); }
  /// Its type.
  ShapedType getShapedType() {
    return wexo::cast<ShapedType>(getBase().getType());
  }
  /// One index per base dimension.
  OperandRange getIndices() { return getImpl()->getIndices(getOperation()); }
  AffineMap getPermutationMap() {
    return getImpl()->getPermutationMap(getOperation());
  }
  /// The type of the read or written vector.
  VectorType getVectorType() {
    return getImpl()->getVectorType(getOperation());
  }
  /// The mask operand, or null.
  Value getMask() { return getImpl()->getMask(getOperation()); }
  /// The in-bounds flags, one per vector dimension.
  SmallVector<bool> getInBoundsValues() {
    return getImpl()->getInBoundsValues(getOperation());
  }
  /// True when the flag of vector dimension `dim` is set.
  bool isDimInBounds(unsigned dim) { return getInBoundsValues()[dim]; }
  /// Number of vector dimensions (the map's result count).
  unsigned getTransferRank() { return getPermutationMap().getNumResults(); }
  /// Number of leading base dimensions the vector does not span.
  unsigned getLeadingShapedRank() {
    return getShapedType().getRank() - getTransferRank();
  }
  /// True when vector dimension `dim` is a broadcast (map result 0).
  bool isBroadcastDim(unsigned dim);
  /// True when some vector dimension is a broadcast.
  bool hasBroadcastDim();
  /// True when the base is a tensor (the write then has a result).
  bool hasTensorSemantics() {
    return wexo::isa<RankedTensorType>(getBase().getType());
  }
  /// True when the base is a memref.
  bool hasPureBufferSemantics() {
    return wexo::isa<MemRefType>(getBase().getType());
  }
};

//===----------------------------------------------------------------------===//
// MaskableOpInterface and MaskingOpInterface
//===----------------------------------------------------------------------===//

namespace vector {
class MaskableOpInterface;
class MaskingOpInterface;
} // namespace vector

namespace detail {
struct MaskableOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<vector::MaskableOpInterface> {
  /// The mask type a vector.mask holding `op` must have.
  virtual VectorType getExpectedMaskType(Operation *op) const = 0;
  /// True when a pass-through value makes sense for the op.
  virtual bool supportsPassthru(Operation *) const { return false; }
};
} // namespace detail

namespace vector {

/// An op that a vector.mask may hold. The mask turns lanes of the op's
/// computation off; the op itself carries no mask operand for it.
class MaskableOpInterface
    : public OpInterface<MaskableOpInterface,
                         norv::detail::MaskableOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    VectorType getExpectedMaskType(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getExpectedMaskType();
    }
    bool supportsPassthru(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.supportsPassthru(); })
        return wexo::cast<ConcreteOp>(op).supportsPassthru();
      (void)op;
      return false;
    }
  };

  /// The vector-of-i1 type a mask of this op must have.
  VectorType getExpectedMaskType() {
    return getImpl()->getExpectedMaskType(getOperation());
  }
  bool supportsPassthru() {
    return getImpl()->supportsPassthru(getOperation());
  }
  /// True when the op sits in the region of a masking op.
  bool isMasked();
  /// The masking op holding this op, or null.
  MaskingOpInterface getMaskingOp();
};

} // namespace vector

namespace detail {
struct MaskingOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<vector::MaskingOpInterface> {
  virtual Value getMask(Operation *op) const = 0;
  virtual Value getPassthru(Operation *op) const = 0;
  virtual Operation *getMaskableOp(Operation *op) const = 0;
};
} // namespace detail

namespace vector {

/// An op that masks the op its region holds.
class MaskingOpInterface
    : public OpInterface<MaskingOpInterface,
                         norv::detail::MaskingOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    Value getMask(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getMask();
    }
    Value getPassthru(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getPassthru();
    }
    Operation *getMaskableOp(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getMaskableOp();
    }
  };

  /// The mask (a vector of i1).
  Value getMask() { return getImpl()->getMask(getOperation()); }
  /// The pass-through value, or null.
  Value getPassthru() { return getImpl()->getPassthru(getOperation()); }
  bool hasPassthru() { return bool(getPassthru()); }
  /// The masked op, or null when the region holds only the terminator.
  Operation *getMaskableOp() {
    return getImpl()->getMaskableOp(getOperation());
  }
};

} // namespace vector
} // namespace norv
