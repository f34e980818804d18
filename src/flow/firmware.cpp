// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file: its header test and the two checksums of its image.
//
// A file is a 36-byte header (signature text, image length), the image and
// the two reference checksums. The checksums cover the image only and run on
// from block to block, so the caller starts them at 0 once.
#include <string.h>

#include "flow/kestrivo.h"

static_assert(sizeof(TFlashHeader) == FLASH_HEADER_SIZE, "the header is read in one piece");

// Ends in the DOS end-of-file mark, so that TYPE stops before the image.
const char FlashSignature[] = "QVR PXT5294 flash file \x1a";

// The header test on what was read of the first 36 bytes: a file shorter
// than its header carries no length to believe.
int32_t FlashHeaderLen(const TFlashHeader *pHeader, size_t nGot) {
  if (nGot != sizeof(*pHeader) ||
      strncmp(pHeader->signature, FlashSignature, sizeof(pHeader->signature)) != 0)
    return 0;
  return pHeader->len;
}

int32_t CheckFlashFile(const char *FlashFileName) {
  int hFile = pc_open(FlashFileName, PC_O_RDONLY);
  if (hFile < 0) return 0;

  TFlashHeader Header;
  memset(&Header, 0, sizeof(Header));
  uint16_t uGot = 0;
  while (uGot < sizeof(Header)) {
    int nRead = pc_read(hFile, (char *)&Header + uGot, (uint16_t)(sizeof(Header) - uGot));
    if (nRead <= 0) break;
    uGot = (uint16_t)(uGot + nRead);
  }
  int32_t lResult = FlashHeaderLen(&Header, uGot);

  pc_close(hFile);
  return lResult;
}

int32_t ReadFlashHeader(PcFile *pFile) {
  TFlashHeader FileHeader;
  memset(&FileHeader, 0, sizeof(FileHeader));
  return FlashHeaderLen(&FileHeader, pc_fread(&FileHeader, 1, sizeof(FileHeader), pFile));
}

int16_t FlashLenHoldsBlocks(int32_t len) { return (int16_t)(len >= FLASH_BLOCK_SIZE); }

// The download packet of one block: both checksums of the whole image, high
// byte first, and the block number, which the drive counts modulo 256.
void MakeDownloadPacket(uint8_t *pPacket, uint16_t uLinear, uint16_t uRotated, int32_t DataBlock) {
  memset(pPacket, 0, DOWNLOAD_PACKET_SIZE);
  pPacket[0] = DOWNLOAD_OPCODE;
  pPacket[1] = (uint8_t)(uLinear >> 8);
  pPacket[2] = (uint8_t)(uLinear & 0xFF);
  pPacket[3] = (uint8_t)(uRotated >> 8);
  pPacket[4] = (uint8_t)(uRotated & 0xFF);
  pPacket[5] = (uint8_t)(DataBlock & 0xFF);
}

void calculate_cs_linear(uint16_t *cs_linear, const uint8_t *Buffer, int32_t Length) {
  uint16_t uValue = *cs_linear;
  for (int32_t i = 0; i < Length; i++) uValue = (uint16_t)(uValue + Buffer[i]);
  *cs_linear = uValue;
}

void calculate_cs_rotated(uint16_t *cs_rotated, const uint8_t *Buffer, int32_t Length) {
  uint16_t uValue = *cs_rotated;
  for (int32_t i = 0; i < Length; i++) {
    uint16_t msb = (uValue & 1u) ? 0x8000u : 0u;
    uValue = (uint16_t)((uValue >> 1) | msb);
    uValue = (uint16_t)(uValue + Buffer[i]);
  }
  *cs_rotated = uValue;
}
