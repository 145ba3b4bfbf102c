//===- Location.cpp - Source locations of IR objects ---------------------===//
//
// Construction of the location kinds; fused locations are normalised
// (flattened, deduplicated, unknowns dropped) so that equal fusions unique
// to the same attribute.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Location.h>

#include <wexo/raw_ostream.h>

#include <algorithm>

using namespace norv;
using namespace norv::detail;

// Builds location attributes and reads their fields back. The get methods pack their arguments
// into a storage key for Base::get, with missing or redundant parts settled beforehand so that
// they never reach the key. Fields are held as general attributes, and the accessors restore the
// specific type.
FusedLocStorage *FusedLocStorage::construct(StorageAllocator &alloc,
                                            const KeyTy &key) {
  auto *storage = new (alloc.allocate<FusedLocStorage>()) FusedLocStorage();
  // The key only refers to its array, which in FusedLoc::get is a local vector, so the list is
  // copied into the allocator's memory to outlive the call.
  storage->locations = alloc.copyInto(std::get<0>(key));
  storage->metadata = std::get<1>(key);
  return storage;
}

void Location::dump() const {
  print(wexo::errs());
  wexo::errs() << "\n";
}

FileLineColLoc FileLineColLoc::get(NorvContext *ctx, wexo::StringRef filename,
                                   unsigned line, unsigned column) {
  return get(StringAttr::get(ctx, filename), line, column);
}

FileLineColLoc FileLineColLoc::get(StringAttr filename, unsigned line,
                                   unsigned column) {
  return Base::get(filename.getContext(),
                   FileLineColLocStorage::KeyTy(filename, line, column));
}

StringAttr FileLineColLoc::getFilename() const {
  return wexo::cast<StringAttr>(getImpl()->filename);
}

NameLoc NameLoc::get(StringAttr name, Location child) {
  // A null child is replaced by an UnknownLoc, so getChildLoc has a real location to return.
  if (!child)
    child = UnknownLoc::get(name.getContext());
  return Base::get(name.getContext(), NameLocStorage::KeyTy(name, child));
}

StringAttr NameLoc::getName() const {
  return wexo::cast<StringAttr>(getImpl()->name);
}

Location NameLoc::getChildLoc() const {
  return Location(LocationAttr(getImpl()->child.getImpl()));
}

namespace {
/// Appends the parts of `loc` to `parts`: unknown locations vanish, fused
/// locations with metadata `metadata` contribute their parts, repeats are
/// skipped.
void collectFusedParts(Location loc, Attribute metadata,
                       wexo::SmallVectorImpl<Attribute> &parts) {
  if (wexo::isa<UnknownLoc>(loc))
    return;
  if (auto fused = wexo::dyn_cast<FusedLoc>(loc)) {
    // A nested fusion with different metadata stays whole as one part, since flattening it would
    // lose that metadata.
    if (fused.getMetadata() == metadata) {
      for (Location part : fused.getLocations())
        collectFusedParts(part, metadata, parts);
      return;
    }
  }
  // Searching before appending keeps the first occurrence of each part and the order of the input.
  if (std::find(parts.begin(), parts.end(), Attribute(loc)) == parts.end())
    parts.push_back(loc);
}
} // namespace

// Without metadata, the parts a, fused[b, a] and unknown reduce to [a, b].
Location FusedLoc::get(NorvContext *ctx, wexo::ArrayRef<Location> locs,
                       Attribute metadata) {
  wexo::SmallVector<Attribute, 4> parts;
  for (Location loc : locs)
    collectFusedParts(loc, metadata, parts);
  // Only a fusion without metadata may collapse to its single part or to an unknown location. With
  // metadata even an empty list is built as a FusedLoc, because collapsing would drop the
  // metadata.
  if (!metadata) {
    if (parts.empty())
      return UnknownLoc::get(ctx);
    if (parts.size() == 1)
      return Location(LocationAttr(parts.front().getImpl()));
  }
  return Base::get(
      ctx, FusedLocStorage::KeyTy(wexo::ArrayRef<Attribute>(parts), metadata));
}

wexo::ArrayRef<Location> FusedLoc::getLocations() const {
  static_assert(sizeof(Location) == sizeof(Attribute),
                "locations are stored as attributes");
  // The result is a view of the stored array, not a copy.
  wexo::ArrayRef<Attribute> parts = getImpl()->locations;
  return wexo::ArrayRef<Location>(
      reinterpret_cast<const Location *>(parts.data()), parts.size());
}
