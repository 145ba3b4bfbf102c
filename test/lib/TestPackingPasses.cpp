//===- TestPackingPasses.cpp - Test passes of one family ------------------===//
#include "TestPasses.h"

void norv::registerTestPackingPasses(PassRegistry &) {}
