//===- TestIm2colPasses.cpp - Test passes of one family ------------===//
#include "TestPasses.h"

void norv::registerTestIm2colPasses(PassRegistry &) {}
