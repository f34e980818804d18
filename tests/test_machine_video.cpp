// SPDX-License-Identifier: GPL-2.0-or-later
// The video BIOS and video memory of the software PC, as the PC BIOS
// behaves: 0-based corners, line count 0 clears, repeat counts, a cursor
// that 09h does not move, modes and the two adapters.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "pc/pc.h"

using namespace kestrivo::machine;

namespace {

// Row r (0-based) holds the letter 'A' + r in every column, attribute 07h.
void fill_rows(Machine &m) {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      // A cell is two bytes, the character and then its attribute, and a row is 160 bytes. Row 2,
      // column 10 is at 2 * 160 + 10 * 2 = 340 and gets a C. The bytes go straight to video
      // memory, so the setup does not lean on the BIOS calls under test.
      m.mem().poke8(0xB800, uint16_t(r * 160 + c * 2), uint8_t('A' + r));
      m.mem().poke8(0xB800, uint16_t(r * 160 + c * 2 + 1), 0x07);
    }
}

// One cell to check after a scroll. Probes beside the rectangle show that nothing outside it
// moved.
struct Probe {
  int row, col;  // 0-based
  char ch;
  uint8_t attr;
};

// The corners are 0-based and inclusive, as the BIOS takes them.
struct ScrollCase {
  const char *name;
  bool up;
  uint8_t lines, top, left, bottom, right;
  std::vector<Probe> probes;
};

// In the first case rows 2 to 5 move up by one: row 2 takes the D of row 3, row 4 the F of row 5,
// and row 5 becomes blanks. Moved cells keep attribute 07h, while freed cells take the 1Eh given
// to the call.
TEST(MachineVideo, ScrollUpAndDownMoveOnlyTheRectangle) {
  const ScrollCase cases[] = {
      {"up by one", true, 1, 2, 10, 5, 20,
       {{2, 10, 'D', 0x07}, {4, 20, 'F', 0x07}, {5, 10, ' ', 0x1E}, {5, 20, ' ', 0x1E},
        {2, 9, 'C', 0x07}, {2, 21, 'C', 0x07}, {1, 15, 'B', 0x07}, {6, 15, 'G', 0x07}}},
      {"down by two", false, 2, 2, 10, 5, 20,
       {{2, 10, ' ', 0x1E}, {3, 20, ' ', 0x1E}, {4, 10, 'C', 0x07}, {5, 20, 'D', 0x07},
        {5, 21, 'F', 0x07}, {6, 10, 'G', 0x07}}},
      {"line count 0 clears", true, 0, 2, 10, 5, 20,
       {{2, 10, ' ', 0x1E}, {5, 20, ' ', 0x1E}, {2, 9, 'C', 0x07}, {6, 20, 'G', 0x07}}},
      {"more lines than rows clears", false, 9, 2, 10, 5, 20,
       {{2, 10, ' ', 0x1E}, {5, 20, ' ', 0x1E}, {1, 10, 'B', 0x07}}},
      {"one cell: corners are inclusive", true, 0, 24, 79, 24, 79,
       {{24, 79, ' ', 0x1E}, {24, 78, 'Y', 0x07}, {23, 79, 'X', 0x07}}},
      {"right edge past the screen is clamped", true, 0, 0, 70, 0, 200,
       {{0, 70, ' ', 0x1E}, {0, 79, ' ', 0x1E}, {1, 0, 'B', 0x07}, {0, 69, 'A', 0x07}}},
      {"whole screen up by one", true, 1, 0, 0, 24, 79,
       {{0, 0, 'B', 0x07}, {23, 79, 'Y', 0x07}, {24, 0, ' ', 0x1E}}},
  };
  for (const ScrollCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so that no scroll works on what an earlier one left.
    Machine m;
    MachineScope scope(m);
    fill_rows(m);
    if (c.up) pc_video_scroll_up(c.lines, 0x1E, c.top, c.left, c.bottom, c.right);
    else pc_video_scroll_down(c.lines, 0x1E, c.top, c.left, c.bottom, c.right);
    Screen s = m.screen();
    for (const Probe &p : c.probes) {
      // Screen counts rows and columns from 1, the probes from 0.
      EXPECT_EQ(s.at(p.row + 1, p.col + 1).ch, uint8_t(p.ch)) << "at " << p.row << "," << p.col;
      EXPECT_EQ(s.at(p.row + 1, p.col + 1).attr, p.attr) << "at " << p.row << "," << p.col;
    }
  }
}

TEST(MachineVideo, WriteWithRepeatCountGoesOnPastTheRowAndLeavesTheCursor) {
  Machine m;
  MachineScope scope(m);
  pc_video_set_cursor_pos(0, 3, 78);
  pc_video_write_char_attr('X', 0, 0x4F, 5);
  Screen s = m.screen();
  // From 0-based row 3, column 78, two of the five characters fit on the row and three go on to
  // the next. In Screen's 1-based terms these are columns 79 and 80 of row 4 and columns 1 to 3 of
  // row 5.
  for (auto [row, col] : {std::pair{4, 79}, {4, 80}, {5, 1}, {5, 2}, {5, 3}}) {
    EXPECT_EQ(s.at(row, col).ch, 'X');
    EXPECT_EQ(s.at(row, col).attr, 0x4F);
  }
  EXPECT_EQ(s.at(5, 4).ch, ' ');
  uint8_t row, col;
  uint16_t shape;
  pc_video_get_cursor(0, &row, &col, &shape);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 78);
  // The attribute is in the high byte and the character in the low one. The read finds the first X
  // because the cursor is still on it.
  EXPECT_EQ(pc_video_read_char_attr(0), 0x4F00 | 'X');

  pc_video_set_cursor_pos(0, 0, 0);
  pc_video_write_char_attr('Y', 0, 0x70, 0);  // a count of 0 writes nothing
  EXPECT_EQ(m.screen().at(1, 1).ch, ' ');
}

TEST(MachineVideo, ModeThreeClearsAndMonochromeStaysInModeSeven) {
  Machine colour;
  {
    // The block ends this scope before the monochrome machine enters its own.
    MachineScope scope(colour);
    fill_rows(colour);
    // The cursor is moved away from the corner, so that finding it there later proves the mode set
    // put it back.
    pc_video_set_cursor_pos(0, 10, 10);
    uint8_t mode, cols, page;
    pc_video_get_state(&mode, &cols, &page);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(page, 0);
    // Mode 3 is already active; setting it again must still clear the screen.
    pc_video_set_mode(3);
    Screen s = colour.screen();
    EXPECT_EQ(s.at(1, 1).ch, ' ');
    EXPECT_EQ(s.at(25, 80).attr, 0x07);
    EXPECT_EQ(s.cursor_row, 1);
    EXPECT_EQ(s.cursor_col, 1);
  }
  Machine mono(MachineOptions{.mono = true});
  MachineScope scope(mono);
  uint8_t mode, cols, page;
  pc_video_get_state(&mode, &cols, &page);
  EXPECT_EQ(mode, 7);
  pc_video_set_cursor_pos(0, 0, 0);
  pc_video_write_char_attr('M', 0, 0x70, 1);
  EXPECT_EQ(pc_peekb(0xB000, 0), 'M');  // monochrome memory, not colour
  EXPECT_EQ(pc_peekb(0xB000, 1), 0x70);
  EXPECT_EQ(mono.screen().at(1, 1).ch, 'M');
}

TEST(MachineVideo, CursorShapeHidesAndRestores) {
  Machine m;
  MachineScope scope(m);
  uint16_t shape;
  // Only the shape is wanted, so row and column are passed as null.
  pc_video_get_cursor(0, nullptr, nullptr, &shape);
  EXPECT_EQ(shape, 0x0607);
  EXPECT_TRUE(m.screen().cursor_visible);
  // The high byte is the first scan line of the cursor, the low byte the last. A start of 15 lies
  // beyond the end at 0, so nothing is drawn.
  pc_video_set_cursor_shape(0x0F00);
  EXPECT_FALSE(m.screen().cursor_visible);
  // The lines are 6 to 7 as in the normal shape, but bit 5 of the start byte is set (26h = 20h +
  // 06h), which turns the cursor off.
  pc_video_set_cursor_shape(0x2607);
  EXPECT_FALSE(m.screen().cursor_visible);
  pc_video_set_cursor_shape(shape);
  EXPECT_TRUE(m.screen().cursor_visible);
}

TEST(MachineVideo, ModeControlWritesAreRecorded) {
  Machine m;
  MachineScope scope(m);
  pc_outb(0x3D8, 0x21);
  pc_outb(0x3D8, 0x29);
  // Every write is kept in order, not just the last value.
  EXPECT_EQ(m.mode_control().writes(), (std::vector<uint8_t>{0x21, 0x29}));
}

TEST(MachineVideo, FarAddressesOfProgramObjectsMapBothWays) {
  Machine m;
  MachineScope scope(m);
  // Static storage starts as zeros, which the check of buffer[6] at the end relies on.
  static uint8_t buffer[16384];
  static uint8_t other[64];
  uint16_t seg = pc_far_seg(buffer), off = pc_far_off(buffer);
  // A program object must not be given a segment that stands for low memory, the BIOS data area,
  // video memory or the ROM.
  for (uint16_t reserved : {0x0000, 0x0040, 0xB000, 0xB800, 0xF000}) EXPECT_NE(seg, reserved);
  EXPECT_EQ(pc_near(seg, off), buffer);
  EXPECT_EQ(pc_far_seg(buffer + 16000), seg);  // one object keeps its segment
  EXPECT_EQ(pc_far_off(buffer + 16000), off + 16000);

  // Video memory to a program buffer and back, through the far copies.
  pc_video_set_cursor_pos(0, 0, 0);
  pc_video_write_char_attr('Q', 0, 0x1F, 2);
  // Four bytes are two cells: Q, 1Fh, Q, 1Fh.
  pc_far_read(0xB800, 0, other, 4);
  EXPECT_EQ(other[0], 'Q');
  EXPECT_EQ(other[3], 0x1F);
  other[0] = 'Z';
  // Offset 160 is the start of the second row, so the changed Z lands in its first cell and the
  // untouched Q in its second.
  pc_far_write(0xB800, 160, other, 4);
  EXPECT_EQ(m.screen().at(2, 1).ch, 'Z');
  EXPECT_EQ(m.screen().at(2, 2).attr, 0x1F);

  // The word string I/O lands in the program's buffer by its far address.
  pc_insw(0x1F0, seg, uint16_t(off + 2), 2);  // nobody on the bus: all ones
  // Two words from off + 2 fill bytes 2 to 5. Byte 6 must stay zero, which shows that the count is
  // in words and that the transfer stops in time.
  EXPECT_EQ(buffer[2], 0xFF);
  EXPECT_EQ(buffer[5], 0xFF);
  EXPECT_EQ(buffer[6], 0x00);
}

}  // namespace
