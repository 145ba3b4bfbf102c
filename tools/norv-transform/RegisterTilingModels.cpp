//===- RegisterTilingModels.cpp - Driver registration of one family
//-------------===//
#include "LibraryRegistration.h"

void norv::driver::registerTilingModels(DialectRegistry &) {}
