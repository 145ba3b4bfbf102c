//===- Location.h - Source locations of IR objects -----------------------===//
//
// Locations are attributes: `LocationAttr` is the view of all location
// classes and `Location` the value every op and block argument carries.
// The kinds are unknown, file:line:col, named (a name around a child
// location) and fused (several locations with optional metadata).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>

#include <wexo/ArrayRef.h>
#include <wexo/StringRef.h>

#include <tuple>

namespace norv {
class StringAttr;

/// The view of all location attributes.
class LocationAttr : public Attribute {
public:
  using Attribute::Attribute;
  NORV_WRAPPER_CAST_CONSTRUCTOR(LocationAttr, Attribute, ::norv::Attribute)
  /// Marks the classes derived from this one as location classes.
  static constexpr bool isLocationAttrClass = true;
  static bool classof(Attribute attr) {
    return attr.getAbstractAttribute().isLocation;
  }
};

/// A location: a `LocationAttr` value. Any location class converts to it.
class Location : public LocationAttr {
public:
  using LocationAttr::LocationAttr;
  NORV_WRAPPER_CAST_CONSTRUCTOR(Location, LocationAttr, ::norv::Attribute)
  Location() = default;
  Location(LocationAttr loc) : LocationAttr(loc) {}
  const Location *operator->() const { return this; }

  /// Prints the location in the text format (`loc(...)`).
  void print(wexo::raw_ostream &os) const;
  /// Prints the location to standard error, with a newline.
  void dump() const;
};

namespace detail {
struct FileLineColLocStorage : public AttributeStorage {
  using KeyTy = std::tuple<Attribute, unsigned, unsigned>;
  explicit FileLineColLocStorage(const KeyTy &key)
      : filename(std::get<0>(key)), line(std::get<1>(key)),
        column(std::get<2>(key)) {}
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == filename && std::get<1>(key) == line &&
           std::get<2>(key) == column;
  }
  Attribute filename;
  unsigned line;
  unsigned column;
};

struct NameLocStorage : public AttributeStorage {
  using KeyTy = std::tuple<Attribute, Attribute>;
  explicit NameLocStorage(const KeyTy &key)
      : name(std::get<0>(key)), child(std::get<1>(key)) {}
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == name && std::get<1>(key) == child;
  }
  Attribute name;
  Attribute child;
};

struct FusedLocStorage : public AttributeStorage {
  using KeyTy = std::tuple<wexo::ArrayRef<Attribute>, Attribute>;
  static FusedLocStorage *construct(StorageAllocator &alloc, const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key).equals(locations) && std::get<1>(key) == metadata;
  }
  wexo::ArrayRef<Attribute> locations;
  Attribute metadata;
};
} // namespace detail

/// The unknown location.
class UnknownLoc
    : public AttrBase<UnknownLoc, LocationAttr, detail::AttributeStorage> {
public:
  using Base::Base;
  static UnknownLoc get(NorvContext *ctx) { return Base::get(ctx); }
};

/// A position in a source file (`"file.nir":3:7`).
class FileLineColLoc : public AttrBase<FileLineColLoc, LocationAttr,
                                       detail::FileLineColLocStorage> {
public:
  using Base::Base;
  static FileLineColLoc get(NorvContext *ctx, wexo::StringRef filename,
                            unsigned line, unsigned column);
  static FileLineColLoc get(StringAttr filename, unsigned line,
                            unsigned column);
  StringAttr getFilename() const;
  unsigned getLine() const { return getImpl()->line; }
  unsigned getColumn() const { return getImpl()->column; }
};

/// A name attached to a child location.
class NameLoc : public AttrBase<NameLoc, LocationAttr, detail::NameLocStorage> {
public:
  using Base::Base;
  /// The name `name` around `child` (the unknown location when null).
  static NameLoc get(StringAttr name, Location child = Location());
  StringAttr getName() const;
  Location getChildLoc() const;
};

/// Several locations fused into one, with optional metadata.
class FusedLoc
    : public AttrBase<FusedLoc, LocationAttr, detail::FusedLocStorage> {
public:
  using Base::Base;
  /// The fusion of `locs` with `metadata`. Unknown locations are dropped,
  /// fused locations with the same metadata are flattened, repeats are
  /// dropped (first occurrence kept). Without metadata, no location left
  /// gives the unknown location and a single one gives that location.
  static Location get(NorvContext *ctx, wexo::ArrayRef<Location> locs,
                      Attribute metadata = {});
  wexo::ArrayRef<Location> getLocations() const;
  Attribute getMetadata() const { return getImpl()->metadata; }
};

inline wexo::hash_code hash_value(Location loc) {
  return wexo::hash_value(loc.getAsOpaquePointer());
}

} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::Location> {
  static norv::Location getEmptyKey() {
    return norv::Location(
        norv::LocationAttr(static_cast<const norv::detail::AttributeStorage *>(
            reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-1)
                                           << 12))));
  }
  static norv::Location getTombstoneKey() {
    return norv::Location(
        norv::LocationAttr(static_cast<const norv::detail::AttributeStorage *>(
            reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-2)
                                           << 12))));
  }
  static unsigned getHashValue(norv::Location l) {
    return static_cast<unsigned>(norv::hash_value(l));
  }
  static bool isEqual(norv::Location a, norv::Location b) { return a == b; }
};
} // namespace wexo
