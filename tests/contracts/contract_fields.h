/* Every field of the contracts' records with its offset, as the contracts
 * state them: the list both the C view and the C++ test walk. */
#ifndef QVX_TEST_CONTRACT_FIELDS_H
#define QVX_TEST_CONTRACT_FIELDS_H

#define QVX_CONTRACT_FIELDS(X)            \
  X(QvxJobRecord, signature, 0)           \
  X(QvxJobRecord, cb, 4)                  \
  X(QvxJobRecord, status, 8)              \
  X(QvxJobRecord, reserved12, 12)         \
  X(QvxJobRecord, pausedEvent, 16)        \
  X(QvxJobRecord, jobId, 24)              \
  X(QvxJobRecord, copies, 28)             \
  X(QvxJobRecord, tabSize, 32)            \
  X(QvxJobRecord, reserved36, 36)         \
  X(QvxJobRecord, dc, 40)                 \
  X(QvxJobRecord, printer, 48)            \
  X(QvxJobRecord, datatype, 56)           \
  X(QvxJobRecord, reserved60, 60)         \
  X(QvxJobRecord, datatypeName, 64)       \
  X(QvxJobRecord, parameters, 72)         \
  X(QvxJobRecord, printerName, 80)        \
  X(QvxJobRecord, openPrinterName, 88)    \
  X(QvxJobRecord, documentName, 96)       \
  X(QvxJobRecord, outputFile, 104)        \
  X(QvxJobRecord, devMode, 112)           \
  X(QvxJobRecord, lock, 120)              \
  X(QvxJobRecord, reserved128, 128)       \
  X(QvxDatabaseRequest, size, 0)          \
  X(QvxDatabaseRequest, version, 4)       \
  X(QvxDatabaseRequest, clientPrinter, 8) \
  X(QvxDatabaseRequest, reserved16, 16)   \
  X(QvxDatabaseRequest, reserved24, 24)   \
  X(QvxDatabaseRequest, reserved32, 32)   \
  X(QvxDatabaseRequest, unused36, 36)     \
  X(QvxDatabaseRequest, reserved40, 40)   \
  X(QvxDatabaseRequest, one, 48)          \
  X(QvxDatabaseRequest, unused52, 52)     \
  X(QvxDatabaseRequest, statusValue, 56)  \
  X(QvxDatabaseRequest, printerName, 64)  \
  X(QvxDatabaseRequest, unused72, 72)     \
  X(QvxDatabaseRequest, unused80, 80)     \
  X(QvxJobNotice, magic, 0)               \
  X(QvxJobNotice, reserved1, 4)           \
  X(QvxJobNotice, reserved2, 8)           \
  X(QvxJobNotice, payloadLength, 12)      \
  X(QvxJobNotice, checkedLength, 16)      \
  X(QvxJobNotice, checksum, 20)           \
  X(QvxJobNotice, headerValue, 24)        \
  X(QvxJobNotice, reserved3, 28)          \
  X(QvxJobNotice, jobId, 32)              \
  X(QvxJobNotice, payloadValue1, 36)      \
  X(QvxJobNotice, payloadValue2, 40)      \
  X(QvxJobNotice, payloadValue3, 44)      \
  X(QvxJobNotice, payloadValue4, 48)      \
  X(QvxJobNotice, payloadValue5, 52)      \
  X(QvxJobNotice, payloadValue6, 56)

#define QVX_CONTRACT_RECORDS(X) X(QvxJobRecord, 144) X(QvxDatabaseRequest, 88) X(QvxJobNotice, 60)

#endif
