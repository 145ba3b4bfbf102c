//===- InterfaceSupport.h - Interface maps and concept bases ----*- C++ -*-===//
//
// The machinery behind op interfaces. An interface is a table of virtual
// functions (its Concept); each op that implements it has one model object
// of that table in its registered record's InterfaceMap, a vector of
// (interface TypeID, model) kept sorted by TypeID and searched by bisection.
// A derived interface's concept keeps a link to the op's model of each base
// interface, filled in when the model is added (so bases are added first).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <tuple>
#include <vector>

namespace norv {
namespace detail {

/// Interface TypeID -> model table of one registered op. Owns the models.
class InterfaceMap {
public:
  InterfaceMap() = default;
  InterfaceMap(const InterfaceMap &) = delete;
  InterfaceMap &operator=(const InterfaceMap &) = delete;
  ~InterfaceMap();

  /// The model of interface `id`, or null.
  void *lookup(wexo::TypeID id) const;
  bool contains(wexo::TypeID id) const { return lookup(id) != nullptr; }

  /// Adds `model` (destroyed with `deleter`) for interface `id`. When the map
  /// already has a model of `id`, the first one stays, `model` is destroyed
  /// at once and false is returned.
  bool insert(wexo::TypeID id, void *model, void (*deleter)(void *));

  /// Number of interfaces.
  size_t size() const { return entries.size(); }
  /// The interface TypeIDs, in map (TypeID) order.
  std::vector<wexo::TypeID> getInterfaceIDs() const;

private:
  struct Entry {
    wexo::TypeID id;
    void *model;
    void (*deleter)(void *);
  };
  std::vector<Entry> entries;
};

/// Base of every interface concept. `ConcreteInterface` is the interface
/// class; `BaseInterfaces` are the interfaces it derives from, whose models
/// for the same op are linked here when the model is added.
template <typename ConcreteInterface, typename... BaseInterfaces>
struct OpInterfaceConceptBase {
  using InterfaceType = ConcreteInterface;

  OpInterfaceConceptBase() = default;
  OpInterfaceConceptBase(const OpInterfaceConceptBase &) = delete;
  OpInterfaceConceptBase &operator=(const OpInterfaceConceptBase &) = delete;
  virtual ~OpInterfaceConceptBase() = default;

  /// The op's model of base interface `Base`, found when this model was
  /// added; null when the op had none at that point.
  template <typename Base> const typename Base::Concept *getBaseImpl() const {
    return std::get<const typename Base::Concept *>(baseImpls);
  }

  /// Links the models of the base interfaces found in `map`.
  void initializeBaseImpls(const InterfaceMap &map) {
    (void)map;
    ((std::get<const typename BaseInterfaces::Concept *>(baseImpls) =
          static_cast<const typename BaseInterfaces::Concept *>(
              map.lookup(BaseInterfaces::getInterfaceID()))),
     ...);
  }

private:
  std::tuple<const typename BaseInterfaces::Concept *...> baseImpls{};
};

} // namespace detail
} // namespace norv
