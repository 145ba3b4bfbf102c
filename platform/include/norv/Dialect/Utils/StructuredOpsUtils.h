//===- StructuredOpsUtils.h - Loop kinds of structured ops ------*- C++ -*-===//
//
// `utils::IteratorType`, the kind of one loop of a structured op (0 parallel,
// 1 reduction), shared by the linalg dialect (which holds it in IR as
// `#linalg.iterator_type<...>`) and by the interfaces that describe loops,
// such as TilingInterface.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/EnumAttr.h>

#include <cstdint>

namespace norv {
namespace utils {

/// The kind of one loop of a structured op.
enum class IteratorType : uint32_t { parallel = 0, reduction = 1 };

struct IteratorTypeEnum {
  using EnumType = IteratorType;
  static constexpr const char *dialect = "linalg";
  static constexpr const char *mnemonic = "iterator_type";
  static constexpr EnumCase<IteratorType> cases[] = {
      {IteratorType::parallel, "parallel"},
      {IteratorType::reduction, "reduction"}};
};
NORV_ENUM_FREE_FUNCTIONS(IteratorType, IteratorTypeEnum)

} // namespace utils
} // namespace norv
