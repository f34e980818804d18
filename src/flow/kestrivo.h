// KESTRIVO: the shared state of the run and the stages that main calls.
//
// All shared state is global, static and lives for the whole run. It starts
// zeroed, except the port table and the position names.
#ifndef KESTRIVO_FLOW_KESTRIVO_H
#define KESTRIVO_FLOW_KESTRIVO_H

#include "pc/pc.h"

// The program's entry point. The DOS build names it main; on the hosts the
// executable's own main starts the machine, which then calls this.
#ifndef KS_MAIN
#define KS_MAIN KestrivoMain
#endif
int KS_MAIN(int ac, char *av[]);

#define PROGRAM_NAME "KESTRIVO"

// ------------------------------------------------------- device positions
typedef int16_t Atapi_Device;
enum {
  PRIMARY_MASTER = 0,
  PRIMARY_SLAVE = 1,
  SECONDARY_MASTER = 2,
  SECONDARY_SLAVE = 3,
  TERTIARY_MASTER = 4,
  TERTIARY_SLAVE = 5,
  NUM_ATAPI_DEVICES = 6
};

// The port table, indexed by Atapi_Device. Only the command line changes it,
// and only the tertiary entries of base and interrupt.
extern int16_t Port_Base_Address[NUM_ATAPI_DEVICES];
extern int16_t Port_Interrupt[NUM_ATAPI_DEVICES];
extern int16_t Port_Master_Slave[NUM_ATAPI_DEVICES];
extern const char *Port_Name[NUM_ATAPI_DEVICES];

// ------------------------------------------------------ the device record
typedef struct Target {
  int16_t AtapiDevice;           // an ATAPI device answered here
  int16_t FlashableAtapiDevice;  // InquiryString holds a string of the settings file
  Atapi_Device DeviceDescriptor; // the record's own position
  int16_t Master_Slave;
  int16_t BaseAddress;
  int16_t Interrupt;
  char InquiryString[64];
  char RevisionString[8];
} Target_t;

extern Target_t Atapi_Targets[NUM_ATAPI_DEVICES];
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
int16_t Read_Manufacturer_Ini_File(char *ManufName);
int16_t FlashableAtapiDevice(const char *InquiryString);

// ---------------------------------------------------------- device scan
int16_t Scan_Atapi_Targets(void);

// --------------------------------------------------------- device choice
Target_t *ParseDevice(void);

// --------------------------------------------------------- firmware file
enum { FLASH_BLOCK_SIZE = 16384, FLASH_HEADER_SIZE = 36 };
typedef struct TFlashHeader {
  char signature[32];
  int32_t len;
} TFlashHeader;
extern const char FlashSignature[];  // "QVR PXT5294 flash file \x1a"

int32_t CheckFlashFile(const char *FlashFileName);
// Nonzero when a header's len holds at least one whole block. A shorter image
// would send nothing, so every stage refuses it as not a valid flash file.
int16_t FlashLenHoldsBlocks(int32_t len);
void calculate_cs_linear(uint16_t *cs_linear, const uint8_t *Buffer, int32_t Length);
void calculate_cs_rotated(uint16_t *cs_rotated, const uint8_t *Buffer, int32_t Length);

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
