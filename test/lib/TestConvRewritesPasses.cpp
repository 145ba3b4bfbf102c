//===- TestConvRewritesPasses.cpp - Test passes of one family ------------===//
#include "TestPasses.h"

void norv::registerTestConvRewritesPasses(PassRegistry &) {}
