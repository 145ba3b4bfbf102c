//===- RegisterTilingModels.cpp - Tiling models in the driver -------------===//
//
// The driver attaches the library's tiling and partial-reduction models the
// way a host does: through the registration function, so that every
// structured op, linalg.pack and linalg.unpack are tileable once "linalg"
// is loaded.
//
//===----------------------------------------------------------------------===//
#include "LibraryRegistration.h"

#include <linalg-transforms/Registration.h>

void norv::driver::registerTilingModels(DialectRegistry &registry) {
  linalg::registerTilingInterfaceExternalModels(registry);
}
