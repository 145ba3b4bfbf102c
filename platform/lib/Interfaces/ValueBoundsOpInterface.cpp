//===- ValueBoundsOpInterface.cpp - Ops that state bounds of values -------===//
//
// The default slots of the interface: a model that overrides only one of the
// two kinds of value states nothing about the other kind.
//
//===----------------------------------------------------------------------===//
#include <norv/Interfaces/ValueBoundsOpInterface.h>

using namespace norv;

void detail::ValueBoundsOpInterfaceConcept::populateBoundsForIndexValue(
    Operation *, Value, ValueBoundsConstraintSet &) const {}

void detail::ValueBoundsOpInterfaceConcept::populateBoundsForShapedValueDim(
    Operation *, Value, int64_t, ValueBoundsConstraintSet &) const {}
