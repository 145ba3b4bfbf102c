//===- RegisterValueBoundsModels.cpp - Driver registration of one family
//-------------===//
#include "LibraryRegistration.h"

void norv::driver::registerValueBoundsModels(DialectRegistry &) {}
