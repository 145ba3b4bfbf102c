//===- OpModels.h - Registration of the platform's op models ---*- C++ -*-===//
#pragma once

namespace norv {
class DialectRegistry;
namespace bufferization {
void registerTensorOpModels(DialectRegistry &registry);
void registerSCFOpModels(DialectRegistry &registry);
void registerCoreOpModels(DialectRegistry &registry);
} // namespace bufferization
} // namespace norv
