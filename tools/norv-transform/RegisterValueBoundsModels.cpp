//===- RegisterValueBoundsModels.cpp - Value-bounds models in the driver --===//
//
// The driver attaches the platform's value-bounds models of every dialect,
// so that passes proving sizes and loop bounds see through affine, arith,
// scf, tensor, memref and linalg ops once those dialects are loaded.
//
//===----------------------------------------------------------------------===//
#include "LibraryRegistration.h"

#include <norv/Analysis/ValueBoundsOpModels.h>

void norv::driver::registerValueBoundsModels(DialectRegistry &registry) {
  registerAllValueBoundsOpInterfaceExternalModels(registry);
}
