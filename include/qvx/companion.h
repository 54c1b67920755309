/* The companion module's contract: the job record that QVXPDAB.DLL hands to
 * it, the three entries it exports, and the rule that names its file.
 *
 * For every document the print processor loads the companion afresh from its
 * own folder, calls the entry for the job's datatype with the address of the
 * job's record, returns the entry's result to the spooler unchanged (nonzero:
 * printed) and releases the companion again. The record stays valid until
 * the spooler closes the job; the companion may read every field. While an
 * entry runs, the spooler's pause, resume and cancel arrive on other threads
 * and change `status` and `pausedEvent`: read `status` as one 32-bit word
 * (an interlocked read), and wait on `pausedEvent` while StatusPaused is set.
 *
 * A RAW document goes to PrintRawJob; without a companion, the print
 * processor copies it to the printer itself. EMF and TEXT documents go to
 * PrintEMFJob and PrintTextJob, after the job's hold; without a companion
 * they fail. */
#ifndef QVX_COMPANION_H
#define QVX_COMPANION_H

#include "qvx/qvx_base.h"

QVX_EXTERN_C_BEGIN

/* signature while the record is live; 0 from the moment the close begins. */
#define QVX_JOB_SIGNATURE 0x14B51u
/* cb: the record's size in bytes. */
#define QVX_JOB_RECORD_SIZE 144u

/* Bits of status; no other bit is ever set. Cancel sets Aborted, which is
 * never cleared again; pause sets Paused (and resets pausedEvent), resume and
 * cancel clear it (after signalling pausedEvent). The pause bit is a flag, not
 * a count: one resume undoes any number of pauses. */
#define QVX_STATUS_ABORTED 0x1u
#define QVX_STATUS_PAUSED 0x8u

/* datatype: the job's datatype, an index into the print processor's list. */
#define QVX_DATATYPE_RAW 0u
#define QVX_DATATYPE_EMF_1006 1u
#define QVX_DATATYPE_EMF_1007 2u
#define QVX_DATATYPE_EMF_1008 3u
#define QVX_DATATYPE_TEXT 4u

#pragma pack(push, 8)
/* The per-job record, 144 bytes, fixed to the byte. The strings and the
 * DEVMODEW are blocks of their own that the print processor owns. */
typedef struct QvxJobRecord {
  DWORD signature; /*   0: QVX_JOB_SIGNATURE while the record is live */
  DWORD cb;        /*   4: QVX_JOB_RECORD_SIZE */
  DWORD status;    /*   8: QVX_STATUS_ABORTED, QVX_STATUS_PAUSED; 0 at open */
  DWORD reserved12;
  HANDLE pausedEvent; /*  16: manual-reset event; reset while paused, else signalled; NULL if it could not be made */
  DWORD jobId;        /*  24: the spooler's job identifier */
  DWORD copies;       /*  28: 1 unless the job's "COPIES" parameter says otherwise */
  DWORD tabSize;      /*  32: 8 unless the job's "TABS" parameter says otherwise */
  DWORD reserved36;
  HDC dc;                  /*  40: TEXT jobs: the printer DC made at open; EMF jobs: NULL, the companion may keep
                                its DC here, which is what a cancel reaches with CancelDC */
  HANDLE printer;          /*  48: RAW jobs: the printer, opened at open; other jobs NULL */
  DWORD datatype;          /*  56: QVX_DATATYPE_RAW ... QVX_DATATYPE_TEXT */
  DWORD reserved60;        /*  60 */
  LPWSTR datatypeName;     /*  64: the datatype as the spooler named it */
  LPWSTR parameters;       /*  72: the job's parameter string, or NULL */
  LPWSTR printerName;      /*  80: pPrinterName of the open data */
  LPWSTR openPrinterName;  /*  88: the printer name OpenPrintProcessor was given */
  LPWSTR documentName;     /*  96: or NULL */
  LPWSTR outputFile;       /* 104: or NULL */
  PDEVMODEW devMode;       /* 112: EMF jobs: a copy of the job's DEVMODEW, or NULL */
  LPCRITICAL_SECTION lock; /* 120: one critical section for all jobs of the process, for the companion's use;
                                the print processor never enters it */
  BYTE reserved128[16];    /* 128: the companion's own; zero at open, never touched by the print processor */
} QvxJobRecord;
#pragma pack(pop)

QVX_STATIC_ASSERT(offsetof(QvxJobRecord, signature) == 0, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, cb) == 4, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, status) == 8, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, reserved12) == 12, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, pausedEvent) == 16, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, jobId) == 24, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, copies) == 28, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, tabSize) == 32, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, reserved36) == 36, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, dc) == 40, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, printer) == 48, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, datatype) == 56, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, reserved60) == 60, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, datatypeName) == 64, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, parameters) == 72, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, printerName) == 80, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, openPrinterName) == 88, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, documentName) == 96, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, outputFile) == 104, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, devMode) == 112, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, lock) == 120, "QvxJobRecord layout");
QVX_STATIC_ASSERT(offsetof(QvxJobRecord, reserved128) == 128, "QvxJobRecord layout");
QVX_STATIC_ASSERT(sizeof(QvxJobRecord) == QVX_JOB_RECORD_SIZE, "QvxJobRecord layout");

/* The companion's entries, exported by these names (undecorated: a .def
 * file, or -Wl,--kill-at with MinGW). Declare them with the function types,
 * which keeps their signatures in step with the print processor's calls:
 *   QvxPrintRawJobFn PrintRawJob;
 * documentName is the name under which the job's spooled data opens with
 * OpenPrinterW and reads with ReadPrinter. PrintRawJob's datatype is the
 * record's datatype, always QVX_DATATYPE_RAW. */
#define QVX_COMPANION_PRINT_RAW_JOB "PrintRawJob"
#define QVX_COMPANION_PRINT_EMF_JOB "PrintEMFJob"
#define QVX_COMPANION_PRINT_TEXT_JOB "PrintTextJob"
typedef BOOL WINAPI QvxPrintRawJobFn(QvxJobRecord* record, LPWSTR documentName, DWORD datatype);
typedef BOOL WINAPI QvxPrintJobFn(QvxJobRecord* record, LPWSTR documentName);
typedef QvxPrintRawJobFn* QvxPrintRawJobProc;
typedef QvxPrintJobFn* QvxPrintJobProc;

/* The companion's file: the print processor's own file name with its fifth
 * character (index 4) replaced by 'P', in the print processor's own folder,
 * and nowhere else. */
#define QVX_PRINT_PROCESSOR_NAME QVX_WIDE("QVXPDAB") /* as registered with the spooler */
#define QVX_PRINT_PROCESSOR_FILE_NAME QVX_WIDE("QVXPDAB.DLL")
#define QVX_COMPANION_NAME_INDEX 4
#define QVX_COMPANION_LETTER QVX_WIDE('P')
#define QVX_COMPANION_FILE_NAME QVX_WIDE("QVXPPAB.DLL")

QVX_EXTERN_C_END

#endif /* QVX_COMPANION_H */
