/* The job notice: while QVXPDAB.DLL holds a job at its start, it serves one
 * 60-byte message naming the job on a named pipe of the printer, for the
 * printer's status monitor.
 *
 * The pipe's name is "\\.\pipe\QvxSM_" followed by the printer's name,
 * unchanged (no character escaped or replaced), cut to its first 259
 * characters. It exists only while a job of the printer is held; several
 * held jobs of one printer share the name (16 instances in all).
 *
 * How a client reads it:
 *  1. Open the pipe with CreateFileW, GENERIC_READ only (everyone may read;
 *     only LocalSystem and administrators have more), OPEN_EXISTING. While
 *     no job is held the open fails with ERROR_FILE_NOT_FOUND; with all
 *     instances busy, ERROR_PIPE_BUSY: try again later.
 *  2. Read in byte mode (switching to message mode needs write access) into
 *     a buffer of more than 60 bytes, until 60 bytes have come or the server
 *     closes its end (ERROR_BROKEN_PIPE). Bound the read with a time-out:
 *     overlapped I/O, or CancelIoEx.
 *  3. Check it: exactly 60 bytes, the magic, both payload lengths 28 and the
 *     checksum (QvxCheckJobNotice does all of it), then take jobId.
 *  4. Close the handle: the instance is then free for the next client. A
 *     client that writes anything has its connection ended.
 * Each connection gets the same notice for as long as the job is held. To
 * let the job go before its hold time, resume it through the spooler
 * (SetJobW, JOB_CONTROL_RESUME) once GetJobW shows it JOB_STATUS_PAUSED: a
 * resume that arrives before the print processor's own pause has reached the
 * job is lost, and the job then waits out its whole hold. */
#ifndef QVX_JOB_NOTICE_H
#define QVX_JOB_NOTICE_H

#include "qvx/qvx_base.h"

QVX_EXTERN_C_BEGIN

/* "01KQ": the bytes 0x30 0x31 0x4B 0x51, read as a little-endian DWORD. */
#define QVX_NOTICE_MAGIC 0x514B3130u
#define QVX_NOTICE_HEADER_BYTES 32u
#define QVX_NOTICE_PAYLOAD_BYTES 28u
#define QVX_NOTICE_BYTES 60u
/* Fixed values of the header (headerValue) and the payload (payloadValue4,
 * payloadValue5); every other field but the lengths, the checksum and jobId
 * is 0. */
#define QVX_NOTICE_HEADER_VALUE 0x10001u
#define QVX_NOTICE_PAYLOAD_VALUE4 1u
#define QVX_NOTICE_PAYLOAD_VALUE5 0x80000000u

#pragma pack(push, 4)
/* The message: a 32-byte header, then a 28-byte payload; every field a
 * little-endian unsigned 32-bit number. */
typedef struct QvxJobNotice {
  DWORD magic; /*  0: QVX_NOTICE_MAGIC */
  DWORD reserved1;
  DWORD reserved2;
  DWORD payloadLength; /* 12: QVX_NOTICE_PAYLOAD_BYTES */
  DWORD checkedLength; /* 16: QVX_NOTICE_PAYLOAD_BYTES: the checksum covers this many payload bytes,
                           and the message is 32 plus this many bytes */
  DWORD checksum;      /* 20: QvxNoticeChecksum of the payload (bytes 32 to 59) */
  DWORD headerValue;   /* 24: QVX_NOTICE_HEADER_VALUE */
  DWORD reserved3;
  DWORD jobId; /* 32: the spooler's identifier of the held job */
  DWORD payloadValue1;
  DWORD payloadValue2;
  DWORD payloadValue3;
  DWORD payloadValue4; /* 48: QVX_NOTICE_PAYLOAD_VALUE4 */
  DWORD payloadValue5; /* 52: QVX_NOTICE_PAYLOAD_VALUE5 */
  DWORD payloadValue6;
} QvxJobNotice;
#pragma pack(pop)

QVX_STATIC_ASSERT(offsetof(QvxJobNotice, magic) == 0, "QvxJobNotice layout");
QVX_STATIC_ASSERT(offsetof(QvxJobNotice, payloadLength) == 12, "QvxJobNotice layout");
QVX_STATIC_ASSERT(offsetof(QvxJobNotice, checkedLength) == 16, "QvxJobNotice layout");
QVX_STATIC_ASSERT(offsetof(QvxJobNotice, checksum) == 20, "QvxJobNotice layout");
QVX_STATIC_ASSERT(offsetof(QvxJobNotice, headerValue) == 24, "QvxJobNotice layout");
QVX_STATIC_ASSERT(offsetof(QvxJobNotice, jobId) == QVX_NOTICE_HEADER_BYTES, "QvxJobNotice layout");
QVX_STATIC_ASSERT(offsetof(QvxJobNotice, payloadValue4) == 48, "QvxJobNotice layout");
QVX_STATIC_ASSERT(offsetof(QvxJobNotice, payloadValue5) == 52, "QvxJobNotice layout");
QVX_STATIC_ASSERT(sizeof(QvxJobNotice) == QVX_NOTICE_BYTES, "QvxJobNotice layout");
QVX_STATIC_ASSERT(QVX_NOTICE_HEADER_BYTES + QVX_NOTICE_PAYLOAD_BYTES == QVX_NOTICE_BYTES, "QvxJobNotice layout");

/* The pipe's name: QVX_NOTICE_PIPE_FORMAT filled with "." (the local
 * machine) and the printer's name, cut to QVX_NOTICE_PIPE_NAME_CHARS
 * characters; QVX_NOTICE_PIPE_PREFIX is what comes before the name. */
#define QVX_NOTICE_PIPE_ROOT_A "\\\\"
#define QVX_NOTICE_PIPE_PATH_A "\\pipe\\QvxSM_"
#define QVX_NOTICE_PIPE_MACHINE_A "."
#define QVX_NOTICE_PIPE_FORMAT_A QVX_NOTICE_PIPE_ROOT_A "%s" QVX_NOTICE_PIPE_PATH_A "%s"
#define QVX_NOTICE_PIPE_PREFIX_A QVX_NOTICE_PIPE_ROOT_A QVX_NOTICE_PIPE_MACHINE_A QVX_NOTICE_PIPE_PATH_A
#define QVX_NOTICE_PIPE_FORMAT QVX_WIDEN(QVX_NOTICE_PIPE_FORMAT_A)
#define QVX_NOTICE_PIPE_MACHINE QVX_WIDEN(QVX_NOTICE_PIPE_MACHINE_A)
#define QVX_NOTICE_PIPE_PREFIX QVX_WIDEN(QVX_NOTICE_PIPE_PREFIX_A)
#define QVX_NOTICE_PIPE_NAME_CHARS 259u

/* Adler-32 with both sums reduced once, after the last byte, on sums that
 * wrap at 2^32: equal to Adler-32 up to 5803 bytes, and so for the payload.
 * No data gives 1. */
QVX_INLINE DWORD QvxNoticeChecksum(const BYTE* data, DWORD length) {
  DWORD s1 = 1;
  DWORD s2 = 0;
  DWORD i;
  if (data == NULL) {
    return 1;
  }
  for (i = 0; i < length; i++) {
    s1 += data[i];
    s2 += s1;
  }
  return ((s2 % 65521u) << 16) | (s1 % 65521u);
}

/* The little-endian DWORD at `at`, whatever the reader's own byte order. */
QVX_INLINE DWORD QvxNoticeField(const BYTE* at) {
  return (DWORD)at[0] | ((DWORD)at[1] << 8) | ((DWORD)at[2] << 16) | ((DWORD)at[3] << 24);
}

/* QvxCheckJobNotice's verdicts. */
typedef enum QvxNoticeCheck {
  QvxNoticeWellFormed = 0,
  QvxNoticeEmpty,      /* nothing came */
  QvxNoticeTooShort,   /* fewer than 60 bytes came */
  QvxNoticeTooLong,    /* more than 60 bytes came */
  QvxNoticeBadMagic,   /* bytes 0 to 3 are not "01KQ" */
  QvxNoticeBadLengths, /* the payload lengths (bytes 12 and 16) are not both 28 */
  QvxNoticeBadChecksum /* bytes 20 to 23 are not the checksum of the payload */
} QvxNoticeCheck;

/* Checks the `count` bytes a client read; for a well-formed notice, stores
 * its job's identifier in *jobId (when jobId is not NULL). */
QVX_INLINE QvxNoticeCheck QvxCheckJobNotice(const BYTE* bytes, size_t count, DWORD* jobId) {
  if (bytes == NULL || count == 0) {
    return QvxNoticeEmpty;
  }
  if (count < QVX_NOTICE_BYTES) {
    return QvxNoticeTooShort;
  }
  if (count > QVX_NOTICE_BYTES) {
    return QvxNoticeTooLong;
  }
  if (QvxNoticeField(bytes + offsetof(QvxJobNotice, magic)) != QVX_NOTICE_MAGIC) {
    return QvxNoticeBadMagic;
  }
  if (QvxNoticeField(bytes + offsetof(QvxJobNotice, payloadLength)) != QVX_NOTICE_PAYLOAD_BYTES ||
      QvxNoticeField(bytes + offsetof(QvxJobNotice, checkedLength)) != QVX_NOTICE_PAYLOAD_BYTES) {
    return QvxNoticeBadLengths;
  }
  if (QvxNoticeField(bytes + offsetof(QvxJobNotice, checksum)) !=
      QvxNoticeChecksum(bytes + QVX_NOTICE_HEADER_BYTES, QVX_NOTICE_PAYLOAD_BYTES)) {
    return QvxNoticeBadChecksum;
  }
  if (jobId != NULL) {
    *jobId = QvxNoticeField(bytes + offsetof(QvxJobNotice, jobId));
  }
  return QvxNoticeWellFormed;
}

QVX_EXTERN_C_END

#endif /* QVX_JOB_NOTICE_H */
