//===- Twine.cpp - Flattening of twines ----------------------------------===//
//
// Turns the tree of a twine into text: into a stream, a string or a vector
// of characters.
//
//===----------------------------------------------------------------------===//
#include <wexo/SmallVector.h>
#include <wexo/Twine.h>
#include <wexo/raw_ostream.h>

using namespace wexo;

// Flattens a tree of text fragments by printing the left child and then the right, descending into
// nested twines through `print`. The conversions to text first ask whether the twine is just one
// contiguous string; if so they use it directly, and otherwise they print the tree into a stream
// over the destination.
void Twine::printChild(raw_ostream &os, Child child, Kind kind) {
  switch (kind) {
  case Kind::Null:
  case Kind::Empty:
    return;
  case Kind::Twine:
    child.twine->print(os);
    return;
  case Kind::CString:
    os << child.cString;
    return;
  case Kind::StdString:
    os << *child.stdString;
    return;
  case Kind::PtrAndLen:
    os.write(child.ptrAndLen.ptr, child.ptrAndLen.len);
    return;
  case Kind::Char:
    os << child.character;
    return;
  case Kind::Signed:
    os << child.sint;
    return;
  case Kind::Unsigned:
    os << child.uint;
    return;
  }
}

void Twine::print(raw_ostream &os) const {
  printChild(os, lhs, lhsKind);
  printChild(os, rhs, rhsKind);
}

// A lone character or number does not qualify, because it has no string to refer to and must be
// printed. A Null left child is also sent to printing, which writes nothing.
bool Twine::isSingleStringRef() const {
  if (rhsKind != Kind::Empty)
    return false;
  switch (lhsKind) {
  case Kind::Empty:
  case Kind::CString:
  case Kind::StdString:
  case Kind::PtrAndLen:
    return true;
  default:
    return false;
  }
}

StringRef Twine::getSingleStringRef() const {
  assert(isSingleStringRef() && "not a single string");
  switch (lhsKind) {
  case Kind::CString:
    return StringRef(lhs.cString);
  case Kind::StdString:
    return StringRef(*lhs.stdString);
  case Kind::PtrAndLen:
    return StringRef(lhs.ptrAndLen.ptr, lhs.ptrAndLen.len);
  default:
    return StringRef();
  }
}

std::string Twine::str() const {
  if (isSingleStringRef())
    return getSingleStringRef().str();
  std::string result;
  raw_string_ostream os(result);
  print(os);
  return result;
}

void Twine::toVector(SmallVectorImpl<char> &out) const {
  // This stream is unbuffered and appends, so the characters are in `out` as soon as `print`
  // returns and earlier contents stay in front.
  raw_svector_ostream os(out);
  print(os);
}

// The result refers either to the twine's own string, leaving `storage` untouched, or to
// `storage`, so both must outlive it.
StringRef Twine::toStringRef(SmallVectorImpl<char> &storage) const {
  if (isSingleStringRef())
    return getSingleStringRef();
  toVector(storage);
  return StringRef(storage.data(), storage.size());
}

raw_ostream &wexo::operator<<(raw_ostream &os, const Twine &twine) {
  twine.print(os);
  return os;
}
