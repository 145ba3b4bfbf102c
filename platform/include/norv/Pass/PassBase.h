//===- PassBase.h - Compact definitions of pass base classes ----*- C++ -*-===//
//
// `PassBase<Derived, Dialects...>` supplies what every pass class repeats:
// the identity (TypeID of Derived), argument, name and description, the
// dependent dialects (inserted in the listed order) and `clonePass` (a
// fresh default-constructed Derived). A per-pass base is then a few lines:
//
//   namespace impl {
//   template <typename DerivedT>
//   class MyPassBase : public PassBase<DerivedT, linalg::LinalgDialect> {
//   public:
//     MyPassBase()
//         : PassBase<DerivedT, linalg::LinalgDialect>(
//               "my-pass", "MyPass", "Does what it does") {}
//     Pass::Option<bool> fast{*this, "fast", "Go fast", false};
//   };
//   } // namespace impl
//   struct MyPass : impl::MyPassBase<MyPass> { void runOnOperation() override;
//   };
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/DialectRegistry.h>
#include <norv/Pass/Pass.h>

#include <memory>
#include <type_traits>

namespace norv {

template <typename DerivedT, typename... Dialects>
class PassBase : public OperationPass<> {
public:
  using Base = PassBase;

  StringRef getName() const override { return name; }
  StringRef getArgument() const override { return argument; }
  StringRef getDescription() const override { return description; }
  void getDependentDialects(DialectRegistry &registry) const override {
    if constexpr (sizeof...(Dialects) > 0)
      (registry.insert<Dialects>(), ...);
  }

  /// The argument of the pass class (without an instance).
  static wexo::TypeID getPassTypeID() { return wexo::TypeID::get<DerivedT>(); }

protected:
  /// `argumentText`, `nameText`, `descriptionText` must outlive the pass
  /// (string literals).
  PassBase(StringRef argumentText, StringRef nameText,
           StringRef descriptionText)
      : OperationPass<>(wexo::TypeID::get<DerivedT>()), argument(argumentText),
        name(nameText), description(descriptionText) {}

  std::unique_ptr<Pass> clonePass() const override {
    static_assert(std::is_default_constructible_v<DerivedT>,
                  "a pass class needs a default constructor to be cloned");
    return std::make_unique<DerivedT>();
  }

private:
  StringRef argument;
  StringRef name;
  StringRef description;
};

} // namespace norv
