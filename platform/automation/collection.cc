/*
 * Keeps the collection as two sequences that stay aligned by index: items_ holds the values in
 * position order and keys_ holds each item's optional key at the same index. Add checks for a
 * duplicate key before it touches either sequence, and Remove erases the same index from both.
 * Every lookup turns its argument into a zero-based index: a Text value is looked up as a key, and
 * any other value is converted to a number from 1 to Count. Invoke serves late-bound calls through
 * a member table that is built on the first call.
 */
#include "platform/automation/collection.h"

#include "platform/automation/error.h"

namespace kalvune {
namespace {

// A key argument left out arrives as Empty.
std::optional<Text> OptionalKey(const Variant& key) {
  // An Empty key means no key, so Add(item, Empty) adds an unkeyed item, as the late-bound test
  // with "f" shows.
  if (key.IsEmpty()) return std::nullopt;
  return ToText(key);
}

}  // namespace

void Collection::Add(Variant item, std::optional<Text> key) {
  // The check comes before either push, so a rejected Add leaves both sequences as they were. An
  // item without a key is never checked and never collides.
  if (key && keys_.Find(*key)) RaiseRuntimeError(error::kDuplicateKey);
  items_.push_back(std::move(item));
  // The key is appended at the same index as its item, even when it is nullopt, so the two
  // sequences keep the same length.
  keys_.Append(std::move(key));
}

void Collection::Reserve(std::size_t count) {
  items_.reserve(count);
  keys_.Reserve(count);
}

const Variant& Collection::Item(const Variant& index_or_key) const {
  // PositionOf raises on a bad index or an absent key, so the index used here is always in range.
  return items_[PositionOf(index_or_key)];
}

const Variant& Collection::ItemByKey(TextView key) const { return items_[KeyedPosition(key)]; }

void Collection::Remove(const Variant& index_or_key) {
  const std::size_t position = PositionOf(index_or_key);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  // keys_ must drop the same index, so that the key positions of every later item shift down by
  // one along with the items.
  keys_.Erase(position);
}

std::size_t Collection::KeyedPosition(TextView key) const {
  const std::optional<std::size_t> position = keys_.Find(key);
  if (!position) RaiseRuntimeError(error::kInvalidArgument);
  return *position;
}

std::size_t Collection::PositionOf(const Variant& index_or_key) const {
  // Only a Variant that holds Text counts as a key. The text "1" is looked up as a key and raises
  // 5; it does not select item 1.
  if (const Text* key = index_or_key.get_if<Text>()) return KeyedPosition(*key);
  // Empty converts to 0 and fails the range check with 9. In the tests, 1.5 and 2.5 both select
  // position 2.
  const std::int32_t position = ToInt32(index_or_key);
  // Valid positions run from 1 to Count. With 3 items, 0, 4 and -1 each raise 9.
  if (position < 1 || position > Count()) RaiseRuntimeError(error::kSubscriptOutOfRange);
  return static_cast<std::size_t>(position - 1);
}

Variant Collection::Invoke(TextView member, CallKind kind, Arguments args) {
  // A function-local static is built once, on the first call. C++ makes that first build
  // thread-safe.
  static const MemberTable<Collection> kMembers = [] {
    MemberTable<Collection> table;
    // A single lambda serves both "Item" and the default member "", so both give the same results.
    const auto item = [](Collection& self, CallKind, Arguments args) { return self.Item(args[0]); };
    table
        .Method(u"Add", -1,
                [](Collection& self, CallKind, Arguments args) {
                  // The table is given -1 for Add, so the argument count is checked here: one or
                  // two arguments are accepted, and none or three raise.
                  if (args.empty() || args.size() > 2) RaiseWrongArgumentCount();
                  self.Add(args[0], args.size() == 2 ? OptionalKey(args[1]) : std::nullopt);
                  return Variant();
                })
        .Method(u"Count", 0,
                [](Collection& self, CallKind, Arguments) { return Variant(self.Count()); })
        .Method(u"Item", 1, item)
        .Method(u"", 1, item)
        .Method(u"Remove", 1, [](Collection& self, CallKind, Arguments args) {
          self.Remove(args[0]);
          return Variant();
        });
    return table;
  }();
  return kMembers.Invoke(*this, member, kind, args);
}

}  // namespace kalvune
