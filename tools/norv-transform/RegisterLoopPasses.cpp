//===- RegisterLoopPasses.cpp - Driver registration of one family
//-------------===//
#include "LibraryRegistration.h"

void norv::driver::registerLoopPasses(PassRegistry &) {}
