/*
 * Packs rows of Variants into byte blocks: each value is a one-byte tag and then its payload, and
 * rows are laid end to end. Append first totals the row's size with PackedSize and takes a new
 * block if the last one lacks room. It records where the row starts, then writes each value. Value
 * finds a row's start, steps over earlier columns with Skip and rebuilds the Variant from its tag.
 * PackedSize, Append's writes, Skip and Value must agree on every tag's length. Values with no
 * packed kind go to `others_`, and the bytes store only their index.
 */
#include "platform/ado/packed_rows.h"

#include <algorithm>
#include <cstring>

namespace kalvune::ado {

namespace {

// Blocks grow from a size that suits the few rows of most statements to one that the allocator
// maps from the system and gives back whole when the rows are let go.
constexpr std::size_t kFirstBlock = 4 * 1024;
// Sizes double from kFirstBlock to this cap: 4 KiB, 8 KiB, and so on up to 1 MiB, then stay at 1
// MiB.
constexpr std::size_t kLargestBlock = 1024 * 1024;

// The tag before each packed value.
enum class Tag : std::uint8_t {
  // The enum's underlying type is std::uint8_t, so a tag takes exactly the one byte that
  // PackedSize counts.
  kEmpty,
  kNull,
  kInt16,
  kInt32,
  kDouble,
  kCurrency,
  kDate,
  kTrue,
  kFalse,
  kText,   // a length, then UTF-16 units
  kBytes,  // a length, then the bytes
  kOther,  // the index of a value kept aside
};

// The bytes a value takes packed, its tag included.
std::size_t PackedSize(const Variant& value) {
  switch (value.type()) {
    case VarType::kEmpty:
    case VarType::kNull:
    case VarType::kBool:
      // A bool needs no payload, since kTrue or kFalse carries its value.
      return 1;
    case VarType::kInt16:
      return 1 + sizeof(std::int16_t);
    case VarType::kInt32:
      return 1 + sizeof(std::int32_t);
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDate:
      return 1 + 8;
    case VarType::kText:
      // The length is stored in bytes, not units: a 3-unit text takes 1 + 4 + 6 = 11 bytes.
      return 1 + sizeof(std::uint32_t) + value.get_if<Text>()->size() * sizeof(char16_t);
    case VarType::kByteArray:
      return 1 + sizeof(std::uint32_t) + value.get_if<ByteArray>()->size();
    default:
      // Every other type is stored as kOther: a tag and a 4-byte index into `others_`.
      return 1 + sizeof(std::uint32_t);
  }
}

template <class T>
std::byte* Put(std::byte* at, const T& value) {
  // Payloads follow one-byte tags at any offset, so memcpy is used rather than a cast to T*, which
  // could be misaligned.
  std::memcpy(at, &value, sizeof(T));
  return at + sizeof(T);
}

template <class T>
T Get(const std::byte*& at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return value;
}

// Writes the bytes of `data` after their length.
std::byte* PutSized(std::byte* at, const void* data, std::size_t size) {
  at = Put(at, static_cast<std::uint32_t>(size));
  // An empty container's data() may be null, and memcpy must not get a null pointer even for zero
  // bytes.
  if (size > 0) std::memcpy(at, data, size);
  return at + size;
}

// Steps over one packed value.
void Skip(const std::byte*& at) {
  // Tags without a payload (kEmpty, kNull, kTrue, kFalse) fall to the default and only step over
  // the tag.
  switch (Get<Tag>(at)) {
    case Tag::kInt16:
      at += sizeof(std::int16_t);
      break;
    case Tag::kInt32:
    case Tag::kOther:
      at += 4;
      break;
    case Tag::kDouble:
    case Tag::kCurrency:
    case Tag::kDate:
      at += 8;
      break;
    case Tag::kText:  // the length counts bytes, as for kBytes
    case Tag::kBytes:
      // Get moves past the length itself, and then the stored number of bytes is skipped.
      at += Get<std::uint32_t>(at);
      break;
    default:
      break;
  }
}

}  // namespace

void PackedRows::Append(const std::vector<Variant>& row) {
  std::size_t size = 0;
  for (const Variant& value : row) size += PackedSize(value);
  // When a row does not fit, the old block's leftover tail stays unused.
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
    // A row never straddles two blocks; one larger than a block gets a block of its own.
    const std::size_t grown =
        blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().size, kLargestBlock);
    // A row larger than the doubled size gets a block of exactly its own size; the next block then
    // doubles from that size, capped at kLargestBlock.
    const std::size_t block_size = std::max(grown, size);
    blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(block_size), block_size, 0});
    // Counts each block's whole capacity, unused tails included, not only the bytes written.
    bytes_ += block_size;
  }
  Block& block = blocks_.back();
  // The start is recorded before writing, so it points at the row's first tag.
  row_starts_.push_back(
      {static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.used)});
  // No bounds checks are needed while writing, because `size` was totalled from PackedSize and the
  // block has at least that much room.
  std::byte* at = block.data.get() + block.used;
  for (const Variant& value : row) {
    switch (value.type()) {
      case VarType::kEmpty:
        at = Put(at, Tag::kEmpty);
        break;
      case VarType::kNull:
        at = Put(at, Tag::kNull);
        break;
      case VarType::kInt16:
        at = Put(Put(at, Tag::kInt16), *value.get_if<std::int16_t>());
        break;
      case VarType::kInt32:
        at = Put(Put(at, Tag::kInt32), *value.get_if<std::int32_t>());
        break;
      case VarType::kDouble:
        at = Put(Put(at, Tag::kDouble), *value.get_if<double>());
        break;
      case VarType::kCurrency:
        at = Put(Put(at, Tag::kCurrency), value.get_if<Currency>()->ticks);
        break;
      case VarType::kDate:
        at = Put(Put(at, Tag::kDate), value.get_if<Date>()->days);
        break;
      case VarType::kBool:
        at = Put(at, *value.get_if<bool>() ? Tag::kTrue : Tag::kFalse);
        break;
      case VarType::kText: {
        const Text& text = *value.get_if<Text>();
        at = PutSized(Put(at, Tag::kText), text.data(), text.size() * sizeof(char16_t));
        break;
      }
      case VarType::kByteArray: {
        const ByteArray& data = *value.get_if<ByteArray>();
        at = PutSized(Put(at, Tag::kBytes), data.data(), data.size());
        break;
      }
      default:
        // The index is taken before push_back, so it equals the position the value gets in
        // `others_`.
        at = Put(Put(at, Tag::kOther), static_cast<std::uint32_t>(others_.size()));
        others_.push_back(value);
        break;
    }
  }
  // This advances by the precomputed size, which equals the bytes just written only while
  // PackedSize matches the writes above.
  block.used += size;
}

Variant PackedRows::Value(std::size_t row, std::size_t column) const {
  const Start start = row_starts_[row];
  const std::byte* at = blocks_[start.block].data.get() + start.offset;
  // Reading is linear in `column`, because each earlier value's length must be read to find the
  // next tag.
  for (std::size_t i = 0; i < column; ++i) Skip(at);
  switch (Get<Tag>(at)) {
    case Tag::kEmpty:
      return Variant();
    case Tag::kNull:
      return Variant::Null();
    case Tag::kInt16:
      return Variant(Get<std::int16_t>(at));
    case Tag::kInt32:
      return Variant(Get<std::int32_t>(at));
    case Tag::kDouble:
      return Variant(Get<double>(at));
    case Tag::kCurrency:
      return Variant(Currency{Get<std::int64_t>(at)});
    case Tag::kDate:
      return Variant(Date{Get<double>(at)});
    case Tag::kTrue:
      return Variant(true);
    case Tag::kFalse:
      return Variant(false);
    case Tag::kText: {
      const std::uint32_t size = Get<std::uint32_t>(at);
      // The stored length counts bytes, so halving it gives the number of char16_t units; the zero
      // fill is then overwritten by the copy.
      Text text(size / sizeof(char16_t), u'\0');
      std::memcpy(text.data(), at, size);
      return Variant(std::move(text));
    }
    case Tag::kBytes: {
      const std::uint32_t size = Get<std::uint32_t>(at);
      const auto* data = reinterpret_cast<const std::uint8_t*>(at);
      return Variant(ByteArray(data, data + size));
    }
    case Tag::kOther:
      // This answers a copy of the Variant kept aside at the stored index.
      return others_[Get<std::uint32_t>(at)];
  }
  // The switch covers every Tag, so this line is reached only for a byte that is no enumerator.
  return Variant();
}

}  // namespace kalvune::ado
