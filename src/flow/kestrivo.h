// SPDX-License-Identifier: GPL-2.0-or-later
// KESTRIVO: the shared state of the run and the stages that main calls.
//
// All shared state is global, static and lives for the whole run. It starts
// zeroed, except the port table and the position names. The part the
// screens read is declared in flow/shared.h.
#ifndef KESTRIVO_FLOW_KESTRIVO_H
#define KESTRIVO_FLOW_KESTRIVO_H

#include "flow/shared.h"

// The program's entry point. The DOS build names it main; on the hosts the
// executable's own main starts the machine, which then calls this.
#ifndef KS_MAIN
#define KS_MAIN KestrivoMain
#endif
int KS_MAIN(int ac, char *av[]);

extern Target_t *Flash_Target;

// ------------------------------------------------------- shared buffers
enum { ATAPI_BUFFER_SIZE = 16384 };
extern uint8_t AtapiBuffer[ATAPI_BUFFER_SIZE];
extern uint8_t *AtapiBufferPtr;
extern uint8_t cdb[16];
extern uint8_t *cdbPtr;
extern char BuffString[256];
extern char IniLine[256];
extern int16_t NumInquiryStr;
extern char InquiryStr[16][61];
extern char FlashFileName[25];
extern uint16_t flash_cs_lin;
extern uint16_t flash_cs_rot;

// -------------------------------------------------------- settings file
int16_t Read_Recorders_Ini_File(void);
int16_t FlashableAtapiDevice(const char *InquiryString);

// ---------------------------------------------------------- device scan
int16_t Scan_Atapi_Targets(void);

// --------------------------------------------------------- device choice
Target_t *ParseDevice(void);

// --------------------------------------------------------- firmware file
void calculate_cs_linear(uint16_t *cs_linear, const uint8_t *Buffer, int32_t Length);
void calculate_cs_rotated(uint16_t *cs_rotated, const uint8_t *Buffer, int32_t Length);
// The header as the integrity check and the flash procedure read it from
// their stream: its len when the whole header came and holds the signature
// text, else 0.
int32_t ReadFlashHeader(PcFile *pFile);
// The same test on the first nGot bytes of a file, read by whoever has them.
int32_t FlashHeaderLen(const TFlashHeader *pHeader, size_t nGot);
// The vendor download packet of block DataBlock into the 16 bytes at
// pPacket, of which the first ATAPI_PACKET_BYTES go to the drive.
enum { DOWNLOAD_OPCODE = 0xFA, DOWNLOAD_PACKET_SIZE = 16 };
void MakeDownloadPacket(uint8_t *pPacket, uint16_t uLinear, uint16_t uRotated, int32_t DataBlock);
int16_t CheckFlashFileIntegrity(const char *FlashFileName, uint16_t *cs_lin, uint16_t *cs_rot);
int16_t FlashDrive(Target_t *FlashDev, const char *FlashFileName, uint16_t *cs_lin,
                   uint16_t *cs_rot);

// ------------------------------------------------ environment and lock
extern int16_t opsys_id;
int16_t opsysDetect(void);          // OSTST
extern PcVector oldkbisr;           // CAD
void DisableCtrlAltDel(void);
void EnableCtrlAltDel(void);
void newkbisr(void);

#endif
