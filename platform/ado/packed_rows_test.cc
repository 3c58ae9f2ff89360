/*
 * Checks that PackedRows gives back each kind of value as it was appended, and that rows keep
 * their places across many blocks and past a row larger than any block. The memory bound is
 * checked on bytes(), which counts the whole capacity of each block.
 */
#include "platform/ado/packed_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvune::ado {
namespace {

TEST(PackedRowsTest, EveryKindOfValueComesBackAsItWent) {
  // Every tag is covered: an empty Text exercises PutSized with size 0, and the Object goes to
  // `others_`.
  const std::vector<Variant> row = {
      Variant(),
      Variant::Null(),
      Variant(std::int16_t{-7}),
      Variant(std::int32_t{2147483647}),
      Variant(3.25),
      Variant(Currency{-123456}),
      Variant(Date{45000.5}),
      Variant(true),
      Variant(false),
      Variant(Text(u"指标 one")),
      Variant(Text()),
      Variant(ByteArray{0, 1, 255}),
      Variant(New<Object>()),
  };
  PackedRows rows;
  rows.Append(row);
  // A second row checks that its recorded start follows the first row, kOther index included.
  rows.Append({Variant(Text(u"second"))});
  ASSERT_EQ(rows.size(), 2u);
  // The streamed index names the failing column.
  for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(rows.Value(0, i), row[i]) << i;
  EXPECT_EQ(rows.Value(1, 0), Variant(Text(u"second")));
}

TEST(PackedRowsTest, ManyRowsAndARowLargerThanABlockKeepTheirPlaces) {
  PackedRows rows;
  // 102,400 units make 204,800 bytes; with its tags, length and the Int32, row 777 takes 204,810
  // bytes, more than the doubling has reached by then, so it gets a block of that exact size.
  const Text large(100 * 1024, u'x');  // more than a block
  for (std::int32_t i = 0; i < 20000; ++i) {
    if (i == 777) {
      rows.Append({Variant(i), Variant(large)});
    } else {
      rows.Append({Variant(i), Variant(Text(u"row ") + DecimalText(i))});
    }
  }
  ASSERT_EQ(rows.size(), 20000u);
  // Row 778 finds the big block full, so it opens a block of min(2 × 204,810, 1 MiB) bytes; the
  // rows sampled around 777 check both block changes.
  for (std::int32_t i : {0, 1, 776, 777, 778, 12345, 19999}) {
    EXPECT_EQ(rows.Value(static_cast<std::size_t>(i), 0), Variant(i));
    EXPECT_EQ(rows.Value(static_cast<std::size_t>(i), 1),
              i == 777 ? Variant(large) : Variant(Text(u"row ") + DecimalText(i)));
  }
  // Short rows take roughly 24 to 34 bytes each, so with the big row's block and unused tails the
  // total stays well below 2 MiB.
  EXPECT_LT(rows.bytes(), std::size_t{2} << 20) << "20,000 short rows take well under 2 MiB";
}

}  // namespace
}  // namespace kalvune::ado
