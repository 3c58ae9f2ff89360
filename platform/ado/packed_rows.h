// PackedRows: the rows that a client-side cursor holds, packed into large blocks.
//
// A cursor that reads every row at open may hold a hundred thousand of them. As vectors of
// variants they would cost a vector, a text allocation per value and padding for every type;
// packed, a value costs its bytes and a tag, a text its UTF-16 units, and the rows fill blocks
// that are never moved as the rows grow (from 4 KiB, doubling up to 1 MiB). A value is made
// again, as a Variant, when it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/automation/variant.h"

namespace kalvune::ado {

class PackedRows {
 public:
  void Append(const std::vector<Variant>& row);

  std::size_t size() const { return row_starts_.size(); }
  // The value of `column` in row `row`; both exist.
  Variant Value(std::size_t row, std::size_t column) const;
  // The memory the rows hold.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  // Where a row starts: its block and its offset in the block.
  struct Start {
    std::uint32_t block;
    std::uint32_t offset;
  };

  std::vector<Block> blocks_;
  std::vector<Start> row_starts_;
  std::vector<Variant> others_;  // values of no packed kind (objects), by their index
  std::size_t bytes_ = 0;
};

}  // namespace kalvune::ado
