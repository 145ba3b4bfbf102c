//===- TypeName.h - The qualified name of a C++ type ---------------------===//
//
// `getTypeName<T>()` spells T the same way with every supported compiler:
// namespaces joined by "::", "(anonymous namespace)" for anonymous ones,
// template arguments as "<A, B>", and a class of the global namespace by its
// bare name. Used for pattern debug names and name-keyed TypeIDs.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/StringRef.h>

#include <string>
#include <string_view>

namespace wexo {

namespace detail {
/// Extracts and normalises the type name from the signature text of
/// `getTypeName<T>` as spelled by the compiler.
std::string normaliseTypeNameFromSignature(std::string_view signature);
/// Normalises a type name spelled by a compiler (anonymous namespaces,
/// spacing of template arguments and of nested closing brackets).
std::string normaliseTypeName(std::string_view name);
} // namespace detail

/// The qualified name of `T`, e.g. "ns::Class<ns::A, ns::B>". The returned
/// string lives for the whole run.
template <typename T> StringRef getTypeName() {
  static const std::string name =
      detail::normaliseTypeNameFromSignature(__PRETTY_FUNCTION__);
  return name;
}

} // namespace wexo
