//===- RegionUtils.h - Values crossing region boundaries --------*- C++ -*-===//
//
// Queries of the values a region uses from outside, and moving the
// definitions of values so that they dominate a given op.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Region.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/SetVector.h>

namespace norv {

/// Adds to `values`, in the order of their first use in a pre-order walk,
/// the values used in `region` (nested regions included) that are defined
/// outside `limit` (which must be `region` or contain it).
void getUsedValuesDefinedAbove(Region &region, Region &limit,
                               SetVector<Value> &values);
/// `getUsedValuesDefinedAbove(region, region, values)`.
void getUsedValuesDefinedAbove(Region &region, SetVector<Value> &values);
/// The same over several regions, each its own limit.
void getUsedValuesDefinedAbove(MutableArrayRef<Region> regions,
                               SetVector<Value> &values);

/// Moves the definitions of `values`, with the definitions they depend on,
/// right before `insertionPoint` (in their order in the block), through the
/// rewriter, so that every value dominates it. Values that already dominate
/// it are left alone. Fails, changing nothing, when some definition to move
/// is a block argument, lies in another block than `insertionPoint`, is
/// `insertionPoint` itself, has regions, or has memory effects (or unknown
/// effects).
LogicalResult moveValueDefinitions(RewriterBase &rewriter, ValueRange values,
                                   Operation *insertionPoint);

} // namespace norv
