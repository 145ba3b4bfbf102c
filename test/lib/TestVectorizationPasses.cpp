//===- TestVectorizationPasses.cpp - Test passes of one family ------------------===//
#include "TestPasses.h"

void norv::registerTestVectorizationPasses(PassRegistry &) {}
